#pragma once
// Which of the eighteen level-4 mission battleships a pilot can fly, and the skills missing
// for the others; and the option builder of the mission helper's select lists.
#include <array>
#include <string>
#include <string_view>

#include "app/pilot_data/pilot.hpp"
#include "domain/missions.hpp"

namespace kestrin::app {

inline constexpr const auto& MISSION_HULLS = domain::MISSION_BATTLESHIPS;

// (hulls the pilot can fly, 18, one "<tr>" per hull in list order). Never fails.
MissionHulls mission_hulls_table(const PilotSummary& summary);

// "<option value=..."[ selected]">label</option>", selected when value equals selected exactly.
std::string select_option(std::string_view value, std::string_view label, std::string_view selected);

}  // namespace kestrin::app
