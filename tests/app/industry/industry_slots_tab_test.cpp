/*
 * Each case builds pilots and build options in memory, wraps them in a scan, renders the slots tab
 * to an HTML string and checks that string for exact fragments, counts or order. Two inputs bypass
 * the scan: the saved preferences and the archived jobs, both written to the user database before
 * rendering. The fixture empties those tables before each test and pins the clock, so the results
 * depend neither on test order nor on the real date.
 */
#include "app/industry/industry_slots_tab.hpp"

#include <gtest/gtest.h>

#include <string>

#include "app/readmodel/prefs.hpp"
#include "core/clock.hpp"
#include "core/user_db.hpp"
#include "industry_rows_kit.hpp"

namespace kestrin::app {
namespace {

using nlohmann::json;
using test::count_of;

// 2026-05-01T12:00:00Z
constexpr double NOW = 1777636800.0;

// The ids 1 to 4 are test values. The pilot builder writes levels under 1 and 3, so a change here
// must be matched there or the pilots lose their skills.
const domain::SkillIds SKILLS = {
    {"Industry", 1}, {"Advanced Industry", 2}, {"Mass Production", 3}, {"Advanced Mass Production", 4}};

// A pilot with Industry 5: a run of base time 108,000 s takes one day.
IndustryPilot pilot(std::string name, std::int64_t id, std::int32_t mass_production, std::int32_t industry = 5) {
  IndustryPilot p;
  p.name = std::move(name);
  p.character_id = id;
  // Mass Production sets the slot count the tests expect: level 0 gives 1 slot, level 2 gives 3
  // and level 4 gives 5.
  p.skills = {{1, industry}, {3, mass_production}};
  return p;
}

// One unit a run, one run a day for an Industry 5 pilot; `sold` a day, 10 % of it for one share.
BuildOption row(std::int64_t id, std::vector<std::string> builders, double sold = 1000.0) {
  BuildOption r = test::passing_row(id, 1000000.0);
  r.base_time = 108000;
  r.sold_per_day = sold;
  r.builders = std::move(builders);
  return r;
}

// Pilots and skill ids have to be set together, since a pilot's levels are keyed by id and mean
// something only through this table.
IndustryScan scan_with(std::vector<IndustryPilot> pilots, std::vector<BuildOption> rows) {
  IndustryScan scan = test::scan_of(std::move(rows));
  scan.pilots = std::move(pilots);
  scan.skill_ids = SKILLS;
  return scan;
}

// The item rows (data-key) in page order, as their product ids.
std::vector<std::string> item_keys(const std::string& page) {
  // Repeated ids are kept: one product filling three slots yields three keys, which the one-BPO
  // test counts.
  std::vector<std::string> keys;
  const std::string open = "<tr data-key=\"";
  for (auto at = page.find(open); at != std::string::npos; at = page.find(open, at + 1)) {
    // Stepping past the opening text puts the position on the id itself, which then runs to the
    // next quote.
    at += open.size();
    keys.push_back(page.substr(at, page.find('"', at) - at));
  }
  return keys;
}

class SlotsTabTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (auto db = core::open_user_db(core::user_db_path())) {
      (void)db->exec("DELETE FROM settings");
      (void)db->exec("DELETE FROM industry_jobs");
    }
  }
  void slots(const json& value) { ASSERT_TRUE(save_pref("industry_slots", value)); }
  // ASSERT macros need a void function, and a failure in here ends only this helper, not the test
  // that called it.
  void job(std::int64_t id, std::int64_t character, const std::string& end, const std::string& status = "active") {
    auto db = core::open_user_db(core::user_db_path());
    ASSERT_TRUE(db);
    ASSERT_TRUE(
        db->run("INSERT INTO industry_jobs (job_id, character_id, activity, blueprint_type_id, runs, units, "
                "start_date, end_date, status) VALUES (?1, ?2, 1, 688, 1, 1, '2026-04-01T00:00:00Z', ?3, ?4)",
                id, character, end, status));
  }
  core::ScopedClock clock{[] { return NOW; }};
};

