#pragma once
// The "Who lives here" panel of a wormhole system: the alliances and corporations that killed
// or died there over the last 30 days, from the system's kill list on zKillboard (kept an hour
// in the static cache), residents first.
#include <cstdint>
#include <string>
#include <vector>

#include <unordered_map>
#include "domain/chain_kills.hpp"

namespace kestrin::app {

// The panel, or an empty text when the star map doesn't give the system a wormhole class.
std::string render_who_lives_here(std::int64_t system_id, double now);

// The table rows of the shown groups; a name missing from `names` shows the id.
std::string render_group_rows(const std::vector<domain::GroupActivity>& groups,
                              const std::unordered_map<std::int64_t, std::string>& names, double now);

}  // namespace kestrin::app
