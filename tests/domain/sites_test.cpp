// The built-in combat site table and the gas clouds of wiki site tables.
#include "domain/sites.hpp"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

namespace kestrin::domain {
namespace {

// Scans the table in order and returns a reference to the first entry with that exact name. The
// reference points into the shared table, so no site is copied.
const CombatSite& site_named(std::string_view name) {
  for (const auto& site : pirate_site_table()) {
    if (site.name == name) return site;
  }
  // There is no site to refer to here, so a misspelt name throws and fails the test instead of
  // comparing against a wrong entry.
  throw std::runtime_error("no site " + std::string(name));
}

TEST(CombatSites, GroupsAndGates) {
  const auto groups = combat_site_groups();
  std::vector<std::pair<std::string, std::size_t>> shape;
  for (const auto& g : groups) shape.emplace_back(g.title, g.sites.size());
  // Both the order of the groups and their sizes are fixed here, since the checks below index the
  // groups by position.
  EXPECT_EQ(shape, (std::vector<std::pair<std::string, std::size_t>>{{"DED 1/10", 5},
                                                                     {"DED 2/10", 6},
                                                                     {"DED 3/10", 6},
                                                                     {"DED 4/10", 6},
                                                                     {"DED 5/10", 6},
                                                                     {"Unrated complexes", 23}}));
  // Index 5 is the last of the six sites in DED 2/10.
  EXPECT_EQ(groups[1].sites[5].name, "Rogue Drone Infestation Sprout");
  EXPECT_EQ(groups[1].sites[5].faction, "Rogue Drones");
  EXPECT_EQ(groups[5].sites.front().name, "Angel Hideout");
  EXPECT_EQ(groups[5].sites.back().name, "Serpentis Vigil");

  const std::pair<std::string_view, std::string_view> gates[] = {
      {"Minmatar Contracted Bio-Farm", "Frigate"},
      {"Pith Merchant Depot", "Destroyer"},
      {"Guristas Guerilla Grounds", "Cruiser (no T3 cruiser)"},
      {"Mul-Zatah Monastery", "Battlecruiser (no T3 cruiser)"},
      {"Outgrowth Rogue Drone Hive (5/10)", "Battleship"},
      {"Blood Lookout", "Unknown (T3 cruisers allowed)"},
      {"Serpentis Lookout", "Battlecruiser + T3 cruiser"},
      {"Desolate Site", "Cruiser + T3 cruiser"},
      {"Gurista Hideout", "Battleship"},
  };
  for (const auto& [name, gate] : gates) EXPECT_EQ(site_gate_text(site_named(name)), gate) << name;
  // With both optionals empty and the flag false the text is a bare "Unknown". A 5 in the second
  // one with the flag true reads "Battleship", with no word about T3 cruisers.
  EXPECT_EQ(site_gate_text(CombatSite{std::nullopt, std::nullopt, "x", "y", false}), "Unknown");
  EXPECT_EQ(site_gate_text(CombatSite{std::nullopt, 5, "x", "y", true}), "Battleship");

  // concurrent first users share one table
  const std::vector<CombatSite>* seen[4] = {};
  std::vector<std::thread> threads;
  // Each thread writes only its own slot of the array, so the writes need no lock.
  for (auto& s : seen) threads.emplace_back([&s] { s = &pirate_site_table(); });
  // Joining before the slots are read makes every write visible to this thread.
  for (auto& t : threads) t.join();
  for (auto* s : seen) EXPECT_EQ(s, &pirate_site_table());
  // The groups add up to the same figure: 5 + 4 * 6 + 23 = 52.
  EXPECT_EQ(pirate_site_table().size(), 52u);
}

// The first table is passed over because its header says "Amount". The second matches despite its
// capitals and spacing, and gives two rows: a name comes from the link or its label, and "1,500"
// loses its comma. Zero, negative, worded, unlinked and missing amounts drop their row. The last
// table adds nothing, as an earlier one already gave rows.
TEST(WikiSiteTables, GasClouds) {
  const std::string page = R"(Intro
{| class="wikitable"
! Gas type !! Amount
|-
| [[Fullerite-C50]] || 100
|}
{| class="wikitable"
!  GAS TYPE  !!Units!! Notes
|-
| [[Fullerite-C50]] || 1,500 || big
|-
| style="color:red" | [[Fullerite-C60|C60 gas]] || 3000
|-
| [[Fullerite-C70]] || 0
|-
| [[Fullerite-C72]] || -5
|-
| [[Fullerite-C84]] || many
|-
| Fullerite-C28 || 10
|-
| [[Fullerite-C32]]
|-
| [[Fullerite-C320]] ||
 20
|}
{|
! Gas type !! Units
|-
| [[Late]] || 1
|})";
  EXPECT_EQ(parse_wiki_tables(page), (std::vector<GasCloudRow>{{1500, "Fullerite-C50"}, {3000, "C60 gas"}}));
  // A matching table whose rows all drop out doesn't end the search, and the columns are found by
  // header, so Units may come first.
  EXPECT_EQ(parse_wiki_tables("{|\n! Gas type !! Units\n|-\n| x || 0\n|}\n{|\n!Units!!Gas type\n|-\n|2||[[A]]\n|}"),
            (std::vector<GasCloudRow>{{2, "A"}}));
  EXPECT_TRUE(parse_wiki_tables("no tables | here").empty());
  // A table that is never closed still gives its rows.
  EXPECT_TRUE(parse_wiki_tables("{|\n! Gas type !! Units\n|-\n| [[A]] || 5").size() == 1);
}

}  // namespace
}  // namespace kestrin::domain
