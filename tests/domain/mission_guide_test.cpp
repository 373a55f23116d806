// The mission guide read from a wiki page, and the order to fight its NPC tables in.
#include "domain/mission_guide.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kestrin::domain {
namespace {

using Lines = std::vector<std::string>;

// One page that mixes ordinary content with edge cases: an empty Faction1, a detail holding only a
// line break, a table before the first heading, a row after its table has closed, and a heading
// with nothing but a category and a magic word under it. The expectations in RealShapedPage depend
// on its exact text and line order.
constexpr std::string_view PAGE = R"({{Missiondetails
|name=The Blockade, level 4
|Faction=Serpentis
|Faction1=
|FactionNote=[[Serpentis|Serpentis Corporation]]
|Objective=Destroy the {{sh|Blockade Leader}}
|Objective2=Loot the '''cargo'''
|Objectives=ignored
|DamageToResist={{co|Kinetic|x}}, Thermal
|EWAR=<br>
}}
{{MissionBriefing|Our scouts report
|a blockade.}}
This article details the level 4 mission.
A Serpentis fleet blocks the gate.
{{NPCTableHead|Lead-in}}
{{NPCTableRow|Scout|1|Frigate}}
|}
== Pocket 1 ==
* Warp in at 30 km.
# Stay ''aligned''.
: Note the '''gate'''.
{| class="wikitable"
{{NPCTableHead|Initial group}}
{{NPCTableRow|Coreli Guardian Patroller|2|Frigate|point=Yes|ewar=Warp scrambler}}
{{NPCTableRow|Sentry|1|Sentry Gun|ewar=[[Target Painter]]}}
{{NPCTableRow|Serpentis Flotilla Admiral|1|Battleship|trigger=Spawns wave 2|note=drops|cargo=key}}
|}
{{NPCTableRow|Lost row|1|Frigate}}
{{NPCTableHead|Wave 2}}
{{NPCTableRow|Corelior Soldier|3|Cruiser|ewar=Tracking Disruptor|point=2}}
|}
==Empty==
[[Category:Missions]]
__NOTOC__
=== Blitz ===
* Kill the [[Serpentis Flotilla Admiral|admiral]].
== Video ==
Watch the video.
)";

// The page title has no level, so name and level come from the template's "The Blockade, level 4".
// The table ahead of the first heading goes into a made-up "Mission" section placed first, while
// its head also leaves a "(group)" line in the intro. "Lost row" appears nowhere because no table
// is open when it is met.
TEST(MissionGuide, RealShapedPage) {
  const MissionGuide g = parse_mission_guide("The Blockade (Serpentis)", PAGE);
  EXPECT_EQ(g.title, "The Blockade (Serpentis)");
  EXPECT_EQ(g.header, (MissionHeader{"The Blockade (Serpentis)", "The Blockade", "Serpentis", 4}));
  EXPECT_EQ(g.factions, (Lines{"Serpentis", "Serpentis Corporation"}));
  // Objective and Objective2 are joined with "; ", while Objectives is no numbered form and is
  // left out. EWAR vanishes because its line break cleans to nothing. Removing pairs of
  // apostrophes turns three into one, hence 'cargo'.
  const std::map<std::string, std::string> details = {
      {"DamageToResist", "Kinetic, Thermal"},
      {"Objective", "Destroy the Blockade Leader; Loot the 'cargo'"},
  };
  EXPECT_EQ(g.details, details);
  EXPECT_EQ(g.briefing, "Our scouts report\n a blockade.");
  EXPECT_EQ(g.intro, (Lines{"A Serpentis fleet blocks the gate.", "(group) Lead-in"}));
  EXPECT_EQ(g.blitz, (Lines{"\xE2\x80\xA2 Kill the admiral."}));

  const NpcRow scout{"Scout", "1", "Frigate", "", "", "", false};
  const NpcRow patroller{"Coreli Guardian Patroller", "2", "Frigate", "Warp scrambler", "", "", true};
  const NpcRow sentry{"Sentry", "1", "Sentry Gun", "Target Painter", "", "", false};
  // The note and cargo parameters share one field, joined by a space.
  const NpcRow admiral{"Serpentis Flotilla Admiral", "1", "Battleship", "", "Spawns wave 2", "drops key", false};
  // Its point=2 does not set the flag; the patroller's point=Yes does.
  const NpcRow soldier{"Corelior Soldier", "3", "Cruiser", "Tracking Disruptor", "", "", false};
  // "Empty" is dropped for having neither lines nor groups, and the Blitz text is moved to its own
  // field instead of being listed as a section.
  const std::vector<GuideSection> sections = {
      {"Mission", 3, {}, {{"Lead-in", {scout}}}},
      {"Pocket 1",
       2,
       {"\xE2\x80\xA2 Warp in at 30 km.", "\xE2\x80\xA2 Stay aligned.", "Note the 'gate'."},
       {{"Initial group", {patroller, sentry, admiral}}, {"Wave 2", {soldier}}}},
      {"Video", 2, {"Watch the video."}, {}},
  };
  EXPECT_EQ(g.sections, sections);
  ASSERT_EQ(sections_with_npcs(g).size(), 2u);
  EXPECT_EQ(sections_with_npcs(g)[1]->title, "Pocket 1");

  // a title of the level form wins over the template's header
  EXPECT_EQ(parse_mission_guide("Blockade (Angels) (Level 3)", PAGE).header,
            (MissionHeader{"Blockade (Angels) (Level 3)", "Blockade", "Angels", 3}));
}

