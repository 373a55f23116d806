#pragma once
// The industry page's Build list: every build option of the last scan in one table with
// in-page filters, and the detail panel of the selected item beside it.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "app/industry/industry.hpp"

namespace kestrin::app {

// Rows beyond this many are listed only when all their materials can come from own ore.
inline constexpr std::size_t BUILD_LIST_ROWS = 250;

// The tab body; `type_id` selects the item whose panel shows first.
std::string render_build_list(const IndustryScan& scan, std::optional<std::int64_t> type_id);

}  // namespace kestrin::app