TEST_F(SlotsTabTest, SkippedPilotKeepsAnUntickedBoxAndLeavesThePlan) {
  slots({{"skip", {"Bo"}}});
  const std::string page =
      render_slots_tab(scan_with({pilot("Ann", 1, 0), pilot("Bo", 2, 4), pilot("Cy", 3, 4, 0)}, {}));
  EXPECT_NE(page.find("<input type=\"checkbox\" name=\"use\" value=\"Ann\" checked> Ann</label>"), std::string::npos);
  EXPECT_NE(page.find("<input type=\"checkbox\" name=\"use\" value=\"Bo\"> Bo</label>"), std::string::npos);
  EXPECT_EQ(page.find("value=\"Cy\""), std::string::npos);  // no Industry: no box, no group
  // Bo is skipped and Cy can't build, so only Ann's group remains and the total is her single
  // slot.
  EXPECT_EQ(count_of(page, "<tr class=\"group\">"), 1u);
  EXPECT_NE(page.find("<b>0 of 1</b> slots used · "), std::string::npos);
  EXPECT_NE(page.find("<b>Ann</b> <span class=\"muted small\">1 slot · <b>1 free now</b> · 0 running · 0 a day"),
            std::string::npos);
}

TEST_F(SlotsTabTest, ThreeSlotsOnOneRowWithOneBpo) {
  // Sales of 1000 a day at a 10 % share allow 100 units, far above the three that three slots
  // make, so demand doesn't limit this plan.
  BuildOption r = row(600, {"Ann"});
  // Runs of -1 mark an original, shown as BPO; the copy test puts a positive run count in the same
  // place.
  r.copies = {{1, "Ann", 900, -1, 10, 20}};
  const std::string page = render_slots_tab(scan_with({pilot("Ann", 1, 2)}, {r}));
  ASSERT_EQ(item_keys(page).size(), 3u);
  const auto first = page.find("<span class=\"good\">Ann · BPO</span>");
  const auto second = page.find("<td>Buy 10.00M</td>");
  const auto third = page.find("<td>Buy 10.00M (another)</td>");
  ASSERT_NE(first, std::string::npos);
  ASSERT_NE(second, std::string::npos);
  ASSERT_NE(third, std::string::npos);
  EXPECT_LT(first, second);
  EXPECT_LT(second, third);
  // One owned original serves one slot, so the other two each need a bought blueprint: 2 x 10.00M.
  EXPECT_NE(page.find("blueprints to buy <b>20.00M</b>"), std::string::npos);
  EXPECT_NE(page.find("<b>3 of 3</b> slots used · "), std::string::npos);
}

TEST_F(SlotsTabTest, TiersFillInOrderWithTheirChips) {
  slots({{"ore_pct", 100}});
  BuildOption a = row(601, {"Ann"}, 10.0);  // a cap of 1 a day: one slot each
  a.own_ore_share = 0.8;
  a.name = "<img src=x onerror=alert(1)>";
  BuildOption b = row(602, {"Ann"}, 10.0);
  b.own_ore_share = 0.5;
  b.cost.revenue = 3000000.0;  // worth more a day, but a lower tier
  BuildOption c = row(603, {"Ann"}, 10.0);
  c.cost.materials = 1400000.0;  // 6.7 % margin
  c.cost.revenue = 1500000.0;
  c.all_own_ore = true;
  // The rows go in as c, b, a, so the expected 601, 602, 603 can't come from input order.
  const std::string page = render_slots_tab(scan_with({pilot("Ann", 1, 4)}, {c, b, a}));
  EXPECT_EQ(item_keys(page), (std::vector<std::string>{"601", "602", "603"}));
  EXPECT_NE(page.find("&lt;img src=x onerror=alert(1)&gt;</a> <span class=\"chip\""), std::string::npos);
  // The name is markup on purpose: it must reach the page only in escaped form.
  EXPECT_EQ(page.find("<img src=x"), std::string::npos);
  EXPECT_NE(page.find("fills a free slot · 80% ore"), std::string::npos);
  EXPECT_NE(page.find("fills a free slot · 50% ore"), std::string::npos);
  EXPECT_NE(page.find("fills a free slot · 7% margin"), std::string::npos);
  EXPECT_NE(page.find("<b>3 of 5</b> slots used (3 filled with the next best, marked)"), std::string::npos);
  // Five slots less three rows that each fill one leaves two with nothing to build.
  EXPECT_EQ(count_of(page, "Free: nothing left"), 2u);
}

