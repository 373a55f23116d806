/*
 * Builds scans by hand, renders the build list and the detail panel of one item from them, and
 * compares exact pieces of the HTML. The helpers pull the row keys, the current row and the side
 * panel out of the page, so tests can check order and selection without matching a whole row.
 * Hidden kinds come from the stored settings, not from the scan, so the fixture empties that table
 * before each test. Since the markup is matched letter by letter, a change of attribute order or
 * spacing in the renderer fails here.
 */
#include "app/industry/industry_build_list.hpp"

#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

#include "app/industry/industry_detail.hpp"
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

// Settings live in the user database and outlast a test. Without the delete, the hidden "Ships"
// and "Rigs" saved by one test would empty the tables that later tests render.
class BuildListTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (auto db = core::open_user_db(core::user_db_path())) (void)db->exec("DELETE FROM settings");
  }
};

// The data-key values of the table rows, in order.
std::vector<std::string> row_keys(const std::string& page) {
  std::vector<std::string> keys;
  static const std::regex key("<tr data-key=\"(\\d+)\"");
  for (auto it = std::sregex_iterator(page.begin(), page.end(), key); it != std::sregex_iterator(); ++it)
    keys.push_back((*it)[1]);
  return keys;
}

// Returns the key of the row marked current, or an empty string when no row is. The [^>]* keeps
// the match inside one tag, so a later row's class can't be credited to an earlier key. The class
// must be the tag's last attribute.
std::string current_key(const std::string& page) {
  static const std::regex current("<tr data-key=\"(\\d+)\"[^>]* class=\"current\">");
  std::smatch m;
  return std::regex_search(page, m, current) ? std::string(m[1]) : std::string();
}

// Returns only the inner HTML of the side panel. The search for the closing tag starts behind the
// opening one, so the "No items yet." state can be compared as a whole string.
std::string inspector(const std::string& page) {
  const std::string open = "<aside class=\"inspector\" id=\"ind-insp\">";
  auto at = page.find(open) + open.size();
  return page.substr(at, page.find("</aside>", at) - at);
}

TEST_F(BuildListTest, ListsTheFirst250RowsAndOwnOreRowsAfterThem) {
  std::vector<BuildOption> rows;
  // Keys run from 1000 to 1299 with falling values, so the 250th and last listed row is key 1249.
  for (int i = 0; i < 300; ++i) rows.push_back(passing_row(1000 + i, 300.0 - i));
  auto page = render_build_list(scan_of(rows), std::nullopt);
  auto keys = row_keys(page);
  ASSERT_EQ(keys.size(), 250u);
  EXPECT_EQ(keys.back(), "1249");
  EXPECT_EQ(count_of(page, "<template data-insp="), 250u);

  // Index 279 is key 1279, well past the cut at 250. The own-ore flag alone brings it back, as an
  // extra row at the end and not at its rank.
  rows[279].all_own_ore = true;
  keys = row_keys(render_build_list(scan_of(rows), std::nullopt));
  ASSERT_EQ(keys.size(), 251u);
  EXPECT_EQ(keys[250], "1279");
}

TEST_F(BuildListTest, CurrentRowIsTheAskedOneOrTheFirstBuildable) {
  auto nobody = passing_row(1, 900.0, "Nobody");
  // The best-paid row has no builder. It stays in the table, but is passed over when the page
  // picks a current row itself.
  nobody.builders.clear();
  auto ship = passing_row(2, 800.0, "Ship");
  auto rig = passing_row(3, 700.0, "Rig");
  // Category and group together decide the kind: this row disappears when "Rigs" is hidden, while
  // the other two go with "Ships".
  rig.category = "Module";
  rig.group = "Rig Shield";
  auto scan = scan_of({nobody, ship, rig});

  auto page = render_build_list(scan, 3);
  EXPECT_EQ(current_key(page), "3");
  EXPECT_NE(inspector(page).find("<h3>Rig</h3>"), std::string::npos);
  // Key 999 isn't in the scan, so the choice falls to row 2, just as when nothing is asked for.
  EXPECT_EQ(current_key(render_build_list(scan, 999)), "2");
  EXPECT_EQ(current_key(render_build_list(scan, std::nullopt)), "2");

  // Row 3 is still asked for but now hidden. The current row must be one the table shows, so it
  // falls back to 2.
  ASSERT_TRUE(save_pref(HIDDEN_KINDS_KEY, json::array({"Rigs"})));
  page = render_build_list(scan, 3);
  EXPECT_EQ(current_key(page), "2");
  EXPECT_EQ(row_keys(page), (std::vector<std::string>{"1", "2"}));

  ASSERT_TRUE(save_pref(HIDDEN_KINDS_KEY, json::array({"Rigs", "Ships"})));
  page = render_build_list(scan, 3);
  EXPECT_TRUE(row_keys(page).empty());
  EXPECT_EQ(inspector(page), "<div class=\"insp-empty muted\">No items yet.</div>");
  EXPECT_NE(page.find("<p class=\"summary\">0 profitable items"), std::string::npos);
}

