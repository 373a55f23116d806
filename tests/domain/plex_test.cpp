#include "domain/plex.hpp"

#include <gtest/gtest.h>

#include <algorithm>

#include "domain/dates.hpp"

namespace kestrin::domain {
namespace {

constexpr double BROKER = 1.5, TAX = 3.375;
constexpr double FEE = 1.015 / (1.0 - 0.015 - 0.03375) - 1.0;  // 6.70 %

// One row a day from 2024-01-01 (a Monday), handed over newest first to show the sort.
std::vector<PriceHistoryPoint> days(const std::vector<double>& prices) {
  std::vector<PriceHistoryPoint> h;
  for (std::size_t i = 0; i < prices.size(); ++i)
    h.push_back({shift_date("2024-01-01", static_cast<std::int64_t>(i)), prices[i]});
  std::reverse(h.begin(), h.end());
  return h;
}

std::vector<PriceHistoryPoint> sorted_days(const std::vector<double>& prices) {
  auto h = days(prices);
  std::reverse(h.begin(), h.end());
  return h;
}

// 39 earlier days at 1000, 1010, ... 1380, then today's price.
std::vector<double> ramp_then(double today) {
  std::vector<double> p;
  for (int i = 0; i < 39; ++i) p.push_back(1000.0 + 10.0 * i);
  p.push_back(today);
  return p;
}

PlexTradeRow trade(const char* date, std::int64_t quantity, double price, bool buy, std::int64_t type = PLEX_TYPE_ID) {
  return {date, type, quantity, price, buy};
}

bool has_note_starting(const PlexAdvice& a, std::string_view start) {
  return std::any_of(a.notes.begin(), a.notes.end(), [&](const std::string& n) { return n.starts_with(start); });
}

TEST(PlexAdvice, NeedsThirtyDays) {
  EXPECT_FALSE(plex_advice(days(std::vector<double>(29, 1000.0)), BROKER, TAX, {}));
  auto a = plex_advice(days(std::vector<double>(30, 1000.0)), BROKER, TAX, {});
  ASSERT_TRUE(a);
  EXPECT_EQ(a->days, 30u);
  EXPECT_EQ(a->first_date, "2024-01-01");
  EXPECT_EQ(a->last_date, "2024-01-30");
  EXPECT_EQ(a->series.front().first, "2024-01-01");
  // A flat year: the middle of the range, nothing moved, fees of 6.7 %.
  EXPECT_EQ(a->rank, 0.5);
  EXPECT_EQ(a->verdict, "wait");
  ASSERT_GE(a->notes.size(), 4u);
  EXPECT_EQ(a->notes[0], "Today's price is cheaper than 50% of the last year's days (year range 0.00M to 0.00M).");
  EXPECT_EQ(a->notes[1], "Up 0.0% over 90 days, up 0.0% over the year.");
  EXPECT_EQ(a->notes[2],
            "Fees eat 6.7%: the price has to rise that much before a buy-and-sell makes anything, so only buy with "
            "real room to the sell target.");
  // 30 days give a weekday pattern but no month-part one (that window needs 31); a history that
  // never moves by the fee has no cycle and no current leg.
  EXPECT_TRUE(has_note_starting(*a, "Timing: "));
  EXPECT_FALSE(has_note_starting(*a, "In the month: "));
  EXPECT_FALSE(has_note_starting(*a, "Cycle: "));
  EXPECT_FALSE(has_note_starting(*a, "Now: "));
  EXPECT_TRUE(
      has_note_starting(*plex_advice(days(std::vector<double>(31, 1000.0)), BROKER, TAX, {}), "In the month: "));
}

TEST(PlexAdvice, Verdicts) {
  // Ten of the earlier days very cheap, the rest dear: today is cheap for the year (rank 0.26)
  // yet above the average.
  std::vector<double> skewed(10, 1.0);
  for (int i = 0; i < 29; ++i) skewed.push_back(1100.0 + i);
  skewed.push_back(1050.0);

  const std::vector<PlexTradeRow> bought_cheap = {trade("2024-01-02T10:00:00Z", 5, 1.0, true)};
  const std::vector<PlexTradeRow> bought_dear = {trade("2024-01-02T10:00:00Z", 5, 2000.0, true)};
  struct Case {
    const char* name;
    std::vector<double> prices;
    std::vector<PlexTradeRow> trades;
    const char* verdict;
    const char* headline;
  } cases[] = {
      {"rank 0.1 below average", ramp_then(1035), {}, "strong-buy", "Buy: PLEX is near the bottom of its yearly range"},
      {"rank 0.26 below average", ramp_then(1095), {}, "buy", "Buy: PLEX is in the cheap part of its yearly range"},
      {"rank 0.26 above average",
       skewed,
       {},
       "wait",
       "Wait: cheap for the year but still above its 90-day average (still falling)"},
      {"rank 0.5", ramp_then(1195), {}, "wait", "Wait: PLEX is mid-range or dear right now; buy on the next dip"},
      {"held, at the target", ramp_then(1400), bought_cheap, "sell",
       "Sell: you're in profit and PLEX is near the top of its year"},
      {"held, dear below the target", ramp_then(1400), bought_dear, "hold",
       "Hold: PLEX is dear, but not yet far enough above what you paid to cover fees"},
      {"held, cheap", ramp_then(1035), bought_dear, "strong-buy", "Buy: PLEX is near the bottom of its yearly range"},
      {"held, mid-range", ramp_then(1195), bought_dear, "hold", "Hold: wait for the sell target"},
  };
  for (const auto& c : cases) {
    auto a = plex_advice(days(c.prices), BROKER, TAX, c.trades);
    ASSERT_TRUE(a) << c.name;
    EXPECT_EQ(a->verdict, c.verdict) << c.name;
    EXPECT_EQ(a->headline, c.headline) << c.name;
    // The room note only where the call is to buy.
    const bool buying = a->verdict == "buy" || a->verdict == "strong-buy";
    EXPECT_EQ(has_note_starting(*a, "Room to the sell target after fees: "), buying) << c.name;
    // The target never falls below the year's upper quartile.
    EXPECT_GE(a->sell_target, linear_quantile(c.prices, 0.75)) << c.name;
  }
}

TEST(PlexAdvice, LevelsWithoutBuys) {
  auto a = plex_advice(days(ramp_then(1035)), BROKER, TAX, {});
  ASSERT_TRUE(a);
  EXPECT_NEAR(a->rank, 4.0 / 39.0, 1e-12);
  EXPECT_DOUBLE_EQ(a->avg_90, (39 * 1190.0 + 1035.0) / 40.0);
  // The lower quartile is below the average; the upper quartile beats 1.117 x the buy level.
  EXPECT_DOUBLE_EQ(a->buy_below, 1087.5);
  EXPECT_DOUBLE_EQ(a->sell_target, 1282.5);
  EXPECT_GE(a->sell_target, (1.0 + FEE + 0.05) * a->buy_below);
  // A year of 1,000 to 1,380 ISK: the ends read apart, and near their values.
  EXPECT_EQ(a->notes[0],
            "Today's price is cheaper than 90% of the last year's days (year range 0.00100M to 0.00138M).");
  EXPECT_EQ(a->notes[3], "Room to the sell target after fees: +17.2%.");
}

TEST(PlexAdvice, YearRangeReadsApart) {
  struct Case {
    std::vector<double> ends;
    double rest;  // the other 38 days
    const char* range;
  } cases[] = {
      {{4.85e6, 5.2e6}, 5.002e6, "(year range 4.85M to 5.20M)."},
      {{5.001e6, 5.004e6}, 5.002e6, "(year range 5.001M to 5.004M)."},
      // A quiet year: apart with two decimals, but each end 2,000 ISK off on a span of 6,000.
      {{4.512e6, 4.518e6}, 4.515e6, "(year range 4.512M to 4.518M)."},
      // A cheap history: its low end doesn't read as nothing either.
      {{4.6, 5.4}, 5.0, "(year range 0.0000046M to 0.0000054M)."},
  };
  for (const auto& c : cases) {
    std::vector<double> prices(38, c.rest);
    prices.insert(prices.begin(), c.ends.begin(), c.ends.end());
    auto a = plex_advice(days(prices), BROKER, TAX, {});
    ASSERT_TRUE(a);
    EXPECT_TRUE(a->notes[0].ends_with(c.range)) << a->notes[0];
  }
}

TEST(PlexBatches, SalesTakeTheOldestBuysFirst) {
  EXPECT_EQ(open_plex_batches({trade("2024-02-01T09:00:00Z", 4, 0, false), trade("2024-01-01T09:00:00Z", 10, 3e6, true),
                               trade("2024-01-05T09:00:00Z", 7, 1e6, true, 34)}),
            (std::vector<PlexBatch>{{"2024-01-01", 6, 3e6}}));
  // Selling more than is held empties the batches; the extra is ignored and later buys stand alone.
  EXPECT_TRUE(open_plex_batches({trade("2024-01-01", 10, 3e6, true), trade("2024-01-02", 12, 0, false)}).empty());
  EXPECT_EQ(open_plex_batches({trade("2024-01-01", 10, 3e6, true), trade("2024-01-02", 12, 0, false),
                               trade("2024-01-03", 5, 2e6, true), trade("2024-01-04", 2, 0, false)}),
            (std::vector<PlexBatch>{{"2024-01-03", 3, 2e6}}));
  // With everything sold the advisor sees no buys.
  auto a = plex_advice(days(ramp_then(1195)), BROKER, TAX,
                       {trade("2024-01-01", 10, 2000, true), trade("2024-01-02", 12, 0, false)});
  EXPECT_EQ(a->verdict, "wait");
}

TEST(PlexBacktest, TradesExitAtTheTargetOrAfterAYear) {
  EXPECT_TRUE(backtest_plex(sorted_days(std::vector<double>(180, 1000.0)), FEE).empty());

  // Day 180 drops to 900 (cheapest of its year, below its 90-day mean): a buy with the target
  // max(1000, 1.117 x 900) = 1005.3; day 190 reaches it; day 191 buys again and stays open.
  std::vector<double> p(180, 1000.0);
  for (int i = 180; i < 200; ++i) p.push_back(900.0);
  p[190] = 1010.0;
  auto trades = backtest_plex(sorted_days(p), FEE);
  ASSERT_EQ(trades.size(), 2u);
  EXPECT_EQ(trades[0].buy_date, shift_date("2024-01-01", 180));
  EXPECT_EQ(trades[0].buy_price, 900.0);
  EXPECT_EQ(trades[0].sell_date, shift_date("2024-01-01", 190));
  EXPECT_EQ(trades[0].sell_price, 1010.0);
  EXPECT_EQ(trades[0].exit_reason, "target");
  EXPECT_EQ(trades[1].buy_date, shift_date("2024-01-01", 191));
  EXPECT_FALSE(trades[1].sell_date);
  EXPECT_EQ(trades[1].exit_reason, "");

  // Never reaching the target: sold on the 365th day after the buy.
  std::vector<double> flat(180, 1000.0);
  for (int i = 180; i < 560; ++i) flat.push_back(900.0);
  auto held = backtest_plex(sorted_days(flat), FEE);
  ASSERT_GE(held.size(), 1u);
  EXPECT_EQ(held[0].sell_date, shift_date("2024-01-01", 545));
  EXPECT_EQ(held[0].exit_reason, "held a year");
}

TEST(PlexLegs, TurningPointsOfTheSmoothedPrice) {
  // 100 for ten days, 130 for ten, 100 for ten, 130 for ten.
  std::vector<double> p;
  for (int block = 0; block < 4; ++block) {
    for (int i = 0; i < 10; ++i) p.push_back(block % 2 ? 130.0 : 100.0);
  }
  auto [legs, current] = price_legs(sorted_days(p), FEE);
  ASSERT_EQ(legs.size(), 2u);
  EXPECT_EQ(legs[0].kind, "rise");
  EXPECT_EQ(legs[0].start_date, "2024-01-01");
  EXPECT_EQ(legs[0].end_date, "2024-01-14");
  EXPECT_EQ(legs[1].kind, "fall");
  EXPECT_EQ(legs[1].end_date, "2024-01-24");
  ASSERT_TRUE(current);
  EXPECT_EQ(current->kind, "rise");
  EXPECT_EQ(current->start_date, "2024-01-24");
  EXPECT_EQ(current->end_date, "2024-02-09");

  auto a = plex_advice(days(p), BROKER, TAX, {});
  ASSERT_TRUE(a);
  EXPECT_NE(std::find(a->notes.begin(), a->notes.end(),
                      "Cycle: rises bigger than the fees have lasted ~13 days (+30%), falls ~10 days (-23%): the usual "
                      "hold from buying near a low to selling near a high."),
            a->notes.end());
  EXPECT_NE(std::find(a->notes.begin(), a->notes.end(),
                      "Now: +30.0% in the 16 days since the 2024-01-24 low (a new high is only confirmed once the "
                      "price turns 6.7%)."),
            a->notes.end());
}

TEST(PlexPatterns, WeekdaysAndMonthParts) {
  // Mondays 10 % dear, everything else level: Monday is the dearest day, the others cheaper.
  std::vector<double> p;
  for (int i = 0; i < 62; ++i) p.push_back(i % 7 == 0 ? 110.0 : 100.0);
  auto [weekdays, parts] = price_patterns(sorted_days(p));
  ASSERT_EQ(weekdays.size(), 7u);
  EXPECT_EQ(weekdays[0].label, "Mon");
  EXPECT_GT(weekdays[0].pct, 5.0);
  EXPECT_LT(weekdays[1].pct, 0.0);
  ASSERT_EQ(parts.size(), 3u);
  EXPECT_EQ(parts[2].label, "21st-end");
  EXPECT_EQ(linear_quantile({}, 0.5), 0.0);
  EXPECT_EQ(linear_quantile({4, 1, 3, 2}, 0.5), 2.5);
}

}  // namespace
}  // namespace kestrin::domain
