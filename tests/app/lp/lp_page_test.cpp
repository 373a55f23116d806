/*
 * Checks the HTML of the LP page against a small scan built by hand, so no scan runs and the
 * expected numbers can be worked out on paper. Page tests put a state into the shared LP_SCAN slot
 * through the fixture, then call render_lp_page with a tab word and an optional row key. The
 * inspector and filter bar tests skip the slot and pass their scan straight to the renderer.
 * Expected strings are exact markup, so a change to attributes, order or line breaks in the
 * renderers has to be repeated here.
 */
#include "app/lp/lp_page.hpp"

#include <gtest/gtest.h>

#include <mutex>
#include <string>

#include "core/endpoints.hpp"

namespace kestrin::app {
namespace {

// Expected image links are built from the configured endpoint, so they follow the renderer if that
// address is changed.
std::string images() { return core::endpoint("images").base(); }

// The value fields are filled in by hand instead of being worked out from the offer, so the 1,000
// ISK cost has to be written in both places and kept equal.
LpRow offer_row(std::int64_t offer_id, std::int64_t type_id, std::string name, std::int64_t quantity,
                std::int64_t lp_cost, std::vector<LpBuyer> buyers) {
  LpRow row;
  row.offer.offer_id = offer_id;
  row.offer.corporation_id = 1000035;
  row.offer.type_id = type_id;
  row.offer.quantity = quantity;
  row.offer.lp_cost = lp_cost;
  row.offer.isk_cost = 1000;
  row.name = std::move(name);
  row.category = "Module";
  row.buyers = std::move(buyers);
  row.value.isk_cost = 1000;
  row.value.sell_value = 95000;
  row.value.buy_value = 48000;
  row.price_used = 100000;
  row.daily_volume = 12.5;
  // Matches the volume above for one unit a redemption: a 10% share of 12.5 a day is 8.75 a week,
  // rounded down to 8.
  row.week_redemptions = 8;
  return row;
}

// A scan whose best row nobody can afford yet: Bo's 500 LP buy no 2,000 LP ammo.
LpScan small_scan() {
  LpScan scan;
  scan.trader = "Ana";
  scan.home_name = "Nearjita";
  scan.share = 0.1;
  scan.sell_fee = 0.05;
  scan.scanned_at = 1700000000;
  scan.elapsed_secs = 12.4;
  scan.balances = {{"Bo", 1000035, 500}, {"Ana", 1000035, 5000}};
  // The last two numbers of the store are jumps from home (2) and jumps to Jita (1).
  scan.corporations[1000035] = {"Caldari Navy", "Caldari State", LpStore{"Perimeter Plant", 60000010, 2, 1}};
  // A buyer is a pilot, the points held and the redemptions they pay for. These must agree with
  // the balances above: 500 / 2,000 gives 0 here, and 5,000 / 1,000 gives Ana 5 widgets below.
  scan.rows.push_back(offer_row(2, 200, "Navy Ammo", 5, 2000, {{"Bo", 500, 0}}));
  scan.rows.push_back(offer_row(1, 100, "Navy Widget", 1, 1000, {{"Ana", 5000, 5}, {"Bo", 500, 0}}));
  return scan;
}

// LP_SCAN outlives a single test, so the slot is emptied both before and after each one; otherwise
// a result or error would show up in the next page rendered.
class LpPageTest : public ::testing::Test {
 protected:
  void SetUp() override { set(false, "", "", std::nullopt); }
  void TearDown() override { set(false, "", "", std::nullopt); }
  static void set(bool running, std::string status, std::string error, std::optional<LpScan> result) {
    // All four fields change under one lock, which is released before the caller renders.
    std::lock_guard lock(LP_SCAN.mutex);
    LP_SCAN.running = running;
    LP_SCAN.status = std::move(status);
    LP_SCAN.error = std::move(error);
    LP_SCAN.result = std::move(result);
  }
  static bool has(const std::string& page, const std::string& text) { return page.find(text) != std::string::npos; }
};

TEST_F(LpPageTest, TabWordsAndOfferValues) {
  const std::pair<const char*, const char*> tabs[] = {{"offers", "offers"}, {"points", "points"}, {"buy", "buy"},
                                                      {"", "buy"},          {"Offers", "buy"},    {"all", "buy"}};
  // The match is exact and case-sensitive, and whatever isn't a tab word falls back to "buy".
  for (const auto& [given, tab] : tabs) EXPECT_EQ(lp_tab_word(given), tab) << given;
  EXPECT_EQ(lp_offer_param("1000035000001"), 1000035000001);
  // Only a plain run of digits that fits 64 bits is a key: the last value has 20 digits, while the
  // largest signed 64-bit number has 19.
  for (const char* bad : {"", "-5", "+5", "12a", " 12", "99999999999999999999"}) {
    EXPECT_FALSE(lp_offer_param(bad)) << bad;
  }
}

TEST_F(LpPageTest, StatusLineFollowsTheSlot) {
  std::string page = render_lp_page("offers", std::nullopt);
  EXPECT_TRUE(has(page,
                  "<span class=\"muted\">No scan yet: Rescan reads your LP and the stores (about a minute the "
                  "first time).</span>"));
  EXPECT_TRUE(has(page,
                  "<p>The first scan runs a minute after the app starts and every 30 minutes after that. "
                  "Rescan starts one now.</p>"));

  set(true, "Reading LP stores…", "", small_scan());
  page = render_lp_page("offers", std::nullopt);
  // While a scan runs, its status takes the place of the scan time and the page reloads itself
  // every 4 seconds to follow it.
  EXPECT_TRUE(has(page,
                  "<button class=\"btn sm\">Rescan</button></form><span class=\"muted\">Reading LP "
                  "stores…</span><script>setTimeout(() => location.reload(), 4000);</script></div>"));

  set(false, "", "Couldn't read Jita prices from Fuzzwork. Try Rescan in a minute.", small_scan());
  page = render_lp_page("offers", std::nullopt);
  const auto error = page.find("<span class=\"bad\">Couldn't read Jita prices");
  ASSERT_NE(error, std::string::npos);
  EXPECT_LT(error, page.find("id=\"lp-list\""));  // above the previous result
  // The reload script must go once the scan has stopped, or the page would keep reloading with
  // nothing to wait for.
  EXPECT_FALSE(has(page, "location.reload"));

  set(false, "", "", small_scan());
  page = render_lp_page("offers", std::nullopt);
  // 1700000000 is 2023-11-14 22:13:20 UTC, and the 12.4 seconds lose their fraction.
  EXPECT_TRUE(has(page, "<span class=\"muted small\">Scanned 2023-11-14 · 12s</span></div>"));
}

TEST_F(LpPageTest, AnotherTabWordShowsWhatToBuyAsCurrent) {
  set(false, "", "", small_scan());
  const std::string page = render_lp_page("everything", std::nullopt);
  EXPECT_TRUE(has(page,
                  "<nav class=\"tabs\"><a class=\"tab on\" href=\"/lp?tab=buy\">What to buy</a><a "
                  "class=\"tab\" href=\"/lp?tab=offers\">All offers</a><a class=\"tab\" "
                  "href=\"/lp?tab=points\">Your points</a></nav>"));
  // The form carries the resolved tab, not the word from the address, so Rescan comes back to the
  // tab that is on screen.
  EXPECT_TRUE(has(page, "<input type=\"hidden\" name=\"tab\" value=\"buy\">"));
  EXPECT_TRUE(has(page, "<h2>What to buy</h2>"));
}

TEST_F(LpPageTest, OfferRowsAndTheSelectedOne) {
  set(false, "", "", small_scan());
  // The ammo row is nobody's to buy yet: it can't be chosen by default, its chips are muted.
  std::string page = render_lp_page("offers", 42);
  // No row has key 42, so the default choice applies. Listing makes (95,000 - 1,000) / 2,000 LP =
  // 47 ISK/LP; selling into bids makes (48,000 - 1,000) / 2,000 = 23.5, shown as 24. The volume is
  // rounded in its cell but stays 12.5 in data-daily. Bars around each name let a search for
  // "|Bo|" pass over a longer name that starts the same way.
  EXPECT_TRUE(has(page,
                  "<tr data-key=\"1000035000002\" data-copyv=\"Navy Ammo\" data-can=\"0\" data-has=\"|Bo|\" "
                  "data-afford=\"|\" data-faction=\"Caldari State\" data-daily=\"12.5\"><td><img "
                  "src=\"" +
                      images() +
                      "/types/200/icon?size=32\" width=\"20\" height=\"20\" "
                      "alt=\"\" loading=\"lazy\"> 5 × Navy Ammo</td><td>Caldari Navy</td><td "
                      "class=\"num\">2,000</td><td class=\"num\">1.00K</td><td class=\"num\"><b "
                      "class=\"good\">47</b></td><td class=\"num good\">24</td><td class=\"num\">12</td><td "
                      "class=\"num\">8</td><td><div class=\"ind-who\"><span class=\"chip muted\">Bo "
                      "×0</span></div></td><td>Perimeter Plant <span class=\"muted small\">· 2 j</span></td></tr>"))
      << page;
  // The key is the corporation id followed by the offer id in six digits: 1000035 and 1 give
  // 1000035000001. Bo holds points here but can't pay, so only data-has names him. A quantity of 1
  // gets no "1 ×" in front of the name.
  EXPECT_TRUE(has(page,
                  "<tr data-key=\"1000035000001\" data-copyv=\"Navy Widget\" data-can=\"1\" "
                  "data-has=\"|Ana|Bo|\" data-afford=\"|Ana|\" data-faction=\"Caldari State\" "
                  "data-daily=\"12.5\" class=\"current\"><td><img "
                  "src=\"" +
                      images() +
                      "/types/100/icon?size=32\" width=\"20\" height=\"20\" "
                      "alt=\"\" loading=\"lazy\"> Navy Widget</td>"));
  EXPECT_TRUE(has(page, "<span class=\"chip\">Ana ×5</span><span class=\"chip muted\">Bo ×0</span>"));
  // The other row's inspector sits in a template, which a browser neither shows nor loads images
  // for; the aside holds the selected row's.
  EXPECT_TRUE(has(page, "<template data-insp=\"1000035000002\">"));
  EXPECT_TRUE(has(page,
                  "<aside class=\"inspector\" id=\"lp-insp\"><div class=\"insp-head\"><img "
                  "src=\"" +
                      images() + "/types/100/icon?size=64\""));

  // A key that names a row wins even if nobody can afford it; affordability only matters for the
  // default choice.
  page = render_lp_page("offers", 1000035000002);
  EXPECT_TRUE(has(page,
                  "data-daily=\"12.5\" class=\"current\"><td><img "
                  "src=\"" +
                      images() + "/types/200/icon?size=32\""));
}

TEST_F(LpPageTest, InspectorOfARow) {
  auto scan = small_scan();
  // A reference into the scan, so the edits below change what the renderer sees through either
  // argument.
  auto& row = scan.rows[1];
  row.hand_in = {{"Tritanium", 10, 10}};
  // Has to equal the hand-in above, 10 × 10 ISK, as nothing here adds it up.
  row.value.items_cost = 100;
  std::string insp = render_lp_inspector(row, scan);
  EXPECT_TRUE(has(insp,
                  "<div><h3>Navy Widget</h3><p class=\"muted small\">Module · 1 per redemption · Caldari Navy "
                  "(Caldari State)</p></div></div>\n        <section><h4>One redemption <span>1,000 "
                  "LP</span></h4>"));
  // 95,000 - 1,000 - 100 = 93,900 ISK, and over 1,000 LP that is 93.9, shown as 94.
  EXPECT_TRUE(has(insp, "<dt><b>Profit</b></dt><dd class=\"good\">93.90K · <b>94 ISK/LP</b></dd>"));
  EXPECT_TRUE(has(insp, "<section><h4>Hand in</h4><dl class=\"kv\"><dt>10 × Tritanium</dt><dd>100</dd></dl>"));
  // 8 a week, but only Ana's 5 redemptions can be bought now.
  EXPECT_TRUE(has(insp, "Worth buying now: about 5 redemptions, 469.50K profit, before Jita is full for the week."));
  EXPECT_TRUE(has(insp,
                  "<dt>From Nearjita</dt><dd>2 jumps</dd>\n        <dt>To Jita (high-sec)</dt><dd>1 "
                  "jump</dd></dl>"));
  EXPECT_TRUE(has(insp, "data-open-type=\"100\" data-open-char=\"Ana\""));

  // A corporation without a faction, then one the scan doesn't know: the head names what is
  // known and leaves no empty brackets.
  for (auto& [id, corp] : scan.corporations) corp.faction.clear();
  EXPECT_TRUE(has(render_lp_inspector(row, scan),
                  "<p class=\"muted small\">Module · 1 per redemption · Caldari Navy</p></div></div>"));
  row.buyers.clear();
  // The row still points to corporation 1000035, so this covers a failed lookup: name, store and
  // jumps must each have a fallback.
  scan.corporations.clear();
  insp = render_lp_inspector(row, scan);
  EXPECT_TRUE(has(insp, "<p class=\"muted small\">Module · 1 per redemption</p></div></div>")) << insp;
  EXPECT_TRUE(has(insp,
                  "<p class=\"muted\">None of your pilots has points here.</p><p class=\"muted small\">Worth "
                  "buying now: about 0 redemptions, 0 profit"));
  EXPECT_TRUE(has(insp, "<dd>No high-sec station</dd>\n        <dt>From Nearjita</dt><dd>-</dd>"));
  EXPECT_EQ(render_lp_store_cell(nullptr), "<span class=\"muted\">no high-sec store</span>");
}

TEST_F(LpPageTest, FilterBarSumsPointsByFaction) {
  auto scan = small_scan();
  scan.balances.push_back({"Ana", 1000999, 300});  // a corporation the scan doesn't know
  // The bar is compared whole. Pilots come out once each and sorted, though Bo is read first and
  // Ana has two balances. The faction sums 500 + 5,000 LP; Ana's 300 belong to no known faction
  // and are left out.
  EXPECT_EQ(render_lp_filter_bar(scan),
            "<div class=\"filterbar\"><label>Pilot <select data-lp-pilot><option value=\"\">All pilots</option><option "
            "value=\"Ana\">Ana</option><option value=\"Bo\">Bo</option></select></label>\n        <span class=\"muted "
            "small\">Factions:</span> <label title=\"5,500 LP\"><input type=\"checkbox\" data-faction-box "
            "value=\"Caldari State\" checked> Caldari State</label>\n        <button type=\"button\" class=\"btn sm\" "
            "data-factions=\"all\">All</button><button type=\"button\" class=\"btn sm\" "
            "data-factions=\"none\">None</button></div>");
}

}  // namespace
}  // namespace kestrin::app
