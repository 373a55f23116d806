/*
 * Checks the readers that fetch price histories and order books from ESI, and what each leaves in
 * the caches. Histories and single-type books are stored in the static cache under a key for each
 * reader, while ESI answers also have a response cache of their own. The tests clear that second
 * cache and the request log to show which layer gave an answer. Whole region books are read page
 * by page and not kept, with a fast page parser that must agree with the general one.
 */
#include "app/market_data/market_readers.hpp"

#include "app/market/market_test_kit.hpp"

namespace kestrin::app {
namespace {

using nlohmann::json;
using test::FakeReply;

class MarketReadersTest : public test::MarketTest {};

// The two history readers don't share entries: each stores the same body under its own key, and
// each finds a missing history for itself.
TEST_F(MarketReadersTest, HistoryCacheKeysAndMisses) {
  const auto cache = core::open_static_cache();
  auto client = core::public_esi_client();
  ASSERT_TRUE(client);
  const json days = test::history_json(3, 5.0, 100, 6, 4);
  esi.on("GET", "/markets/10000002/history", FakeReply::json(days.dump()));
  esi.on("GET", "/markets/10000043/history", FakeReply::json(R"({"error":"Type not found"})", 404));

  auto got = region_type_history(cache, *client, 10000002, 34);
  ASSERT_EQ(got.size(), 3u);
  EXPECT_EQ(got[2].average, 5.0);
  EXPECT_EQ(esi.requests()[0].param("type_id"), "34");
  // For region 10000002 this key leaves the region out, while the one for 10000043 below includes
  // it. The hub reader's key names the region in both cases.
  EXPECT_EQ(*core::ttl_get(cache, "history:34"), days);
  EXPECT_EQ(hub_type_history(*client, 10000002, 34)->size(), 3u);
  EXPECT_EQ(*core::ttl_get(cache, "hubhist:10000002:34"), days);

  // A cached body answers without a request, even after the response cache is gone.
  core::clear_esi_response_cache();
  // Clearing the log makes the total below count from here, so 0 means the static cache alone gave
  // the answer.
  esi.clear_log();
  EXPECT_EQ(region_type_history(cache, *client, 10000002, 34), got);
  EXPECT_EQ(esi.total(), 0);

  // A 404 stores nothing, so the next reader asks again.
  EXPECT_TRUE(region_type_history(cache, *client, 10000043, 34).empty());
  // The result has two layers: the outer one says whether the cache could be read, the inner one
  // whether the key has an entry. The star takes off the first, so this checks for a missing
  // entry.
  EXPECT_FALSE(*core::ttl_get(cache, "history:10000043:34"));
  core::clear_esi_response_cache();
  EXPECT_TRUE(hub_type_history(*client, 10000043, 34)->empty());
  EXPECT_FALSE(*core::ttl_get(cache, "hubhist:10000043:34"));
  // One request from each reader.
  EXPECT_EQ(esi.count("GET", "/markets/10000043/history"), 2);

  // An entry put in by hand is served as it is. The count stays at 2, so this type was never asked
  // for.
  ASSERT_TRUE(core::ttl_put(cache, "history:10000043:35", test::history_json(2, 1, 1, 1, 1), 60));
  EXPECT_EQ(region_type_history(cache, *client, 10000043, 35).size(), 2u);
  EXPECT_EQ(esi.count("GET", "/markets/10000043/history"), 2);
}

TEST_F(MarketReadersTest, TypeBooksReadEveryPageAndAreKeptFiveMinutes) {
  const auto cache = core::open_static_cache();
  auto client = core::public_esi_client();
  esi.handle("GET", "/markets/10000043/orders", [](const test::LoggedRequest& r) {
    // A request without a page number counts as page 1. The two pages carry different order ids,
    // so both orders must end up in the book.
    const std::string page = r.param("page").value_or("1");
    auto reply = FakeReply::json(json::array({test::order_json(page == "1" ? 1 : 2, 34, 5, false, 1)}).dump());
    return reply.header("X-Pages", "2");
  });
  auto book = cached_type_book(cache, *client, 10000043, 34);
  ASSERT_TRUE(book);
  EXPECT_EQ(book->size(), 2u);
  EXPECT_EQ(esi.requests()[0].param("order_type"), "all");
  // The entry is the joined book of both pages, so a later reader needs neither.
  EXPECT_EQ(*core::ttl_get(cache, "book:10000043:34"), *book);
  core::clear_esi_response_cache();
  esi.clear_log();
  EXPECT_TRUE(cached_type_book(cache, *client, 10000043, 34));
  EXPECT_EQ(esi.total(), 0);

  // A failed read comes back as an error and leaves no entry, so a passing outage isn't remembered
  // as an empty book.
  esi.on("GET", "/markets/10000002/orders", FakeReply::json(R"({"error":"down"})", 500));
  auto failed = cached_type_book(cache, *client, 10000002, 34);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().text(), "ESI 500 on /markets/10000002/orders: down");
  EXPECT_FALSE(*core::ttl_get(cache, "jita_book:34"));
}

TEST(OrderPages, TheFastReaderFollowsTheGeneralRules) {
  // Each element as one page, read by both readers.
  const std::vector<std::string> pages = {
      R"([{"order_id": 1, "type_id": 34, "price": 5, "is_buy_order": true, "volume_remain": 10,
           "location_id": 60003760, "issued": "2024-05-01T10:00:00Z"}])",
      R"([{"order_id": 2, "type_id": 34.0}, {"type_id": 34}, {"order_id": 0, "type_id": 1}, "x", 5, null])",
      R"([{"order_id": 9223372036854775808, "type_id": 34}, {"order_id": 3, "type_id": 35, "price": "7",
           "is_buy_order": 1, "volume_remain": 2.5, "location_id": -4, "issued": 7}])",
      R"([{"order_id": 4, "type_id": 36, "price": 1e2, "volume_remain": 18446744073709551615}])",
      R"([{"order_id": 5, "type_id": 1, "price": 1, "order_id": 6, "issued": "a", "issued": null}])",
      R"([{"order_id": 7, "type_id": 37, "price": 123456789012345678901234567890}])",  // beyond 64 bits
      R"([{"order_id": -8, "type_id": 38, "price": -0, "is_buy_order": false}])",
  };
  // The general reader sets the expected result, odd entries included: ids one past the largest
  // signed 64-bit value, prices given as text, keys that occur twice in one object, and elements
  // that aren't objects. A strange element doesn't fail the page; both readers must treat it
  // alike.
  for (const auto& text : pages) {
    std::vector<domain::MarketOrder> fast;
    ASSERT_TRUE(parse_order_page(text, fast)) << text;
    EXPECT_EQ(fast, domain::collect_market_orders(json::parse(text))) << text;
  }
  std::vector<domain::MarketOrder> none;
  // Here the page as a whole is unusable. The three calls share one vector, so the last check
  // shows that none of them left orders behind.
  EXPECT_FALSE(parse_order_page(R"({"error": "x"})", none));
  EXPECT_FALSE(parse_order_page("[{\"order_id\": 1, \"type_id\": 2", none));  // cut off
  EXPECT_FALSE(parse_order_page("[\"\xff\"]", none));                         // not UTF-8
  EXPECT_TRUE(none.empty());
}

