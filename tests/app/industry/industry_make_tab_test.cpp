/*
 * Checks the page that ranks what to build: rows that pass a bar of margin, daily sales and
 * blueprint access become a best move sentence, a set of cards and a table. Each page test starts
 * from a row that passes, changes the few fields under test, renders the whole page and looks for
 * pieces of its HTML. The bar and the hidden kinds come from the settings table, so a preference
 * has to be saved before the render that should follow it. The small helpers cut one piece out of
 * the page and give an empty string when its opening markup is absent, which makes the comparison
 * fail with a readable value.
 */
#include "app/industry/industry_make_tab.hpp"

#include <gtest/gtest.h>

#include <string>

#include "app/industry/industry_kinds.hpp"
#include "app/readmodel/prefs.hpp"
#include "core/user_db.hpp"
#include "industry_rows_kit.hpp"

namespace kestrin::app {
namespace {

using nlohmann::json;
using test::count_of;
using test::passing_row;
using test::scan_of;

// Empties the settings before each test, so a bar or a hidden kind saved by one test can't change
// which rows pass in the next.
class MakeTabTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (auto db = core::open_user_db(core::user_db_path())) (void)db->exec("DELETE FROM settings");
  }
};

std::string best_move_of(const std::string& page) {
  const std::string open = "<span class=\"muted small\">Best move</span><p>";
  auto at = page.find(open);
  if (at == std::string::npos) return {};
  at += open.size();
  return page.substr(at, page.find("</p>", at) - at);
}

// Takes the first block of reasons on the page, so use it with a scan of a single row.
std::string why_of(const std::string& page) {
  const std::string open = "<div class=\"make-why\">";
  auto at = page.find(open);
  if (at == std::string::npos) return {};
  at += open.size();
  return page.substr(at, page.find("</div>", at) - at);
}

// The item named on the card with that title.
std::string card_item(const std::string& page, const std::string& title) {
  const std::string open = "<span class=\"muted small\">" + title + "</span><span class=\"make-name\">";
  auto at = page.find(open);
  if (at == std::string::npos) return {};
  // The name follows a tag and a space inside the span; the 2 steps over both characters of "> ".
  at = page.find("> ", at + open.size()) + 2;
  return page.substr(at, page.find("</span>", at) - at);
}

// Values above or below the range of a setting aren't all treated alike: a margin of 250 % is cut
// to 1.0 and shown is held to 5 through 250, but a negative margin goes back to the default 0.08.
// A number stored as text or null also gives the default, and 12.7 rows become 12. A stored value
// that isn't an object gives all three defaults.
TEST(MakeSettings, StoredValuesAreReadWithDefaultsAndClamps) {
  struct Case {
    json stored;
    MakeSettings want;
  };
  const Case cases[] = {
      {json(), {0.08, 10.0, 25}},
      {json::array({1, 2}), {0.08, 10.0, 25}},
      {{{"min_margin_pct", 250}, {"min_daily", 3.5}, {"shown", 3}}, {1.0, 3.5, 5}},
      {{{"min_margin_pct", -5}, {"min_daily", "20"}, {"shown", 1000}}, {0.08, 10.0, 250}},
      {{{"min_margin_pct", 12}, {"min_daily", nullptr}, {"shown", 12.7}}, {0.12, 10.0, 12}},
  };
  for (const auto& c : cases) EXPECT_EQ(make_settings_from(c.stored), c.want) << c.stored.dump();
}

// Runs are the day's units over the units per run, rounded up: 7 / 3 gives 3. Copies cap that in
// whole runs: 50 a day at 10 per run would be 5, but 20 copy units allow 2. The result never drops
// below 1 in these cases, even where the copy covers only 5 units of a 10-unit run.
TEST_F(MakeTabTest, BestMoveRunsFollowTheDayAndTheCopies) {
  struct Case {
    double units_per_day;
    std::int64_t units_per_run;
    std::optional<std::int64_t> copy_units;
    const char* want;
  };
  const Case cases[] = {
      {7.0, 3, std::nullopt, "Ann: build 3 runs of Item 1 a day"},
      {1.0, 10, std::nullopt, "Ann: build 1 run of Item 1 a day"},
      {50.0, 10, 20, "Ann: build 2 runs of Item 1 a day"},
      {50.0, 10, 5, "Ann: build 1 run of Item 1 a day"},
  };
  for (const auto& c : cases) {
    auto row = passing_row(1, 4000000.0);
    row.units_per_day = c.units_per_day;
    row.units_per_run = c.units_per_run;
    row.copy_units = c.copy_units;
    // rfind from position 0 tests for a prefix, so only the run count and its wording matter here,
    // not the figures after it.
    EXPECT_EQ(best_move_of(render_make_tab(scan_of({row}))).rfind(c.want, 0), 0u) << c.want;
  }
}

