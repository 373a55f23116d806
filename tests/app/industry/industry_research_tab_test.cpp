/*
 * Checks the Research tab: the bonus a pilot's skills give, and the HTML rendered from a
 * hand-built scan. The scan supplies pilots, blueprints, profitable rows and research times, while
 * the nearby labs come from the universe database through a cached gate graph. A test that changes
 * the database must therefore also forget the graph. Whole table rows are searched for, and their
 * positions in the page are compared to check the order.
 */
#include "app/industry/industry_research_tab.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <filesystem>

#include "app/readmodel/readmodel_routes.hpp"
#include "core/sde/sde_schema.hpp"
#include "industry_test_kit.hpp"

namespace kestrin::app {
namespace {

// The bonus looks skills up by name through this map, so a scan without it treats trained skills
// as absent.
const domain::SkillIds SKILLS = {{"Science", 3402},
                                 {"Research", 3403},
                                 {"Metallurgy", 3409},
                                 {"Laboratory Operation", 3406},
                                 {"Advanced Laboratory Operation", 24624}};

IndustryPilot pilot(std::string name, domain::TrainedSkills skills) {
  IndustryPilot p;
  p.name = std::move(name);
  p.skills = std::move(skills);
  return p;
}

// Runs of -1 mark an original; a positive number makes the same helper build a copy. The values
// are positional, so a change in the field order of OwnedBlueprint shows up here first.
OwnedBlueprint original(std::int64_t type_id, std::int32_t me, std::int32_t te, std::int64_t runs = -1) {
  return {type_id, "", 0, runs, me, te};
}

// Both kinds share 0.06, two levels of Advanced Laboratory Operation at 3 % each. Material adds
// 0.15 for three levels of Metallurgy at 5 %. The three levels differ, so a mixed-up skill changes
// the sum.
TEST(ResearchBonus, SkillsByKind) {
  const auto p = pilot("Ann", {{24624, 2}, {3409, 3}, {3403, 4}});
  EXPECT_DOUBLE_EQ(research_bonus(SKILLS, ResearchKind::Material, p), 0.06 + 0.15);
  EXPECT_DOUBLE_EQ(research_bonus(SKILLS, ResearchKind::Time, p), 0.06 + 0.12);
  // With no skill ids no skill can be found, and the bonus is 0 rather than an error.
  EXPECT_EQ(research_bonus({}, ResearchKind::Material, p), 0.0);
}

class ResearchTabTest : public test::IndustryTest {
 protected:
  // The gate graph outlives the file it was read from. Without forgetting it, the next test could
  // find labs along this test's systems.
  void TearDown() override {
    std::filesystem::remove(core::universe_db_path());
    forget_gate_graph();
    test::IndustryTest::TearDown();
  }
};

TEST_F(ResearchTabTest, OriginalsInOrderWithTheirNextStepAndNearbyLabs) {
  {
    // Starts from a fresh file, because the plain INSERTs below would clash with systems left by
    // another test.
    std::filesystem::remove(core::universe_db_path());
    auto db = core::open_universe_db(core::universe_db_path());
    ASSERT_TRUE(db);
    // Home is 1; systems 2..8 lie 1..7 high-sec jumps along a line, each with a lab (two in 2);
    // 9 is low-sec.
    std::string sql =
        "INSERT OR REPLACE INTO meta VALUES ('schema', '9'), ('build', '3000000');"
        "INSERT INTO systems VALUES (1, 'Home', 1, 1, 0.9, NULL), (9, 'Low', 1, 1, 0.3, NULL);"
        "INSERT INTO gates VALUES (1, 9), (9, 1);"
        "INSERT INTO npc_stations VALUES (90, 9, 1, 'Lab', 0.5, 0.05, 0, 1), (91, 1, 1, 'Depot', 0.5, 0.05, 1, 0),"
        " (92, 2, 1, 'Second Lab', 0.5, 0.05, 0, 1);";
    // Each pass adds a system, links it both ways to the one before, and gives it a lab. System 4
    // is thus reached from 1 over 2 and 3, in 3 jumps. System 2 ends up with two labs, 20 and 92.
    for (int s = 2; s <= 8; ++s) {
      sql += fmt::format("INSERT INTO systems VALUES ({0}, 'Sys{0}', 1, 1, 0.5, NULL);", s);
      sql += fmt::format("INSERT INTO gates VALUES ({0}, {1}), ({1}, {0});", s - 1, s);
      sql += fmt::format("INSERT INTO npc_stations VALUES ({}, {}, 1, 'Lab <i>', 0.5, 0.05, 0, 1);", s * 10, s);
    }
    ASSERT_TRUE(db->exec(sql));
  }
  // A graph loaded before the systems were written would know none of them.
  forget_gate_graph();

  IndustryScan scan;
  scan.skill_ids = SKILLS;
  scan.home_system = 1;
  // These skills give 1 + 3 + 1 = 5 laboratory slots, and with the 2 other jobs the pilot table
  // shows "2 / 5".
  auto ann = pilot("Ann", {{3402, 5}, {3403, 1}, {3409, 4}, {3406, 3}, {24624, 1}});
  ann.other_jobs = 2;
  // In order: finished (10/20), material done but time not (10/18), material first (2/0), a copy
  // with 5 runs that must not be listed, and an original without a profitable row, which is the
  // one counted as hidden.
  ann.blueprints = {original(1001, 10, 20), original(1002, 10, 18), original(1003, 2, 0), original(1003, 0, 0, 5),
                    original(1005, 0, 0)};
  auto bo = pilot("Bo", {{3403, 1}, {3409, 4}, {3406, 3}});  // no Science, but Research: a researcher
  bo.blueprints = {original(1002, 5, 0)};
  auto cy = pilot("Cy", {});  // no researcher, its originals still count
  cy.blueprints = {original(1006, 0, 0)};
  // The pilots go in as Cy, Ann, Bo, so the owner order checked below can't come from the input
  // order.
  scan.pilots = {cy, ann, bo};
  // A blueprint counts as profitable when the scan has a row for it. 1005 is left out on purpose.
  for (std::int64_t bp : {1001, 1002, 1003, 1006}) {
    BuildOption row;
    row.bp_id = bp;
    scan.rows.push_back(row);
  }
  // 1006 has a row but no research times, which gives it the "can't be researched" text.
  scan.research_times = {{1001, {100, 100}}, {1002, {1000, 2000}}, {1003, {1000, 2000}}};
  // Just one blueprint has a name; the others show their type id in the table.
  scan.names = {{1002, "Rifter Blueprint"}};
  scan.lab_names = {{1022, "<img src=x onerror=alert(1)>"}};

  const auto page = render_research_tab(scan);
  auto at = [&](const std::string& text) { return page.find(text); };
  // Unfinished by owner, higher ME first; the finished one last and dimmed.
  const auto ann_te =
      at("<tr><td>Rifter Blueprint</td><td>Ann</td><td class=\"num\">10</td><td class=\"num\">18</td>"
         "<td><span class=\"badge\">TE 18 → 20</span> <span class=\"muted small\">about ");
  const auto ann_me =
      at("<tr><td>1003</td><td>Ann</td><td class=\"num\">2</td><td class=\"num\">0</td><td><span "
         "class=\"badge warn\">ME 2 → 10</span>");
  const auto bo_me = at("<tr><td>Rifter Blueprint</td><td>Bo</td><td class=\"num\">5</td>");
  const auto cy_row =
      at("<tr><td>1006</td><td>Cy</td><td class=\"num\">0</td><td class=\"num\">0</td><td><span "
         "class=\"muted\">can't be researched</span></td></tr>");
  const auto done =
      at("<tr class=\"dim\"><td>1001</td><td>Ann</td><td class=\"num\">10</td><td class=\"num\">20</td>"
         "<td><span class=\"badge good\">ME 10 / TE 20</span></td></tr>");
  ASSERT_NE(ann_te, std::string::npos) << page;
  ASSERT_NE(ann_me, std::string::npos);
  ASSERT_NE(bo_me, std::string::npos);
  ASSERT_NE(cy_row, std::string::npos);
  ASSERT_NE(done, std::string::npos);
  // find gives the first position of each row, so a smaller number means higher up in the page.
  EXPECT_LT(ann_te, ann_me);
  EXPECT_LT(ann_me, bo_me);
  EXPECT_LT(bo_me, cy_row);
  EXPECT_LT(cy_row, done);
  // Bo equals Ann on the three skills and comes later: Bo estimates.
  EXPECT_NE(at("Times are estimates for Bo (Metallurgy"), std::string::npos);
  EXPECT_NE(at(" Hiding 1 original whose products don't sell at a profit.</p>"), std::string::npos);

  // The structure escaped, then six NPC lab systems, nearest first, one entry for system 2.
  EXPECT_NE(at("<dt><b>&lt;img src=x onerror=alert(1)&gt;</b><br>"), std::string::npos);
  // The markup in the lab's name may not survive anywhere in the page, not just in the entry
  // checked above.
  EXPECT_EQ(at("<img"), std::string::npos);
  std::size_t previous = 0;
  // Systems 2 to 7 are the six nearest. Each must come after the one before, and the second search
  // must find nothing, although system 2 has two labs.
  for (int s = 2; s <= 7; ++s) {
    const auto entry = at(fmt::format("<dt>Sys{} · ", s));
    ASSERT_NE(entry, std::string::npos) << s;
    EXPECT_GT(entry, previous);
    previous = entry;
    EXPECT_EQ(page.find(fmt::format("<dt>Sys{} · ", s), entry + 1), std::string::npos) << s;
  }
  EXPECT_NE(at("<dt>Sys3 · Lab &lt;i&gt;<br><span class=\"muted small\">NPC lab · 2 jumps · 0.5</span></dt><dd>ME · "
               "TE · copy</dd>"),
            std::string::npos);
  EXPECT_NE(at("NPC lab · 1 jump · 0.5</span>"), std::string::npos);
  // Sys8 has a lab in high-sec but is the seventh nearest, so it falls beyond the six entries.
  EXPECT_EQ(at("<dt>Sys8"), std::string::npos);
  // One jump from home and with a lab, but its security of 0.3 keeps it out.
  EXPECT_EQ(at("<dt>Low"), std::string::npos);

  EXPECT_NE(at("<tr><td>Ann</td><td class=\"num\">5</td><td class=\"num\">1</td><td class=\"num\">4</td><td "
               "class=\"num\">3</td><td class=\"num\">2 / 5</td></tr>"),
            std::string::npos);
  // A skill Bo never trained is shown as 0. Cy has no research skills and gets no row at all.
  EXPECT_NE(at("<tr><td>Bo</td><td class=\"num\">0</td><td class=\"num\">1</td>"), std::string::npos);
  EXPECT_EQ(at("<tr><td>Cy</td>"), std::string::npos);
}

// The fallbacks together: no database, so the lab list is empty; no skill ids, so Ann's level 5
// isn't recognised and the times are for an untrained pilot; no rows, so her one original is
// hidden.
TEST_F(ResearchTabTest, NoProfitableOriginalsAndNoSkillNames) {
  std::filesystem::remove(core::universe_db_path());
  IndustryScan scan;
  auto ann = pilot("Ann", {{3402, 5}});
  ann.blueprints = {original(1001, 0, 0)};
  scan.pilots = {ann};
  const auto page = render_research_tab(scan);
  EXPECT_NE(page.find("None of your blueprint originals make a profit right now."), std::string::npos);
  EXPECT_NE(page.find("Times are estimates for an untrained pilot"), std::string::npos);
  EXPECT_NE(page.find(" Hiding 1 original"), std::string::npos);
  EXPECT_NE(page.find("<dl class=\"kv\"></dl>"), std::string::npos);
}

}  // namespace
}  // namespace kestrin::app
