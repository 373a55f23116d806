/*
 * Checks how the supply tab reads its saved plan and targets and turns them, together with a scan,
 * into HTML. Two parsers and the copy button are tested directly on JSON and numbers. The page
 * tests fill an IndustryScan by hand, save preferences and finished jobs in the user database, and
 * then call render_supply_tab, which takes the scan as its argument and the rest from that
 * database. So everything has to be saved before the page is rendered. The page is checked by
 * searching for exact fragments of markup, so a change of class, spacing or number format shows up
 * here too.
 */
#include "app/industry/industry_supply_tab.hpp"

#include <gtest/gtest.h>

#include <string>

#include "app/readmodel/prefs.hpp"
#include "core/user_db.hpp"
#include "industry_rows_kit.hpp"

namespace kestrin::app {
namespace {

using nlohmann::json;
using test::count_of;

// Stands in for a type or station name. Pages built with it must contain the escaped form below
// and must not contain this raw one.
constexpr const char* EVIL = "<img src=x onerror=alert(1)>";
constexpr const char* EVIL_ESCAPED = "&lt;img src=x onerror=alert(1)&gt;";

class SupplyTabTest : public ::testing::Test {
 protected:
  // The user database outlives a single test, so a plan, a target or a finished job left by one
  // would show up on the page of the next.
  void SetUp() override {
    if (auto db = core::open_user_db(core::user_db_path())) {
      (void)db->exec("DELETE FROM settings");
      (void)db->exec("DELETE FROM industry_jobs");
    }
  }
  // A failed ASSERT here leaves just this helper. The test is marked as failed but goes on to
  // render the page.
  void pref(std::string_view key, const json& value) { ASSERT_TRUE(save_pref(key, value)); }
  // Stores one delivered job, which is enough to make the product count as something the user
  // builds. Tests vary just the job id and the product.
  void built(std::int64_t job, std::int64_t product) {
    auto db = core::open_user_db(core::user_db_path());
    ASSERT_TRUE(db);
    ASSERT_TRUE(
        db->run("INSERT INTO industry_jobs (job_id, character_id, activity, blueprint_type_id, product_type_id, "
                "runs, units, start_date, end_date, status) VALUES (?1, 7, 1, 688, ?2, 1, 1, "
                "'2026-04-01T00:00:00Z', '2026-04-02T00:00:00Z', 'delivered')",
                job, product));
  }
};

bool has(const std::string& page, const std::string& what) { return page.find(what) != std::string::npos; }

// A damaged plan entry is dropped or repaired by itself and doesn't cost its neighbours.
TEST(ReadPlan, Rules) {
  struct Case {
    const char* stored;
    std::vector<PlanEntry> expected;
  };
  // The last number expected is the position in the stored array, not in the result: with a bad
  // entry at 0, type 587 keeps index 1, so a form posting that index still hits the right line.
  // Runs below 1 become 1, and a builder that isn't text becomes empty. A type id has to be a
  // positive JSON integer that fits 64 signed bits, so 587.0, "587", -4 and 18446744073709551615
  // are skipped.
  const Case cases[] = {
      {R"([{"type_id": 587, "runs": 0, "builder": 5}])", {{587, 1, "", 0}}},
      {R"([{"type_id": "587"}])", {}},
      {R"([{"runs": 3}])", {}},
      {R"({"type_id": 587})", {}},
      {R"([{"runs": 3}, {"type_id": 587}])", {{587, 1, "", 1}}},
      {R"([{"type_id": 587.0}, {"type_id": -4}, 7, {"type_id": 18446744073709551615}])", {}},
      {R"([{"type_id": 588, "runs": 7, "builder": "Ann"}, {"type_id": 587, "runs": -2}])",
       {{588, 7, "Ann", 0}, {587, 1, "", 1}}},
      {"null", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(plan_from(json::parse(c.stored)), c.expected) << c.stored;
}

TEST(ReadTargets, KeysAndValues) {
  using Targets = std::vector<std::pair<std::int64_t, std::int64_t>>;
  // The JSON object hands out its keys in text order, "+588" and "-1" before "587", while the
  // result is expected in number order. A sign on the key is accepted, even a minus, but a count
  // of 0 or 2.5 drops the target.
  EXPECT_EQ(targets_from(json::parse(R"({"587": 10, "abc": 5, "+588": 3, "589": 0, "590": 2.5, "-1": 4})")),
            (Targets{{-1, 4}, {587, 10}, {588, 3}}));
  // The first six keys aren't whole numbers that fit: empty, a bare sign, two signs, a trailing
  // space, too many digits. The last three have good keys but a count that is text, negative or
  // too big for a signed 64-bit number.
  EXPECT_EQ(targets_from(json::parse(R"({"": 1, "+": 1, "-": 1, "+-5": 1, "5 ": 1, "99999999999999999999": 1,
                                         "7": "3", "8": -2, "9": 18446744073709551615})")),
            Targets{});
  EXPECT_EQ(targets_from(json::parse("[1, 2]")), Targets{});
}

TEST(CopyButton, WholeIskAndShortForm) {
  // The amount is rounded to whole ISK, 123.6 to 124, and the quotes in the title are escaped so
  // they can't end the attribute.
  EXPECT_EQ(copy_button(123.6, "Copy the \"collateral\""),
            "<button type=\"button\" class=\"mini\" data-copy=\"124\" title=\"Copy the &quot;collateral&quot;\">124"
            "</button>");
  // The label is shortened for reading, but the copied value keeps its full digits, without
  // separators.
  EXPECT_TRUE(has(copy_button(1234567890.0, "x"), "data-copy=\"1234567890\" title=\"x\">1.23B</button>"));
}

TEST_F(SupplyTabTest, EmptyScan) {
  // A default scan and no saved preferences: the page still has to draw its tiles, with zeros, and
  // a hint for what is empty.
  const std::string page = render_supply_tab(IndustryScan{});
  EXPECT_TRUE(has(page, "<div class=\"big\">0</div><h3>Lines in the plan</h3>"));
  EXPECT_TRUE(has(page, "<div class=\"big good\">0</div><h3>Expected profit</h3>"));
  EXPECT_TRUE(has(page, "<div class=\"big\">0</div><h3>To buy at the hub</h3>"));
  EXPECT_TRUE(has(page, "<div class=\"big\">0 m³</div><h3>To haul home</h3>"));
  EXPECT_TRUE(has(page, "<div class=\"big\">0 h</div><h3>Slot time</h3>"));
  EXPECT_FALSE(has(page, "Copy multibuy"));
  for (const char* empty : {"Empty. Pick items on the Build list and press Add to plan.", "Nothing planned yet.",
                            "No ore in your home hangars.", "None of your products are in your home hangars.",
                            "No targets yet: set how many of an item you want listed in Jita."})
    EXPECT_TRUE(has(page, empty)) << empty;
  EXPECT_TRUE(has(page, "<th class=\"num\">After tax</th></tr></thead><tbody></tbody>"));
  // A name the scan doesn't have leaves a gap, hence the two spaces, and an unknown jump count is
  // shown as a question mark.
  EXPECT_TRUE(has(page, "from  to Jita. Your own hauler takes them from home first (? jumps).</p>"));
  EXPECT_TRUE(has(page, "<span class=\"sub\">target listed · The trader's Jita sell orders"));
}

TEST_F(SupplyTabTest, PlanShoppingAndOre) {
  // One run yields 10 units, takes 5400 s and earns 100 - 30 - 5 - 1 - 2 - 2 = 60. The plan below
  // asks for two runs, which gives the 20 units, 3.0 h and 120 profit checked later.
  BuildOption o = test::passing_row(587, 1e6, "Widget");
  o.units_per_run = 10;
  o.build_secs = 5400;
  o.cost = {};
  o.cost.revenue = 100;
  o.cost.materials = 30;
  o.cost.job_fee = 5;
  o.cost.haul_in = 1;
  o.cost.haul_out = 2;
  o.cost.sale_fees = 2;
  // Amounts for one run; two runs need 10, 600 and 1234.
  o.materials = {{34, 5}, {35, 300}, {36, 617}};
  IndustryScan scan = test::scan_of({o});
  scan.names[36] = EVIL;
  scan.names[scan.buy_hub] = "Amarr VIII (Oris) - Emperor Family Academy";
  scan.buy_hub_route = 12;
  scan.home_assets = {{34, 15}};
  scan.material_prices = {{35, 10.0}};
  scan.volumes = {{35, 0.01}};
  // 250 units in batches of 100 give two full batches. The 400 Pyerite is already the yield of the
  // whole stack and isn't multiplied by the batches again.
  scan.hangar_ore = {{{{35, 400}}, "Ann", 0.5, 1230, 250, 100}};
  scan.names[1230] = "Veldspar";
  pref("industry_plan", json::parse(R"([{"type_id": 587, "runs": 2, "builder": "Ann"}, {"type_id": 999}])"));
  const std::string page = render_supply_tab(scan);

  // The line for type 999 counts here although the scan has no row for it; it adds nothing to
  // profit or slot time.
  EXPECT_TRUE(has(page, "<div class=\"big\">2</div><h3>Lines in the plan</h3>"));
  EXPECT_TRUE(has(page, "<div class=\"big good\">120</div><h3>Expected profit</h3>"));
  // 600 Pyerite less 400 from the ore leaves 200 at 10.00, so 2.00K. Type 36 has no price and adds
  // 0. The station name is cut to its first word.
  EXPECT_TRUE(has(page, "<div class=\"big\">2.00K</div><h3>To buy at Amarr</h3>"));
  // 200 Pyerite at 0.01 m³ each. Type 36 has no volume, so it adds nothing here either.
  EXPECT_TRUE(has(page, "<div class=\"big\">2 m³</div><h3>To haul home (12 jumps)</h3>"));
  EXPECT_TRUE(has(page, "<div class=\"big\">3 h</div><h3>Slot time</h3>"));
  // The plan line: 20 units, 3.0 h, 120 profit; the line not in the scan posts index 1.
  EXPECT_TRUE(has(page, " Widget</td><td class=\"num\">2</td><td class=\"num\">20</td><td>Ann</td>"));
  EXPECT_TRUE(has(page, "<td class=\"num good\">120</td><td class=\"num muted\">3.0 h</td>"));
  EXPECT_TRUE(has(page, "<tr class=\"dim\"><td>999</td><td class=\"num\">1</td>"));
  EXPECT_TRUE(has(page, "name=\"index\" value=\"1\">"));
  // Tritanium covered at home, Pyerite partly from the ore, the unnamed-safe one with no price.
  EXPECT_TRUE(has(page,
                  "<tr class=\"dim\"><td>Tritanium</td><td class=\"num\">10</td><td class=\"num\">15</td><td "
                  "class=\"num\">—</td><td class=\"num\">—</td>"));
  EXPECT_TRUE(has(page,
                  "<tr><td>Pyerite</td><td class=\"num\">600</td><td class=\"num\">0</td><td "
                  "class=\"num\">400</td><td class=\"num\"><b>200</b></td><td class=\"num\">10.00</td>"));
  EXPECT_TRUE(has(page, std::string("<tr><td>") + EVIL_ESCAPED + "</td><td class=\"num\">1,234</td>"));
  EXPECT_TRUE(has(page, "<td class=\"num\"><b>1,234</b></td><td class=\"num\">0.00</td>"));
  // The multibuy text has a name and a plain number on a line, 1234 and not 1,234 as in the table.
  // Tritanium is left out because home stock covers it.
  EXPECT_TRUE(has(page, std::string("data-copy=\"Pyerite 200\n") + EVIL_ESCAPED + " 1234\" title=\"Paste into"));
  // This would appear if a name were escaped twice.
  EXPECT_FALSE(has(page, "&amp;lt;"));
  EXPECT_FALSE(has(page, EVIL));
  // The ore stack: 2 batches, 50 left.
  EXPECT_TRUE(has(page,
                  "<tr><td>Veldspar</td><td class=\"num\">250</td><td>Ann</td><td class=\"num\">50.0%</td><td "
                  "class=\"small\">400 Pyerite</td><td class=\"num muted\">50</td></tr>"));
}

TEST_F(SupplyTabTest, ReadyToShip) {
  IndustryScan scan = test::scan_of({});
  scan.names[scan.buy_hub] = EVIL;
  scan.names[600] = "Heavy";
  scan.names[601] = "Big Box";
  // A load of 18000 m³ and a collateral of 1.5e9 are the limits that split the stock into
  // contracts.
  scan.load_m3 = 18000;
  scan.collateral_cap = 1.5e9;
  scan.per_jump = 1e6;
  scan.hub_jumps = 9;
  // Each type gets on the page by another way: 600 was built, 601 has a target, 602 is planned.
  // 604 has none of these and must stay out.
  scan.home_assets = {{600, 3}, {601, 2}, {602, 1}, {604, 5}};
  scan.volumes = {{600, 1}, {601, 20000}, {602, 1}};
  scan.hub_prices = {{600, 2e9}, {602, 123.6}};
  built(1, 600);
  built(2, 603);  // built, not at home
  pref("industry_plan", json::parse(R"([{"type_id": 602}])"));
  pref("industry_targets", json::parse(R"({"601": 5})"));
  const std::string page = render_supply_tab(scan);

  // One Heavy at 2e9 is already above the collateral cap, so the three of them go out one by one,
  // and 602 gets a fourth contract. Big Box at 20000 m³ doesn't fit a load at all.
  EXPECT_EQ(count_of(page, "<tr><td>Contract "), 4u);
  EXPECT_TRUE(has(page,
                  "<tr><td>Contract 3</td><td class=\"small\">1 × Heavy</td><td class=\"num\">1</td><td "
                  "class=\"num\"><button type=\"button\" class=\"mini\" data-copy=\"2000000000\""));
  EXPECT_TRUE(has(page, "<tr><td>Contract 4</td><td class=\"small\">1 × 602</td>"));
  EXPECT_TRUE(has(page, "data-copy=\"124\" title=\"Copy the collateral\""));
  // The reward is 9 jumps at 1e6 each, whatever the contract holds.
  EXPECT_EQ(count_of(page, "data-copy=\"9000000\" title=\"Copy the reward\">9.00M</button>"), 4u);
  EXPECT_FALSE(has(page, "× 604"));  // not a product
  EXPECT_TRUE(has(page, " Left out, bigger than one contract: Big Box.</p>"));
  EXPECT_TRUE(has(page, std::string("9 high-sec jumps from ") + EVIL_ESCAPED + " to Jita."));
  EXPECT_TRUE(has(page, std::string("<h3>To buy at ") + "&lt;img</h3>"));
  EXPECT_FALSE(has(page, EVIL));
}

TEST_F(SupplyTabTest, StockTargets) {
  BuildOption o = test::passing_row(700, 1e6, "Ten Pack");
  o.units_per_run = 10;
  std::vector<BuildOption> rows = {o};
  // With the Ten Pack this makes 251 rows, one more than the item picker offers.
  for (int i = 0; i < 250; ++i) rows.push_back(test::passing_row(1000 + i, 1e5));
  IndustryScan scan = test::scan_of(rows);
  scan.names[700] = "Ten Pack";
  scan.hub_sell_volume = {{700, 20}, {701, 50}};
  scan.home_assets = {{700, 15}};
  IndustryPilot p;
  // These are runs, not units: 2 runs of the Ten Pack count as 20 units. Type 702 has no row in
  // the scan, so its 3 runs count as 3 units.
  p.in_production = {{700, 2}, {702, 3}};
  scan.pilots = {p};
  pref("industry_targets", json::parse(R"({"700": 100, "701": 12000, "702": 5, "703": 1})"));
  const std::string page = render_supply_tab(scan);

  // 100 wanted less 20 listed, 15 at home and 20 in production leaves 45, and at 10 a run that
  // rounds up to 5 runs.
  EXPECT_TRUE(has(page,
                  "<tr><td>Ten Pack</td><td class=\"num\">100</td><td class=\"num\">20</td><td "
                  "class=\"num\">15</td><td class=\"num\">20</td><td class=\"num warnc\">45</td><td><span "
                  "class=\"badge warn\">build 5 runs</span></td>"));
  EXPECT_TRUE(has(page,
                  "<tr><td>701</td><td class=\"num\">12000</td><td class=\"num\">50</td><td "
                  "class=\"num\">0</td><td class=\"num\">0</td><td class=\"num warnc\">11950</td><td><span "
                  "class=\"badge warn\">build 11950 runs</span></td>"));
  EXPECT_TRUE(has(page,
                  "<tr><td>702</td><td class=\"num\">5</td><td class=\"num\">0</td><td class=\"num\">0</td><td "
                  "class=\"num\">3</td><td class=\"num warnc\">2</td>"));
  EXPECT_TRUE(has(page, "<td class=\"num warnc\">1</td><td><span class=\"badge warn\">build 1 run</span>"));
  // Ordered by name as text, 701 would come before Ten Pack.
  EXPECT_LT(page.find("<tr><td>Ten Pack</td>"), page.find("<tr><td>701</td>"));
  EXPECT_EQ(count_of(page, "<option value="), 250u);
  EXPECT_TRUE(has(page, "<option value=\"700\">Ten Pack</option><option value=\"1000\">"));
  // Type 1249 is the last of the 251 rows and falls off the end of the list.
  EXPECT_FALSE(has(page, "<option value=\"1249\">"));
}

TEST_F(SupplyTabTest, MetTargetHasNothingToDo) {
  IndustryScan scan = test::scan_of({});
  scan.home_assets = {{700, 30}};
  pref("industry_targets", json::parse(R"({"700": 20})"));
  const std::string page = render_supply_tab(scan);
  // 30 at home against a target of 20 would be -10 missing; the page shows 0.
  EXPECT_TRUE(has(page, "<td class=\"num \">0</td><td><span class=\"muted\">nothing to do</span></td>"));
}

}  // namespace
}  // namespace kestrin::app