TEST(MissionGuide, SmallPages) {
  const MissionGuide empty = parse_mission_guide("Nothing", "");
  EXPECT_FALSE(empty.header);
  EXPECT_TRUE(empty.factions.empty() && empty.details.empty() && empty.briefing.empty() && empty.intro.empty() &&
              empty.sections.empty() && empty.blitz.empty());

  // The leading # is read as a numbered-list mark and becomes a bullet, so a redirect is not
  // followed but shown as plain text.
  EXPECT_EQ(parse_mission_guide("Old", "#REDIRECT [[The Blockade (Serpentis) (Level 4)]]").intro,
            (Lines{"\xE2\x80\xA2 REDIRECT The Blockade (Serpentis) (Level 4)"}));

  // a head holding a brace starts no group; its text is cleaned like any line
  const MissionGuide braced = parse_mission_guide("x", "== A ==\n{{NPCTableHead|a{b}}\n{{NPCTableRow|Scout}}\n");
  ASSERT_EQ(braced.sections.size(), 1u);
  // Since the head opened no group, the Scout row after it has no table to join and is dropped.
  EXPECT_TRUE(braced.sections[0].groups.empty());
  EXPECT_EQ(braced.sections[0].lines, (Lines{"{{NPCTableHead|a{b}}"}));

  // headings: one '=' or seven make none; a level-6 one does
  const MissionGuide heads = parse_mission_guide("x", "=One=\n======= Seven =======\n====== Six ======\ntext\n");
  ASSERT_EQ(heads.sections.size(), 1u);
  EXPECT_EQ(heads.sections[0].title, "Six");
  EXPECT_EQ(heads.sections[0].level, 6u);
  // Lines that fail as headings are ordinary text, and with no section open yet they land in the
  // intro.
  EXPECT_EQ(heads.intro, (Lines{"=One=", "======= Seven ======="}));
}

// Page text cannot forge the markers that carry heads and rows through the line pass, and a
// row value with a line feed stays in its table.
TEST(MissionGuide, ForgedMarkersAndMultiLineRows) {
  using namespace std::string_literals;
  // The s suffix keeps the embedded NUL bytes; a plain literal would be cut at the first one and
  // the forged markers would never reach the parser.
  const std::string page = "== A ==\n"s + "\0G99\0\n"s + "x\0R5\0y\n"s + "{{NPCTableHead|Wave}}\n" +
                           "{{NPCTableRow|Frig\0G0\0|ewar=Web<br>Scram|note=a\x01 b}}\n"s + "|}\n";
  const MissionGuide g = parse_mission_guide("x", page);
  ASSERT_EQ(g.sections.size(), 1u);
  EXPECT_EQ(g.sections[0].lines, (Lines{"G99", "xR5y"}));
  ASSERT_EQ(g.sections[0].groups.size(), 1u);
  // The control bytes are removed and the text around them stays. The line break inside ewar
  // becomes a real line feed without splitting the row.
  const NpcRow row{"FrigG0", "", "", "Web\nScram", "", "a b", false};
  EXPECT_EQ(g.sections[0].groups[0], (NpcGroup{"Wave", {row}}));
}