TEST_F(MarketReadersTest, RegionBookPageByPage) {
  auto client = core::public_esi_client();
  esi.handle("GET", "/markets/10000002/orders", [](const test::LoggedRequest& r) {
    // Page p holds the orders 2p to 2p+2: 2, 3, 4, then 4, 5, 6, then 6, 7, 8. Orders 4 and 6 come
    // twice, so nine entries make seven orders.
    const int page = std::stoi(r.param("page").value_or("1"));
    json body = json::array();
    // Pages overlap by one order while the book moves; the first copy stays.
    for (int i = 0; i < 3; ++i) body.push_back(test::order_json(page * 2 + i, 34, page * 10.0 + i, false, 1));
    return FakeReply::json(body.dump()).header("X-Pages", "3");
  });
  auto orders = fetch_region_orders(*client, 10000002);
  ASSERT_TRUE(orders);
  std::vector<std::int64_t> ids;
  for (const auto& o : *orders) ids.push_back(o.order_id);
  EXPECT_EQ(ids, (std::vector<std::int64_t>{2, 3, 4, 5, 6, 7, 8}));
  // Page 1 gives order 4 the price 10 + 2 = 12, page 2 gives it 20.
  EXPECT_EQ((*orders)[2].price, 12.0);  // order 4 as page 1 gave it
  EXPECT_EQ(esi.count("GET", "/markets/10000002/orders"), 3);
  EXPECT_EQ(core::esi_response_cache_size(), 0u);  // the pages are not kept

  esi.handle("GET", "/markets/10000002/orders", [](const test::LoggedRequest& r) {
    // The first two pages are fine and the last is missing. The read fails as a whole and doesn't
    // pass off a partial book as the full one.
    if (r.param("page") == "3") return FakeReply::json(R"({"error":"gone"})", 404);
    return FakeReply::json("[]").header("X-Pages", "3");
  });
  auto failed = fetch_region_orders(*client, 10000002);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().text(), "ESI 404 on /markets/10000002/orders: gone");

  // A page whose order holds a price of another kind ends the read, naming it: read as 0, the
  // book would pass for a market with a free order.
  esi.handle("GET", "/markets/10000002/orders", [](const test::LoggedRequest& r) {
    if (r.param("page") == "2") return FakeReply::json(R"([{"order_id": 9, "type_id": 34, "price": "7"}])");
    return FakeReply::json(R"([{"order_id": 1, "type_id": 34, "price": 7}])").header("X-Pages", "3");
  });
  // Stricter than parse_order_page, which accepts a page with a price given as text. The message
  // names page 2 and the place of the order in it.
  auto mistyped = fetch_region_orders(*client, 10000002);
  ASSERT_FALSE(mistyped);
  EXPECT_EQ(mistyped.error().text(),
            R"(ESI 200 on /markets/10000002/orders: page 2: the answer's "[0].price" is a string, not a number)");
  // Changing the handler doesn't reset the log, so the three reads add up. Each asked for all 3
  // pages, the last one too, although its page 2 was bad.
  EXPECT_EQ(esi.count("GET", "/markets/10000002/orders"), 3 + 3 + 3);
}

}  // namespace
}  // namespace kestrin::app
