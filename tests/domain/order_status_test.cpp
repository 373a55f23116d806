/*
 * Checks how a user's own market orders are read from JSON and judged against the best rival
 * quote, and how orders the user has just re-priced are told apart from competition. The judgement
 * gives a label, a CSS class and, where a rival is ahead, a price to beat. Re-priced orders are
 * recognised by matching them to marks of type, side, price and time; their ids join a set the
 * caller already has.
 */
#include <gtest/gtest.h>

#include "domain/order_status.hpp"

namespace kestrin::domain {
namespace {

TEST(OwnOrderStatus, AgainstTheRivalQuote) {
  const double inf = NO_SELL;
  struct Case {
    bool buy;
    double price;
    std::optional<RivalQuote> quote;
    bool repriced;
    const char* label;
    const char* css;
    std::optional<double> beat;
  };
  // A buy order is compared with the quote's first value and a sell order with its second. A lead
  // of 0.004 is a tie, 0.01 is not. The price to beat is one step past the rival, and steps grow
  // with the price: 99.99 gives 99.98, 100.01 gives 100.1 and 1,000,100 gives 1,001,000.
  const Case cases[] = {
      {false, 100.00, RivalQuote{0, 99.996}, false, "Best", "good", {}},
      {false, 100.00, RivalQuote{0, 99.99}, false, "Undercut", "bad", 99.98},
      {true, 1'000'000, RivalQuote{1'000'000.004, inf}, false, "Best", "good", {}},
      {true, 1'000'000, RivalQuote{1'000'100, inf}, false, "Outbid", "bad", 1'001'000},
      {true, 100.00, RivalQuote{100.004, 0}, false, "Best", "good", {}},
      {true, 100.00, RivalQuote{100.01, 0}, false, "Outbid", "bad", 100.1},
      {false, 100.00, RivalQuote{95, inf}, false, "Best", "good", {}},  // bids but no rival ask
      {false, 100.00, RivalQuote{0, 0}, false, "Best", "good", {}},     // no rival order at all
      {true, 100.00, RivalQuote{0, 0}, false, "Best", "good", {}},
      {false, 100.00, std::nullopt, false, "Couldn't check", "muted", {}},
      {false, 100.00, RivalQuote{0, 99.99}, true, "Re-priced", "muted", 99.98},  // keeps its price to beat
      {false, 100.00, std::nullopt, true, "Re-priced", "muted", {}},
  };
  for (const auto& c : cases) {
    OwnOrder o{1, 34, 60003760, c.price, c.buy};
    // A null quote means the check failed, which differs from a quote that holds no rival order.
    auto v = judge_own_order(o, c.quote ? &*c.quote : nullptr, c.repriced);
    EXPECT_EQ(v.label(), c.label) << c.price;
    EXPECT_EQ(v.css_class(), c.css) << c.price;
    EXPECT_EQ(v.price_to_beat, c.beat) << c.price;
  }
}

TEST(OwnOrderStatus, OwnOrdersFromEsi) {
  // A negative type and a location written as a decimal number both become 0, while a whole-number
  // price is accepted. The rest of the order is still read.
  auto o = parse_own_order(nlohmann::json::parse(
      R"({"order_id": 5, "type_id": -3, "price": 12, "is_buy_order": true, "location_id": 60003760.0})"));
  EXPECT_EQ(o, (OwnOrder{5, 0, 0, 12.0, true}));
  EXPECT_EQ(parse_own_order(nlohmann::json("x")), OwnOrder{});
}

TEST(RepricedOrders, FreshMarksClaimMatchingOrders) {
  const double marked = 1'714'557'600.0;  // 2024-05-01T10:00:00Z
  const std::vector<FlipMark> marks = {{34, 100.0, marked, true}, {35, 50.0, marked, false}};
  auto o = [](std::int64_t id, std::int64_t type, double price, bool buy, std::optional<std::string> issued) {
    return MarketOrder{id, type, price, buy, 1, 60003760, std::move(issued)};
  };
  // Type, side, price and time must all match. The time limit only reaches back: an order issued
  // 179 s before the mark passes and so does one issued five minutes after it.
  const std::vector<MarketOrder> orders = {
      o(1, 34, 100.0, true, "2024-05-01T09:57:01Z"),  // 179 s before the mark: the user's
      o(2, 34, 100.0, true, "2024-05-01T09:56:59Z"),  // 181 s before: competition
      o(3, 34, 100.004, true, "2024-05-01T10:05:00Z"),
      o(4, 34, 100.006, true, "2024-05-01T10:05:00Z"),  // not within 0.005
      o(5, 34, 100.0, false, "2024-05-01T10:05:00Z"),   // other side
      o(6, 35, 50.0, false, "2024-05-01T10:00:00Z"),
      o(7, 35, 50.0, false, std::nullopt),            // no issued time: counts as long ago
      o(8, 36, 100.0, true, "2024-05-01T10:05:00Z"),  // no mark of its type
  };
  // Id 99 belongs to none of these orders and stays, since matches are added to the given set.
  // Without marks the set comes back as it was.
  EXPECT_EQ(flag_repriced_orders(orders, {99}, marks), (OrderIdSet{99, 1, 3, 6}));
  EXPECT_EQ(flag_repriced_orders(orders, {99}, {}), (OrderIdSet{99}));
}

}  // namespace
}  // namespace kestrin::domain
