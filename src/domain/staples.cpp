/*
 * Weighs one item's hub orders, past trades, sell speed and fees, and settles on a status with a
 * reason in words. staple_advice finds the best competing prices, derives margin and daily profit
 * from them, then lets units already on order, a warning and the suggested quantity decide the
 * status, in that order. sort_staple_rows relies on the exact status words set there, while
 * suggest_staples works from trade results alone.
 */
#include "domain/staples.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <limits>

namespace kestrin::domain {
namespace {

// Any word but these two, STAPLE_UNKNOWN included, shares the last rank with "paused".
int status_rank(const std::string& status) {
  if (status == "due") return 0;
  if (status == "buying") return 1;
  return 2;
}

std::string lower_first(std::string s) {
  if (!s.empty() && s[0] >= 'A' && s[0] <= 'Z') s[0] = static_cast<char>(s[0] - 'A' + 'a');
  return s;
}

}  // namespace

StapleRow staple_advice(const StapleInputs& in) {
  StapleRow row;
  row.type_id = in.type_id;
  row.name = in.name;

  // Zero stands for no price found yet. An order with a NaN price still counts as a competitor
  // below but can't set a best price.
  double best_buy = 0.0, lowest_sell = 0.0;
  std::int64_t buy_orders = 0, sell_orders = 0;
  for (const auto& o : in.book) {
    if (o.location_id != in.station_id || in.leave_out.contains(o.order_id)) continue;
    if (o.is_buy_order) {
      ++buy_orders;
      if (!std::isnan(o.price) && o.price > best_buy) best_buy = o.price;
    } else {
      ++sell_orders;
      if (!std::isnan(o.price) && (lowest_sell == 0.0 || o.price < lowest_sell)) lowest_sell = o.price;
    }
  }
  if (best_buy > 0) row.buy_price = tick_up(best_buy);
  double profit_per_unit = 0.0;
  if (lowest_sell > 0 && row.buy_price) {
    // With ticked prices of 100 to buy and 120 to sell, a 1% broker fee and 4% tax, cost is 101
    // and net is 120 * 0.95 = 114: 13 profit a unit, a margin of about 12.9%.
    const double sell_price = tick_down(lowest_sell);
    const double cost = *row.buy_price * (1.0 + in.broker_pct / 100.0);
    const double net = sell_price * (1.0 - (in.broker_pct + in.sales_tax_pct) / 100.0);
    row.margin_pct = (net - cost) / cost * 100.0;
    profit_per_unit = net - cost;
  }
  std::optional<double> paid_change;
  if (in.traded.avg_buy_price && *in.traded.avg_buy_price != 0 && row.buy_price)
    paid_change = (*row.buy_price - *in.traded.avg_buy_price) / *in.traded.avg_buy_price * 100.0;

  double units_per_day = 0.0;
  if (in.speed) {
    const double v = in.speed->daily_volume;
    // The smallest limit counts. For v = 100, buy_share 0.6, 2 buy and 3 sell orders they are 50,
    // 20 and 10, so 10 units a day. The + 1 makes room for the user's own order and keeps the
    // divisor above zero.
    const double options[] = {v * 0.5, v * in.speed->buy_share / static_cast<double>(buy_orders + 1),
                              v * (1.0 - in.speed->buy_share) / static_cast<double>(sell_orders + 1)};
    double smallest = std::numeric_limits<double>::infinity();
    for (double o : options)
      if (!std::isnan(o)) smallest = std::min(smallest, o);
    units_per_day = std::isinf(smallest) ? 0.0 : smallest;
    row.isk_per_day = profit_per_unit * units_per_day;
  }
  std::int64_t suggested = 0;
  if (in.speed && row.buy_price)
    suggested = suggested_buy_quantity(units_per_day, in.speed->trend_pct, in.speed->daily_volume, in.days);

  std::optional<std::string> warning;
  // The first case that fits wins, so a missing side hides a thin margin, which in turn hides a
  // moved or falling price.
  if (!(best_buy > 0) || !(lowest_sell > 0)) warning = "No competing orders on one side: no spread to trade.";
  else if (row.margin_pct && *row.margin_pct < 5)
    warning = fmt::format("Margin down to {:.1f}% (needs 5%).", *row.margin_pct);
  else if (paid_change && std::fabs(*paid_change) > 10)
    warning = fmt::format("Buy price {} {:.0f}% vs. what you've paid.", *paid_change > 0 ? "up" : "down",
                          std::fabs(*paid_change));
  else if (in.speed && in.speed->trend_pct <= -10)
    warning = fmt::format("Price falling ({:.0f}% this week).", in.speed->trend_pct);

  // An order already up stays "buying" and only has the warning appended; with none up, the same
  // warning pauses the item whatever quantity was suggested.
  if (in.units_on_order >= 1) {
    row.status = "buying";
    row.why = fmt::format("Buy order up for {} unit{}.", fmt_int_grouped(in.units_on_order),
                          in.units_on_order == 1 ? "" : "s");
    if (warning) row.why += fmt::format(" Careful: {} Consider cancelling.", lower_first(*warning));
  } else if (warning) {
    row.status = "paused";
    row.why = *warning;
  } else if (suggested != 0) {
    row.status = "due";
    row.why = "Same deal as before: put a buy order up.";
  } else {
    row.status = "paused";
    row.why = "Over the per-item wallet cap.";
  }
  return row;
}

void sort_staple_rows(std::vector<StapleRow>& rows) {
  std::stable_sort(rows.begin(), rows.end(), [](const StapleRow& a, const StapleRow& b) {
    const int ra = status_rank(a.status), rb = status_rank(b.status);
    if (ra != rb) return ra < rb;
    return a.isk_per_day > b.isk_per_day;
  });
}

std::vector<std::int64_t> suggest_staples(const std::map<std::int64_t, TypeTradeResult>& traded,
                                          const std::set<std::int64_t>& staples) {
  std::vector<std::pair<std::int64_t, double>> kept;
  for (const auto& [type_id, result] : traded) {
    // The negated comparison also drops a NaN profit, which would break the ordering the sort
    // below needs.
    if (staples.contains(type_id) || !(result.profit >= 1'000'000.0) || result.sales <= 0) continue;
    kept.emplace_back(type_id, result.profit);
  }
  std::stable_sort(kept.begin(), kept.end(), [](const auto& a, const auto& b) { return a.second > b.second; });
  std::vector<std::int64_t> ids;
  ids.reserve(kept.size());
  for (const auto& k : kept) ids.push_back(k.first);
  return ids;
}

}  // namespace kestrin::domain
