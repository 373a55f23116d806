/*
 * Checks how a book of orders at one station becomes advice on an item: a status, a sentence of
 * reasons, a buy price, a margin and an income per day. Each case starts from the same small book
 * and changes one thing, so a differing status or reason points at that change. The later tests
 * feed hand-made rows to the sorting and trade totals to the suggestions, so neither depends on
 * the advice being right.
 */
#include "domain/staples.hpp"

#include <gtest/gtest.h>

#include <cmath>

namespace kestrin::domain {
namespace {

constexpr std::int64_t JITA = 60003760;

// A price of 0 leaves that side of the book empty. The buy order has id 1 and the sell order id 2,
// which matters to cases that leave an order out by id. Speed is always filled in, so a case
// without it must reset it.
StapleInputs inputs(double buy, double sell) {
  StapleInputs in;
  in.type_id = 34;
  in.name = "Tritanium";
  in.station_id = JITA;
  if (buy > 0) in.book.push_back({1, 34, buy, true, 100, JITA, std::nullopt});
  if (sell > 0) in.book.push_back({2, 34, sell, false, 100, JITA, std::nullopt});
  in.speed = SellSpeed{.daily_volume = 100, .buy_share = 0.5};
  return in;
}

TEST(Staples, AdviceStatusAndWhy) {
  struct Case {
    const char* what;
    StapleInputs in;
    const char* status;
    const char* why;
  };
  // The ticks make it 1001 to buy and 1033 to sell: 32 / 1001 is 3.2 %, below the 5 % the advice
  // asks for.
  auto margin_low = inputs(1000, 1034);  // ~3.2 % after one tick each side
  // Copied before the units are set, so the two differ only in the count that picks "unit" or
  // "units".
  auto margin_low_one = margin_low;
  margin_low_one.units_on_order = 1;
  margin_low.units_on_order = 40;
  auto healthy40 = inputs(1000, 1200);
  healthy40.units_on_order = 40;
  auto healthy1 = healthy40;
  healthy1.units_on_order = 1;
  auto paid_more = inputs(1000, 1200);
  // The new buy price is 1001, one tick over 1000, so dividing it by 1.12 makes it exactly 12 %
  // more than the average paid.
  paid_more.traded.avg_buy_price = 1001.0 / 1.12;
  auto falling = inputs(1000, 1200);
  // The sentence rounds to whole per cent, so -14.4 reads as -14 %.
  falling.speed->trend_pct = -14.4;
  auto no_history = inputs(1000, 1200);
  no_history.speed.reset();
  auto own_only = inputs(1000, 1200);
  own_only.leave_out = {1};  // the only buy order is the user's own
  auto elsewhere = inputs(1000, 1200);
  // Both sides still have orders, but none at the station asked about, so the result must match
  // that of an empty book.
  for (auto& o : elsewhere.book) o.location_id = 1;
  // Units on order keep the status at "buying" even when the margin is too low; the warning goes
  // into the sentence only. The same good prices with nothing on order give "due".
  const Case cases[] = {
      {"40 on order", healthy40, "buying", "Buy order up for 40 units."},
      {"1 on order", healthy1, "buying", "Buy order up for 1 unit."},
      {"low margin", margin_low, "buying",
       "Buy order up for 40 units. Careful: margin down to 3.2% (needs 5%). Consider cancelling."},
      {"low margin, 1", margin_low_one, "buying",
       "Buy order up for 1 unit. Careful: margin down to 3.2% (needs 5%). Consider cancelling."},
      {"paid less before", paid_more, "paused", "Buy price up 12% vs. what you've paid."},
      {"falling", falling, "paused", "Price falling (-14% this week)."},
      {"due", inputs(1000, 1200), "due", "Same deal as before: put a buy order up."},
      {"no history", no_history, "paused", "Over the per-item wallet cap."},
      {"only sells", inputs(0, 1200), "paused", "No competing orders on one side: no spread to trade."},
      {"own order left out", own_only, "paused", "No competing orders on one side: no spread to trade."},
      {"orders elsewhere", elsewhere, "paused", "No competing orders on one side: no spread to trade."},
  };
  for (const auto& c : cases) {
    auto row = staple_advice(c.in);
    EXPECT_EQ(row.status, c.status) << c.what;
    EXPECT_EQ(row.why, c.why) << c.what;
  }
}

TEST(Staples, PricesMarginAndIskPerDay) {
  auto in = inputs(1000, 1200);
  in.broker_pct = 1;
  in.sales_tax_pct = 2;
  // The cheaper sell sets the price to beat and also raises the seller count. With the new order
  // included, there are 2 buyers and 3 sellers.
  in.book.push_back({3, 34, 1100, false, 5, JITA, std::nullopt});  // a second, cheaper sell
  auto row = staple_advice(in);
  // Stops the test here if either is empty, since both are dereferenced below.
  ASSERT_TRUE(row.buy_price && row.margin_pct);
  const double buy = tick_up(1000), sell = tick_down(1100);
  // The broker's fee is paid on both sides and the tax only on the sale. That gives 1001 * 1.01 =
  // 1011.01 against 1099 * 0.97 = 1066.03, a gain of 55.02 a unit or about 5.4 %.
  const double cost = buy * 1.01, net = sell * 0.97;
  EXPECT_DOUBLE_EQ(*row.buy_price, buy);
  EXPECT_NEAR(*row.margin_pct, (net - cost) / cost * 100, 1e-9);
  // Units a day: min(50, 100 * 0.5 / 2 buyers, 100 * 0.5 / 3 sellers).
  EXPECT_NEAR(row.isk_per_day, (net - cost) * (50.0 / 3.0), 1e-6);
  // Without a rival buy order there is no price to go one tick above, and without a sell order
  // there is no margin.
  EXPECT_FALSE(staple_advice(inputs(0, 1200)).buy_price);
  EXPECT_FALSE(staple_advice(inputs(1000, 0)).margin_pct);
}

TEST(Staples, RowsSortDueThenBuyingThenTheRest) {
  std::vector<StapleRow> rows = {
      {1, "a", "paused", "", {}, {}, 500}, {2, "b", "buying", "", {}, {}, 10}, {3, "c", "due", "", {}, {}, 5},
      {4, "d", "due", "", {}, {}, 50},     {5, "e", "other", "", {}, {}, 900}, {6, "f", "paused", "", {}, {}, 500},
  };
  // Due rows come first, then buying, and each group runs from the highest ISK per day down.
  // Statuses outside those two share one group, so "other" with 900 precedes "paused" with 500,
  // and the equal rows 1 and 6 stay in order.
  sort_staple_rows(rows);
  std::vector<std::int64_t> ids;
  for (auto& r : rows) ids.push_back(r.type_id);
  EXPECT_EQ(ids, (std::vector<std::int64_t>{4, 3, 2, 5, 1, 6}));
}

TEST(Staples, SuggestionsNeedAMillionAndASaleAndAreNotStaplesYet) {
  auto made = [](double profit, std::int64_t sales) {
    TypeTradeResult r;
    r.profit = profit;
    r.sales = sales;
    return r;
  };
  const std::map<std::int64_t, TypeTradeResult> traded = {
      {10, made(999'999, 5)},                                 // just under the bar
      {11, made(1'000'000, 1)},                               // exactly the bar
      {12, made(5'000'000, 0)},                               // no sale
      {13, made(9'000'000, 2)},                               // already a staple
      {14, made(3'000'000, 2)},    {15, made(3'000'000, 1)},  // ties keep type order
      {16, made(std::nan(""), 1)},                            // no figure
  };
  // Highest profit first: 14 and 15 tie at three million, then 11 with exactly one million. The
  // NaN must be dropped, as it would also upset the ordering.
  EXPECT_EQ(suggest_staples(traded, {13}), (std::vector<std::int64_t>{14, 15, 11}));
  EXPECT_TRUE(suggest_staples({}, {}).empty());
}

}  // namespace
}  // namespace kestrin::domain
