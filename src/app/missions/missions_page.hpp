#pragma once
// The mission helper screen: its five tabs (look-up with the chosen guide, favourites, skip,
// the Level 4 agent finder, combat sites), the saved jump radius and the marks tables.
#include <cstdint>
#include <string>
#include <string_view>

#include "app/web/forms.hpp"
#include "app/web/page_parts.hpp"
#include "domain/mission_guide.hpp"
#include "nlohmann/json.hpp"

namespace kestrin::app {

// The saved "level4_jumps" radius: an integer clamped to 0..30, else 10.
std::int32_t saved_level4_jumps(const nlohmann::json& stored);

// The page body from the request's query. Never fails: errors end as text inside it.
std::string render_missions_page(const QueryMap& query);
// The same body in parts (the Level 4 tab's roster is its kept piece).
PageParts missions_page_parts(const QueryMap& query);
std::string render_mission_guide(const domain::MissionGuide& guide);
// The table of the missions marked "fav" or "skip".
std::string render_marks_table(std::string_view mark);

}  // namespace kestrin::app
