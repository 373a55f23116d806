// The trade ticket in the app: its entry points, work lists, effects and actions, against a
// fake ESI and a fake clipboard program.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fmt/format.h>

#include <algorithm>
#include <thread>

#include "app/market/market_marks.hpp"
#include "app/market/ticket.hpp"
#include "app/market/ticket_loaders.hpp"
#include "app/market/ticket_panel.hpp"
#include "app/readmodel/prefs.hpp"
#include "core/token.hpp"
#include "market_test_kit.hpp"
#include "support/dashboard.hpp"

namespace kestrin::app {
namespace {

using nlohmann::json;
using test::FakeReply;

// A clipboard program that keeps what it was given in a file.
struct FakeCopier {
  // The members are built in this order, so dir must exist before got and program are derived from
  // it. They are destroyed in reverse, so the environment setting goes before the directory that
  // holds the script.
  test::TempDir dir;
  std::filesystem::path got = dir / "got.bin";
  std::filesystem::path program = dir / "copier.sh";
  std::optional<test::ScopedEnv> env;

  // The tail runs after cat has stored the input. With "exit 1\n" the program therefore still
  // takes the whole text and then reports failure, which is how a test gets a copier that was
  // started but didn't succeed.
  explicit FakeCopier(const std::string& tail = "") {
    test::write_file(program, "#!/bin/sh\ncat > '" + got.string() + "'\n" + tail);
    ::chmod(program.c_str(), 0755);
    // Set last, once the script exists and is executable. A second FakeCopier made while the first
    // is alive takes over the variable, as the failing one in the copy test does.
    env.emplace("VARNHOLT_CLIPBOARD", program.string());
  }
  // No value means the program was never started: the shell's redirect creates the file even for
  // empty input, so an empty string would mean it ran and got nothing.
  std::optional<std::string> text() const {
    if (!std::filesystem::exists(got)) return std::nullopt;
    return test::read_file(got);
  }
  // Needed before checking that a later action copies nothing, since the file from an earlier copy
  // would otherwise still be there. Removing an absent file is no error.
  void clear() const { std::filesystem::remove(got); }
};

// The tests vary the type, the profit and the buy price; the volumes stay fixed at 10 units a day
// for the flip and 1000 for the market. The name follows from the id, so 34 gives "Type 34".
domain::Flip flip(std::int64_t type_id, double isk_per_day, double buy_price = 10.0) {
  domain::Flip f;
  f.name = "Type " + std::to_string(type_id);
  f.type_id = type_id;
  f.buy_price = buy_price;
  f.units_per_day = 10;
  f.daily_volume = 1000;
  f.isk_per_day = isk_per_day;
  return f;
}

// Replaces the whole result under the scan's own mutex. The scan is taken by value, so a test can
// keep its copy, change one field and set it again, as the sell and re-price test does with the
// trader's name.
void set_scan(domain::FlipScan scan) {
  std::lock_guard lock(FLIP_SCAN.mutex);
  FLIP_SCAN.result = std::move(scan);
}

// A list that failed to load gives no keys, just like an empty one. Where the difference matters,
// check the list itself or its error.
std::vector<std::string> keys(const TicketList& list) {
  std::vector<std::string> out;
  if (list) {
    for (const auto& i : *list) out.push_back(i.key);
  }
  return out;
}

// Works byte by byte: a space becomes %20, a newline %0A, and a two-byte letter two escapes. The
// unsigned char matters because isalnum is undefined for negative values, which bytes above 127
// would be where char is signed.
std::string form_encoded(std::string_view text) {
  std::string out;
  for (unsigned char c : text)
    out += std::isalnum(c) ? std::string(1, static_cast<char>(c)) : fmt::format("%{:02X}", c);
  return out;
}

// The ticket's queue is global, so the mode, item and message one test leaves behind would be the
// next one's starting point. The fixture drops the queue on both sides of each test, and every
// test begins with none.
class TicketTest : public test::MarketTest {
 protected:
  void SetUp() override {
    MarketTest::SetUp();
    core::clear_refresh_failures();
    std::lock_guard lock(TRADE_TICKET.mutex);
    TRADE_TICKET.queue.reset();
  }
  void TearDown() override {
    MarketTest::TearDown();
    std::lock_guard lock(TRADE_TICKET.mutex);
    TRADE_TICKET.queue.reset();
  }