TEST_F(MakeTabTest, BestMoveSentenceNamesBlueprintAndMaterials) {
  auto row = passing_row(1, 5000000.0, "Rifter <II>");
  auto scan = scan_of({row});
  EXPECT_EQ(best_move_of(render_make_tab(scan)),
            "Ann: build 10 runs of Rifter &lt;II&gt; a day, about 5.00M a day at 33% margin. Buy the blueprint for "
            "10.00M (pays back in 2 days); materials 10.00M a day. Jita sells 50/day.");

  // The 6-run copy is named but doesn't shorten the 10 runs: the cap is taken from copy_units,
  // which isn't set here.
  scan.rows[0].copies = {{.type_id = 9, .owner = "Bo", .runs = 6}};
  scan.home_assets = {{34, 450}, {35, 1000}, {36, 1000}};  // 4 runs of the 10
  EXPECT_EQ(best_move_of(render_make_tab(scan)),
            "Ann: build 10 runs of Rifter &lt;II&gt; a day, about 5.00M a day at 33% margin. Bo has a 6-run copy; you "
            "hold materials for 4 of those runs, buy the rest (10.00M). Jita sells 50/day.");
}

// Five of the seven rows each fail one part of the bar, and all five earn more a day than the two
// that pass, so profit can't make up for a failed part. The row without a blueprint price passes
// because Bo owns the blueprint.
TEST_F(MakeTabTest, CandidatesPassEveryPartOfTheBar) {
  auto missing = passing_row(1, 9e9);
  missing.cost.missing = {40};
  auto owned_unpriced = passing_row(2, 100.0);
  owned_unpriced.bp_price.reset();
  owned_unpriced.copies = {{.type_id = 9, .owner = "Bo", .runs = -1}};
  auto dear = passing_row(3, 8e9);
  dear.bp_price = 60000000.0;  // above the 50M limit
  auto thin = passing_row(4, 7e9);
  // Materials are 1.00M a run, so the margin is 50K of 1.05M, about 4.8 %.
  thin.cost.revenue = 1050000.0;  // under 8 %
  auto slow = passing_row(5, 6e9);
  slow.sold_per_day = 9.0;
  auto nobody = passing_row(6, 5e9);
  nobody.builders.clear();
  auto rig = passing_row(7, 4e9);
  rig.category = "Module";
  rig.group = "Rig Armor";
  auto page = render_make_tab(scan_of({missing, owned_unpriced, dear, thin, slow, nobody, rig}));
  EXPECT_NE(page.find("<b>2</b> items pass the bar: at least 8% margin, Jita sells 10+ a day"), std::string::npos);
  EXPECT_EQ(count_of(page, "<tr><td>"), 2u);
  EXPECT_NE(page.find("type_id=7\">Item 7</a>"), std::string::npos);

  ASSERT_TRUE(save_pref(HIDDEN_KINDS_KEY, json::array({"Rigs"})));
  // The bar is held at 100 %, and both the message and the form field show that figure instead of
  // the stored 250.
  ASSERT_TRUE(save_pref(MAKE_FILTER_KEY, json{{"min_margin_pct", 250}}));
  page = render_make_tab(scan_of({owned_unpriced, rig}));
  EXPECT_NE(page.find("<p>Nothing passes the bar right now (100% margin, 10 a day in Jita, a blueprint you own or can "
                      "buy). Lower the bar above"),
            std::string::npos);
  EXPECT_NE(page.find("name=\"min_margin_pct\" value=\"100\""), std::string::npos);
}

// Candidates are ranked by ISK a day before the cards choose, so First comes ahead of Second
// although the scan lists them the other way round. On equal margins the later one, Second, wins.
TEST_F(MakeTabTest, CardsTakeTheLaterCandidateOnATie) {
  auto first = passing_row(1, 300.0, "First");
  auto second = passing_row(2, 200.0, "Second");  // same margin and materials as the first
  auto page = render_make_tab(scan_of({second, first}));
  EXPECT_EQ(card_item(page, "Most ISK a day"), "First");
  EXPECT_EQ(card_item(page, "Best margin"), "Second");
  EXPECT_EQ(card_item(page, "Most from your ore"), "First");  // equal ore: more ISK a day
  EXPECT_EQ(count_of(page, "class=\"make-card\""), 5u);       // nothing on hand: no Ready now
  EXPECT_EQ(page.find("Ready now"), std::string::npos);

  auto scan = scan_of({second, first});
  scan.rows[0].cost.lines.pop_back();  // Second: two materials
  // Enough for one run of Second. First still needs its third material, so it can't be the Ready
  // now card.
  scan.home_assets = {{34, 100}, {35, 50}};
  page = render_make_tab(scan);
  EXPECT_EQ(card_item(page, "Simplest"), "Second");
  EXPECT_EQ(card_item(page, "Ready now"), "Second");
  EXPECT_NE(page.find("<b>1 run on hand</b>"), std::string::npos);
}

