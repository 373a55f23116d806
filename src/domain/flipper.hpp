#pragma once
// Trading arithmetic over a hub station's order books: the per-type books, the price tick rule,
// flip candidates, sell speed from daily history, buy quantities, and the flips and deals the
// flip scan ranks. Pure: time, fees and settings come in as values.
#include <cstdint>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "domain/hubs.hpp"
#include "domain/market_orders.hpp"

namespace kestrin::domain {

inline constexpr double NO_SELL = std::numeric_limits<double>::infinity();

// The book of one type at one station.
struct StationBook {
  std::vector<std::pair<double, std::int64_t>> sells;  // (price, volume), cheapest first
  std::int64_t type_id = 0;
  double best_buy = 0.0;  // 0 without buy orders
  std::int64_t best_buy_volume = 0;
  double lowest_sell = NO_SELL;  // infinite without sell orders
  std::int32_t buy_orders = 0;
  std::int32_t sell_orders = 0;
  bool operator==(const StationBook&) const = default;
};

using StationBooks = std::unordered_map<std::int64_t, StationBook>;
using OrderIdSet = std::unordered_set<std::int64_t>;

// How a type trades over a window of days of its history.
struct SellSpeed {
  double daily_volume = 0.0;
  double avg_price = 0.0;
  double median_high = 0.0;
  double median_low = 0.0;
  double trend_pct = 0.0;
  double recent_price = 0.0;
  double buy_share = 0.5;
  std::int32_t days = 0;
  bool operator==(const SellSpeed&) const = default;
};

// The books of every type at the station in one pass; orders elsewhere or in `leave_out`
// count for nothing.
StationBooks station_books(const std::vector<MarketOrder>& orders, const OrderIdSet& leave_out,
                           std::int64_t station_id);

// One price step above a buy price and one below a sell price: four significant digits, never
// a step under 0.01 ISK, rounded to cents.
double tick_up(double price);
double tick_down(double price);

// Books that can be flipped at `min_margin_pct` or better after fees, with a lowest sell of at
// least `min_price`; in ascending type id.
std::vector<StationBook> flip_candidate_books(const StationBooks& books, double broker_pct, double sales_tax_pct,
                                              double min_margin_pct, double min_price);

// The figures of the days in the `window_days` before `today` ("YYYY-MM-DD"); nothing when no
// day falls in the window.
std::optional<SellSpeed> sell_speed_stats(const std::vector<HistoryDay>& days, std::int32_t window_days,
                                          const std::string& today);

// 0 for an empty list; the mean of the two middle values for an even count.
double median(std::vector<double> values);

// Units one buy order asks for: `days` of `units_per_day` (one day fewer on a falling trend of
// 5 % or more, one more on a rising one), at least 1, at most half a day's region volume.
std::int64_t suggested_buy_quantity(double units_per_day, double trend_pct, double daily_volume, double days);

// "-1,234,567"
std::string fmt_int_grouped(std::int64_t value);

// ---- The flip scan's results ----

inline constexpr double FLIP_MIN_MARGIN_PCT = 3.0;
inline constexpr double FLIP_MIN_PRICE = 100.0;
inline constexpr std::int32_t FLIP_MIN_ORDERS = 10;
inline constexpr std::size_t FLIP_MAX_CANDIDATES = 7000;
inline constexpr double FLIP_MAX_SHARE = 0.1;
inline constexpr double DEAL_DISCOUNT_PCT = 15.0;
inline constexpr double DEAL_STOCK_DAYS = 2.0;

struct TradeFees {
  double broker_pct = 0.0;
  double sales_tax_pct = 0.0;
};

// Buy one tick over the bid, sell one tick under the ask.
struct Flip {
  std::string name;
  std::int64_t type_id = 0;
  double buy_price = 0.0;
  double sell_price = 0.0;
  double margin_pct = 0.0;
  double daily_volume = 0.0;
  double units_per_day = 0.0;
  double isk_per_day = 0.0;
  double trend_pct = 0.0;
  bool operator==(const Flip&) const = default;
};

// Units to buy now from one sell order.
struct Deal {
  std::string name;
  std::string kind;  // "instant" or "underpriced"
  std::int64_t type_id = 0;
  double buy_price = 0.0;
  std::int64_t units = 0;
  double profit = 0.0;  // per unit, after fees
  bool operator==(const Deal&) const = default;
};

// One finished flip scan.
struct FlipScan {
  std::string trader;
  std::vector<Flip> flips;  // highest ISK per day first
  std::vector<Deal> deals;  // largest total profit first
  std::vector<std::string> notes;
  std::map<std::int64_t, std::pair<double, double>> prices;  // type -> (best buy, lowest sell)
  TradeHub hub;
  double fetched_at = 0.0;
  double elapsed_secs = 0.0;
  std::uint64_t order_count = 0;
  std::uint64_t type_count = 0;
  std::uint64_t candidate_count = 0;
};

// Candidates with at least FLIP_MIN_ORDERS orders, the most orders first (stable), at most
// FLIP_MAX_CANDIDATES of them.
std::vector<StationBook> select_flip_candidates(std::vector<StationBook> candidates);
// Books whose cheapest ask (at least `min_price`) sells straight into the best bid at a profit
// after tax; in ascending type id.
std::vector<StationBook> instant_books(const StationBooks& books, const TradeFees& fees, double min_price);
// Type -> (best buy, lowest sell) of every book with a bid and an ask.
std::map<std::int64_t, std::pair<double, double>> book_prices(const StationBooks& books);

// The flip of a book, priced on what its history supports; nothing without one that pays.
std::optional<Flip> flip_from_book(const StationBook& book, const SellSpeed& speed, const TradeFees& fees,
                                   double max_share, const std::string& name);
// Instant deals (into the best bid) and underpriced deals (relisted one tick under the market).
std::vector<Deal> deals_from_book(const StationBook& book, const SellSpeed& speed, const TradeFees& fees,
                                  const std::string& name, double discount_pct, double stock_days);
// Stable sorts: flips by ISK per day, deals by units x profit, highest first.
void rank_flips_and_deals(std::vector<Flip>& flips, std::vector<Deal>& deals);

}  // namespace kestrin::domain
