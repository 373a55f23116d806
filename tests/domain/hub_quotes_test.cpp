/*
 * Runs the trade hub functions on small fixed inputs and compares exact results. One part finds
 * the profit between hubs from their quotes, another turns JSON order rows and daily history into
 * one station's figures, and the last picks an item type from search results. Each test builds its
 * own data, so their order does not matter.
 */
#include <gtest/gtest.h>

#include "domain/hub_quotes.hpp"

namespace kestrin::domain {
namespace {

HubQuote quote(std::string hub, std::int64_t station, std::optional<double> sell, std::optional<double> buy) {
  HubQuote q;
  q.hub_name = std::move(hub);
  q.station_id = station;
  q.sell = sell;
  q.buy = buy;
  return q;
}

TEST(HubSpread, CheapestAskAgainstBestBidElsewhere) {
  struct Case {
    std::vector<HubQuote> quotes;
    std::optional<double> want;
  };
  // The result is a percentage of the ask: buying at 5.0 and selling at 5.5 gives 0.5 / 5.0, so
  // 10. An ask of 0 and a missing bid both give no spread.
  const Case cases[] = {
      {{quote("Jita", 1, 5.0, 4.0), quote("Amarr", 2, 6.0, 5.5)}, 10.0},
      {{quote("Jita", 1, 5.0, 6.0), quote("Amarr", 2, 7.0, 5.5)}, std::nullopt},  // both at one hub
      {{quote("Jita", 1, 5.0, {}), quote("Amarr", 2, 5.0, 6.0)}, 20.0},           // first lowest ask wins a tie
      {{quote("Jita", 1, 5.0, 6.0), quote("Amarr", 2, 7.0, 6.0)}, 20.0},          // the last best bid wins a tie
      {{quote("Jita", 1, 0.0, {}), quote("Amarr", 2, {}, 6.0)}, std::nullopt},
      {{quote("Jita", 1, 5.0, {}), quote("Amarr", 2, 6.0, {})}, std::nullopt},
  };
  for (const auto& c : cases) {
    auto got = hub_spread(c.quotes);
    // Must stop the test on a mismatch, because the next step dereferences the wanted value, which
    // may be empty.
    ASSERT_EQ(got.has_value(), c.want.has_value());
    if (got) {
      EXPECT_NEAR(*got, *c.want, 1e-9);
    }
  }
}

TEST(HubQuotes, BookAndHistorySummary) {
  const std::vector<HubOrderRow> rows = hub_order_rows(nlohmann::json::parse(R"([
    {"order_id": 1, "price": 10, "location_id": 7},
    {"order_id": 2, "price": 9.5, "location_id": 7},
    {"order_id": 3, "price": 8, "location_id": 7, "is_buy_order": true},
    {"order_id": 4, "price": 8.5, "location_id": 7, "is_buy_order": true},
    {"order_id": 5, "price": 1, "location_id": 8},
    {"price": 9.0, "location_id": 7}
  ])"));
  ASSERT_EQ(rows.size(), 6u);  // nothing dropped
  std::vector<HubHistoryDay> history;
  // Days go in backwards, so the sorted check below cannot pass by merely keeping the input order.
  for (int d = 40; d >= 1; --d) {
    history.push_back(
        HubHistoryDay{{}, {}, "2024-05-" + std::string(d < 10 ? "0" : "") + std::to_string(d % 32), 1, 3});
  }
  // The 9.0 comes from the row without an order id, and the price of 1 is ignored because it
  // belongs to location 8.
  auto q = summarize_hub_book("Jita", 7, rows, history, 30);
  EXPECT_EQ(q.sell, 9.0);
  EXPECT_EQ(q.buy, 8.5);
  ASSERT_EQ(q.history.size(), 30u);
  EXPECT_TRUE(
      std::is_sorted(q.history.begin(), q.history.end(), [](const auto& a, const auto& b) { return a.date < b.date; }));
  EXPECT_DOUBLE_EQ(q.daily_volume, 3.0);
  auto few = summarize_hub_book("Hek", 9, rows, {history[0], history[1]}, 30);
  EXPECT_FALSE(few.sell);
  EXPECT_FALSE(few.buy);
  EXPECT_DOUBLE_EQ(few.daily_volume, 6.0 / 30.0);  // always over the window of 30
}

TEST(HubQuotes, WhichTypeThePageShows) {
  const std::vector<std::pair<std::int64_t, std::string>> results = {{35, "Pyerite"}, {34, "Tritanium"}};
  EXPECT_EQ(choose_market_type("x", 99, results), 99);
  // An exact name, after trimming and ignoring case, beats the first result.
  EXPECT_EQ(choose_market_type(" tritanium ", std::nullopt, results), 34);
  EXPECT_EQ(choose_market_type("rite", std::nullopt, results), std::nullopt);
  EXPECT_EQ(choose_market_type("py", std::nullopt, {{35, "Pyerite"}}), 35);
  EXPECT_EQ(choose_market_type("\xC3\xA9", std::nullopt, {{35, "Caf\xC3\xA9"}}), std::nullopt);  // one character
  EXPECT_EQ(choose_market_type("zz", std::nullopt, {}), std::nullopt);
}

}  // namespace
}  // namespace kestrin::domain
