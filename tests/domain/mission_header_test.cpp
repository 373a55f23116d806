// Mission name, faction and level from page titles and "Missiondetails" templates.
#include "domain/mission_header.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace kestrin::domain {
namespace {

using Header = std::optional<MissionHeader>;

// A mission title counts only when it ends in a level group with a name before it. A bare faction
// group ahead of the level becomes the name, so "(Angels) (Level 4)" has an empty faction.
TEST(MissionHeader, TitleForms) {
  // Blanks around the title go before it is stored. Levels 1 and 7 parse but 10 does not, and a
  // group with brackets inside stays in the name instead of becoming the faction.
  const std::pair<std::string, Header> mission[] = {
      {" The Blockade (Serpentis) (Level 4) ",
       MissionHeader{"The Blockade (Serpentis) (Level 4)", "The Blockade", "Serpentis", 4}},
      {"Recon (Level 1)", MissionHeader{"Recon (Level 1)", "Recon", "", 1}},
      {"Dread Pirate (Level 7)", MissionHeader{"Dread Pirate (Level 7)", "Dread Pirate", "", 7}},
      {"Smash (Blood (Raiders)) (LEVEL 3)",
       MissionHeader{"Smash (Blood (Raiders)) (LEVEL 3)", "Smash (Blood (Raiders))", "", 3}},
      {"Cargo (Level 10)", std::nullopt},
      {" (Level 4)", std::nullopt},
      {"(Angels) (Level 4)", MissionHeader{"(Angels) (Level 4)", "(Angels)", "", 4}},
      {"The Blockade (Serpentis)", std::nullopt},
  };
  for (const auto& [title, want] : mission) EXPECT_EQ(parse_mission_title(title), want) << title;

  // Without a level group the header carries level 0. Level and part-count endings are turned down
  // here, so "Level 4" or "2 of 5" can't end up as a faction, and "(Serpentis)" alone fails for
  // want of a name.
  const std::pair<std::string, Header> faction[] = {
      {"The Blockade (Serpentis)", MissionHeader{"The Blockade (Serpentis)", "The Blockade", "Serpentis", 0}},
      {"The Blockade (Level 4)", std::nullopt},
      {"Enemies Abound (2 of 5)", std::nullopt},
      {"Blockade (Disambiguation)", std::nullopt},
      {"A (b) c (Angels)", std::nullopt},
      {"The Blockade (Serpentis) (Level 4)", std::nullopt},
      {"(Serpentis)", std::nullopt},
  };
  for (const auto& [title, want] : faction) EXPECT_EQ(parse_faction_title(title), want) << title;

  EXPECT_TRUE(is_part_count_text("2 of 5"));
  EXPECT_FALSE(is_part_count_text("2 of five"));
  // No digit is needed after the word, but something must follow it.
  EXPECT_TRUE(is_level_text("LEVEL x"));
  EXPECT_FALSE(is_level_text("level"));
  // The split takes the last bracket group and drops the blanks before it. Empty brackets give no
  // split at all.
  EXPECT_EQ(split_paren_suffix("A  (b)"), (std::pair<std::string_view, std::string_view>{"A", "b"}));
  EXPECT_FALSE(split_paren_suffix("A ()"));
}

TEST(MissionHeader, Levels) {
  // The search goes on past a number it can't use: 7 is skipped and the later 3 is taken, though a
  // title's level group does accept 7. In "levels: 0, then 4" the 4 doesn't follow the word, so
  // nothing is found.
  const std::pair<std::string, std::optional<std::uint32_t>> text[] = {
      {"Level 7 or level 3", 3},
      {"levels: 0, then 4", std::nullopt},
      {"LeVeL-2", 2},
      {"no level here", std::nullopt},
  };
  for (const auto& [in, want] : text) EXPECT_EQ(level_from_text(in), want) << in;

  // The lower-case parameter decides. When its value is unusable, the level is looked for in the
  // name: level=7 with "Recon, level 2" gives 2. A plus sign or quote markup around the digit does
  // no harm.
  const std::pair<std::string, std::optional<std::uint32_t>> details[] = {
      {"{{Missiondetails|Level=7|level=Level 4}}", 4}, {"{{Missiondetails|level=+3}}", 3},
      {"{{Missiondetails|level=''2''}}", 2},           {"{{Missiondetails|level=7|name=Recon, level 2}}", 2},
      {"{{Missiondetails|name=Recon}}", std::nullopt}, {"no template", std::nullopt},
  };
  for (const auto& [in, want] : details) EXPECT_EQ(missiondetails_level(in), want) << in;
}

TEST(MissionHeader, Missiondetails) {
  struct Case {
    std::string title, wikitext;
    Header want;
  };
  // The template's own values come before the title's: "Recon ,, Level 3" gives level 3 although
  // the title says 4, and the name loses its level and trailing commas. A part count stays in a
  // name taken from the title. A blank title or a differently named template gives no header.
  const Case cases[] = {
      {"Recon (Level 4)", "{{Missiondetails|name=[[Recon]], level 4|Faction=Angel Cartel}}",
       MissionHeader{"Recon (Level 4)", "Recon", "Angel Cartel", 4}},
      {"Recon, (Level 4)", "{{Missiondetails|name=Recon ,, Level 3}}",
       MissionHeader{"Recon, (Level 4)", "Recon", "", 3}},
      // an empty name falls back to the title without its level and faction parts
      {" Blockade (Serpentis) (Level 4) ", "{{Missiondetails|name={{x}}|level=4}}",
       MissionHeader{"Blockade (Serpentis) (Level 4)", "Blockade", "Serpentis", 4}},
      // an empty Faction falls to Faction1, then to the title
      {"Blockade (Guristas)", "{{Missiondetails|name=B|Faction=<br>|Faction1=Serpentis}}",
       MissionHeader{"Blockade (Guristas)", "B", "Serpentis", 0}},
      {"Blockade (Guristas)", "{{Missiondetails|name=B|Faction=|Faction1=}}",
       MissionHeader{"Blockade (Guristas)", "B", "Guristas", 0}},
      {"Enemies Abound (2 of 5)", "{{Missiondetails|Faction=Angels}}",
       MissionHeader{"Enemies Abound (2 of 5)", "Enemies Abound (2 of 5)", "Angels", 0}},
      {"  ", "{{Missiondetails|Faction=Angels}}", std::nullopt},
      {"Recon", "{{Missiondetail|name=Recon}}", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_missiondetails(c.title, c.wikitext), c.want) << c.wikitext;
}

}  // namespace
}  // namespace kestrin::domain
