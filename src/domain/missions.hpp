#pragma once
// Fitting advice against the NPC factions of missions: the damage each faction deals and is
// weak to, a forgiving name look-up, and the hardeners, missiles and drones to bring.
#include <array>
#include <string>
#include <string_view>
#include <vector>

namespace kestrin::domain {

// The eighteen level-4 mission battleships, in the order the alts screen and the mission
// helper's hull table list them.
inline constexpr std::array<std::string_view, 18> MISSION_BATTLESHIPS = {"Raven",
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
                                                                         "Tengu"};

struct FactionProfile {
  std::string_view name;
  std::vector<std::string_view> deals;    // most important first
  std::vector<std::string_view> weak_to;  // best first; never empty
};

// The fifteen factions; the order decides which row a name finds first.
extern const std::vector<FactionProfile> NPC_FACTIONS;

// The row whose lower-cased name equals the text, or whose first word (trailing s and
// apostrophes stripped) starts the lower-cased text; nullptr when none does.
const FactionProfile* faction_profile(std::string_view text);

struct FactionAdvice {
  std::string name;
  std::vector<std::string> tank;  // "{} hardener" for the first two damage types dealt
  std::string missiles;           // "{missile} ({type})" for the first two weaknesses, ", " joined
  std::string drones;             // by the first weakness
};

FactionAdvice faction_damage_advice(const FactionProfile& profile);

}  // namespace kestrin::domain