  // Replaces the waits made through core's sleeper with nothing, so a path that pauses between
  // tries doesn't slow the tests.
  core::ScopedSleeper sleeper{[](std::chrono::milliseconds) {}};
};

// Hotkeys and page actions are mixed on purpose: both work on the same queue, so a mode change on
// the page is carried on by the next hotkey. The steps depend on each other and can't be
// reordered.
TEST_F(TicketTest, HotkeysAndPageActions) {
  // The first Next without a finished scan builds the queue and shows the buy list's error.
  EXPECT_EQ(
      run_ticket_hotkey("ticket.next"),
      (TicketReply{true, "Buy (Best flips) — Couldn't load Buy (Best flips): No flip scan yet. Press Next to retry."}));
  // Command names must match exactly, case included. A refused command answers with ok false and
  // leaves the queue alone, which the message check below confirms.
  EXPECT_EQ(run_ticket_hotkey("ticket.jump"), (TicketReply{false, "Unknown hotkey ticket.jump."}));
  EXPECT_EQ(run_ticket_hotkey("Ticket.Next"), (TicketReply{false, "Unknown hotkey Ticket.Next."}));
  {
    std::lock_guard lock(TRADE_TICKET.mutex);
    // The queue keeps the bare message; the list's title and the dash are put in front when the
    // hotkey's reply is made.
    EXPECT_EQ(TRADE_TICKET.queue->message, "Couldn't load Buy (Best flips): No flip scan yet. Press Next to retry.");
  }
  // The list's name appears twice because the message itself names the list and the reply adds the
  // title before it.
  EXPECT_EQ(ticket_page_action("mode").message,
            "Sell (Ready to sell) — Sell (Ready to sell): press Next for the first item.");
  EXPECT_EQ(run_ticket_hotkey("ticket.cycle_mode").message,
            "Re-price undercut orders — Re-price undercut orders: press Next for the first item.");
  // The third change comes back to the buy list, closing the round of buy, sell and re-price. The
  // earlier load error is gone, so the list can be tried again.
  EXPECT_EQ(run_ticket_hotkey("ticket.cycle_mode"),
            (TicketReply{true, "Buy (Best flips) — Buy (Best flips): press Next for the first item."}));
  EXPECT_EQ(ticket_page_action("reset"), (TicketReply{true, "Skipped items will come round again."}));
  // There is no item and so no price to copy: the reply is just the message that reset left
  // standing.
  EXPECT_EQ(ticket_page_action("price"), (TicketReply{true, "Skipped items will come round again."}));
  EXPECT_EQ(ticket_page_action("jump"), (TicketReply{false, "Unknown ticket action."}));

  // With an item: the four hotkeys answer with its name between the title and the message.
  FakeCopier copier;
  // The pilot needs the window scope, or Next would answer with a request for access instead of
  // opening the window.
  test::store_pilots({test::pilot(1, "Ann", {OPEN_WINDOW_SCOPE}, "", true)});
  esi.on("POST", "/ui/openwindow/marketdetails", FakeReply::text("", 204));
  domain::FlipScan scan;
  scan.trader = "Ann";
  scan.flips = {flip(34, 10, 1234.5)};
  set_scan(scan);
  // One press loads the list, takes its first item, opens the window in the client and copies the
  // price. The message shows 1,234.50 with a thousands comma, while the clipboard gets the plain
  // 1234.50.
  EXPECT_EQ(ticket_page_action("next"),
            (TicketReply{true, "Buy (Best flips) — Type 34 Opened in Ann's client. price 1,234.50 copied."}));
  EXPECT_EQ(copier.text(), "1234.50");
  // The flip trades 10 units a day and the ticket offers 30. The quantity replaces the price on
  // the clipboard, which is why the price action below has something to restore.
  EXPECT_EQ(ticket_page_action("qty").message, "Buy (Best flips) — Type 34 Quantity 30 copied: paste it with Ctrl+V.");
  EXPECT_EQ(copier.text(), "30");
  // Unlike the hotkeys' replies, this one carries neither the list's title nor the item's name.
  EXPECT_EQ(ticket_page_action("price"), (TicketReply{true, "Price 1,234.50 copied again."}));
  EXPECT_EQ(copier.text(), "1234.50");

  // The panel is drawn from the same queue the actions changed. The item on show still counts as
  // left, hence 1 and not 0.
  const std::string panel = render_ticket_panel();
  EXPECT_NE(panel.find("<h3>Buy (Best flips)</h3><div class=\"big\">Type 34</div><p class=\"muted small\">1 left in "
                       "this pass</p>"),
            std::string::npos)
      << panel;
  EXPECT_NE(panel.find("<h3>Price</h3><div class=\"big\">1,234.50</div>"), std::string::npos);
  EXPECT_NE(panel.find("<h3>Quantity</h3><div class=\"big\">30</div>"), std::string::npos);

  // Next on the last item marks it placed and the list is used up.
  EXPECT_EQ(ticket_page_action("next").message, "Buy (Best flips) — Nothing left to do in Buy (Best flips).");
  // The mark is kept under the type id alone, without the pilot. Next records it for the item
  // being left, not for the one it moves to.
  EXPECT_EQ(recent_mark_keys("flips_placed", 2700), (std::set<std::string>{"34"}));
  // The first Next sent this request. The second found no item to open, and the quantity and price
  // actions use the clipboard alone.
  EXPECT_EQ(esi.count("POST", "/ui/openwindow/marketdetails"), 1);
}

// Guards against two presses reading the same position: without a lock around the whole step, two
// threads could show the same item or jump over one.
TEST_F(TicketTest, PressesFromSeveralThreadsAreAppliedOneAtATime) {
  FakeCopier copier;
  domain::FlipScan scan;
  // Profits fall from 99 to 96, so the types come up in the order 1 to 4.
  for (int i = 1; i <= 4; ++i) scan.flips.push_back(flip(i, 100 - i));
  set_scan(scan);
  // Puts type 1 on show before the threads start. The four skips then have three items left to
  // reach, and the fourth finds the end.
  ASSERT_TRUE(run_ticket_hotkey("ticket.next").message.starts_with("Buy (Best flips) — Type 1 "));
  std::vector<std::thread> presses;
  std::mutex mutex;
  std::vector<std::string> replies;
  for (int t = 0; t < 4; ++t) {
    presses.emplace_back([&] {
      auto r = run_ticket_hotkey("ticket.skip");
      // Guards the replies vector alone. It is taken after the press has returned, so the test's
      // own lock doesn't put the presses in line.
      std::lock_guard lock(mutex);
      // No pilot is stored, so an item's reply goes on with "Unknown character." after its name,
      // and the cut leaves title and name. The reply for a used-up list has no such word: find
      // gives npos and substr keeps it whole.
      replies.push_back(r.message.substr(0, r.message.find(" Unknown")));
    });
  }
  for (auto& p : presses) p.join();
  // The threads finish in no fixed order, so the replies are sorted before comparing. "Nothing"
  // sorts ahead of "Type".
  std::sort(replies.begin(), replies.end());
  // Each press moved one step on: every item came up once, then the list was used up.
  EXPECT_EQ(replies, (std::vector<std::string>{"Buy (Best flips) — Nothing left to do in Buy (Best flips).",
                                               "Buy (Best flips) — Type 2", "Buy (Best flips) — Type 3",
                                               "Buy (Best flips) — Type 4"}));
}

// Builds the view by hand and checks the HTML alone, so neither the queue nor ESI plays a part.
TEST_F(TicketTest, PanelEscapesAndShowsDashesWithoutAnItem) {
  domain::TicketView view{std::nullopt, "buy", "Buy (Best flips)", "a <b> & \"c\"", 0};
  const std::string empty = ticket_panel_html(view);
  EXPECT_NE(empty.find("<div class=\"big\">Nothing queued</div>"), std::string::npos);
  EXPECT_NE(empty.find("<h3>Price</h3><div class=\"big\">—</div>"), std::string::npos);
  EXPECT_NE(empty.find("<p>a &lt;b&gt; &amp; &quot;c&quot;</p>"), std::string::npos);
  // This line joins pilot and note with a space. Without an item both are empty and just the space
  // is left.
  EXPECT_NE(empty.find("<p class=\"muted small\"> </p>"), std::string::npos);
  // Price and quantity stay unset even with an item. The name and the pilot hold characters that
  // must be escaped, as the message did above.
  view.item = domain::TicketItem{std::nullopt, std::nullopt, "k", "<Tritanium>", "Ann & Bo", "n", 34};
  const std::string full = ticket_panel_html(view);
  EXPECT_NE(full.find("<div class=\"big\">&lt;Tritanium&gt;</div>"), std::string::npos);
  EXPECT_NE(full.find("<p class=\"muted small\">Ann &amp; Bo n</p>"), std::string::npos);
  const char* buttons[] = {"value=\"next\"><button class=\"btn sm primary\">Next</button>",
                           "value=\"price\"><button class=\"btn sm\">Copy price</button>",
                           "value=\"qty\"><button class=\"btn sm\">Copy quantity</button>",
                           "value=\"mode\"><button class=\"btn sm\">Mode</button>",
                           "value=\"skip\"><button class=\"btn sm\">Skip</button>"};
  std::size_t at = 0;
  for (const char* b : buttons) {
    // Each search starts at the previous hit, which is what checks the order. After a miss, at is
    // npos and the remaining buttons fail too, so the first failure is the one to read.
    at = full.find(b, at);
    EXPECT_NE(at, std::string::npos) << b;  // in this order
  }
  // Reset is a valid page action, but the panel has no button for it.
  EXPECT_EQ(full.find("reset"), std::string::npos);
}

TEST_F(TicketTest, BuyListHidesPlacedFlipsForTheirWindow) {
  double now = 1'700'000'000.0;
  // The clock reads now by reference, so adding seconds to it moves time for the marks without
  // waiting.
  core::ScopedClock clock{[&now] { return now; }};
  domain::FlipScan scan;
  scan.trader = "Ann";
  scan.flips = {flip(36, 100), flip(34, 10), flip(35, 5)};
  set_scan(scan);
  // Types 34 and 35 are staples and go to the front, ahead of 36 although that earns the most per
  // day.
  ASSERT_TRUE(save_pref("staples", json{{"34", {{"name", "a"}, {"added", 1}}}, {"35", {{"name", "b"}, {"added", 1}}}}));
  EXPECT_EQ(keys(buy_list()), (std::vector<std::string>{"34", "35", "36"}));

  // A buy mark needs neither pilot nor order id, hence the empty name and the 0.
  ASSERT_TRUE(mark_flip("buy", "", 34, 0, 10).ok);
  // At 44 minutes the placed flip is still hidden. The next step makes it 46 minutes and the flip
  // is back, so its window ends between the two.
  now += 44 * 60;
  EXPECT_EQ(keys(buy_list()), (std::vector<std::string>{"35", "36"}));
  now += 2 * 60;
  EXPECT_EQ(keys(buy_list()), (std::vector<std::string>{"34", "35", "36"}));

  // An unreadable staples value counts as none.
  ASSERT_TRUE(save_pref("staples", json::array({34})));
  // With no staples the list keeps 36 in front, the flip with the highest profit, followed by 34
  // and 35.
  EXPECT_EQ(keys(buy_list()), (std::vector<std::string>{"36", "34", "35"}));
}

// Follows one choice through both lists: whose orders and assets are read. The steps go from no
// pilots, to pilots without a scan, to a scan naming its trader, and last to one naming a
// stranger.
TEST_F(TicketTest, SellAndRepriceListsOfTheTradingPilot) {
  // No stored pilot at all.
  EXPECT_EQ(sell_list().error(), "No pilot to sell as.");
  EXPECT_EQ(undercut_list().error(), "No pilot to sell as.");

  // Bo is a trader but not the main pilot, and Ann is the reverse, so the two ways of being chosen
  // can be told apart.
  auto bo = test::pilot(2, "Bo");
  bo.role = "trader";
  test::store_pilots({test::pilot(1, "Ann", {}, "", true), bo});
  // A sell order at 100.00, a buy order at 50.00 and a copy of the sell order at another station,
  // which must not turn up in the re-price list. Both pilots get the same orders, so the request
  // log is what shows who was asked.
  const json orders = json::array({
      test::order_json(900, 34, 100.00, false, 5), test::order_json(901, 35, 50.00, true, 5),
      test::order_json(902, 34, 100.00, false, 5, 60008494),  // another station
  });
  esi.on("GET", "/characters/1/orders", FakeReply::json(orders.dump()));
  esi.on("GET", "/characters/1/assets", FakeReply::json("[]"));
  esi.on("GET", "/characters/2/orders", FakeReply::json(orders.dump()));
  // The third entry's location 500 is the item id of the second, so those 5 units lie inside that
  // container and not directly in the station.
  esi.on("GET", "/characters/2/assets",
         FakeReply::json(json::array({{{"type_id", 34}, {"quantity", 12}, {"location_id", 60003760}, {"item_id", 1}},
                                      {{"type_id", 3467}, {"quantity", 1}, {"location_id", 60003760}, {"item_id", 500}},
                                      {{"type_id", 34}, {"quantity", 5}, {"location_id", 500}, {"item_id", 2}}})
                             .dump()));

  // Without a finished scan there are no prices: both lists load empty. With no trader named
  // by a scan, the first listed pilot that is a trader or the main one is asked: Ann, listed
  // first as the main pilot.
  EXPECT_TRUE(sell_list()->empty());
  EXPECT_TRUE(undercut_list()->empty());
  // The token belongs to pilot 1, so the request was made as Ann as well as for her.
  EXPECT_EQ(esi.requests("GET", "/characters/1/orders").at(0).header("Authorization"), "Bearer at-1");
  EXPECT_EQ(esi.count("GET", "/characters/2/orders"), 0);

  domain::FlipScan scan;
  scan.trader = "Bo";
  // Each pair holds the best buy price and then the best sell price. Type 34 sells at 99.99, just
  // under the pilot's 100.00, and type 35 is bid at 50.01, just over the pilot's 50.00: both
  // orders are beaten.
  scan.prices = {{34, {90.0, 99.99}}, {35, {50.01, 60.0}}, {3467, {1.0, 0.0}}};
  set_scan(scan);
  auto sells = sell_list();
  ASSERT_TRUE(sells) << sells.error();
  ASSERT_EQ(sells->size(), 1u);  // 12 in the station; the 5 in the container don't count
  // The price is one tick under the market's 99.99. No name is known for the type here, so its id
  // stands in as text.
  EXPECT_EQ(sells->front(), (domain::TicketItem{domain::tick_down(99.99), 12, "sell:34", "34", "Bo", "", 34}));

  auto reprices = undercut_list();
  ASSERT_TRUE(reprices) << reprices.error();
  ASSERT_EQ(reprices->size(), 2u);
  EXPECT_EQ(reprices->at(0).key, "900");
  // A sell order goes one step below the best sell price: 99.99 becomes 99.98. The comparison
  // allows for rounding in doubles.
  EXPECT_NEAR(*reprices->at(0).price, 99.98, 1e-9);
  EXPECT_EQ(reprices->at(1).key, "901");
  // A buy order goes the other way, above the best bid: 50.01 becomes 50.02.
  EXPECT_NEAR(*reprices->at(1).price, 50.02, 1e-9);
  // Re-pricing changes the price of a standing order, so there is no quantity to copy.
  EXPECT_FALSE(reprices->at(1).quantity);
  EXPECT_EQ(reprices->at(1).pilot, "Bo");

  // Marks keep re-priced orders and listed types out.
  ASSERT_TRUE(mark_flip("modify", "Bo", 34, 900, 99.98).ok);
  // The modify mark above goes by order id and hides order 900 alone. A listed mark goes by pilot
  // and type, so the order id is 0.
  ASSERT_TRUE(mark_flip("sell", "Bo", 34, 0, 99.98).ok);
  EXPECT_EQ(keys(undercut_list()), (std::vector<std::string>{"901"}));
  EXPECT_TRUE(sell_list()->empty());

  // A trader name no stored pilot has: the main pilot; its ESI error ends the list.
  scan.trader = "Nobody";
  set_scan(scan);
  // Ann's orders were read successfully earlier in this test. Without clearing, that kept answer
  // could be served again and the 403 would never be seen.
  core::clear_esi_response_cache();
  esi.on("GET", "/characters/1/orders", FakeReply::json(R"({"error":"forbidden"})", 403));
  auto failed = sell_list();
  ASSERT_FALSE(failed);
  EXPECT_NE(failed.error().find("ESI 403 on /characters/1/orders"), std::string::npos) << failed.error();
}

// Checks who may open a window and what is sent. A pilot that is refused must cost no request.
TEST_F(TicketTest, OpenMarketWindow) {
  // Cy has the scope but must log in again, and that counts the same as not having granted it.
  auto relogin = test::pilot(3, "Cy", {OPEN_WINDOW_SCOPE});
  relogin.needs_relogin = true;
  test::store_pilots({test::pilot(1, "Ann", {OPEN_WINDOW_SCOPE}, "", true), test::pilot(2, "Bo"), relogin});
  esi.on("POST", "/ui/openwindow/marketdetails", FakeReply::text("", 204));
  struct Case {
    std::string pilot;
    domain::OpenWindowResult result;
  };
  const Case cases[] = {
      {"", {"Opened in Ann's client.", true, false}},  // no trader: the main pilot
      {"Ann", {"Opened in Ann's client.", true, false}},
      {"Bo", {"Bo can open a market window after you grant it on EVE access.", false, true}},
      {"Cy", {"Cy can open a market window after you grant it on EVE access.", false, true}},
      {"ann", {"Unknown character.", false, false}},
  };
  for (const auto& c : cases) {
    // Cleared for each case, so the total below is this call's own: one request when the window
    // opened, none when it was refused.
    esi.clear_log();
    auto r = open_market_details(c.pilot, 34);
    EXPECT_EQ(r.message, c.result.message) << c.pilot;
    EXPECT_EQ(r.opened, c.result.opened) << c.pilot;
    EXPECT_EQ(r.needs_access, c.result.needs_access) << c.pilot;
    EXPECT_EQ(esi.total(), c.result.opened ? 1 : 0) << c.pilot;
  }
  esi.clear_log();
  // The type travels in the query and the body is an empty JSON object. With no pilot named, the
  // token is the main pilot's.
  open_market_details("", 34);
  auto sent = esi.requests("POST", "/ui/openwindow/marketdetails").at(0);
  EXPECT_EQ(sent.query, "type_id=34");
  EXPECT_EQ(sent.body, "{}");
  EXPECT_EQ(sent.header("Authorization"), "Bearer at-1");

  // The new reply takes the place of the 204 above. A failure from ESI comes back in the message,
  // with the cause after "Couldn't open it".
  esi.on("POST", "/ui/openwindow/marketdetails", FakeReply::json(R"({"error":"not online"})", 404));
  auto r = open_market_details("Ann", 34);
  EXPECT_FALSE(r.opened);
  EXPECT_TRUE(r.message.starts_with("Couldn't open it: ESI 404 on /ui/openwindow/marketdetails")) << r.message;
}

// Runs the same ticket through the dashboard's HTTP routes, which adds form decoding, status codes
// and reply bodies to what the tests above cover.
class TicketRoutesTest : public TicketTest {
 protected:
  test::TestDashboard dash;

