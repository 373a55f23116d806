/*
 * Checks the arithmetic that turns a region's market orders into ranked flips and deals. Orders
 * are condensed into one StationBook per type, books are filtered on margin, price and order
 * count, and the survivors are joined with SellSpeed figures drawn from daily history to give
 * patient flips and immediate deals, which are ranked last. Prices move by the tick rule, and fees
 * are percentages: broker fee and sales tax on a relisted sale, tax alone when selling straight
 * into a bid. Small builders supply the books, days and speeds, so the expected numbers can be
 * worked out by hand.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "domain/flipper.hpp"

namespace kestrin::domain {
namespace {

// The default location is the station the book test asks for, so an order counts there unless
// another one is given.
MarketOrder order(std::int64_t id, std::int64_t type, double price, bool buy, std::int64_t volume,
                  std::int64_t location = 60003760) {
  return MarketOrder{id, type, price, buy, volume, location, std::nullopt};
}

// Valid prices have four significant digits but never a step finer than 0.01. The result is the
// next valid price strictly above or below, so an off-grid 1234.5 goes to 1235 or 1234. At a power
// of ten the steps differ: from 1000 it is 1 up but 0.1 down.
TEST(TickRule, StepsAboveAndBelow) {
  struct Case {
    double price;
    double up;
    double down;
  };
  const Case cases[] = {
      {1234.5, 1235.0, 1234.0},
      {5.01, 5.02, 5.0},
      {1'000'000, 1'001'000, 999'900},
      {0.05, 0.06, 0.04},
      {1000, 1001, 999.9},
      {100.0, 100.1, 99.99},
      {0.004, 0.01, 0.0},
      {1'234'567, 1'235'000, 1'234'000},
      {9.99, 10.0, 9.98},
      {100.01, 100.1, 100.0},
      {1'000'100, 1'001'000, 1'000'000},
      {99.99, 100.0, 99.98},
  };
  for (const auto& c : cases) {
    EXPECT_DOUBLE_EQ(tick_up(c.price), c.up) << c.price;
    EXPECT_DOUBLE_EQ(tick_down(c.price), c.down) << c.price;
  }
}

TEST(SuggestedBuyQuantity, DaysTrendAndVolumeCap) {
  struct Case {
    double units, trend, volume;
    std::int64_t want;
  };
  // Units per day times the days of stock, rounded up and at least 1: 2.4 * 3 = 7.2 gives 8. A
  // trend of +5 or more buys four days' worth (9.6, so 10), and -5 or less buys two (4.8, so 5).
  // Half the daily volume caps the result, so 40 * 3 = 120 falls to 15 at volume 30. NaN ends at
  // 1, and a product too large for 64 bits saturates.
  const Case cases[] = {
      {2.4, 0, 100, 8},        {2.4, 6, 100, 10},
      {2.4, -7, 100, 5},       {40, 0, 30, 15},
      {0.01, 0, 100, 1},       {2.4, 5, 100, 10},  // exactly +5: four days
      {2.4, -5, 100, 5},                           // exactly -5: two days
      {2.4, 4.99, 100, 8},     {50, 0, 1, 1},      // half a day of volume 1 is still 1
      {50, 0, 0, 150},                             // no volume: no cap
      {std::nan(""), 0, 0, 1}, {1e300, 0, 0, std::numeric_limits<std::int64_t>::max()},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(suggested_buy_quantity(c.units, c.trend, c.volume, 3), c.want)
        << c.units << " " << c.trend << " " << c.volume;
  }
}

TEST(Median, AndGroupedIntegers) {
  EXPECT_EQ(median({}), 0.0);
  EXPECT_EQ(median({7}), 7.0);
  // Input need not be sorted. An even count averages the middle pair: 1, 2, 3, 10 gives (2 + 3) /
  // 2.
  EXPECT_EQ(median({1, 3, 2, 10}), 2.5);
  EXPECT_EQ(median({5, 1, 3}), 3.0);

  const std::pair<std::int64_t, const char*> grouped[] = {{0, "0"},
                                                          {999, "999"},
                                                          {1000, "1,000"},
                                                          {-1234567, "-1,234,567"},
                                                          {123456, "123,456"},
                                                          {std::numeric_limits<std::int64_t>::min(),
                                                           "-9,223,372,036,854,775,808"}};
  for (const auto& [value, text] : grouped) EXPECT_EQ(fmt_int_grouped(value), text);
}

TEST(StationBooks, OnePassOverTheRegion) {
  const std::vector<MarketOrder> orders = {
      order(1, 34, 5.0, true, 10),  order(2, 34, 5.0, true, 15),  // same best price: volumes add
      order(3, 35, 4.0, true, 1),   order(4, 35, 4.5, true, 7),   // a higher buy replaces
      order(5, 35, 4.5, true, 3),   order(6, 35, 4.2, true, 99),  // a lower one changes nothing else
      order(7, 34, 6.0, false, 4),  order(8, 34, 5.5, false, 2),
      order(9, 34, 6.0, false, 8),  order(10, 34, 1.0, false, 1, 60008494),  // another station
      order(11, 34, 2.0, false, 1),                                          // left out (own order)
      order(12, 36, 9.0, false, 5),                                          // sells only
  };
  // The second argument lists order ids to skip, and the third is the one station to read.
  const auto books = station_books(orders, {11}, 60003760);
  ASSERT_EQ(books.size(), 3u);
  const auto& a = books.at(34);
  EXPECT_EQ(a.best_buy, 5.0);
  EXPECT_EQ(a.best_buy_volume, 25);
  // Orders 10 and 11 are cheaper at 1.0 and 2.0, but one is at another station and the other is
  // skipped, so neither sets the lowest ask nor enters the count.
  EXPECT_EQ(a.lowest_sell, 5.5);
  EXPECT_EQ(a.buy_orders, 2);
  EXPECT_EQ(a.sell_orders, 3);
  const std::vector<std::pair<double, std::int64_t>> ladder = {{5.5, 2}, {6.0, 4}, {6.0, 8}};
  EXPECT_EQ(a.sells, ladder);  // cheapest first, equal prices in input order
  EXPECT_EQ(books.at(35).best_buy, 4.5);
  EXPECT_EQ(books.at(35).best_buy_volume, 10);
  // The count takes in outbid orders too, while the volume above belongs to the best price alone:
  // 7 + 3 = 10.
  EXPECT_EQ(books.at(35).buy_orders, 4);
  // A side without orders keeps a neutral extreme: infinity for the lowest ask, 0 for the best
  // bid.
  EXPECT_TRUE(std::isinf(books.at(35).lowest_sell));
  EXPECT_EQ(books.at(36).best_buy, 0.0);
  EXPECT_TRUE(flip_candidate_books({{36, books.at(36)}}, 0, 0, -100, 0).empty());  // sells only: never a candidate
}

// The default counts of 5 and 5 add up to 10, just enough for the order count filter.
StationBook book(std::int64_t type, double bid, double ask, std::int32_t buys = 5, std::int32_t sells = 5) {
  StationBook b;
  b.type_id = type;
  b.best_buy = bid;
  b.best_buy_volume = 10;
  b.lowest_sell = ask;
  b.sells = {{ask, 10}};
  b.buy_orders = buys;
  b.sell_orders = sells;
  return b;
}

TEST(FlipCandidates, MarginAfterFeesAndPriceFloor) {
  StationBooks books;
  for (const auto& b :
       {book(40, 100, 120), book(30, 100, 110), book(20, 90, 99.99), book(10, 100, 130), book(50, 200, NO_SELL)}) {
    books[b.type_id] = b;
  }
  // Ask 110: sell 109.9 and buy 100.1 lose about 0.2 % after 3 % broker and 3.375 % tax.
  auto kept = flip_candidate_books(books, 3.0, 3.375, 3.0, 100.0);
  ASSERT_EQ(kept.size(), 2u);
  EXPECT_EQ(kept[0].type_id, 10);  // ascending type id
  EXPECT_EQ(kept[1].type_id, 40);
  EXPECT_TRUE(flip_candidate_books(books, 3.0, 3.375, -0.3, 100.0).size() == 3);  // -0.2 % clears -0.3 %

  // An ask under 100 ISK is neither a candidate nor an instant book, whatever the spread.
  StationBooks cheap{{20, book(20, 200, 99.99)}};
  // Zero fees and a least margin of -100 rule out every other reason for rejection, so the price
  // floor is what drops this book.
  EXPECT_TRUE(flip_candidate_books(cheap, 0, 0, -100, 100.0).empty());
  EXPECT_TRUE(instant_books(cheap, TradeFees{0, 0}, 100.0).empty());
  cheap[20].lowest_sell = 100.0;
  // The floor is inclusive. The bid of 200 leaves 193.25 after tax, well above the ask of 100.
  EXPECT_EQ(instant_books(cheap, TradeFees{3, 3.375}, 100.0).size(), 1u);
}

TEST(FlipCandidates, OrderCountFilterAndCap) {
  std::vector<StationBook> few = {book(1, 1, 2, 4, 5), book(2, 1, 2, 5, 5)};
  auto kept = select_flip_candidates(few);
  ASSERT_EQ(kept.size(), 1u);  // 9 orders dropped, 10 kept
  EXPECT_EQ(kept[0].type_id, 2);

  std::vector<StationBook> many;
  // Type 5000 has 10 orders against 20 for the others. That passes the minimum, so it can be lost
  // to the cap alone.
  for (std::int64_t t = 1; t <= 7001; ++t) many.push_back(book(t, 1, 2, 10, t == 5000 ? 0 : 10));
  kept = select_flip_candidates(many);
  ASSERT_EQ(kept.size(), FLIP_MAX_CANDIDATES);
  EXPECT_EQ(kept.front().type_id, 1);  // stable: equal counts keep their order
  EXPECT_EQ(kept.back().type_id, 7001);
  for (const auto& b : kept) EXPECT_NE(b.type_id, 5000);  // the fewest orders sorts last and is cut
}

// Argument order is average, volume, high, low; swapping the last two would turn the buy share
// around.
HistoryDay day(std::string date, double average, double volume, double high, double low) {
  return HistoryDay{std::move(date), average, volume, high, low};
}

TEST(SellSpeedStats, WindowTrendAndBuyShare) {
  const std::vector<HistoryDay> days = {
      day("2024-05-01", 50, 1000, 60, 40),   // outside the window
      day("2024-05-15", 100, 10, 110, 90),   // x = 0.5
      day("2024-05-20", 100, 30, 120, 100),  // x = 1
      day("2024-05-28", 110, 20, 110, 100),  // recent, x = 0
      day("2024-05-30", 130, 0, 130, 130),   // recent, no volume
  };
  // The window reaches back 30 days from the given date, so 2024-05-02 is the earliest day that
  // could count.
  auto s = sell_speed_stats(days, 30, "2024-06-01");
  ASSERT_TRUE(s);
  EXPECT_EQ(s->days, 4);
  // Volume is divided by the 30 days of the window, not by the 4 days with data, so quiet days
  // pull the figure down.
  EXPECT_DOUBLE_EQ(s->daily_volume, 60.0 / 30.0);
  EXPECT_DOUBLE_EQ(s->avg_price, (1000.0 + 3000.0 + 2200.0) / 60.0);
  // The day without volume still takes part in the medians: highs 110, 110, 120, 130 give 115.
  EXPECT_DOUBLE_EQ(s->median_high, 115.0);
  EXPECT_DOUBLE_EQ(s->median_low, 100.0);
  EXPECT_DOUBLE_EQ(s->recent_price, 110.0);  // volume-weighted over the last seven days
  // The trend uses unweighted means: 120 is that of the two recent averages, 110 that of all four
  // days.
  EXPECT_DOUBLE_EQ(s->trend_pct, (120.0 - 110.0) / 110.0 * 100.0);
  // A day's share x is (high - average) / (high - low), so an average sitting at the low gives 1.
  // Shares are then weighted by volume: (5 + 30 + 0) / 60.
  EXPECT_DOUBLE_EQ(s->buy_share, (0.5 * 10 + 1.0 * 30 + 0.0 * 20) / 60.0);

  EXPECT_FALSE(sell_speed_stats({day("2024-04-30", 1, 1, 2, 1)}, 30, "2024-06-01"));
  auto flat = sell_speed_stats({day("2024-05-31", 10, 5, 10, 10)}, 30, "2024-06-01");
  ASSERT_TRUE(flat);
  // High equals low, which would divide by zero, so the share falls back to an even half.
  EXPECT_EQ(flat->buy_share, 0.5);
  auto unmoved = sell_speed_stats({day("2024-05-31", 10, 0, 10, 10)}, 30, "2024-06-01");
  EXPECT_EQ(unmoved->recent_price, 10.0);  // no recent volume: the plain mean
  auto old = sell_speed_stats({day("2024-05-10", 10, 5, 12, 8)}, 30, "2024-06-01");
  // The day lies inside the window but not in the last seven days. With nothing recent to measure,
  // price and trend are 0, not errors.
  EXPECT_EQ(old->recent_price, 0.0);
  EXPECT_EQ(old->trend_pct, 0.0);
}

// Prices, medians and buy share keep their defaults; a test sets the ones its case depends on.
SellSpeed speed(double volume, std::int32_t days) {
  SellSpeed s;
  s.daily_volume = volume;
  s.days = days;
  return s;
}

TEST(FlipFromBook, WorkedFlipAndHistoryReferences) {
  StationBook b = book(34, 100, 120, 4, 9);
  SellSpeed s = speed(1000, 20);
  s.median_low = 95;
  s.median_high = 125;
  s.avg_price = 110;
  s.buy_share = 0.5;
  s.trend_pct = 2.5;
  const TradeFees fees{3.0, 3.375};
  auto f = flip_from_book(b, s, fees, 0.1, "Tritanium");
  ASSERT_TRUE(f);
  EXPECT_DOUBLE_EQ(f->buy_price, 100.1);
  EXPECT_DOUBLE_EQ(f->sell_price, 119.9);
  // The sale brings 119.9 * (1 - 0.06375) = 112.256375 and the purchase costs 100.1 * 1.03 =
  // 103.103. The difference, 9.153375, is taken as a share of the cost, not of the sale.
  EXPECT_NEAR(f->margin_pct, 9.153375 / 103.103 * 100.0, 1e-9);
  EXPECT_NEAR(f->margin_pct, 8.878, 1e-3);
  EXPECT_DOUBLE_EQ(f->units_per_day, 50.0);  // the sell side's 500 shared by 10
  // 50 units at 9.153375 profit each.
  EXPECT_NEAR(f->isk_per_day, 457.66875, 1e-6);
  EXPECT_EQ(f->trend_pct, 2.5);
  EXPECT_EQ(f->daily_volume, 1000.0);

  // A bid far under the usual low is priced at the low instead.
  b.best_buy = 80;
  s.median_low = 100;
  f = flip_from_book(b, s, fees, 0.1, "x");
  ASSERT_TRUE(f);
  EXPECT_DOUBLE_EQ(f->buy_price, tick_up(100));

  EXPECT_FALSE(flip_from_book(book(34, 100, 120), speed(1000, 9), fees, 0.1, "x"));  // 9 days of history
  EXPECT_FALSE(flip_from_book(book(34, 100, 120), speed(0, 20), fees, 0.1, "x"));
}

TEST(DealsFromBook, InstantAndUnderpriced) {
  const TradeFees fees{3.0, 3.375};
  StationBook b;
  b.type_id = 34;
  b.best_buy = 100;
  b.best_buy_volume = 30;
  b.sells = {{95, 10}, {96, 50}, {99, 100}};
  b.lowest_sell = 95;
  SellSpeed s = speed(20, 20);
  s.avg_price = 100;
  s.recent_price = 100;
  // The last two arguments are the percentage an ask must lie below the usual price and the least
  // daily volume. A bid of 100 leaves 96.625 after tax, so asks at 95 and 96 gain 1.625 and 0.625
  // per unit. The first takes 10 of the 30 units wanted, which leaves 20 of the 50 on offer at 96.
  auto deals = deals_from_book(b, s, fees, "Item", 15, 2);
  // The 30 units at the best bid are used up before the third ask.
  const std::vector<Deal> instant = {{"Item", "instant", 34, 95, 10, 1.625}, {"Item", "instant", 34, 96, 20, 0.625}};
  ASSERT_EQ(deals.size(), 2u);
  for (std::size_t i = 0; i < 2; ++i) {
    EXPECT_EQ(deals[i].kind, instant[i].kind);
    EXPECT_EQ(deals[i].buy_price, instant[i].buy_price);
    EXPECT_EQ(deals[i].units, instant[i].units);
    EXPECT_NEAR(deals[i].profit, instant[i].profit, 1e-9);
  }

  StationBook u;
  u.type_id = 35;
  u.best_buy = 70;
  u.best_buy_volume = 5;
  u.sells = {{80, 5}, {90, 10}, {100, 50}};
  u.lowest_sell = 80;
  SellSpeed us = speed(20, 20);
  us.avg_price = 110;
  us.recent_price = 105;
  deals = deals_from_book(u, us, fees, "Cheap", 15, 2);
  // 15 % under the recent 105 is 89.25, so just the ask at 80 qualifies. The relist price is one
  // tick under the next ask, 90. After both fees 89.99 leaves 84.2531375, a gain of 4.2531375 over
  // 80.
  ASSERT_EQ(deals.size(), 1u);  // threshold 89.25, relisted at 89.99
  EXPECT_EQ(deals[0].kind, "underpriced");
  EXPECT_EQ(deals[0].buy_price, 80);
  EXPECT_EQ(deals[0].units, 5);
  EXPECT_NEAR(deals[0].profit, 4.2531375, 1e-9);

  // More than a day's volume under the threshold: the history no longer describes the market.
  u.sells = {{80, 15}, {85, 10}, {100, 50}};
  // 15 + 10 = 25 units lie under 89.25, more than the 20 sold per day.
  EXPECT_TRUE(deals_from_book(u, us, fees, "Cheap", 15, 2).empty());

  // An ask bought instantly is never an underpriced deal as well.
  StationBook both;
  both.type_id = 36;
  both.best_buy = 84;
  both.best_buy_volume = 2;
  both.sells = {{80, 5}, {82, 5}, {100, 50}};
  both.lowest_sell = 80;
  // A bid of 84 leaves 81.165 after tax, so the ask at 80 can be sold on at once but the one at 82
  // cannot. The 3 units of the first ask beyond the bid's volume do not come back as an
  // underpriced deal.
  deals = deals_from_book(both, us, fees, "Both", 15, 2);
  ASSERT_EQ(deals.size(), 2u);
  EXPECT_EQ(deals[0].kind, "instant");
  EXPECT_EQ(deals[0].units, 2);
  EXPECT_EQ(deals[1].kind, "underpriced");
  EXPECT_EQ(deals[1].buy_price, 82);

  EXPECT_TRUE(deals_from_book(b, speed(20, 14), fees, "x", 15, 2).empty());   // 14 days
  EXPECT_TRUE(deals_from_book(b, speed(1.9, 15), fees, "x", 15, 2).empty());  // under 2 a day
}

TEST(FlipRanking, StableByIskPerDayAndTotalProfit) {
  std::vector<Flip> flips = {
      {"a", 1, 0, 0, 0, 0, 0, 5, 0}, {"b", 2, 0, 0, 0, 0, 0, 9, 0}, {"c", 3, 0, 0, 0, 0, 0, 5, 0}};
  // Deals rank by units times profit: 10, 10 and 20. The tie between a and b keeps input order.
  std::vector<Deal> deals = {
      {"a", "instant", 1, 1, 2, 5}, {"b", "instant", 2, 1, 10, 1}, {"c", "instant", 3, 1, 1, 20}};
  rank_flips_and_deals(flips, deals);
  EXPECT_EQ(flips[0].name + flips[1].name + flips[2].name, "bac");
  EXPECT_EQ(deals[0].name + deals[1].name + deals[2].name, "cab");
}

}  // namespace
}  // namespace kestrin::domain
