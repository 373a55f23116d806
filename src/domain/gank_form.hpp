#pragma once
// Reading the gank watch's settings form into its settings record: each field trimmed,
// parsed and clamped, the pilots' boxes checked against the stored pilots.
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "domain/gank_area.hpp"

namespace kestrin::domain {

// loaded with the form's fields put in: "center" and "enabled" as sent (missing: empty and
// off), the numbers as sent when they parse and as loaded otherwise, each clamped either way;
// `never` as loaded. The pilots: with no stored list known (nothing), or when the ticked ids
// cover every stored pilot, every pilot (an empty list); otherwise the ticked ids of stored
// pilots in form order, each once.
Cfg cfg_from_form(const Cfg& loaded, const std::vector<std::pair<std::string, std::string>>& pairs,
                  const std::optional<std::vector<std::int64_t>>& stored_pilots);

}  // namespace kestrin::domain