TEST_F(BuildListTest, RowCellsBadgeAndCount) {
  auto bpc = passing_row(10, 500.0, "Copy ME7");
  // An owned copy below ME 10 gets the badge and its runs are shown.
  bpc.copies = {{.type_id = 9, .owner = "Bo", .runs = 4, .me = 7}};
  bpc.me = 7;
  auto bpo = passing_row(11, 400.0, "Original ME10");
  // Runs of -1 mark an original, which is shown as BPO without a run count. At ME 10 it gets no
  // badge.
  bpo.copies = {{.type_id = 9, .owner = "Bo", .runs = -1, .me = 10}};
  bpo.me = 10;
  auto bought = passing_row(12, 300.0, "Bought");
  // ME 2 on a row without an owned blueprint: the cell shows the purchase price and no badge,
  // since the badge speaks of your own blueprint.
  bought.me = 2;
  auto loss = passing_row(13, 0.0, "Loss");
  // The materials cost 1.00M, so revenue of 900K gives -100K. The margin is taken on revenue: -100
  // / 900 is -11.1%.
  loss.cost.revenue = 900000.0;
  // Type 77 has no name in the scan, so the tooltip shows its number.
  loss.cost.lines.push_back({77, 1, 0.0});
  loss.category = "Drone";
  auto scan = scan_of({bpc, bpo, bought, loss});
  auto page = render_build_list(scan, std::nullopt);

  EXPECT_NE(page.find("> Copy ME7 <span class=\"badge warn\" title=\"Your blueprint is ME 7: research it to cut "
                      "materials\">ME 7</span></td><td class=\"good\">Bo · BPC 4 runs</td>"),
            std::string::npos);
  EXPECT_NE(page.find("> Original ME10</td><td class=\"good\">Bo · BPO</td>"), std::string::npos);
  EXPECT_NE(page.find("> Bought</td><td class=\"\">Buy 10.00M</td>"), std::string::npos);
  EXPECT_NE(page.find("<tr data-key=\"13\" data-copyv=\"Loss\" data-can=\"1\" data-own=\"0\" data-daily=\"50\" "
                      "data-cat=\"Drone\" data-kinds=\"4\" data-ore=\"0\">"),
            std::string::npos);
  EXPECT_NE(page.find("<td class=\"num bad\">-100.00K</td><td class=\"num\">-11.1%</td><td class=\"num\" "
                      "title=\"Tritanium, Pyerite, Mexallon, 77\">4</td><td class=\"num \">0%</td>"),
            std::string::npos);
  // Four rows are listed but the summary counts 3, because the loss is left out of the count.
  EXPECT_NE(page.find("<p class=\"summary\">3 profitable items your pilots can build at <b>Dodixie IX - Moon 20 - "
                      "Federation Navy Assembly Plant</b>"),
            std::string::npos);
  // Each category is offered once and in alphabetical order: Drone comes first although its row is
  // the last.
  EXPECT_NE(page.find("<option value=\"\">All</option><option>Drone</option><option>Ship</option></select>"),
            std::string::npos);
  EXPECT_NE(page.find("<script>\n(function () {"), std::string::npos);
}

TEST_F(BuildListTest, SummaryNamesAndFallbacks) {
  auto scan = scan_of({passing_row(1, 100.0)});
  // Without names the station shows as its id, and the cost labels say "hub" where they would name
  // the market.
  scan.names.clear();
  scan.notes = {"No cost index for <home>.", "Prices are old."};
  scan.sales_fee_rate = 0.0556;
  // Index and tax give 1.23% + 0.1% = 1.33%. The page shows 5.33%, so 4 points come on top of
  // these two fields.
  scan.cost_index = 0.0123;
  scan.facility_tax = 0.001;
  scan.per_jump = 1100000.0;
  scan.hub_jumps = 9;
  scan.load_m3 = 18000.0;
  scan.collateral_cap = 1500000000.0;
  auto page = render_build_list(scan, std::nullopt);
  EXPECT_NE(page.find("can build at <b>60011866</b>, ranked by ISK a day: one job slot running all day, never more "
                      "than 10% of what Jita sells.<span class=\"muted\">Materials at  sell price; products at "
                      "Jita's lowest ask, never above the 30-day average; fees 5.56%; job fee 5.33% of EIV; courier "
                      "1.10M a jump × 9 jumps per 18,000 m³ (or per 1.50B collateral).</span></p>"),
            std::string::npos);
  // Notes are joined with a space and escaped, so <home> appears as text and not as a tag.
  EXPECT_NE(page.find("<p class=\"summary warnc\">No cost index for &lt;home&gt;. Prices are old.</p>"),
            std::string::npos);
  EXPECT_NE(page.find("<dt>Materials (hub)</dt>"), std::string::npos);
  EXPECT_NE(page.find("<dt>Hauling to hub</dt>"), std::string::npos);
}

