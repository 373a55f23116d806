/*
 * Renders the flips and orders screens and checks the HTML by exact fragments, row counts and the
 * order of panels. A test writes a scan into the shared FLIP_SCAN slot and then calls
 * render_screen, so the page follows from that slot, the saved hub, the saved marks and the query,
 * and no scan has to run. Marks go in through mark_flip under a clock the test moves, and chart
 * data comes from canned ESI replies. The slot must be filled before the render; the first test
 * counts on finding it empty.
 */
#include "app/market/market_page.hpp"

#include "app/market/market_marks.hpp"
#include "app/readmodel/prefs.hpp"
#include "app/web/dispatch.hpp"
#include "market_test_kit.hpp"

namespace kestrin::app {
namespace {

using nlohmann::json;
using test::FakeReply;

// Counts matches that don't overlap, because the search resumes after the whole needle: "aaa"
// holds "aa" once. The needle must not be empty, or the position would never move on.
std::size_t count(const std::string& text, const std::string& needle) {
  std::size_t n = 0;
  for (auto pos = text.find(needle); pos != std::string::npos; pos = text.find(needle, pos + needle.size())) ++n;
  return n;
}

// Prices, margin and volumes are fixed so that a test can spell out a whole row: 100.1 shows as
// 100.10 and 12.34 as 12.3%. A test that needs another field changed sets it on the returned
// value.
domain::Flip flip(std::int64_t type, std::string name, double isk_per_day) {
  return domain::Flip{std::move(name), type, 100.1, 119.9, 12.34, 100, 2.4, isk_per_day, 0};
}

// The figures exercise the page's formatting: 12.6 seconds shows as 13s and 301234 orders as
// 301,234. The hub defaults to the first trade hub, Jita, so a saved hub other than that makes the
// result a foreign one.
domain::FlipScan scan_of(std::vector<domain::Flip> flips, domain::TradeHub hub = domain::TRADE_HUBS[0]) {
  domain::FlipScan s;
  s.trader = "Ann";
  s.flips = std::move(flips);
  s.hub = hub;
  s.fetched_at = 1'714'557'600.0;
  s.elapsed_secs = 12.6;
  s.order_count = 301234;
  s.type_count = 15000;
  s.candidate_count = 7000;
  return s;
}

// Sets all four fields under one lock, so an argument left out clears what an earlier call stored:
// putting in a scan without an error also removes the last error.
void put_scan(std::optional<domain::FlipScan> result, std::string error = {}, bool running = false,
              std::string status = {}) {
  std::lock_guard lock(FLIP_SCAN.mutex);
  FLIP_SCAN.result = std::move(result);
  FLIP_SCAN.error = std::move(error);
  FLIP_SCAN.running = running;
  FLIP_SCAN.status = std::move(status);
}

// A tab of nullopt is a request without the parameter, an empty string one that was sent empty.
// Tests pass both, since both must land on the flips tab.
std::string screen(std::string_view id, std::optional<std::string> tab, QueryMap query = {}) {
  return render_screen(id, std::nullopt, std::move(tab), query);
}

class FlipsPageTest : public test::MarketTest {};

// Walks one page through the scan states in turn: none yet, running, failed after a success, and
// priced for another hub. Each put_scan replaces the state before it.
TEST_F(FlipsPageTest, ScanNotes) {
  std::string page = screen("flips", std::nullopt);
  // rfind with position 0 can match at the start of the text only, so a result of 0 means the page
  // begins with this note.
  EXPECT_EQ(page.rfind("<p>No scan yet. Rescan downloads The Forge's order book. The background job also runs every "
                       "15 minutes.</p><p><a href=\"/flips\">Flips</a> · ",
                       0),
            0u)
      << page;
  EXPECT_EQ(count(page, "<tr"), 0u);

  // While a scan runs its status text leads the page, even though an older result is there to
  // show.
  put_scan(scan_of({flip(34, "Tritanium", 5)}), "", true, "Checking how fast items sell… 100 / 7000");
  EXPECT_EQ(screen("flips", "").rfind("<p>Checking how fast items sell… 100 / 7000</p>", 0), 0u);

  // A failed scan after a good one: the error above the good rows.
  put_scan(scan_of({flip(34, "Tritanium", 5)}), "ESI 500 on /markets/10000002/orders: down");
  page = screen("flips", "flips");
  EXPECT_EQ(page.rfind("<p class=\"bad\">ESI 500 on /markets/10000002/orders: down</p>", 0), 0u);
  EXPECT_EQ(count(page, "<tr data-key=\"34\""), 1u);

  // A Jita result seen after switching to Amarr.
  put_scan(scan_of({flip(34, "Tritanium", 5)}));
  // The saved hub changes but the result keeps the hub it was priced for. The rows stay, and the
  // note names both hubs.
  ASSERT_TRUE(set_market_hub(60008494));
  page = screen("flips", std::nullopt);
  EXPECT_EQ(page.rfind("<p class=\"warnc\">These results are for Jita. Rescan to price Amarr.</p>", 0), 0u);
  EXPECT_EQ(count(page, "<tr data-key=\"34\""), 1u);
  // The selector follows the saved hub, not the hub of the result on show.
  EXPECT_NE(page.find("<option value=\"60008494\" selected>Amarr</option>"), std::string::npos);
  // Going back to Jita removes the note without another scan, so it depends on the two hubs at the
  // time of rendering.
  ASSERT_TRUE(set_market_hub(60003760));
  page = screen("flips", std::nullopt);
  EXPECT_EQ(page.rfind("<p><a href=\"/flips\">Flips</a>", 0), 0u);  // priced for this hub: no note
  EXPECT_NE(page.find(
                "<div class=\"kpis\"><div class=\"kpi\"><h3>Orders</h3><div class=\"big\">301,234</div></div><div "
                "class=\"kpi\"><h3>Flips</h3><div class=\"big\">1</div></div><div class=\"kpi\"><h3>Trader</h3><div "
                "class=\"big\">Ann</div></div></div>"),
            std::string::npos);
  // The summary prints these counts without thousands separators, unlike the Orders figure above.
  EXPECT_NE(page.find("7000 candidates from 15000 types, 13s, scanned 2024-05-01. Fees follow Ann."),
            std::string::npos);
}

TEST_F(FlipsPageTest, TabsAndTheirHiddenInputs) {
  put_scan(scan_of({flip(34, "Tritanium", 5)}));
  // A missing, an empty and an unknown tab all fall back to flips. The last holds a quote and a
  // "<", and the hidden inputs must carry the resolved name instead of that text.
  for (std::optional<std::string> tab :
       {std::optional<std::string>(), std::optional<std::string>(""), std::optional<std::string>("bogus\"<")}) {
    std::string page = screen("flips", tab);
    // Two hidden inputs carry the current tab, so that submitting either keeps the user on it.
    EXPECT_EQ(count(page, "<input type=\"hidden\" name=\"tab\" value=\"flips\">"), 2u) << page;
    EXPECT_NE(page.find("<h2>Flips</h2>"), std::string::npos);
  }
  std::string deals = screen("flips", "deals");
  EXPECT_EQ(count(deals, "name=\"tab\" value=\"deals\""), 2u);
  EXPECT_NE(deals.find("<h2>Deals</h2>"), std::string::npos);
  EXPECT_EQ(deals.find("<h2>Flips</h2>"), std::string::npos);
  // The orders screen and the flips screen's orders tab show the same body.
  EXPECT_EQ(screen("orders", "orders"), screen("flips", "orders"));
  EXPECT_NE(screen("orders", "orders").find("<h2>My orders</h2>"), std::string::npos);
  // The orders tab isn't linked by its query form anywhere on its own page.
  EXPECT_EQ(screen("flips", "orders").find("href=\"/flips?tab=orders\""), std::string::npos);
}

// Marked flips must be dropped before the list is cut to sixty rows. With five of the first 65
// marked, rows 0 to 64 give exactly 60; cutting first would leave only 56.
TEST_F(FlipsPageTest, MarkedFlipsAreHiddenAndSixtyRowsShown) {
  std::vector<domain::Flip> flips;
  for (int i = 0; i < 100; ++i) flips.push_back(flip(1000 + i, "Item " + std::to_string(i), 1000.0 - i));
  put_scan(scan_of(flips));
  double now = 1'700'000'000.0;
  // The clock reads the variable by reference, so the additions below move time for the page as
  // well.
  core::ScopedClock clock([&now] { return now; });
  for (int i : {3, 10, 20, 40, 64}) ASSERT_TRUE(mark_flip("buy", "", 1000 + i, 0, 5).ok);

  // 44 minutes is 2640 seconds, still inside the 2700 seconds a mark stays fresh.
  now += 44 * 60;
  std::string page = screen("flips", std::nullopt);
  EXPECT_EQ(count(page, "<tr data-key="), 60u);
  for (int i = 0; i < 65; ++i) {
    const bool marked = i == 3 || i == 10 || i == 20 || i == 40 || i == 64;
    EXPECT_EQ(count(page, "<tr data-key=\"" + std::to_string(1000 + i) + "\""), marked ? 0u : 1u) << i;
  }
  // Item 65 is the first past the cut: sixty unmarked flips come before it.
  EXPECT_EQ(count(page, "<tr data-key=\"1065\""), 0u);

  // 2760 seconds have passed, so the marks no longer hide anything. The page goes back to items 0
  // to 59, which brings back 1003 and makes 1060 the first one left out.
  now += 2 * 60;  // 46 minutes after the marks
  page = screen("flips", std::nullopt);
  EXPECT_EQ(count(page, "<tr data-key=\"1003\""), 1u);
  EXPECT_EQ(count(page, "<tr data-key=\"1059\""), 1u);
  EXPECT_EQ(count(page, "<tr data-key=\"1060\""), 0u);
}

// Uses names with markup characters in text and in attributes, and checks which value each button
// copies.
TEST_F(FlipsPageTest, RowsQuantitiesAndEscaping) {
  auto rising = flip(35, "Pyerite", 4);
  rising.trend_pct = 6;
  auto scan = scan_of({flip(34, "A<b>&\"c", 5), rising});
  scan.trader = "O'Neil & \"Co\"";
  scan.deals = {domain::Deal{"A<b>&\"c", "instant", 34, 1234.5, 1500, 2.0}};
  scan.notes = {"No trader set: fees follow Ann's skills."};
  put_scan(scan);
  std::string page = screen("flips", std::nullopt);
  // The row's data-copyv is the buy price. The apostrophe in the trader's name stays as it is,
  // which is enough inside a double-quoted attribute, while the quotes and the ampersand are
  // escaped.
  EXPECT_NE(page.find(
                "<tr data-key=\"34\" data-copyv=\"100.10\"><td><a href=\"/flips?type_id=34\">A&lt;b&gt;&amp;&quot;c</a>"
                "</td><td class=\"num\"><button type=\"button\" class=\"mini\" data-copy=\"100.10\" title=\"Copy buy "
                "price\">100.10</button></td><td class=\"num\"><button type=\"button\" class=\"mini\" "
                "data-copy=\"119.90\" title=\"Copy sell price\">119.90</button></td><td class=\"num\"><button "
                "type=\"button\" class=\"mini\" data-copy=\"8\" title=\"Copy quantity\">8</button></td><td "
                "class=\"num\">12.3%</td><td class=\"num\">5</td><td class=\"acts\"><span class=\"a\"><button "
                "type=\"button\" class=\"mini ghost\" data-open-type=\"34\" data-open-char=\"O'Neil &amp; "
                "&quot;Co&quot;\" data-price=\"100.10\" title=\"Open the market in game and copy the buy price "
                "(Enter)\">Open</button><button type=\"button\" class=\"mini ghost\" data-mark=\"/flips/placed\" "
                "data-type=\"34\" data-price=\"100.10\" title=\"I've placed the buy order: hide this until my orders "
                "update\">✓ Ordered</button></span></td></tr>"),
            std::string::npos)
      << page;
  // 2.4 a day over four days is 9.6, shown as 10. The flat row's 8 fits three days, 7.2 rounded
  // up.
  EXPECT_NE(page.find("data-copy=\"10\" title=\"Copy quantity\""), std::string::npos);  // rising trend: four days
  // The result's notes say when the scan met them.
  EXPECT_NE(
      page.find("<p class=\"bad\">No trader set: fees follow Ann's skills." + seen_at_text(1'714'557'600.0) + "</p>"),
      std::string::npos);

  std::string deals = screen("flips", "deals");
  // A deal's key joins type and price, so two deals in one item at different prices get different
  // keys. Here data-copyv is the item name, not the price, and the total is 1500 units at 2.0
  // each, shown as 3.00K.
  EXPECT_NE(deals.find(
                "<tr data-key=\"34:1234.50\" data-copyv=\"A&lt;b&gt;&amp;&quot;c\"><td>A&lt;b&gt;&amp;&quot;c"
                "</td><td>instant</td><td class=\"num\"><button type=\"button\" class=\"mini\" "
                "data-copy=\"1234.50\" title=\"Copy the price you pay\">1,234.50</button></td><td class=\"num\">"
                "<button type=\"button\" class=\"mini\" data-copy=\"1500\" title=\"Copy quantity\">1,500</button>"
                "</td><td class=\"num\">3.00K</td>"),
            std::string::npos)
      << deals;
  EXPECT_NE(deals.find("data-copy=\"A&lt;b&gt;&amp;&quot;c\" title=\"Copy the item name for the market search\""),
            std::string::npos);
}

TEST_F(FlipsPageTest, TheItemChart) {
  // Three outcomes by type: 34 has forty days of history, 36 fails with a 500, and any other type
  // gets a 404, which the chart treats as too little history and not as a failed read.
  esi.handle("GET", "/markets/10000002/history", [](const test::LoggedRequest& r) {
    if (r.param("type_id") == "36") return FakeReply::json(R"({"error":"Internal Server Error"})", 500);
    if (r.param("type_id") != "34") return FakeReply::json(R"({"error":"Type not found"})", 404);
    return FakeReply::json(test::history_json(40, 5.0, 100, 6, 4).dump());
  });
  // The reply names 34 only; the charts of 35 and 36 below are titled by number.
  esi.on("POST", "/universe/names", FakeReply::json(R"([{"id":34,"name":"Tritanium"}])"));
  put_scan(scan_of({flip(34, "Tritanium", 5)}));
  std::string page = screen("flips", std::nullopt, {{"type_id", "34"}});
  const auto chart = page.find("<section class=\"panel\"><header><h2>Tritanium</h2>");
  ASSERT_NE(chart, std::string::npos) << page;
  // The chart panel comes before the list, on the haul tab below as well.
  EXPECT_LT(chart, page.find("<h2>Flips</h2>"));
  EXPECT_NE(page.find("30 days in The Forge · Tritanium"), std::string::npos);
  EXPECT_NE(page.find("<p class=\"muted small\">Click an item in the list to chart it. <a href=\"/market?type_id=34\">"
                      "Hub prices</a></p>"),
            std::string::npos);

  std::string haul = screen("flips", "haul", {{"type_id", "34"}});
  EXPECT_LT(haul.find("<h2>Tritanium</h2>"), haul.find("<h2>Hauling</h2>"));
  // The type id must be a number as a whole: "34x" gives no chart and isn't read as 34.
  EXPECT_EQ(screen("flips", std::nullopt, {{"type_id", "34x"}}).find("<h2>Tritanium</h2>"), std::string::npos);

  // Without a usable ESI client the chart is left out and the page still builds.
  auto c = core::config();
  // An empty contact is what makes the ESI client unusable; the other two settings keep their
  // values. The contact is set again below, before the direct chart calls.
  core::apply_access_settings(c.client_id, "", c.callback_url);
  page = screen("flips", std::nullopt, {{"type_id", "34"}});
  EXPECT_EQ(page.find("<h2>Tritanium</h2>"), std::string::npos);
  EXPECT_NE(page.find("<h2>Flips</h2>"), std::string::npos);

  // Too little history: the chart builder's own text.
  core::apply_access_settings(c.client_id, "pilot@example.org", c.callback_url);
  EXPECT_NE(render_type_chart(35).find("Not enough trading history for 30 days in The Forge · 35."), std::string::npos);
  // A history that couldn't be read says so, with why, and is no short history.
  core::ScopedSleeper no_sleep{[](std::chrono::milliseconds) {}};
  // Type 36 gets the 500 from the handler above, and the text must carry both the path and ESI's
  // own message.
  const std::string unread = render_type_chart(36);
  EXPECT_NE(unread.find("<p class=\"bad small\">30 days in The Forge · 36: ESI 500 on /markets/10000002/history: "
                        "Internal Server Error</p>"),
            std::string::npos)
      << unread;
  EXPECT_EQ(unread.find("Not enough"), std::string::npos);
}

TEST(CopyButtons, TextsAndOptions) {
  // The copied text has two decimals and no thousands separators, as it is meant for pasting; only
  // the button's label has the commas.
  EXPECT_EQ(price_text(1234.5), "1234.50");
  EXPECT_EQ(price_text(1'000'000), "1000000.00");
  EXPECT_EQ(price_copy_button(1234567.891, "Tip \"x\""),
            "<button type=\"button\" class=\"mini\" data-copy=\"1234567.89\" title=\"Tip &quot;x&quot;\">1,234,567.89"
            "</button>");
  EXPECT_EQ(quantity_copy_button(-1234),
            "<button type=\"button\" class=\"mini\" data-copy=\"-1234\" "
            "title=\"Copy quantity\">-1,234</button>");
  // Keeps the order of TRADE_HUBS and marks just the hub passed in as selected, here the third.
  EXPECT_EQ(hub_options(domain::TRADE_HUBS[2]),
            "<option value=\"60003760\">Jita</option><option value=\"60008494\">Amarr</option><option "
            "value=\"60011866\" selected>Dodixie</option><option value=\"60004588\">Rens</option><option "
            "value=\"60005686\">Hek</option>");
}

}  // namespace
}  // namespace kestrin::app
