/*
 * Takes a list of staples through its status rows, its due notices and the rendered tab. The
 * staples and fees are saved settings, past trades are rows in the user database, and order books,
 * price history and the pilots' orders come from canned ESI replies. staples_status joins these
 * into one row per staple; the notices and the tab show the same verdicts, so several tests check
 * more than one of them on the same data. What can't be read must show as unknown and never turn
 * into advice.
 */
#include "app/market/market_staples.hpp"

#include <fmt/format.h>

#include "app/market/market_marks.hpp"
#include "app/market/market_page.hpp"
#include "app/market/staples_tab.hpp"
#include "app/readmodel/prefs.hpp"
#include "app/web/html.hpp"
#include "market_test_kit.hpp"

namespace kestrin::app {
namespace {

using nlohmann::json;
using test::FakeReply;
using test::order_json;

constexpr std::int64_t JITA = 60003760;

class StaplesTest : public test::MarketTest {
 protected:
  void SetUp() override {
    test::MarketTest::SetUp();
    // The suggestions are worked out from past trades, so a test starts with none but its own.
    if (auto db = core::open_user_db(core::user_db_path())) (void)db->exec("DELETE FROM transactions");
    // With no fees a margin follows from the two prices alone, and a test can work it out by hand.
    ASSERT_TRUE(save_pref("trader_fees", json{{"broker_pct", 0.0}, {"sales_tax_pct", 0.0}}));
  }
  // Starts from an empty object, so a call replaces the saved list and doesn't add to it. Every
  // entry gets the same added time.
  void add_staples(const std::vector<std::pair<std::int64_t, std::string>>& staples) {
    json value = json::object();
    for (const auto& [id, name] : staples) value = edit_staples(value, id, name, 1.0);
    ASSERT_TRUE(save_pref(STAPLES_PREF, value));
  }
  // Books and 30 days of history by type; a type without a book gets ESI's 500.
  void serve_market(std::map<std::string, json> books, std::set<std::string> histories) {
    esi.handle("GET", "/markets/10000002/orders", [books = std::move(books)](const test::LoggedRequest& r) {
      // A request without a type id looks up the empty text, finds no book and gets the 500 as
      // well.
      auto it = books.find(r.param("type_id").value_or(""));
      if (it == books.end()) return FakeReply::json(R"({"error":"book down"})", 500);
      return FakeReply::json(it->second.dump());
    });
    // A type outside the set gets a 404, which isn't the same as a failed read: a test that wants
    // the history to be unreadable registers its own handler with a 500.
    esi.handle("GET", "/markets/10000002/history", [histories = std::move(histories)](const test::LoggedRequest& r) {
      if (!histories.contains(r.param("type_id").value_or(""))) return FakeReply::json(R"({"error":"none"})", 404);
      return FakeReply::json(test::history_json(30, 1100, 1000, 1200, 1000).dump());
    });
  }
  // The date is counted back from today in UTC, so a trade stays equally recent whenever the tests
  // run.
  void add_trade(std::int64_t id, std::int64_t type, std::int64_t qty, double price, bool buy, int days_ago) {
    auto db = core::open_user_db(core::user_db_path());
    ASSERT_TRUE(db);
    const auto date = domain::date_minus_days(core::today_utc(), days_ago);
    ASSERT_TRUE(db->exec(fmt::format("INSERT INTO transactions VALUES ({}, 7, '{}', {}, {}, {}, {}, NULL, NULL)", id,
                                     date, type, qty, price, buy ? 1 : 0)));
  }
  // One buy at 1000 and one sell at 1200, a tick inside which is 1001 and 1199. It uses first_id
  // and the id after it, so books in one test need ids at least two apart.
  static json healthy_book(std::int64_t type, std::int64_t first_id) {
    return json::array({order_json(first_id, type, 1000, true, 50), order_json(first_id + 1, type, 1200, false, 50)});
  }
};

// Each staple stands for one case: 34 has buy orders up, 35 only a sell, 36 a fresh mark, 37 a
// book that fails, and 38 an order with nothing left. The 40 units for 34 are 30 plus 10; the 99
// at the other station don't count.
TEST_F(StaplesTest, StatusReadsPilotOrdersMarksAndBooks) {
  add_staples({{34, "Tritanium"}, {35, "Pyerite"}, {36, "Mexallon"}, {37, "Isogen"}, {38, "Nocxium"}});
  test::store_pilots({test::pilot(7, "Ann")});
  esi.on("GET", "/characters/7/orders",
         FakeReply::json(json::array({
                                         order_json(71, 34, 1000.0, true, 30),           // counted
                                         order_json(72, 34, 1000.0, true, 10),           // counted
                                         order_json(73, 34, 900.0, true, 99, 60008494),  // another station
                                         order_json(74, 35, 1100.0, false, 5),           // a sell: not on order
                                         order_json(75, 38, 990.0, true, -3),            // nothing remains
                                         order_json(76, 99, 990.0, true, 7),             // not a staple
                                     })
                             .dump()));
  // Flips tab mark of 36 ten minutes ago; ESI doesn't list its order yet.
  {
    // The time is taken before the clock is replaced and captured by value. The mark is saved
    // under the earlier clock, and the scope ends before the status is read at the present time.
    const double ten_minutes_ago = core::now_unix_secs() - 600;
    core::ScopedClock earlier([ten_minutes_ago] { return ten_minutes_ago; });
    save_flip_mark("buy", domain::MarkItem{1001.0, "", "", 36});
  }
  json pyerite = healthy_book(35, 350);
  // This is the same order id as in the pilot's own list, so the book holds it alongside the
  // rivals' orders, as a real one would.
  pyerite.push_back(order_json(74, 35, 1100.0, false, 5));  // the user's own sell stays out of the competition
  // 37 has no book here and so gets the 500, which must cost only its own row.
  serve_market(
      {{"34", healthy_book(34, 340)}, {"35", pyerite}, {"36", healthy_book(36, 360)}, {"38", healthy_book(38, 380)}},
      {"34", "35", "36", "38"});

  auto rows = staples_status();
  ASSERT_TRUE(rows) << rows.error();
  struct Want {
    std::int64_t type_id;
    const char* status;
    const char* why;
  };
  // Due rows come first, then buying, then those without advice. Within a status the order is by
  // name and not by id: Nocxium (38) before Pyerite (35).
  const Want wants[] = {
      {38, "due", "Same deal as before: put a buy order up."},
      {35, "due", "Same deal as before: put a buy order up."},
      {36, "buying", "Buy order just placed (waiting for CCP's order list)."},  // ties keep name order
      {34, "buying", "Buy order up for 40 units."},
      {37, "-", "Couldn't read the order book: ESI 500 on /markets/10000002/orders: book down"},
  };
  // Stops the test on a wrong count, as the loop indexes both lists together.
  ASSERT_EQ(rows->size(), std::size(wants));
  for (std::size_t i = 0; i < rows->size(); ++i) {
    EXPECT_EQ((*rows)[i].type_id, wants[i].type_id) << i;
    EXPECT_EQ((*rows)[i].status, wants[i].status) << i;
    EXPECT_EQ((*rows)[i].why, wants[i].why) << i;
  }
  // The own sell at 1,100 is no rival: the margin is over 1,200 less a tick.
  EXPECT_EQ(rows->at(1).buy_price, 1001.0);
  // (1199 - 1001) / 1001 is about 19.8%. Had the own sell counted as a rival, the sell price would
  // be 1099 and the margin about 9.8%.
  EXPECT_NEAR(*rows->at(1).margin_pct, (1199.0 - 1001.0) / 1001.0 * 100.0, 1e-9);

  // Only due rows become notices. The key holds the type id, the title the name, and the body
  // repeats the row's reason.
  auto notices = staple_due_notices();
  using Notices = std::map<std::string, std::pair<std::string, std::string>>;
  EXPECT_EQ(notices, (Notices{{"staple:35", {"Staple due: Pyerite", "Same deal as before: put a buy order up."}},
                              {"staple:38", {"Staple due: Nocxium", "Same deal as before: put a buy order up."}}}));
}

// A staple whose history or buy orders couldn't be read gets no advice: no "paused" from an
// empty history, no "due" (and no notice) while a pilot's orders are unknown; the tab shows
// "-" for its figures and names the pilots with why.
TEST_F(StaplesTest, AStapleWhoseMarketOrOrdersCouldntBeReadGetsNoAdvice) {
  // Sleeps asked for through core return at once, so the failing history costs the test no
  // waiting.
  core::ScopedSleeper no_sleep{[](std::chrono::milliseconds) {}};
  add_staples({{35, "Pyerite"}, {38, "Nocxium"}});
  auto relogin = test::pilot(9, "Cy");
  relogin.needs_relogin = true;
  // Ann's orders can be read and Cy's can't. One unread pilot is enough to hold back a verdict,
  // since the missing orders might include a buy for the staple.
  test::store_pilots({test::pilot(7, "Ann"), relogin});
  esi.on("GET", "/characters/7/orders", FakeReply::json("[]"));
  serve_market({{"35", healthy_book(35, 350)}, {"38", healthy_book(38, 380)}}, {"35"});
  // Takes the place of the history handler that serve_market registered: 38 now fails with a 500
  // instead of the 404.
  esi.handle("GET", "/markets/10000002/history", [](const test::LoggedRequest& r) {
    if (r.param("type_id") == "38") return FakeReply::json(R"({"error":"Internal Server Error"})", 500);
    return FakeReply::json(test::history_json(30, 1100, 1000, 1200, 1000).dump());
  });

  std::vector<std::string> unread;
  // The optional argument collects one line for each pilot whose orders couldn't be read. The call
  // itself still succeeds.
  auto rows = staples_status(&unread);
  ASSERT_TRUE(rows) << rows.error();
  EXPECT_EQ(unread, (std::vector<std::string>{"Cy: Login expired. Add the character again."}));
  // An expired login is known beforehand, so no request is made for that pilot.
  EXPECT_EQ(esi.count("GET", "/characters/9/orders"), 0);
  ASSERT_EQ(rows->size(), 2u);
  EXPECT_EQ(rows->at(0).status, "-");
  EXPECT_EQ(rows->at(0).why,
            "Couldn't read the market history: ESI 500 on /markets/10000002/history: Internal Server Error");
  EXPECT_EQ(rows->at(1).status, "-");
  // Pyerite's book and history are fine; the unread orders alone take its "due" away.
  EXPECT_EQ(rows->at(1).why, std::string(STAPLE_ORDERS_UNREAD));
  EXPECT_TRUE(staple_due_notices().empty());
  const auto tab = render_staples_tab();
  EXPECT_NE(tab.find("<p class=\"bad small\">Cy: <a href=\"/access\">Login expired. Add the character again.</a></p>"),
            std::string::npos)
      << tab;
  // A row that couldn't be worked out shows "-" in all three figures, so that nobody takes a zero
  // for a real price or margin.
  EXPECT_NE(tab.find("<tr><td>Nocxium</td><td class=\"muted\">-</td><td class=\"num\">-</td><td class=\"num\">-</td>"
                     "<td class=\"num\">-</td><td>Couldn't read the market history: "),
            std::string::npos)
      << tab;

  // Every pilot's orders read: Pyerite is due again.
  test::store_pilots({test::pilot(7, "Ann")});
  // Nocxium's history still fails, but a due row sorts ahead of one without advice, so Pyerite is
  // now first.
  EXPECT_EQ(staples_status()->at(0).status, "due");
}

TEST_F(StaplesTest, FailuresAndTheEmptyList) {
  // No staples: no ESI call at all.
  auto none = staples_status();
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->empty());
  EXPECT_EQ(esi.total(), 0);

