#include "domain/haul.hpp"

#include <gtest/gtest.h>

namespace kestrin::domain {
namespace {

using nlohmann::json;

const CourierTerms DEFAULT_TERMS{1.1e6, 18000.0, 1.5e9, 10};

TEST(Haul, CourierCostTakesTheLargerShare) {
  struct Case {
    CourierTerms terms;
    double m3, value, cost;
  };
  const Case cases[] = {
      {DEFAULT_TERMS, 5, 1'000'000, 7333.333333},  // collateral decides
      {DEFAULT_TERMS, 100, 1'000, 61111.111111},   // volume decides
      {{1.1e6, 18000, 1.5e9, 0}, 100, 1e9, 0},     // no jumps
      {{1.1e6, 18000, 1.5e9, -3}, 100, 1e9, 0},    // negative jumps count as 0
      {{1.1e6, 0, 0, 10}, 100, 1e9, 0},            // no load size nor cap: no share
  };
  for (const auto& c : cases) EXPECT_NEAR(courier_cost_per_unit(c.terms, c.m3, c.value), c.cost, 1e-3) << c.m3;
}

HaulCandidate candidate() {
  HaulCandidate c;
  c.name = "Tritanium";
  c.type_id = 34;
  c.volume_m3 = 0.0;  // no courier cost unless a case sets it
  c.buy_price = 50;
  c.available = 1000;
  c.best_bid = 0;
  c.lowest_ask = 100.005;
  c.avg_price = 150;
  c.avg_volume = 100;
  return c;
}

TEST(Haul, EvaluationChoosesTheSaleAndFiltersRows) {
  const CourierTerms none{0, 18000, 1.5e9, 0};
  // Listing just under the lowest ask; the average caps it.
  auto row = evaluate_haul(candidate(), 0, 0, none, 0.1, 0.05);
  ASSERT_TRUE(row);
  EXPECT_NEAR(row->sell_price, 99.995, 1e-9);
  EXPECT_TRUE(row->listed);
  EXPECT_EQ(row->units, 10);
  auto c = candidate();
  c.avg_price = 80;
  EXPECT_DOUBLE_EQ(evaluate_haul(c, 0, 0, none, 0.1, 0.05)->sell_price, 80);

  // Equal nets sell into the buy order: 2 % tax, 2 % broker: 0.98 * 96 == 0.96 * 98.
  c = candidate();
  c.lowest_ask = 98.01;
  c.avg_price = 0;
  c.best_bid = 96;
  row = evaluate_haul(c, 2, 2, none, 0.1, 0.05);
  ASSERT_TRUE(row);
  EXPECT_FALSE(row->listed);
  EXPECT_DOUBLE_EQ(row->sell_price, 96);

  // ROI exactly at the minimum passes, just under does not: net 105, cost 100.
  c = candidate();
  c.buy_price = 100;
  c.lowest_ask = 0;
  c.best_bid = 105;
  row = evaluate_haul(c, 0, 0, none, 0.1, 0.05);
  ASSERT_TRUE(row);
  EXPECT_DOUBLE_EQ(row->roi, 0.05);
  EXPECT_DOUBLE_EQ(row->profit, 50);
  c.best_bid = 104.99;
  EXPECT_FALSE(evaluate_haul(c, 0, 0, none, 0.1, 0.05));

  // Units: the smaller of what is for sale and the share of daily volume.
  struct Units {
    double available;
    std::optional<double> units;
  };
  for (auto u : {Units{3, 3}, Units{0.5, std::nullopt}, Units{1000, 10}}) {
    c = candidate();
    c.available = u.available;
    row = evaluate_haul(c, 0, 0, none, 0.1, 0.05);
    EXPECT_EQ(row ? std::optional<double>(row->units) : std::nullopt, u.units) << u.available;
  }

  // No price at home at all, or nothing to buy: no row. Courier cost counts against profit.
  c = candidate();
  c.lowest_ask = 0;
  EXPECT_FALSE(evaluate_haul(c, 0, 0, none, 0.1, 0.05));
  c = candidate();
  c.buy_price = 0;
  EXPECT_FALSE(evaluate_haul(c, 0, 0, none, 0.1, 0.05));
  c = candidate();
  c.volume_m3 = 100;  // 61,111 ISK a unit to courier
  EXPECT_FALSE(evaluate_haul(c, 0, 0, DEFAULT_TERMS, 0.1, 0.05));
}

TEST(Haul, HistoryRowsAverageTheNewestThirtyDays) {
  json days = json::array();
  for (int d = 0; d < 45; ++d) days.push_back({{"volume", d < 15 ? 1000 : 10}, {"average", d < 15 ? 1.0 : 2.5}});
  const std::string body = days.dump();
  auto forge = history_average_of(10000002, "history:34", body);
  ASSERT_TRUE(forge);
  EXPECT_EQ(*forge, (HistoryAverage{34, 10, 2.5}));
  // Missing fields still count in the divisor.
  auto partial = history_average_of(10000043, "history:10000043:35", R"([{"volume":9,"average":3},{"volume":"x"},{}])");
  ASSERT_TRUE(partial);
  EXPECT_EQ(*partial, (HistoryAverage{35, 3, 1}));

  struct Skip {
    std::int64_t region;
    const char* key;
    const char* body;
  };
  const Skip skipped[] = {
      {10000002, "history:10000043:34", "[{}]"},  // another region's key under The Forge's prefix
      {10000002, "history:34x", "[{}]"},
      {10000002, "history:", "[{}]"},
      {10000002, "history:99999999999999999999", "[{}]"},
      {10000002, "history:34", "[]"},
      {10000002, "history:34", "{\"volume\":1}"},
      {10000002, "history:34", "not json"},
      {10000043, "history:34", "[{}]"},
  };
  for (const auto& s : skipped) EXPECT_FALSE(history_average_of(s.region, s.key, s.body)) << s.key << " " << s.body;
  EXPECT_EQ(history_key_prefix(10000002), "history:");
  EXPECT_EQ(history_key_prefix(10000043), "history:10000043:");
}

}  // namespace
}  // namespace kestrin::domain
