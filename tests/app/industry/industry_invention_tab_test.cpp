/*
 * Puts hand-built scan results into the shared INVENTION_SCAN slot and checks the HTML that
 * render_invention_tab makes from them. No scan runs here: a test fills the slot under its mutex,
 * lets the lock go, renders, and searches the returned text. A find that must equal 0 pins how the
 * tab begins, while one that must differ from npos accepts the fragment anywhere. The slot is
 * reset before and after each test, so a result, error or running flag can't leak into the next.
 */
#include "app/industry/industry_invention_tab.hpp"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <mutex>

#include "app/industry/industry_invention.hpp"
#include "industry_test_kit.hpp"

namespace kestrin::app {
namespace {

// The figures are picked so that rendering shows rounding and division: 0.4366 becomes 44%, a
// daily volume of 12.6 becomes 13, and 130000 spent on 13 units becomes 10.00K a unit. A non-empty
// `train` moves the row from the main table to the training panel.
InventionRow row(std::string name, std::vector<std::string> train = {}) {
  InventionRow r;
  r.product_name = std::move(name);
  r.inventor = "Ann";
  r.train = std::move(train);
  r.tier = "T2";
  r.outcome.decryptor = "Parity Decryptor";
  r.outcome.chance = 0.4366;
  r.outcome.runs = 13;
  r.outcome.me = 3;
  r.outcome.te = 2;
  r.outcome.invention_cost = 130000;
  r.outcome.units = 13;
  r.outcome.cost_per_unit = 52000;
  r.outcome.profit_per_unit = 48000;
  r.daily_volume = 12.6;
  r.isk_per_day = 57600;
  r.sell_price = 100000;
  return r;
}

std::size_t count_of(const std::string& text, const std::string& what) {
  std::size_t n = 0;
  // Restarting one past the last match counts overlapping hits too: "aa" is found twice in "aaa".
  for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

class InventionTabTest : public ::testing::Test {
 protected:
  void SetUp() override { test::reset_invention_slot(); }
  void TearDown() override { test::reset_invention_slot(); }
  // Takes the scan by value, so a test can keep its own copy, change it and store it again.
  static void store(InventionScan scan) {
    std::lock_guard lock(INVENTION_SCAN.mutex);
    INVENTION_SCAN.result = std::move(scan);
  }
};

TEST_F(InventionTabTest, NeverScannedShowsOnlyTheHint) {
  EXPECT_EQ(render_invention_tab(),
            "<section class=\"panel\"><div class=\"body\"><p>Invention is costed after each Industry scan. Rescan "
            "starts one.</p></div></section>");
  {
    std::lock_guard lock(INVENTION_SCAN.mutex);
    INVENTION_SCAN.error = "No <data>.";
  }
  // The error is escaped and put ahead of the hint, which stays because there is still no result.
  EXPECT_EQ(render_invention_tab().find("<p class=\"bad\">No &lt;data&gt;.</p><section class=\"panel\"><div "
                                        "class=\"body\"><p>Invention is costed"),
            0u);
  {
    std::lock_guard lock(INVENTION_SCAN.mutex);
    INVENTION_SCAN.running = true;  // a stored error is not shown while a scan runs
  }
  EXPECT_EQ(render_invention_tab().find("<p class=\"muted\">Costing invention…</p><section"), 0u);
}

TEST_F(InventionTabTest, SummaryCountsEveryInventableRowAndShowsAHundred) {
  InventionScan scan;
  // More rows than the table shows, so the headline's 150 and the 100 listed can't be confused.
  for (int i = 0; i < 150; ++i) scan.rows.push_back(row(fmt::format("Item {}", i)));
  scan.hub_name = "Jita & Co";
  scan.materials_hub_name = "Amarr";
  scan.traded = 321;
  scan.no_inventor = 0;
  scan.lose_money = 4;
  scan.no_seller = 0;
  // The fraction is dropped, not rounded up: .75 past second 09 still prints 09.
  scan.scanned_at = 1772348709.75;  // 2026-03-01T07:05:09Z
  store(scan);
  const std::string tab = render_invention_tab();
  EXPECT_EQ(tab.find("<section class=\"panel\"><header><h2>Invention</h2>"), 0u);
  EXPECT_NE(tab.find("<p class=\"summary\"><b>150</b> T2 and T3 items make a profit to invent and build, out of 321 "
                     "that Jita &amp; Co trades. Left out: 0 need invention skills none of your pilots have, 4 lose "
                     "money, 0 have an input with no seller at the materials hub. Scanned <span "
                     "data-ago=\"2026-03-01T07:05:09Z\">2026-03-01T07:05:09Z</span>.\n        <span class=\"muted\">"),
            std::string::npos);
  EXPECT_NE(tab.find("Inputs at Amarr's lowest ask, or Jita &amp; Co's when Amarr has no seller"), std::string::npos);
  EXPECT_NE(tab.find("<th class=\"num\">Jita &amp; Co/day</th>"), std::string::npos);
  EXPECT_EQ(count_of(tab, "<tr><td>Item "), 100u);
  // Rows count from 0, so Item 99 is the hundredth and Item 100 the first one left out.
  EXPECT_NE(tab.find(">Item 99 <"), std::string::npos);
  EXPECT_EQ(tab.find(">Item 100 <"), std::string::npos);
  EXPECT_NE(tab.find("<tr><td>Item 0 <span class=\"muted small\">T2</span></td><td>Ann</td><td class=\"num\">44%</td>"
                     "<td>Parity Decryptor</td><td class=\"num\">13 <span class=\"muted small\">ME3 TE2</span></td>"
                     "<td class=\"num\">10.00K</td><td class=\"num\">52.00K</td><td class=\"num\">100.00K</td>"
                     "<td class=\"num\"><b class=\"good\">48.00K</b></td><td class=\"num\">13</td>"
                     "<td class=\"num\"><b>57.60K</b></td></tr>"),
            std::string::npos)
      << tab.substr(0, 3000);
  EXPECT_EQ(tab.find("Worth training for"), std::string::npos);
  EXPECT_TRUE(tab.ends_with("</tbody></table></div></section>"));
}

TEST_F(InventionTabTest, TrainingRowsGetTheirOwnPanel) {
  InventionScan scan;
  scan.hub_name = "Jita";
  auto plain = row("Plain <II>");
  // No inventor, but an empty train list too: the list decides the panel, so this row stays in the
  // main table with a blank pilot cell.
  plain.inventor = "";
  plain.outcome.decryptor.reset();
  scan.rows = {row("Skilled", {"Rare <Science> 3", "Amarr Encryption Methods 1"}), plain};
  store(scan);
  std::string tab = render_invention_tab();
  EXPECT_NE(tab.find("<tr><td>Plain &lt;II&gt; <span class=\"muted small\">T2</span></td><td></td>"
                     "<td class=\"num\">44%</td><td>none</td>"),
            std::string::npos);
  EXPECT_NE(tab.find("</section><section class=\"panel\"><header><h2>Worth training for</h2>"), std::string::npos);
  EXPECT_NE(tab.find("<tbody><tr><td>Skilled <span class=\"muted small\">T2</span></td><td class=\"small\">Rare "
                     "&lt;Science&gt; 3, Amarr Encryption Methods 1</td><td class=\"num\">44%</td><td>Parity "
                     "Decryptor</td><td class=\"num\"><b class=\"good\">48.00K</b></td><td class=\"num\">13</td>"
                     "<td class=\"num\"><b>57.60K</b></td></tr></tbody>"),
            std::string::npos);

  // Only training rows: the main table says so.
  scan.rows = {row("Skilled", {"Rare Science 3"})};
  store(scan);
  tab = render_invention_tab();
  EXPECT_NE(tab.find("<tbody><tr><td colspan=\"11\" class=\"muted\">Nothing profitable to invent with your pilots' "
                     "skills right now. See what's worth training for below.</td></tr></tbody>"),
            std::string::npos);
  // The headline counts main-table rows, so the lone training row leaves it at 0. scanned_at was
  // not set, and its 0 prints as the epoch.
  EXPECT_NE(tab.find("<b>0</b> T2 and T3 items"), std::string::npos);
  EXPECT_NE(tab.find("Scanned <span data-ago=\"1970-01-01T00:00:00Z\">"), std::string::npos);
}

}  // namespace
}  // namespace kestrin::app