// A key matches when the prefix is followed by nothing or by digits alone, with case respected.
// For noise, "this article details" counts at the start of a line in either case, but not in the
// middle.
TEST(MissionGuide, NumberedKeysAndNoise) {
  for (auto [key, want] : {std::pair{"Objective", true},
                           {"Objective2", true},
                           {"Objective10", true},
                           {"Objectives", false},
                           {"objective", false},
                           {"Objective2a", false}}) {
    EXPECT_EQ(key_has_numbered_prefix(key, "Objective"), want) << key;
  }
  EXPECT_EQ(drop_noise_lines({"THIS ARTICLE DETAILS x", "a Video guide", "kept", "see this article details"}),
            (Lines{"kept", "see this article details"}));
}

// Lower weights are fought first: 0 for tackle, 1 for other electronic warfare, 2 for plain rows,
// 3 for a sentry, 4 for a trigger. The later class wins when several apply, so the first row is
// held back for its trigger although it is also a sentry that scrambles. The sentry test needs the
// whole name, which is why "Sentry Tower" stays at 2.
TEST(NpcRanking, PrioritiesAndHints) {
  struct Case {
    NpcRow row;
    double weight;
    std::string hint;
  };
  const Case cases[] = {
      {{"Sentry", "", "", "Warp Disruptor", "Spawns", "", true}, 4, "last: Spawns"},
      {{"SENTRY", "", "", "Warp Disruptor", "", "", true},
       3,
       "stationary, Warp Disruptor: kill it or stay out of range"},
      {{"sentry", "", "", "", "", "", false}, 3, "stationary: kill it or stay out of range"},
      {{"Sentry Tower", "", "", "", "", "", false}, 2, ""},
      {{"Frig", "", "", "", "", "", true}, 0, "first: warp scrambles"},
      {{"Frig", "", "", "Target Painter", "", "", true}, 0, "first: warp scrambles, Target Painter"},
      {{"Frig", "", "", "Stasis WEBIFIER", "", "", false}, 0, "first: Stasis WEBIFIER"},
      {{"Frig", "", "", "Target Painter", "", "", false}, 1, "early: Target Painter"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(npc_priority(c.row), c.weight) << c.row.cell1 << " " << c.row.ewar;
    EXPECT_EQ(npc_hint(c.row), c.hint);
  }
  EXPECT_TRUE(is_tackle_text("Warp DISRUPTION"));
  EXPECT_FALSE(is_tackle_text("Energy Neutralizer"));
}

// Rows of equal weight must keep their table order. A sort that is not stable can still pass on a
// short list, as common implementations use insertion sort there, so the group has 30 rows.
TEST(NpcRanking, StableOrderPastTwentyRows) {
  NpcGroup group{"Wave", {}};
  for (int i = 0; i < 30; ++i) {
    NpcRow row{"Npc " + std::to_string(i), "", "", "", "", "", false};
    if (i % 7 == 3) row.point = true;
    if (i == 0) row.trigger = "Spawns";
    group.rows.push_back(row);
  }
  const auto ranked = ranked_npc_rows(group);
  std::vector<std::string> order;
  for (const auto& r : ranked) order.push_back(r.row.cell1);
  // The four rows with the point flag come first, then 25 plain rows in input order, and last Npc
  // 0, which its trigger moves from the front to the end.
  std::vector<std::string> want = {"Npc 3", "Npc 10", "Npc 17", "Npc 24"};
  for (int i = 1; i < 30; ++i) {
    if (i % 7 != 3) want.push_back("Npc " + std::to_string(i));
  }
  want.push_back("Npc 0");
  EXPECT_EQ(order, want);
  EXPECT_EQ(ranked.back().hint, "last: Spawns");
  EXPECT_TRUE(ranked_npc_rows(NpcGroup{}).empty());
}

}  // namespace
}  // namespace kestrin::domain
