/*
 * Checks how the user's orders are weighed against the rest of a hub's book. own_order_books gives
 * the best rival bid and ask for each type, leaving out orders with the user's ids and those
 * claimed by a flip mark; outbid_notices reads the pilots' orders and reports the ones a rival has
 * beaten. Both take their books from the fixture's fake ESI, where a type with no book answers
 * with a 500. Marks and pilots have to be stored before the call that reads them.
 */
#include "app/market/own_orders.hpp"

#include "app/market/market_marks.hpp"
#include "app/readmodel/prefs.hpp"
#include "market_test_kit.hpp"
#include "support/log_capture.hpp"

namespace kestrin::app {
namespace {

using nlohmann::json;
using test::FakeReply;
using test::order_json;

class OwnOrdersTest : public test::MarketTest {
 protected:
  // Books of the Jita region by type: a handler where the type decides the answer.
  void serve_books(std::map<std::string, json> books) {
    esi.handle("GET", "/markets/10000002/orders", [books = std::move(books)](const test::LoggedRequest& r) {
      auto it = books.find(r.param("type_id").value_or(""));
      if (it == books.end()) return FakeReply::json(R"({"error":"book down"})", 500);
      return FakeReply::json(it->second.dump());
    });
  }
  void serve_names() {
    esi.on("POST", "/universe/names", FakeReply::json(R"([{"id":34,"name":"Tritanium","category":"inventory_type"},
                                                          {"id":35,"name":"Pyerite","category":"inventory_type"}])"));
  }
};

TEST_F(OwnOrdersTest, RivalQuotesLeaveOwnAndMarkedOrdersOut) {
  const double marked = 1'714'557'600.0;  // 2024-05-01T10:00:00Z
  core::ScopedClock clock([marked] { return marked; });
  // This mark names no order, only type and price, so the order it covers has to be found by price
  // and issue time.
  save_flip_mark("buy", domain::MarkItem{100.01, "", "", 34});
  // Order 4 has the lowest ask of type 34 but sits at another station; counted in, it would make
  // the best ask 90.
  serve_books({
      {"34", json::array({order_json(1, 34, 100.01, true, 5, 60003760, "2024-05-01T09:57:01Z"),   // 179 s: the user's
                          order_json(2, 34, 100.005, true, 5, 60003760, "2024-05-01T09:56:59Z"),  // 181 s: a rival
                          order_json(3, 34, 120.0, false, 5), order_json(4, 34, 90.0, false, 5, 60008494)})},
      {"35", json::array({order_json(5, 35, 10.0, false, 5)})},  // only the user's own order
      {"37", json::array({order_json(6, 37, 8.0, true, 5)})},    // bids, no ask
  });
  test::ScopedLogCapture log;
  const auto jita = domain::TRADE_HUBS[0];
  auto quotes = own_order_books(jita, {34, 35, 36, 37}, {5});
  // 36 is absent because its book failed. 35 gives 0.0 on both sides once the user's order is out,
  // while 37 has a rival bid and gets NO_SELL for the ask.
  EXPECT_EQ(quotes, (RivalQuotes{{34, {100.005, 120.0}}, {35, {0.0, 0.0}}, {37, {8.0, domain::NO_SELL}}}));
  bool warned = false;
  for (const auto& line : log.lines()) {
    warned = warned || line == "WARN kestrin::market: Jita book for 36: ESI 500 on /markets/10000002/orders: book down";
  }
  EXPECT_TRUE(warned);

  // The books are kept five minutes, shared with every other reader.
  core::clear_esi_response_cache();
  // Empties the log, so the counts of 0 below speak of the later calls only.
  esi.clear_log();
  EXPECT_EQ(own_order_books(jita, {34}, {}).at(34).best_buy, 100.005);  // the mark claims order 1 on its own
  EXPECT_EQ(esi.count("GET", "/markets/10000002/orders"), 0);
  EXPECT_TRUE(own_order_books(jita, {}, {}).empty());
  EXPECT_EQ(esi.total(), 0);
}

TEST_F(OwnOrdersTest, OutbidNoticesPerPilotOrder) {
  auto relogin = test::pilot(9, "Cy");
  relogin.needs_relogin = true;
  test::store_pilots({test::pilot(7, "Ann", {}, "", true), test::pilot(8, "Bo"), relogin});
  serve_names();
  // Orders without is_buy_order count as sell orders: 72 must come back as undercut, not outbid.
  esi.on(
      "GET", "/characters/7/orders",
      FakeReply::json(
          json::array(
              {
                  {{"order_id", 71},
                   {"type_id", 34},
                   {"price", 100.0},
                   {"is_buy_order", true},
                   {"location_id", 60003760}},
                  {{"order_id", 72}, {"type_id", 35}, {"price", 100.0}, {"location_id", 60003760}},
                  {{"order_id", 73}, {"type_id", 36}, {"price", 100.0}, {"location_id", 60003760}},  // its book fails
                  {{"order_id", 74}, {"type_id", 35}, {"price", 100.0}, {"location_id", 60003760}},  // marked re-priced
                  {{"order_id", 75}, {"type_id", 35}, {"price", 99.99}, {"location_id", 60003760}},  // still the best
                  {{"order_id", 76}, {"type_id", 35}, {"price", 200.0}, {"location_id", 60008494}},  // another hub
              })
              .dump()));
  esi.on("GET", "/characters/8/orders", FakeReply::json(R"({"error":"forbidden"})", 403));
  serve_books({{"34", json::array({order_json(1, 34, 1'000'100, true, 5)})},
               {"35", json::array({order_json(2, 35, 99.99, false, 5)})}});
  // This mark goes by order id, so 72 with the same type and price is still reported.
  save_flip_mark("modify", domain::MarkItem{std::nullopt, "74", "Ann", 35});

  auto got = outbid_notices();
  // Pilot 7 isn't in the set though the book for order 73 failed: it names pilots whose orders
  // couldn't be read.
  EXPECT_EQ(got.unchecked, (std::set<std::int64_t>{8, 9}));
  // 75 ties the rival at 99.99, and a tie is not beaten, so it gets no notice.
  const std::map<std::string, OrderNotice> want = {
      {"order:7:71", {"order:7:71", "Ann: order outbid", "Tritanium: beat it with 1,001,000.00"}},
      {"order:7:72", {"order:7:72", "Ann: order undercut", "Pyerite: beat it with 99.98"}},
  };
  EXPECT_EQ(got.notices, want);
  EXPECT_EQ(esi.count("GET", "/characters/9/orders"), 0);  // a pilot to log in again isn't asked

  std::filesystem::remove(core::config().characters_path);
  // With no readable character file there are no pilots to list, so even unchecked stays empty.
  test::write_file(core::config().characters_path, "{not json");
  auto none = outbid_notices();
  EXPECT_TRUE(none.notices.empty());
  EXPECT_TRUE(none.unchecked.empty());
}

}  // namespace
}  // namespace kestrin::app