  add_staples({{34, "Tritanium"}});
  auto c = core::config();
  // Clearing the contact leaves the ESI client unusable, which fails the whole status and not just
  // a row.
  core::apply_access_settings(c.client_id, "", c.callback_url);
  auto no_esi = staples_status();
  ASSERT_FALSE(no_esi);
  EXPECT_EQ(
      no_esi.error(),
      "Couldn't reach ESI for staple prices. EVE_CONTACT is unset. Open /access and save a contact email or URL.");
  // The failure gives no notices, rather than one about the error.
  EXPECT_TRUE(staple_due_notices().empty());
  const auto tab = render_staples_tab();
  // The comparison covers the whole tab: the add form still shows when prices can't be had, with
  // the error in place of the table.
  EXPECT_EQ(tab,
            "<section class=\"panel\"><header><h2>Staples</h2></header><div class=\"scroll\"><form method=\"post\" "
            "action=\"/staples/add\" class=\"inline\"><input name=\"type_id\" placeholder=\"Type id\" required><input "
            "name=\"name\" placeholder=\"Name (optional)\"><button class=\"btn sm\">Add staple</button></form><p "
            "class=\"bad\">Couldn't reach ESI for staple prices. EVE_CONTACT is unset. Open /access and save a "
            "contact email or URL.</p></div></section>");
}

TEST_F(StaplesTest, TabRowsAndSuggestions) {
  // Types 1 .. 10 made 1 .. 10 million and 12 made 11 million; 3 and 9 are staples already, 11
  // sold nothing. Nine candidates: the smallest (1) is cut.
  std::int64_t tx = 1;
  // Each type buys ten at 100 and sells ten at 100 plus type times 100,000, so its profit is type
  // times a million: type 4 makes 10 times 400,000, which is 4 million.
  for (std::int64_t type = 1; type <= 10; ++type) {
    add_trade(tx++, type, 10, 100.0, true, 5);
    add_trade(tx++, type, 10, 100.0 + type * 100'000.0, false, 4);
  }
  add_trade(tx++, 11, 10, 100.0, true, 5);
  add_trade(tx++, 12, 10, 100.0, true, 5);
  add_trade(tx++, 12, 10, 100.0 + 1'100'000.0, false, 4);
  add_staples({{3, "<Three>"}, {9, "Nine"}});
  // Type 3 has a sell and no buy in its book, and no history, which gives the paused row checked
  // below. Type 9 has no book at all.
  serve_market({{"3", json::array({order_json(31, 3, 1200.0, false, 5)})}}, {});

  const auto tab = render_staples_tab();
  // Eight suggestions, highest profit first, named by number without static data.
  std::vector<std::size_t> at;
  // By profit, 12 leads with 11 million. 9 and 3 are missing from the sequence because they are
  // staples already.
  for (std::int64_t type : {12, 10, 8, 7, 6, 5, 4, 2}) {
    const auto form = fmt::format(
        "<form method=\"post\" action=\"/staples/add\" class=\"inline\"><input type=\"hidden\" name=\"type_id\" "
        "value=\"{0}\"><input type=\"hidden\" name=\"name\" value=\"{0}\"><button class=\"btn sm\">Add {0}</button> "
        "<span class=\"muted small\">{1}</span></form>",
        type, fmt_isk_short(type == 12 ? 11e6 : type * 1e6));
    at.push_back(tab.find(form));
    EXPECT_NE(at.back(), std::string::npos) << type << "\n" << tab;
  }
  // The positions rise only if the forms stand in this order on the page.
  EXPECT_TRUE(std::is_sorted(at.begin(), at.end()));
  // The text searched for runs on into the name input, which a suggestion has and a staple's
  // Remove form hasn't. Without that, the Remove buttons of 3 and 9 would match.
  for (const char* left_out : {"1", "3", "9", "11"}) {
    EXPECT_EQ(tab.find(fmt::format("value=\"{}\"><input type=\"hidden\" name=\"name\"", left_out)), std::string::npos);
  }
  // A paused row without a buy price: the dash, 0.0% and the warning class; names escaped.
  EXPECT_NE(tab.find("<tr><td>&lt;Three&gt;</td><td class=\"warnc\">paused</td><td class=\"num\">\u2014</td><td "
                     "class=\"num\">0.0%</td><td class=\"num\">0</td><td>No competing orders on one side: no spread "
                     "to trade.</td><td class=\"acts\"><form method=\"post\" action=\"/staples/remove\" "
                     "class=\"inline\"><input type=\"hidden\" name=\"type_id\" value=\"3\"><button class=\"btn "
                     "sm\">Remove</button></form></td></tr>"),
            std::string::npos)
      << tab;

  // No staples and no trading: the add form and the empty row only.
  if (auto db = core::open_user_db(core::user_db_path())) (void)db->exec("DELETE FROM transactions");
  // Saves an empty object directly, which removes both staples at once.
  ASSERT_TRUE(save_pref(STAPLES_PREF, json::object()));
  const auto empty = render_staples_tab();
  // Equal positions mean that the table follows the add form directly, with no suggestions between
  // them.
  EXPECT_EQ(empty.find("Add staple</button></form><table>"), empty.find("Add staple</button></form>"));
  EXPECT_NE(empty.find("<tbody><tr><td colspan=\"7\">No staples yet. Add a type id, or pin one of the "
                       "suggestions.</td></tr></tbody>"),
            std::string::npos)
      << empty;
}

// A staple being bought needs no highlight, so its class attribute is there but empty. The order
// has one unit left, which also checks the singular "unit".
TEST_F(StaplesTest, BuyingRowHasAnEmptyStatusClass) {
  add_staples({{34, "Tritanium"}});
  test::store_pilots({test::pilot(7, "Ann")});
  esi.on("GET", "/characters/7/orders", FakeReply::json(json::array({order_json(71, 34, 1000.0, true, 1)}).dump()));
  serve_market({{"34", healthy_book(34, 340)}}, {"34"});
  const auto tab = render_staples_tab();
  EXPECT_NE(tab.find("<td class=\"\">buying</td>"), std::string::npos) << tab;
  EXPECT_NE(tab.find("Buy order up for 1 unit.</td>"), std::string::npos);
  // The best rival buy is 1000, so the button copies one tick more, 1001.00. The same helper
  // builds the buttons on the flips tab.
  EXPECT_NE(tab.find(price_copy_button(1001.0, "Copy buy price")), std::string::npos);
}

}  // namespace
}  // namespace kestrin::app