TEST_F(BuildListTest, DetailPanelFormatsOneRun) {
  auto item = passing_row(587, 4000000.0, "Rifter");
  item.group = "Frigate";
  item.build_secs = 1500.0;
  item.me = 8;
  item.te = 16;
  item.units_per_day = 7.2;
  item.units_per_run = 2;
  item.cost.units_per_run = 2;
  // Zero revenue must not be divided by: the margin then reads 0.0%. The loss is 1,001,000, shown
  // as -1.00M.
  item.cost.revenue = 0.0;
  item.cost.job_fee = 1000.0;
  // A line with price 0 reads "not sold" instead of a cost of nothing.
  item.cost.lines.push_back({77, 3, 0.0});
  // The share is cut, not rounded: 99.9% shows as 99%, so 100% isn't claimed while something must
  // still be bought.
  item.own_ore_share = 0.999;
  // Three builders get a chip each; the other two are folded into "+2" with their names in the
  // tooltip.
  item.builders = {"Ann", "Bo", "Cy", "Di", "Ed"};
  item.skill_names = {{"Industry", 1}, {"Amarr Frigate", 3}};
  auto scan = scan_of({item});
  auto panel = render_item_detail(item, scan);

  EXPECT_NE(panel.find(
                "<div><h3>Rifter</h3><p class=\"muted small\">Frigate · 2 per run · 25 min a run · ME 8 / TE "
                "16</p></div></div>\n<section><h4>One run <span>2 units</span></h4><dl class=\"kv\">\n<dt>Materials "
                "(Jita)</dt><dd>1.00M</dd>\n<dt>Job fee</dt><dd>1.00K</dd>\n<dt>Hauling to Jita</dt>"),
            std::string::npos)
      << panel;
  EXPECT_NE(panel.find("<dt><b>Profit</b></dt><dd class=\"bad\">-1.00M (0.0%)</dd></dl></section>"), std::string::npos);
  EXPECT_NE(panel.find("<dt>100 × Tritanium</dt><dd>500.00K</dd><dt>50 × Pyerite</dt><dd>300.00K</dd><dt>20 × "
                       "Mexallon</dt><dd>200.00K</dd><dt>3 × 77</dt><dd>not sold</dd></dl><p class=\"muted small\">99% "
                       "of the material cost can come from your own high-sec ore.</p>"),
            std::string::npos);
  EXPECT_NE(panel.find("<dt>Your share (10%)</dt><dd>7.2 a day</dd>\n<dt>Limited by</dt><dd>one job slot</dd>\n"
                       "<dt>Blueprint</dt><dd>Buy 10.00M</dd>"),
            std::string::npos);
  EXPECT_NE(panel.find("<p><span class=\"chip\">Ann</span><span class=\"chip\">Bo</span><span class=\"chip\">Cy</span>"
                       "<span class=\"chip\" title=\"Di, Ed\">+2</span></p><p class=\"muted small\">Needs Industry 1, "
                       "Amarr Frigate 3.</p>"),
            std::string::npos);
  // 7.2 units a day at 2 units a run are 3.6 runs, offered as 4 whole ones.
  EXPECT_NE(panel.find("name=\"runs\" value=\"4\" min=\"1\">"), std::string::npos);
  EXPECT_NE(panel.find(
                "<button type=\"button\" class=\"btn\" data-open-type=\"587\" data-open-char=\"Tia\" "
                "title=\"Open its Jita market in the trader's client\">Open in game</button>\n</form></section>"),
            std::string::npos);

  item.copies = {{.type_id = 9, .owner = "Bo", .runs = 3}};
  item.copy_units = 40;
  item.units_per_day = 40.0;
  item.all_own_ore = true;
  item.builders.clear();
  item.cost.revenue = 2000000.0;
  // Only the cost's unit count changes here, while the item's own stays 2. The "One run" heading
  // must follow the cost and use the singular.
  item.cost.units_per_run = 1;
  panel = render_item_detail(item, scan);
  EXPECT_NE(panel.find("<dt>Limited by</dt><dd>your copies' runs (40 units, once)</dd>"), std::string::npos);
  // The copies hold 3 runs, which caps the suggestion even though 40 units a day would need far
  // more.
  EXPECT_NE(panel.find("name=\"runs\" value=\"3\" min=\"1\">"), std::string::npos);
  EXPECT_NE(panel.find("<p class=\"muted small\">All of it can come from your own high-sec ore.</p>"),
            std::string::npos);
  EXPECT_NE(panel.find("<p><span class=\"bad\">Nobody yet</span></p>"), std::string::npos);
  EXPECT_NE(panel.find("<select name=\"builder\"></select>"), std::string::npos);
  EXPECT_NE(panel.find("<span>1 unit</span>"), std::string::npos);
  // 2,000,000 less 1,000,000 of materials and the 1,000 fee is 999,000, or 49.95% of revenue,
  // shown as 50.0%.
  EXPECT_NE(panel.find("<dd class=\"good\">999.00K (50.0%)</dd>"), std::string::npos);

  // With the copy limit gone, the market flag gives the reason. With neither set, as in the first
  // panel, it is the job slot.
  item.copy_units.reset();
  item.market_limited = true;
  EXPECT_NE(render_item_detail(item, scan).find("<dt>Limited by</dt><dd>Jita volume</dd>"), std::string::npos);
}

}  // namespace
}  // namespace kestrin::app
