/*
 * Checks how market JSON becomes order and history records, and how the cache keys for them are
 * spelled. Order rows without usable ids are dropped, while history rows are kept with defaults,
 * so the two readers treat bad input differently. Removing duplicates is a separate step that
 * works in place on orders already collected.
 */
#include <gtest/gtest.h>

#include "domain/market_orders.hpp"

namespace kestrin::domain {
namespace {

using nlohmann::json;

// Both ids must be non-zero integers that fit 64 signed bits, or the row is skipped: 34.0 is a
// float and 18446744073709551615 is too large. A bad value in another field only resets that
// field, so order 5 survives although its volume, 2^63, is one past the limit and reads as 0.
TEST(MarketOrders, ReadFromEsiAnswers) {
  const json book = json::parse(R"([
    {"order_id": 1, "type_id": 34, "price": 5, "is_buy_order": true, "volume_remain": 10, "location_id": 60003760,
     "issued": "2024-05-01T10:00:00Z"},
    {"order_id": 2, "type_id": 34.0, "price": 5.5},
    {"type_id": 34, "price": 5.5},
    {"order_id": 0, "type_id": 34},
    {"order_id": 3, "type_id": 0},
    {"order_id": 18446744073709551615, "type_id": 34},
    {"order_id": 4, "type_id": 35, "price": "7", "is_buy_order": "yes", "volume_remain": 2.0, "issued": 5},
    "junk",
    {"order_id": 5, "type_id": 36, "price": 1.25, "volume_remain": 9223372036854775808}
  ])");
  const std::vector<MarketOrder> want = {
      {1, 34, 5.0, true, 10, 60003760, "2024-05-01T10:00:00Z"},
      {4, 35, 0.0, false, 0, 0, std::nullopt},  // no issued text, a sell order
      {5, 36, 1.25, false, 0, 0, std::nullopt},
  };
  EXPECT_EQ(collect_market_orders(book), want);
  EXPECT_TRUE(collect_market_orders(json::object()).empty());

  // The prices 1 to 5 number the input positions, so the checks show which copy of ids 7 and 8 was
  // kept and that the order of first appearance holds.
  std::vector<MarketOrder> pages = {{7, 1, 1, false, 1, 1, {}},
                                    {8, 1, 2, false, 1, 1, {}},
                                    {7, 1, 3, false, 1, 1, {}},
                                    {9, 1, 4, false, 1, 1, {}},
                                    {8, 1, 5, false, 1, 1, {}}};
  drop_duplicate_orders(pages);
  ASSERT_EQ(pages.size(), 3u);
  EXPECT_EQ(pages[0].price, 1);  // the first of each id stays
  EXPECT_EQ(pages[1].price, 2);
  EXPECT_EQ(pages[2].order_id, 9);
}

TEST(MarketHistory, DaysAndCacheKeys) {
  const json body = json::parse(R"([
    {"date": "2024-05-01", "average": 5.5, "volume": 100, "highest": 6, "lowest": 5},
    {"date": "2024-05-02", "average": 5, "volume": 10, "highest": "6"},
    7
  ])");
  // Unreadable figures become 0 here, and the bare 7 still yields an empty day, so the result has
  // one entry per array element.
  const std::vector<HistoryDay> days = {{"2024-05-01", 5.5, 100, 6, 5}, {"2024-05-02", 5, 10, 0, 0}, {"", 0, 0, 0, 0}};
  EXPECT_EQ(history_days(body), days);
  // The hub variant leaves a missing high or low empty instead of 0, so callers can tell no figure
  // from a price of zero.
  const auto hub = hub_history_days(body);
  ASSERT_EQ(hub.size(), 3u);
  EXPECT_EQ(hub[0].lowest, 5.0);
  EXPECT_EQ(hub[0].highest, 6.0);
  EXPECT_FALSE(hub[1].lowest);   // missing
  EXPECT_FALSE(hub[1].highest);  // a text is no number
  EXPECT_EQ(hub[1].volume, 10.0);
  EXPECT_TRUE(history_days(json("x")).empty());

  // Region 10000002 has book and history keys without a region id; the hub history key carries the
  // id for both regions. Changing a spelling would make entries stored under the old key
  // unreachable.
  EXPECT_EQ(book_cache_key(10000002, 34), "jita_book:34");
  EXPECT_EQ(book_cache_key(10000043, 34), "book:10000043:34");
  EXPECT_EQ(history_cache_key(10000002, 34), "history:34");
  EXPECT_EQ(history_cache_key(10000043, 34), "history:10000043:34");
  EXPECT_EQ(hub_history_cache_key(10000002, 34), "hubhist:10000002:34");
  EXPECT_EQ(hub_history_cache_key(10000043, 34), "hubhist:10000043:34");
}

}  // namespace
}  // namespace kestrin::domain
