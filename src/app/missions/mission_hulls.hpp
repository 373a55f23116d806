#pragma once
// Which of the eighteen level-4 mission battleships a pilot can fly, and the skills missing
// for the others; and the option builder of the mission helper's select lists.
#include <array>
#include <string>
#include <string_view>

#include "app/pilots/character_page.hpp"
#include "app/pilots/pilot.hpp"

namespace kestrin::app {

inline constexpr std::array<std::string_view, 18> MISSION_HULLS = {
    "Raven",
    "Raven Navy Issue",
    "Scorpion Navy Issue",
    "Rattlesnake",
    "Dominix",
    "Megathron Navy Issue",
    "Apocalypse Navy Issue",
    "Armageddon Navy Issue",
    "Typhoon Fleet Issue",
    "Nightmare",
    "Machariel",
    "Vindicator",
    "Barghest",
    "Golem",
    "Kronos",
    "Paladin",
    "Vargur",
    "Tengu",
};

// (hulls the pilot can fly, 18, one "<tr>" per hull in list order). Never fails.
MissionHulls mission_hulls_table(const PilotSummary& summary);

// "<option value=..."[ selected]">label</option>", selected when value equals selected exactly.
std::string select_option(std::string_view value, std::string_view label, std::string_view selected);

}  // namespace kestrin::app