  test::RawReply get(const std::string& target) { return dash.send("GET", target, {dash.cookie()}); }
};

// Opening and copying are independent: the price reaches the clipboard although the window is
// refused, so the pilot can still paste it.
TEST_F(TicketRoutesTest, OpenWithoutTheScopeStillCopiesThePrice) {
  FakeCopier copier;
  test::store_pilots({test::pilot(1, "Ann", {}, "", true)});
  // The price arrives as a space, a no-break space, 12.50 and a tab. The blanks at both ends are
  // dropped, the two-byte one included.
  auto r = test::post_action(dash, "/orders/open", "character=Ann&type_id=34&price=+%C2%A012.50%09");
  EXPECT_EQ(r.reply, json({{"ok", false},
                           {"message", "Ann can open a market window after you grant it on EVE access."},
                           {"href", "/access"},
                           {"label", "EVE access"},
                           {"copied", true}}))
      << r.body;
  EXPECT_EQ(copier.text(), "12.50");
  EXPECT_EQ(esi.total(), 0);

  copier.clear();
  // Two spaces trim to nothing, so there is no price to copy and the copier isn't started. No
  // character is given either, so the main pilot is used and lacks the scope as before.
  r = test::post_action(dash, "/orders/open", "type_id=34&price=++");
  EXPECT_EQ(r.reply["copied"], false);
  EXPECT_EQ(r.reply["ok"], false);
  EXPECT_FALSE(copier.text());
  // Without a type id the form is turned down with 422 before any opening or copying.
  EXPECT_EQ(test::post_action(dash, "/orders/open", "character=Ann").status, 422);
}

TEST_F(TicketRoutesTest, CopyTakesOneTo500Bytes) {
  FakeCopier copier;
  // Quotes, a dollar sign, a semicolon and a newline must arrive byte for byte, which would fail
  // if a shell got to interpret the text.
  const std::string tricky = "say \"hi\" $HOME; rm x\nnext";
  auto r = test::post_action(dash, "/copy", "text=" + form_encoded(tricky));
  EXPECT_EQ(r.reply, json({{"ok", true}, {"message", "Copied."}})) << r.body;
  EXPECT_EQ(copier.text(), tricky);

  struct Case {
    std::size_t bytes;
    bool ok;
  };
  for (auto c : {Case{500, true}, Case{501, false}, Case{0, false}}) {
    // Without this, the file from the case before would make a refused text look copied.
    copier.clear();
    r = test::post_action(dash, "/copy", "text=" + std::string(c.bytes, 'x'));
    EXPECT_EQ(r.reply, json({{"ok", c.ok}, {"message", c.ok ? "Copied." : "Copy failed."}})) << c.bytes;
    EXPECT_EQ(copier.text().has_value(), c.ok) << c.bytes;  // too long or empty: no copier started
  }
  // Bytes, not characters: 250 two-byte letters fit, 251 don't.
  std::string letters;
  // Each escape pair is one letter of two bytes: 250 of them make 500 bytes, the limit, and one
  // more makes 502.
  for (int i = 0; i < 250; ++i) letters += "%C3%A9";
  EXPECT_EQ(test::post_action(dash, "/copy", "text=" + letters).reply["ok"], true);
  EXPECT_EQ(copier.text()->size(), 500u);
  EXPECT_EQ(test::post_action(dash, "/copy", "text=" + letters + "%C3%A9").reply["ok"], false);

  // This copier takes the text and then exits with 1. The reply follows the exit status, so having
  // handed over the text isn't enough to count as copied.
  FakeCopier failing("exit 1\n");
  EXPECT_EQ(test::post_action(dash, "/copy", "text=1.00").reply, json({{"ok", false}, {"message", "Copy failed."}}));
}

// Each kind of mark has its own preference and key: the type for placed, pilot and type for
// listed, the order id for re-priced. The forms send more fields than the key needs, to show which
// ones count.
TEST_F(TicketRoutesTest, MarksHotkeyAndTicketPage) {
  auto r = test::post_action(dash, "/flips/placed", "character=Ann&type_id=34&price=10&order_id=7");
  EXPECT_EQ(r.reply, json({{"ok", true}, {"message", "Marked ordered. It stays hidden until your orders update."}}));
  EXPECT_EQ(pref_json("flips_placed")["34"]["type_id"], 34);
  r = test::post_action(dash, "/flips/listed", "character=Ann&type_id=35&price=10&order_id=7");
  EXPECT_TRUE(r.reply["ok"]);
  EXPECT_TRUE(pref_json("sell_listed").contains("Ann:35"));
  EXPECT_TRUE(pref_json("orders_modified").is_null());  // the listed mark ignores the order id
  // The pilot is part of a listed mark's key, so a form without one is refused.
  r = test::post_action(dash, "/flips/listed", "type_id=35");
  EXPECT_EQ(r.reply, json({{"ok", false}, {"message", "Say which pilot listed it."}}));
  // No price is sent here: the order id is enough for this mark.
  r = test::post_action(dash, "/flips/repriced", "character=Ann&type_id=35&order_id=7");
  EXPECT_EQ(r.reply["message"], "Marked re-priced. It stays quiet until the market data catches up.");
  EXPECT_TRUE(pref_json("orders_modified").contains("7"));

  // The hotkey route takes JSON and not a form. An unknown command still gets a normal JSON answer
  // with ok false and the same text as the direct call.
  auto hotkey =
      dash.send("POST", "/hotkey", {"Origin: http://" + dash.host(), dash.cookie(), "Content-Type: application/json"},
                R"({"command":"ticket.jump"})");
  EXPECT_EQ(json::parse(hotkey.body), json({{"ok", false}, {"message", "Unknown hotkey ticket.jump."}}));

  // No action has run yet, so the page is drawn without a queue and shows the starting hint.
  auto page = get("/ticket");
  EXPECT_EQ(page.status, 200);
  EXPECT_NE(page.body.find("<h2>Trade ticket</h2>"), std::string::npos);
  EXPECT_NE(page.body.find("Press Next to start."), std::string::npos);

  // The name decodes to <jump>. The answer has a fixed text that doesn't repeat the name, and the
  // panel follows it, so the page stays usable after a bad action.
  auto action = test::post_action(dash, "/ticket/action", "action=%3Cjump%3E");
  EXPECT_EQ(action.status, 200);
  EXPECT_NE(action.body.find("<p>Unknown ticket action.</p><section class=\"panel\">"), std::string::npos);
  // The unknown action didn't move the mode: this first change goes from buy to sell.
  action = test::post_action(dash, "/ticket/action", "action=mode");
  EXPECT_NE(action.body.find("<p>Sell (Ready to sell) — Sell (Ready to sell): press Next for the first item.</p>"),
            std::string::npos);
  EXPECT_NE(action.body.find("<h3>Sell (Ready to sell)</h3>"), std::string::npos);
}

}  // namespace
}  // namespace kestrin::app