// Margin and materials are compared unrounded. At 2,000,000.1 a run the day's materials come to
// 20,000,001 and the margin to just under 20 %; both would print like the first case, yet neither
// chip may appear.
TEST_F(MakeTabTest, ReasonChipsAtTheirThresholds) {
  struct Case {
    double materials;  // a run of one unit, 10 units a day
    double revenue;
    double sold;
    bool capital_chip;
    bool margin_chip;
    bool sells_chip;
  };
  const Case cases[] = {
      {2000000.0, 2500000.0, 200.0, true, true, true},
      {2000000.1, 2500000.0, 199.0, false, false, false},
  };
  for (const auto& c : cases) {
    auto row = passing_row(1, 4000000.0);
    row.cost.materials = c.materials;
    row.cost.revenue = c.revenue;
    row.sold_per_day = c.sold;
    row.bp_price.reset();
    // Runs of -1 stand for an original, which the chip calls a BPO; a positive count is a copy
    // with that many runs.
    row.copies = {{.type_id = 9, .owner = "Bo", .runs = -1}};
    const auto why = why_of(render_make_tab(scan_of({row})));
    EXPECT_EQ(why.find("<span class=\"chip\">Bo owns the BPO</span>"), 0u) << why;
    EXPECT_EQ(why.find("<span class=\"chip\">20.00M of materials a day</span>") != std::string::npos, c.capital_chip)
        << why;
    EXPECT_EQ(why.find("<span class=\"chip\">20% margin</span>") != std::string::npos, c.margin_chip) << why;
    EXPECT_EQ(why.find("<span class=\"chip\">sells 200/day</span>") != std::string::npos, c.sells_chip) << why;
    EXPECT_NE(why.find("<span class=\"chip\">only 3 materials</span>"), std::string::npos);
  }
}

TEST_F(MakeTabTest, TableRowShowsTheItemAndWhy) {
  auto row = passing_row(587, 4000000.0, "Rifter");
  // The share is cut down, not rounded, so 99.6 % reads 99% and can't pass for a full 100%.
  row.own_ore_share = 0.996;
  // 1.00M against 4.00M a day is a quarter of a day, shown as 6 h.
  row.bp_price = 1000000.0;
  auto page = render_make_tab(scan_of({row}));
  EXPECT_NE(
      page.find(
          "width=\"20\" height=\"20\" alt=\"\" loading=\"lazy\"> <a href=\"/industry?tab=build&amp;type_id=587\">"
          "Rifter</a><div class=\"make-why\"><span class=\"chip\">blueprint pays back in 6 h</span><span "
          "class=\"chip\">99% from your own ore</span><span class=\"chip\">only 3 materials</span><span "
          "class=\"chip\">33% margin</span><span class=\"chip\">10.00M of materials a day</span></div></td><td>Ann</td>"
          "<td class=\"num\"><b>4.00M</b></td><td class=\"num\">33%</td><td class=\"num\">3</td><td class=\"num \">99%"
          "</td><td class=\"num\">-</td><td class=\"num\">10.00M</td><td>buy 1.00M <span class=\"muted small\">· 6 h "
          "back</span></td><td class=\"num\">50</td></tr>"),
      std::string::npos)
      << page;

  // The flag alone decides the 100% and its wording; the share is still 0.996.
  row.all_own_ore = true;
  page = render_make_tab(scan_of({row}));
  EXPECT_NE(page.find("<td class=\"num good\">100%</td>"), std::string::npos);
  EXPECT_NE(page.find("<span class=\"chip\">all from your own ore</span>"), std::string::npos);
}

TEST_F(MakeTabTest, ShownLimitsTheTableNotTheCount) {
  std::vector<BuildOption> rows;
  for (int i = 0; i < 30; ++i) rows.push_back(passing_row(100 + i, 1000.0 + i));
  // A stored 3 is raised to the minimum of 5 rows, while the count above the table still covers
  // all 30.
  ASSERT_TRUE(save_pref(MAKE_FILTER_KEY, json{{"shown", 3}}));
  auto page = render_make_tab(scan_of(rows));
  EXPECT_EQ(count_of(page, "<tr><td>"), 5u);
  EXPECT_NE(page.find("<b>30</b> items pass the bar"), std::string::npos);
  // Ranked by ISK a day: the last row first.
  EXPECT_LT(page.find("type_id=129\">"), page.find("type_id=128\">"));
}

}  // namespace
}  // namespace kestrin::app
