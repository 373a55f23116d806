#pragma once
// The PLEX advisor: a buy, hold or sell call from the archived daily PLEX prices and the
// user's own PLEX trades, with its notes, a backtest of the same rule and the batches held.
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace kestrin::domain {

inline constexpr std::int64_t PLEX_TYPE_ID = 44992;
// The region id under which the finance sync archives PLEX market history.
inline constexpr std::int64_t PLEX_MARKET_REGION = 19000001;
inline constexpr std::int64_t PLEX_MARKET_REGION_ID = PLEX_MARKET_REGION;

// One archived day of PLEX history: "YYYY-MM-DD" and the day's average price.
struct PriceHistoryPoint {
  std::string date;
  double average = 0;
  bool operator==(const PriceHistoryPoint&) const = default;
};

// One of the user's own PLEX transactions.
struct PlexTradeRow {
  std::string date;
  std::int64_t type_id = 0;
  std::int64_t quantity = 0;
  double unit_price = 0;
  bool is_buy = false;
};

struct BacktestTrade {
  std::string buy_date;
  double buy_price = 0;
  std::optional<std::string> sell_date;  // nothing while the trade is open
  double sell_price = 0;                 // meaningful only when sold
  std::string exit_reason;               // "target", "held a year", or empty while open
};

// PLEX bought and not yet sold.
struct PlexBatch {
  std::string date;  // the first 10 characters of the transaction date
  std::int64_t quantity = 0;
  double unit_price = 0;
  bool operator==(const PlexBatch&) const = default;
};

struct PriceLeg {
  std::string kind;  // "rise" or "fall"
  std::string start_date;
  std::string end_date;
  double start_price = 0;  // smoothed prices
  double end_price = 0;
};

struct PatternStat {
  std::string label;
  double pct = 0;
};

struct PlexAdvice {
  std::string verdict;  // "strong-buy", "buy", "wait", "hold" or "sell"
  std::string headline;
  std::vector<std::string> notes;
  std::string first_date;
  std::string last_date;
  std::uint64_t days = 0;
  double price = 0;
  double avg_90 = 0;
  double rank = 0;  // 0..1 within the year window
  double buy_below = 0;
  double sell_target = 0;
  std::vector<std::pair<std::string, double>> series;
  std::vector<BacktestTrade> trades;
  std::vector<PlexBatch> batches;
};

// The advice, or nothing with fewer than 30 history rows. The fees are in percent.
std::optional<PlexAdvice> plex_advice(std::vector<PriceHistoryPoint> history, double broker_pct, double sales_tax_pct,
                                      const std::vector<PlexTradeRow>& transactions);

// The q-quantile of the values with linear interpolation (0 for none).
double linear_quantile(std::vector<double> values, double q);
// Turning points of the 7-day smoothed prices that moved by more than the fee (a fraction):
// the complete legs between them and the leg running since the last one. `history` is sorted.
std::pair<std::vector<PriceLeg>, std::optional<PriceLeg>> price_legs(const std::vector<PriceHistoryPoint>& history,
                                                                     double fee);
// Mean deviation from the centered mean by weekday (7-day window) and by part of the month
// (31-day window), in percent. `history` is sorted.
std::pair<std::vector<PatternStat>, std::vector<PatternStat>> price_patterns(
    const std::vector<PriceHistoryPoint>& history);
// The advisor's buy rule replayed day by day from day 180 (nothing with 180 rows or fewer).
std::vector<BacktestTrade> backtest_plex(const std::vector<PriceHistoryPoint>& history, double fee);
// The PLEX buys still held: sales take from the oldest buys first.
std::vector<PlexBatch> open_plex_batches(const std::vector<PlexTradeRow>& transactions);

}  // namespace kestrin::domain