TEST_F(SlotsTabTest, RunningJobsAndFreeNow) {
  // The later end date is inserted first, while the page is expected to list the earlier one
  // first.
  job(1, 1, "2026-05-03T00:00:00Z");
  job(2, 1, "2026-05-02T00:00:00Z");
  job(3, 1, "2026-04-30T00:00:00Z");           // ended, still marked active: left out
  job(4, 1, "2026-06-01T00:00:00Z", "ready");  // not active
  job(5, 2, "2026-05-02T00:00:00Z");           // another pilot's
  IndustryPilot ann = pilot("Ann", 1, 4);
  ann.manufacturing_jobs = 2;
  IndustryPilot bo = pilot("Bo", 2, 4);
  bo.manufacturing_jobs = 3;  // ESI counts more than the archive: the smaller free count wins
  const std::string page = render_slots_tab(scan_with({ann, bo}, {}));
  // Five slots less two running leaves three free; the ended, ready and other pilot's jobs add
  // neither to the count nor to the dates.
  EXPECT_NE(page.find("<b>Ann</b> <span class=\"muted small\">5 slots · <b>3 free now</b> · 2 running · frees up "
                      "2026-05-02T00:00:00Z, 2026-05-03T00:00:00Z · 0 a day</span>"),
            std::string::npos);
  // The archive holds one job for Bo but the pilot record says three, so 5 - 3 = 2 are free, and
  // only the archived job has an end date to show.
  EXPECT_NE(page.find("<b>Bo</b> <span class=\"muted small\">5 slots · <b>2 free now</b> · 3 running · frees up "
                      "2026-05-02T00:00:00Z · 0 a day</span>"),
            std::string::npos);
  // Busy slots are planned too, so with no rows all ten slots report nothing left, not just the
  // five that are free now.
  EXPECT_EQ(count_of(page, "Free: nothing left"), 10u);
  EXPECT_NE(page.find("<b>0 of 10</b> slots used · "), std::string::npos);
}

TEST_F(SlotsTabTest, CopyRunsCapTheJob) {
  // Ten units a day for 24 hours wants 10 runs; the copy has 3 left.
  BuildOption r = row(604, {"Ann"}, 100.0);
  r.copies = {{1, "Ann", 901, 3, 10, 20}};
  r.copy_units = 100;
  r.base_time = 10800;  // 2.4 h at Industry 5: 10 a day
  const std::string page = render_slots_tab(scan_with({pilot("Ann", 1, 0)}, {r}));
  // Three runs of 2.4 h take 7.2 h, shown as 7 h. The last cell stays at 10 because the copy
  // limits the job, not the daily figure.
  EXPECT_NE(page.find("<span class=\"good\">Ann · BPC 3 runs</span></td><td class=\"num\">3</td><td "
                      "class=\"num\">7 h</td><td class=\"num\">10</td>"),
            std::string::npos);
  // The form must submit the capped run count, not the 10 that a full day would take.
  EXPECT_NE(page.find("<input type=\"hidden\" name=\"runs\" value=\"3\">"), std::string::npos);
}

TEST_F(SlotsTabTest, OptionOutsideTheFormSelectsNothing) {
  // A stored 40 matches none of the choices offered, so no option may be marked as selected.
  slots({{"ore_pct", 40}});
  const std::string page = render_slots_tab(scan_with({pilot("Ann", 1, 0)}, {}));
  EXPECT_EQ(page.find(" selected>"), std::string::npos);
}

}  // namespace
}  // namespace kestrin::app
