/*
 * Renders the table of the pilots' own open orders and compares the HTML text row by row. The
 * fixture gives Ann seven orders, one for each case, Bo one that shares a type with Ann, and Cy an
 * expired login. A row's verdict comes from the book of its type with the user's own orders taken
 * out: the best rival left decides between best, undercut and outbid, and gives the price to beat.
 * Other tests cover orders that can't be read and a broken character file. The failure test clears
 * the response cache with each change of a fake answer, or the tab could show kept data.
 */
#include "app/market/orders_tab.hpp"

#include "app/market/market_marks.hpp"
#include "app/web/html.hpp"
#include "market_test_kit.hpp"
#include "support/answer_bombs.hpp"

namespace kestrin::app {
namespace {

using nlohmann::json;
using test::FakeReply;
using test::order_json;

// An order as the character endpoint lists it, with just the fields these tests need. nullopt
// leaves location_id out altogether; it is not sent as null.
json own(std::int64_t id, std::int64_t type, double price, bool buy, std::optional<std::int64_t> location = 60003760) {
  json o = {{"order_id", id}, {"type_id", type}, {"price", price}, {"is_buy_order", buy}};
  if (location) o["location_id"] = *location;
  return o;
}

class OrdersTabTest : public test::MarketTest {
 protected:
  void SetUp() override {
    test::MarketTest::SetUp();
    auto relogin = test::pilot(9, "Cy");
    relogin.needs_relogin = true;
    test::store_pilots({test::pilot(7, "Ann", {}, "", true), test::pilot(8, "Bo"), relogin});
    esi.on(
        "GET", "/characters/7/orders",
        FakeReply::json(json::array({own(71, 34, 100.0, false), own(72, 35, 100.0, false), own(73, 36, 1'000'000, true),
                                     own(74, 35, 100.0, false), own(75, 37, 5.0, false),
                                     own(76, 34, 1.0, false, 60008494), own(77, 34, 1.0, false, std::nullopt)})
                            .dump()));
    esi.on("GET", "/characters/8/orders", FakeReply::json(json::array({own(81, 36, 1'000'000, true)}).dump()));
    // Type 37 gets no name here and shows as "item"; the name with angle brackets proves that the
    // table escapes it.
    esi.on("POST", "/universe/names", FakeReply::json(R"([{"id":34,"name":"Tritanium"},{"id":35,"name":"Pyerite"},
                                                          {"id":36,"name":"Mex<allon>"}])"));
    esi.handle("GET", "/markets/10000002/orders", [](const test::LoggedRequest& r) {
      const std::string type = r.param("type_id").value_or("");
      json book = json::array();
      // The rival asks 0.004 less than order 71, under a cent, and the row must still read Best.
      if (type == "34") book = {order_json(71, 34, 100.0, false, 1), order_json(1, 34, 99.996, false, 1)};
      // 72 and 74 are both the user's, so the best rival is 99.99 and the price to beat 99.98.
      if (type == "35")
        book = {order_json(72, 35, 100.0, false, 1), order_json(74, 35, 100.0, false, 1),
                order_json(2, 35, 99.99, false, 1)};
      // The step is the fourth significant digit: 1,000,100 lies between 1,000,000 and 1,001,000,
      // so the next price up is 1,001,000.
      if (type == "36") book = {order_json(73, 36, 1'000'000, true, 1), order_json(3, 36, 1'000'100, true, 1)};
      // A failed book must cost only its own rows: 75 reads "Couldn't check" and the rest stand.
      if (type == "37") return FakeReply::json(R"({"error":"down"})", 500);
      return FakeReply::json(book.dump());
    });
  }
};

TEST_F(OrdersTabTest, EachOrderAgainstTheRivals) {
  // Captured by reference, so adding to now moves the clock for the code under test.
  double now = 1'700'000'000.0;
  core::ScopedClock clock([&now] { return now; });
  // The mark covers order 74 alone; 72 has the same type and price and stays flagged.
  ASSERT_TRUE(mark_flip("modify", "Ann", 35, 74, 99.98).ok);
  now += 20 * 60;

  const std::string tab = render_orders_tab();
  EXPECT_EQ(
      tab.rfind("<section class=\"panel\"><header><h2>My orders</h2></header><div class=\"scroll\"><p class=\"muted "
                "small\">Click a price to copy it.",
                0),
      0u);
  EXPECT_NE(tab.find("<th class=\"num\">Price to beat</th><th>At Jita</th><th></th>"), std::string::npos);
  // With nothing to beat, data-copyv falls back to the order's own price and data-price is empty.
  EXPECT_NE(
      tab.find("<tr data-key=\"71\" data-copyv=\"100.00\"><td>Ann</td><td>Tritanium</td><td>sell</td><td class=\"num\">"
               "<button type=\"button\" class=\"mini\" data-copy=\"100.00\" title=\"Copy your price\">100.00</button>"
               "</td><td class=\"num\">—</td><td class=\"good\">Best</td><td class=\"acts\"><span class=\"a\"><button "
               "type=\"button\" class=\"mini ghost\" data-open-type=\"34\" data-open-char=\"Ann\" data-price=\"\" "
               "title=\"Open the market and copy the price to beat (Enter)\">Open</button></span></td></tr>"),
      std::string::npos)
      << tab;
  // Undercut: data-copyv and data-price both carry the price to beat, and a second button holds
  // the order, type and price needed to mark it as re-priced.
  EXPECT_NE(
      tab.find("<tr data-key=\"72\" data-copyv=\"99.98\"><td>Ann</td><td>Pyerite</td><td>sell</td><td class=\"num\">"
               "<button type=\"button\" class=\"mini\" data-copy=\"100.00\" title=\"Copy your price\">100.00</button>"
               "</td><td class=\"num\"><button type=\"button\" class=\"mini\" data-copy=\"99.98\" title=\"Copy the "
               "price to beat\">99.98</button></td><td class=\"bad\">Undercut</td><td class=\"acts\"><span "
               "class=\"a\"><button type=\"button\" class=\"mini ghost\" data-open-type=\"35\" data-open-char=\"Ann\" "
               "data-price=\"99.98\" title=\"Open the market and copy the price to beat (Enter)\">Open</button><button "
               "type=\"button\" class=\"mini ghost\" data-mark=\"/flips/repriced\" data-order=\"72\" data-type=\"35\" "
               "data-price=\"99.98\" title=\"I've re-priced it: stop flagging it until the market data catches "
               "up\">✓ Re-priced</button></span></td></tr>"),
      std::string::npos);
  EXPECT_NE(tab.find("<tr data-key=\"73\" data-copyv=\"1001000.00\"><td>Ann</td><td>Mex&lt;allon&gt;</td><td>buy</td>"),
            std::string::npos);
  EXPECT_NE(tab.find("<td class=\"bad\">Outbid</td>"), std::string::npos);
  // Marked re-priced 20 minutes ago: quiet, dimmed, no button, the price to beat kept.
  const auto repriced = tab.find("<tr data-key=\"74\" data-copyv=\"99.98\" class=\"dim\">");
  // substr below would throw on npos, so the test stops here if the row is missing.
  ASSERT_NE(repriced, std::string::npos);
  // Cut down to this one row, or the checks would also see the button of order 72.
  const std::string row = tab.substr(repriced, tab.find("</tr>", repriced) - repriced);
  EXPECT_NE(row.find("<td class=\"muted\">Re-priced</td>"), std::string::npos);
  EXPECT_NE(row.find("data-copy=\"99.98\" title=\"Copy the price to beat\""), std::string::npos);
  EXPECT_EQ(row.find("data-mark"), std::string::npos);
  EXPECT_NE(tab.find("<tr data-key=\"75\" data-copyv=\"5.00\"><td>Ann</td><td>item</td>"), std::string::npos);
  EXPECT_NE(tab.find("<td class=\"muted\">Couldn't check</td>"), std::string::npos);
  EXPECT_EQ(tab.find("data-key=\"76\""), std::string::npos);  // another station
  EXPECT_EQ(tab.find("data-key=\"77\""), std::string::npos);  // no location
  EXPECT_NE(tab.find("<tr data-key=\"81\" data-copyv=\"1001000.00\"><td>Bo</td>"), std::string::npos);
  EXPECT_LT(tab.find("data-key=\"75\""), tab.find("data-key=\"81\""));  // main pilot first
  EXPECT_EQ(esi.count("GET", "/characters/9/orders"), 0);
  // Two pilots' orders of one type share one book.
  int books_of_36 = 0;
  // The comparison adds 1 or 0. Ann's 73 and Bo's 81 both need the book of type 36.
  for (const auto& r : esi.requests("GET", "/markets/10000002/orders")) books_of_36 += r.param("type_id") == "36";
  EXPECT_EQ(books_of_36, 1);

  now += 6 * 60;  // 26 minutes after the mark
  // The mark held at 20 minutes and has lapsed at 26, so no row is dimmed.
  EXPECT_EQ(render_orders_tab().find("class=\"dim\""), std::string::npos);
}

// Orders that couldn't be read are no empty list: each pilot's failure is named with its
// reason, the pilot to log in again too, and the table says that nothing could be read.
TEST_F(OrdersTabTest, OrdersThatCouldntBeReadAreNamedWithWhyNotShownAsNone) {
  core::ScopedSleeper no_sleep{[](std::chrono::milliseconds) {}};
  for (const auto& [what, failure] : test::failed_esi_answers()) {
    SCOPED_TRACE(what);
    // A good answer kept from before would hide the failure.
    core::clear_esi_response_cache();
    esi.on("GET", "/characters/7/orders", failure);
    esi.on("GET", "/characters/8/orders", failure);
    auto client = core::character_esi(7);
    ASSERT_TRUE(client);
    // The same request made by hand gives the reason, so the expected text follows each kind of
    // failure instead of being written out here.
    const auto why = core::esi_get(*client, "/characters/7/orders");
    ASSERT_FALSE(why);
    const std::string tab = render_orders_tab();
    EXPECT_NE(tab.find("<p class=\"bad small\">Ann: " + html_escape(why.error().text()) + "</p>"), std::string::npos)
        << tab;
    EXPECT_NE(tab.find("<p class=\"bad small\">Bo: ESI"), std::string::npos) << tab;
    EXPECT_NE(
        tab.find("<p class=\"bad small\">Cy: <a href=\"/access\">Login expired. Add the character again.</a></p>"),
        std::string::npos);
    EXPECT_NE(tab.find("<tbody><tr><td colspan=\"7\" class=\"muted\">Your orders aren't known: no pilot's "
                       "orders could be read.</td></tr></tbody>"),
              std::string::npos)
        << tab;
    EXPECT_EQ(tab.find("data-key="), std::string::npos);
  }
  // One pilot read: its orders show, and the others are named; no word of "nothing read".
  core::clear_esi_response_cache();
  esi.on("GET", "/characters/8/orders", FakeReply::json(json::array({own(81, 36, 1'000'000, true)}).dump()));
  const std::string some = render_orders_tab();
  EXPECT_NE(some.find("<tr data-key=\"81\""), std::string::npos);
  EXPECT_NE(some.find("<p class=\"bad small\">Ann: ESI"), std::string::npos);
  // The colon matters: Bo's row has the name too, but only a failure line puts a colon after it.
  EXPECT_EQ(some.find("Bo: "), std::string::npos);
  EXPECT_EQ(some.find("colspan=\"7\""), std::string::npos);
  // Bo read with no order at the hub: the read pilots had none.
  esi.on("GET", "/characters/8/orders", FakeReply::json("[]"));
  core::clear_esi_response_cache();
  EXPECT_NE(render_orders_tab().find("<td colspan=\"7\" class=\"muted\">No open orders at Jita from the pilots whose "
                                     "orders were read.</td>"),
            std::string::npos);
}

TEST_F(OrdersTabTest, NoCharacterFile) {
  // Overwrites the stored pilots with JSON that breaks off; one sentence then stands in for the
  // whole tab.
  test::write_file(core::config().characters_path, "[1, 2");
  EXPECT_EQ(render_orders_tab(), "<p>Couldn't open the character file.</p>");
}

}  // namespace
}  // namespace kestrin::app
