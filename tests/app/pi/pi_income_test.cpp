/*
 * Compares what a PI plan should earn with what the stored colony readings, sales and customs
 * taxes say. The first two tests check the income table and the 90-day profit series; the last
 * checks that a combined reading is reused until one of its sources changes. User database rows, a
 * small universe file and a fixed clock feed all three, so the expected days and sums can be
 * worked out by hand.
 */
#include "app/pi/pi_income.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>

#include "../industry/industry_test_kit.hpp"
#include "core/clock.hpp"
#include "core/sde/sde_schema.hpp"
#include "core/user_db.hpp"

namespace kestrin::app {
namespace {

bool has(const std::string& text, std::string_view part) { return text.find(part) != std::string::npos; }

constexpr double NOON = 1798286400.0;  // 2026-12-26 12:00:00 UTC

// The given figure is the net result: the 300 added to sales is taken off again as 200 export tax
// and 100 hauling.
PiChain chain(std::string name, double isk) {
  PiChain c;
  c.name = std::move(name);
  c.sells_for_per_day = isk + 300;
  c.export_tax_per_day = 200;
  c.haul_per_day = 100;
  return c;
}

// Starts each test with empty PI, sales and journal tables and two known types: one planetary
// commodity and one mineral that mustn't count as PI.
class PiIncome : public test::IndustryTest {
 protected:
  void SetUp() override {
    IndustryTest::SetUp();
    auto db = core::open_user_db(core::user_db_path());
    ASSERT_TRUE(db);
    ASSERT_TRUE(db->exec("DELETE FROM pi_daily; DELETE FROM transactions; DELETE FROM journal"));
    std::filesystem::remove(core::universe_db_path());
    auto u = core::open_universe_db(core::universe_db_path());
    ASSERT_TRUE(u);
    ASSERT_TRUE(
        u->exec("INSERT INTO type_info VALUES (3689, 'Mechanical Parts', 1, 'g', 43, 'Planetary Commodities', "
                "NULL, 1, 0.75, 1), (34, 'Tritanium', 1, 'g', 4, 'Material', NULL, 1, 0.01, 1)"));
  }
  // Fixes the day at 2026-12-26, which decides the end of the profit series.
  core::ScopedClock clock{[] { return NOON; }};
};

TEST_F(PiIncome, PlanBesideTheLatestReadings) {
  auto db = core::open_user_db(core::user_db_path());
  ASSERT_TRUE(db);
  // The last two columns are the units and the ISK. Zero units mark a colony as idle, even though
  // planet 11 still has a value.
  ASSERT_TRUE(db->exec(
      "INSERT INTO pi_daily VALUES ('2026-12-25', 1, 10, 3689, 50, 9000000), ('2026-12-25', 3, 10, 3689, 50, 1),"
      " ('2026-12-26', 1, 10, 3689, 50, 2000000), ('2026-12-26', 1, 11, 3689, 0, 500000),"
      " ('2026-12-26', 2, 12, 3689, 5, -7000), ('2026-12-26', 9, 13, 3689, 5, 8000000)"));
  PiScanResult r;
  r.plan_name = "Alpha <&> Beta";
  for (auto [name, type] : {std::pair{"A I", "barren"},
                            {"A II", "lava"},
                            {"A III", "barren"},
                            {"A IV", "barren"},
                            {"B I", "ice"},
                            {"B II", "gas"}})
    r.planets.push_back({name, type, 0, 0, 0, false});
  // The ids match the readings above, while the assignments below refer to pilots and planets by
  // their index.
  for (auto [name, id] : {std::pair{"Ann", 1}, {"Bo", 2}, {"Cy", 3}, {"Di", 4}}) {
    PiPilot p;
    p.name = name;
    p.character_id = id;
    r.pilots.push_back(p);
  }
  // Ann's plan adds up to 1M + 3 × 2M = 7M a day, or 210M over 30 days. Her real figure is 2M +
  // 0.5M from the latest day, so 2.5M and 75M; the 9M of the day before is left out.
  r.assignments = {{0, 1, chain("Mechanical Parts", 1'000'000)},
                   {0, 0, chain("Coolant", 2'000'000)},
                   {0, 2, chain("Coolant", 2'000'000)},
                   {0, 3, chain("Coolant", 2'000'000)},
                   {1, 4, chain("Oxides", 500'000)},
                   {1, 5, chain("Oxides & Co", 500'000)}};
  const auto panel = render_pi_income(r);
  EXPECT_TRUE(has(panel, "from your real colonies in Alpha &lt;&amp;&gt; Beta:"));
  // Ann: 4 colonies, latest day only, one idle planet.
  EXPECT_TRUE(has(panel,
                  "<tr><td><b>Ann</b></td><td class=\"num\">4</td><td class=\"nowrap\"><b>3</b> barren, <b>1</b> "
                  "lava</td><td class=\"small\">A II <span class=\"muted\">Mechanical Parts</span> · A I <span "
                  "class=\"muted\">Coolant</span> · A III <span class=\"muted\">Coolant</span> · A IV <span "
                  "class=\"muted\">Coolant</span></td><td class=\"num\">7.00M</td><td class=\"num\"><b "
                  "class=\"good\">210.00M</b></td><td class=\"num\">2.50M <span class=\"warnc small\">1 "
                  "idle</span></td><td class=\"num\">75.00M</td></tr>"))
      << panel;
  // Bo: gas before ice at equal counts; a reading below 0 shows 0.
  EXPECT_TRUE(has(panel, "<td class=\"nowrap\"><b>1</b> gas, <b>1</b> ice</td>"));
  EXPECT_TRUE(has(panel, "Oxides &amp; Co"));
  // Bo's -7000 is raised to 0 before the total is made. Otherwise the total would be 2,493,000 and
  // show as 2.49M instead of 2.50M.
  EXPECT_TRUE(has(panel, "<b class=\"good\">30.00M</b></td><td class=\"num\">0</td><td class=\"num\">0</td></tr>"));
  // Cy: no reading on the latest day; Di: nothing planned.
  EXPECT_TRUE(has(panel,
                  "<tr><td><b>Cy</b></td><td class=\"num\">0</td><td class=\"nowrap\">-</td><td class=\"small\"><span "
                  "class=\"muted\">no PI skills</span></td><td class=\"num\">-</td><td class=\"num\"><b "
                  "class=\"good\">-</b></td><td class=\"num\">-</td><td class=\"num\">-</td></tr>"));
  // Pilot 9 is no pilot of the plan and counts nowhere.
  EXPECT_TRUE(
      has(panel,
          "<tr class=\"total\"><td><b>Total</b></td><td class=\"num\">6</td><td class=\"nowrap\"><b>3</b> "
          "barren, <b>1</b> gas, <b>1</b> ice, <b>1</b> lava</td><td></td><td class=\"num\"><b>8.00M</b></td><td "
          "class=\"num\"><b class=\"good\">240.00M</b></td><td class=\"num\"><b>2.50M</b></td><td "
          "class=\"num\"><b>75.00M</b></td></tr>"));
  // The daily totals are plain sums by day, with negative values and pilots outside the plan
  // included: 2,000,000 + 500,000 - 7,000 + 8,000,000 = 10,493,000.
  EXPECT_EQ(pi_daily_totals(),
            (std::vector<std::pair<std::string, double>>{{"2026-12-25", 9000001}, {"2026-12-26", 10493000}}));
}

TEST_F(PiIncome, ProfitCountsCommoditySalesLessCustomsTaxes) {
  auto db = core::open_user_db(core::user_db_path());
  ASSERT_TRUE(db);
  // Two sales fall inside the window. The purchase, the mineral and the sale of 26 September must
  // leave no trace, and neither may the escrow entry in the journal.
  ASSERT_TRUE(db->exec(
      "INSERT INTO transactions VALUES (1, 1, '2026-12-26T08:00:00Z', 3689, 10, 100, 0, NULL, NULL),"
      " (2, 1, '2026-12-26T09:00:00Z', 3689, 10, 100, 1, NULL, NULL),"
      " (3, 1, '2026-12-26T09:00:00Z', 34, 10, 100, 0, NULL, NULL),"
      " (4, 2, '2026-09-28T00:00:00Z', 3689, 1, 1000, 0, NULL, NULL),"
      " (5, 2, '2026-09-26T23:59:59Z', 3689, 1, 1000, 0, NULL, NULL);"
      "INSERT INTO journal VALUES (1, 1, '2026-12-26T10:00:00Z', 'planetary_export_tax', -40, NULL, NULL, NULL, NULL),"
      " (2, 2, '2026-12-25T10:00:00Z', 'planetary_import_tax', -5, NULL, NULL, NULL, NULL),"
      " (3, 2, '2026-12-25T11:00:00Z', 'market_escrow', -500, NULL, NULL, NULL, NULL)"));
  const auto points = pi_profit_by_day();
  ASSERT_EQ(points.size(), 90u);
  // Ninety days ending on 26 December begin on 28 September, so the sale at that day's first
  // second still counts.
  EXPECT_EQ(points.front().label, "2026-09-28");
  EXPECT_DOUBLE_EQ(points.front().value, 1000 * 0.95125);
  EXPECT_EQ(points.back().label, "2026-12-26");
  // The sale of 1000 keeps 95.125% after trading fees, 951.25, and the export tax of 40 leaves
  // 911.25. The day before has just the import tax, so it goes below zero.
  EXPECT_DOUBLE_EQ(points.back().value, 1000 * 0.95125 - 40);
  EXPECT_DOUBLE_EQ(points[88].value, -5);
  double rest = 0;
  // Adds absolute values, so that a stray gain and a stray loss can't cancel each other out.
  for (std::size_t i = 1; i < 88; ++i) rest += std::abs(points[i].value);
  EXPECT_EQ(rest, 0);
}

// Turns chart points into plain pairs, which the test can compare directly.
std::vector<std::pair<std::string, double>> pairs_of(const std::vector<ChartPoint>& points) {
  std::vector<std::pair<std::string, double>> out;
  for (const auto& p : points) out.emplace_back(p.label, p.value);
  return out;
}

// What the panel reads is kept while the tables it comes from, the fees, the static data's
// commodities and the day stay the same; a change to any of them gives a fresh reading.
TEST_F(PiIncome, ReadingsAreKeptUntilWhatTheyComeFromChanges) {
  // An assertion that fails in here leaves the lambda, not the test, which then carries on.
  auto exec = [](const std::string& sql) {
    auto db = core::open_user_db(core::user_db_path());
    ASSERT_TRUE(db);
    ASSERT_TRUE(db->exec(sql)) << sql;
  };
  exec(
      "INSERT INTO transactions VALUES (1, 1, '2026-12-26T08:00:00Z', 3689, 10, 100, 0, NULL, NULL);"
      "INSERT INTO pi_daily VALUES ('2026-12-26', 1, 10, 3689, 50, 2000000)");
  auto kept = read_pi_income();
  EXPECT_EQ(read_pi_income(), kept);
  exec("INSERT INTO settings VALUES ('unrelated', '1'); INSERT INTO networth VALUES ('2026-12-26', 1, 1, 1, 1, 1)");
  EXPECT_EQ(read_pi_income(), kept) << "other tables and settings leave the reading";

  double now = NOON;
  // Replaces the fixture's fixed clock for the rest of the test with one that reads the variable,
  // so the last change can move the day.
  core::ScopedClock clock{[&] { return now; }};
  struct Change {
    const char* what;
    std::function<void()> apply;
  };
  // The changes pile up in this order, each touching one source. Every one must alter the result
  // as well, since the loop compares the fresh reading with newly computed values.
  const Change changes[] = {
      {"a sale",
       [&] { exec("INSERT INTO transactions VALUES (2, 2, '2026-12-25T08:00:00Z', 3689, 5, 100, 0, NULL, NULL)"); }},
      {"a customs tax",
       [&] {
         exec(
             "INSERT INTO journal VALUES (1, 1, '2026-12-26T10:00:00Z', 'planetary_export_tax', -40, NULL, NULL, "
             "NULL, NULL)");
       }},
      {"a colony reading", [&] { exec("INSERT INTO pi_daily VALUES ('2026-12-26', 2, 11, 3689, 0, 700000)"); }},
      {"the fees",
       [&] {
         ASSERT_TRUE(
             core::set_setting(core::user_db_path(), "trader_fees", {{"broker_pct", 1.0}, {"sales_tax_pct", 2.0}}));
       }},
      {"the commodities",
       [] {
         auto u = core::open_universe_db(core::universe_db_path());
         ASSERT_TRUE(u && u->exec("UPDATE type_info SET category_name = 'Planetary Commodities' WHERE id = 34"));
       }},
      {"the day", [&] { now += 86400; }},
  };
  // This sale of a mineral counts for nothing until the commodities change makes type 34
  // planetary. Without it, that change would have no sale to bring in. It also alters the
  // transactions, hence the new reading on the next line.
  exec("INSERT INTO transactions VALUES (3, 1, '2026-12-26T09:00:00Z', 34, 10, 7, 0, NULL, NULL)");
  kept = read_pi_income();
  for (const auto& c : changes) {
    c.apply();
    auto fresh = read_pi_income();
    EXPECT_NE(fresh, kept) << c.what;
    // A new reading alone isn't enough: its parts must equal what the separate functions compute
    // from the tables at this moment.
    EXPECT_EQ(pairs_of(fresh->profit_by_day), pairs_of(pi_profit_by_day())) << c.what;
    EXPECT_EQ(fresh->making_now, making_now_by_pilot()) << c.what;
    EXPECT_EQ(fresh->daily_totals, pi_daily_totals()) << c.what;
    // Moves the baseline on, so the next change is measured against the state just before it.
    kept = fresh;
  }
  // The clock moved last, so the final reading's series ends one day later.
  EXPECT_EQ(kept->profit_by_day.back().label, "2026-12-27");
}

}  // namespace
}  // namespace kestrin::app
