// Faction look-up by forgiving names and the fitting advice built from a faction's row.
#include "domain/missions.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kestrin::domain {
namespace {

TEST(FactionProfile, FindsRowsByNameOrFirstWord) {
  // Letter case doesn't matter, and the first word can be enough: "Amarr Navy" reaches "Amarr
  // Empire". Close spelling is not: "Mercenary" misses "Mercenaries". Empty text matches no row.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"Guristas Pirates", "Guristas"},
      {"Sansha", "Sansha's Nation"},
      {"Amarr Navy", "Amarr Empire"},
      {"AMARR EMPIRE", "Amarr Empire"},
      {"Angels", "Angel Cartel"},
      {"Mordu", "Mordu's Legion"},
      {"Mercenaries", "Mercenaries"},
      {"Serpentis Corporation", "Serpentis"},
      {"", ""},
      {"Mercenary", ""},
      {"Drifters", ""},
  };
  for (const auto& [text, row] : cases) {
    // A miss is a null pointer, turned into an empty string below so that hits and misses share
    // one comparison.
    const FactionProfile* found = faction_profile(text);
    EXPECT_EQ(found ? std::string(found->name) : std::string(), row) << text;
  }
}

TEST(FactionAdvice, TanksTheFirstTwoAndShootsTheWeakness) {
  // The pointer is dereferenced unchecked, so the names used in this test must have a row.
  const auto rogue = faction_damage_advice(*faction_profile("Rogue Drones"));
  EXPECT_EQ(rogue.tank, (std::vector<std::string>{"Explosive hardener", "Kinetic hardener"}));
  EXPECT_EQ(rogue.missiles, "Mjolnir (EM), Inferno (Thermal)");
  EXPECT_EQ(rogue.drones, "Amarr drones (Acolyte, Infiltrator, Praetor)");

  const auto angels = faction_damage_advice(*faction_profile("Angel Cartel"));
  EXPECT_EQ(angels.missiles, "Nova (Explosive), Scourge (Kinetic)");
  const auto gallente = faction_damage_advice(*faction_profile("Gallente Federation"));
  EXPECT_EQ(gallente.tank.front(), "Thermal hardener");
  EXPECT_EQ(gallente.drones, "Gallente drones (Hobgoblin, Hammerhead, Ogre)");

  // The first list feeds the hardeners and the second the ammunition and drones. One damage type
  // gives one hardener, and a type with no matching drones gives an empty text, not an error.
  const FactionProfile odd{"Odd", {"EM"}, {"Plasma"}};
  const auto advice = faction_damage_advice(odd);
  EXPECT_EQ(advice.tank, std::vector<std::string>{"EM hardener"});
  EXPECT_EQ(advice.drones, "");
}

}  // namespace
}  // namespace kestrin::domain
