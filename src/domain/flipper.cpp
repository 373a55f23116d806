/*
 * Prices trades from raw orders and daily history. `station_books` folds orders into one book per
 * type, filters pick the books worth a look, and `sell_speed_stats` condenses a type's history.
 * `flip_from_book` and `deals_from_book` join book and history into results, which
 * `rank_flips_and_deals` sorts in place. The functions share no state, but later ones rely on the
 * book's form: asks sorted from the cheapest, 0 for no bid, infinity for no ask. Books sit in an
 * unordered map, so lists of them are built over sorted type ids to keep their order fixed.
 */
#include "domain/flipper.hpp"

#include <algorithm>
#include <cmath>

#include "domain/dates.hpp"

namespace kestrin::domain {
namespace {

// Matters only below 1 ISK: two different doubles of 1 or more are at least this far apart.
constexpr double SAME_PRICE = 2.220446049250313e-16;  // 2^-52

double round_cents(double value) { return std::round(value * 100.0) / 100.0; }

// The step of the band a (nudged) price falls in: four significant digits, at least a cent.
double tick_step(double nudged) { return std::fmax(std::pow(10.0, std::floor(std::log10(nudged)) - 3.0), 0.01); }

// The broker fee is paid on both sides, the sales tax on the sale only. With 3 % and 5 %, buying
// at 100 and selling at 120 gives 110.4 against 103, about 7.2 %. `buy` must be above 0, as it
// divides.
double flip_margin_pct(double sell, double buy, const TradeFees& fees) {
  const double net = sell * (1.0 - (fees.broker_pct + fees.sales_tax_pct) / 100.0);
  const double cost = buy * (1.0 + fees.broker_pct / 100.0);
  return (net - cost) / cost * 100.0;
}

// The whole part of a non-negative amount as a count, saturating; NaN and negatives give 0.
std::int64_t whole_units(double value) {
  if (!(value > 0.0)) return 0;
  // The bound is 2^63, the first double too large for the type; casting it would be undefined.
  if (value >= 9.2233720368547758e18) return std::numeric_limits<std::int64_t>::max();
  return static_cast<std::int64_t>(value);
}

std::vector<std::int64_t> sorted_keys(const StationBooks& books) {
  std::vector<std::int64_t> keys;
  keys.reserve(books.size());
  for (const auto& entry : books) keys.push_back(entry.first);
  std::sort(keys.begin(), keys.end());
  return keys;
}

}  // namespace

StationBooks station_books(const std::vector<MarketOrder>& orders, const OrderIdSet& leave_out,
                           std::int64_t station_id) {
  StationBooks books;
  const bool check_ids = !leave_out.empty();
  for (const auto& order : orders) {
    if (order.location_id != station_id) continue;
    if (check_ids && leave_out.contains(order.order_id)) continue;
    auto [it, created] = books.try_emplace(order.type_id);
    StationBook& book = it->second;
    if (created) book.type_id = order.type_id;
    if (order.is_buy_order) {
      ++book.buy_orders;
      // A higher bid restarts the volume, an equal one adds to it: bids of 99 x 10, 100 x 5 and
      // 100 x 3 end as 100 with volume 8.
      if (order.price > book.best_buy) {
        book.best_buy = order.price;
        book.best_buy_volume = order.volume_remain;
      } else if (order.price == book.best_buy || std::fabs(order.price - book.best_buy) < SAME_PRICE) {
        book.best_buy_volume += order.volume_remain;
      }
    } else {
      ++book.sell_orders;
      if (order.price < book.lowest_sell) book.lowest_sell = order.price;
      book.sells.emplace_back(order.price, order.volume_remain);
    }
  }
  for (auto& entry : books) {
    auto& sells = entry.second.sells;
    // `deals_from_book` stops at the first ask that doesn't pay, which is right only in rising
    // price order.
    std::stable_sort(sells.begin(), sells.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  }
  return books;
}

// The nudge pushes a price already on a tick past it, so 1235 gives 1236, while 1234.5 gives 1235.
// It also settles the band at a power of ten.
double tick_up(double price) {
  const double q = price * 1.000000000001;
  const double step = tick_step(q);
  double c = std::ceil(q / step) * step;
  // Covers a price the nudge can't move, such as 0, which becomes 0.01.
  if (!(c > price)) c += step;
  return round_cents(c);
}

// Nudging below first puts 10000 in the band under it, where the step is 1, so the result is 9999
// and not 9990.
double tick_down(double price) {
  const double q = price * 0.999999999999;
  const double step = tick_step(q);
  double f = std::floor(q / step) * step;
  if (!(f < price)) f -= step;
  return round_cents(f);
}

std::vector<StationBook> flip_candidate_books(const StationBooks& books, double broker_pct, double sales_tax_pct,
                                              double min_margin_pct, double min_price) {
  const TradeFees fees{broker_pct, sales_tax_pct};
  std::vector<StationBook> out;
  for (std::int64_t type_id : sorted_keys(books)) {
    const StationBook& book = books.at(type_id);
    // The finite test drops books without asks, whose infinite lowest sell would pass the other
    // comparisons.
    if (!(book.best_buy > 0.0) || !(book.best_buy < book.lowest_sell) || !std::isfinite(book.lowest_sell) ||
        !(book.lowest_sell >= min_price)) {
      continue;
    }
    // The margin is judged at the prices a trader would really post. Bid 100 and ask 120 become
    // 100.1 and 119.9, so 3 % broker and 5 % tax leave about 7.0 %.
    const double sell = tick_down(book.lowest_sell);
    const double buy = tick_up(book.best_buy);
    if (flip_margin_pct(sell, buy, fees) >= min_margin_pct) out.push_back(book);
  }
  return out;
}

double median(std::vector<double> values) {
  if (values.empty()) return 0.0;
  std::sort(values.begin(), values.end());
  const std::size_t n = values.size();
  if (n % 2 == 1) return values[n / 2];
  return (values[n / 2 - 1] + values[n / 2]) / 2.0;
}

std::optional<SellSpeed> sell_speed_stats(const std::vector<HistoryDay>& days, std::int32_t window_days,
                                          const std::string& today) {
  const std::string start = date_minus_days(today, window_days);
  std::vector<const HistoryDay*> window;
  for (const auto& day : days) {
    // Comparing text is enough because YYYY-MM-DD sorts by date. The start day itself counts.
    if (day.date >= start) window.push_back(&day);
  }
  if (window.empty()) return std::nullopt;

  SellSpeed s;
  double volume = 0.0, turnover = 0.0, averages = 0.0;
  std::vector<double> highs, lows;
  for (const auto* d : window) {
    volume += d->volume;
    turnover += d->average * d->volume;
    averages += d->average;
    highs.push_back(d->highest);
    lows.push_back(d->lowest);
  }
  // Divides by the window's length, not by the days present, so missing days count as no trade:
  // 600 units over a 30-day window is 20 a day. `window_days` must not be 0.
  s.daily_volume = volume / static_cast<double>(window_days);
  s.avg_price = turnover / std::max(volume, 1.0);
  s.median_high = median(std::move(highs));
  s.median_low = median(std::move(lows));

  const std::string recent_start = date_minus_days(today, 7);
  double recent_sum = 0.0, recent_volume = 0.0, recent_turnover = 0.0;
  std::size_t recent = 0;
  for (const auto* d : window) {
    if (d->date < recent_start) continue;
    ++recent;
    recent_sum += d->average;
    recent_volume += d->volume;
    recent_turnover += d->average * d->volume;
  }
  if (recent > 0) {
    const double recent_mean = recent_sum / static_cast<double>(recent);
    // The price is weighted by volume, but the trend below compares plain daily means, so one busy
    // day doesn't dominate it. Without a recent day both stay 0, and `deals_from_book` then uses
    // `avg_price`.
    s.recent_price = recent_volume != 0.0 ? recent_turnover / recent_volume : recent_mean;
    const double window_mean = averages / static_cast<double>(window.size());
    s.trend_pct = window_mean != 0.0 ? (recent_mean - window_mean) / window_mean * 100.0 : 0.0;
  }

  double weighted = 0.0, weight = 0.0;
  for (const auto* d : window) {
    if (!(d->highest > d->lowest) || d->volume == 0.0) continue;
    // An average near the day's low suggests most units were sold into buy orders. High 110, low
    // 90 and average 95 give 0.75. Days with no range or no volume are skipped above, since they
    // would divide by zero or add no weight.
    const double x = std::clamp((d->highest - d->average) / (d->highest - d->lowest), 0.0, 1.0);
    weighted += x * d->volume;
    weight += d->volume;
  }
  // The limits keep both sides' flow above zero in `flip_from_book`, which uses this share and its
  // complement.
  s.buy_share = weight != 0.0 ? std::clamp(weighted / weight, 0.05, 0.95) : 0.5;
  s.days = static_cast<std::int32_t>(window.size());
  return s;
}

std::int64_t suggested_buy_quantity(double units_per_day, double trend_pct, double daily_volume, double days) {
  if (trend_pct <= -5.0) {
    days = std::max(days - 1.0, 1.0);
  } else if (trend_pct >= 5.0) {
    days = days + 1.0;
  }
  // At 4.2 units a day, 2 days and a 6 % rise, this is 3 days and 13 units; a daily volume of 20
  // then caps it at 10.
  double want = std::ceil(units_per_day * days);
  if (!(want >= 1.0)) want = 1.0;
  std::int64_t q = whole_units(want);
  // A volume of 0 means no cap, not a cap of nothing.
  if (daily_volume != 0.0) {
    double cap = daily_volume * 0.5;
    // NaN is handled apart because `std::max` would return it when it is the first argument.
    cap = std::isnan(cap) ? 1.0 : std::max(cap, 1.0);
    q = std::min(q, whole_units(cap));
  }
  return q;
}

std::string fmt_int_grouped(std::int64_t value) {
  // Negating as unsigned also works for the lowest value, whose magnitude doesn't fit the signed
  // type.
  std::uint64_t magnitude = value < 0 ? 0 - static_cast<std::uint64_t>(value) : static_cast<std::uint64_t>(value);
  std::string digits = std::to_string(magnitude);
  std::string out;
  for (std::size_t i = 0; i < digits.size(); ++i) {
    if (i > 0 && (digits.size() - i) % 3 == 0) out += ',';
    out += digits[i];
  }
  return value < 0 ? "-" + out : out;
}

// ---- Flips and deals ----

std::vector<StationBook> select_flip_candidates(std::vector<StationBook> candidates) {
  std::erase_if(candidates, [](const StationBook& b) { return b.buy_orders + b.sell_orders < FLIP_MIN_ORDERS; });
  std::stable_sort(candidates.begin(), candidates.end(), [](const StationBook& a, const StationBook& b) {
    return a.buy_orders + a.sell_orders > b.buy_orders + b.sell_orders;
  });
  // Cut only after filtering and sorting, so the books lost are those with the fewest orders.
  if (candidates.size() > FLIP_MAX_CANDIDATES) candidates.resize(FLIP_MAX_CANDIDATES);
  return candidates;
}

std::vector<StationBook> instant_books(const StationBooks& books, const TradeFees& fees, double min_price) {
  std::vector<StationBook> out;
  for (std::int64_t type_id : sorted_keys(books)) {
    const StationBook& book = books.at(type_id);
    // Taking an ask and filling a bid costs no broker fee here. With a bid of 100 and 5 % tax, the
    // ask must be under 95.
    if (book.best_buy > 0.0 && std::isfinite(book.lowest_sell) && book.lowest_sell >= min_price &&
        book.lowest_sell < book.best_buy * (1.0 - fees.sales_tax_pct / 100.0)) {
      out.push_back(book);
    }
  }
  return out;
}

std::map<std::int64_t, std::pair<double, double>> book_prices(const StationBooks& books) {
  std::map<std::int64_t, std::pair<double, double>> out;
  for (const auto& [type_id, book] : books) {
    if (book.best_buy > 0.0 && std::isfinite(book.lowest_sell)) out[type_id] = {book.best_buy, book.lowest_sell};
  }
  return out;
}

std::optional<Flip> flip_from_book(const StationBook& book, const SellSpeed& speed, const TradeFees& fees,
                                   double max_share, const std::string& name) {
  if (!(speed.daily_volume > 0.0) || speed.days < 10) return std::nullopt;
  const double low_ref = std::fmin(speed.median_low, speed.avg_price);
  const double high_ref = std::fmax(speed.median_high, speed.avg_price);
  double entry = book.best_buy;
  // A bid far below the usual lows isn't taken as a price that fills. With a reference of 100, a
  // bid of 80 is replaced by 100 and one of 95 is kept.
  if (book.best_buy < 0.9 * low_ref) entry = low_ref;
  // An ask above the usual highs is cut to them; with no asks, the infinite price gives way to
  // `high_ref`.
  const double exit = std::fmin(book.lowest_sell, high_ref);
  if (!(entry < exit)) return std::nullopt;

  Flip f;
  f.buy_price = tick_up(entry);
  f.sell_price = tick_down(exit);
  const double b = fees.broker_pct, t = fees.sales_tax_pct;
  const double cost = f.buy_price * (1.0 + b / 100.0);
  const double profit = f.sell_price * (1.0 - (b + t) / 100.0) - cost;
  if (!(profit > 0.0)) return std::nullopt;
  f.margin_pct = profit / cost * 100.0;
  // The smallest of three limits: a share of all trade, and the flow on each side split evenly
  // with the orders there plus one's own. With 1000 a day, share 0.1, buy share 0.6, 9 buy and 19
  // sell orders: 100, 60 and 20, so 20.
  f.units_per_day =
      std::min({max_share * speed.daily_volume, speed.daily_volume * speed.buy_share / (book.buy_orders + 1.0),
                speed.daily_volume * (1.0 - speed.buy_share) / (book.sell_orders + 1.0)});
  f.isk_per_day = f.units_per_day * profit;
  f.daily_volume = speed.daily_volume;
  f.trend_pct = speed.trend_pct;
  f.name = name;
  f.type_id = book.type_id;
  return f;
}

std::vector<Deal> deals_from_book(const StationBook& book, const SellSpeed& speed, const TradeFees& fees,
                                  const std::string& name, double discount_pct, double stock_days) {
  std::vector<Deal> deals;
  if (!(speed.daily_volume >= 2.0) || speed.days < 15 || book.sells.empty()) return deals;
  const double b = fees.broker_pct, t = fees.sales_tax_pct;
  // One stock limit for both kinds of deal; what the instant ones take is subtracted from it
  // later.
  const std::int64_t cap = std::max<std::int64_t>(whole_units(stock_days * speed.daily_volume), 1);

  // Bought from the cheapest asks and sold at once into the best bid: sales tax only.
  std::int64_t available = book.best_buy_volume > 0 ? std::min(book.best_buy_volume, cap) : cap;
  std::int64_t instant_units = 0;
  for (const auto& [ask, volume] : book.sells) {
    const double profit = book.best_buy * (1.0 - t / 100.0) - ask;
    // Asks only rise from here, so the first without profit ends the search.
    if (!(profit > 0.0) || available < 1) break;
    if (volume < 1) continue;  // an ask with nothing left to buy
    const std::int64_t units = std::min(available, volume);
    deals.push_back(Deal{name, "instant", book.type_id, ask, units, profit});
    available -= units;
    instant_units += units;
  }

  // Asks well under the usual price, relisted one tick under the market.
  const double ref = speed.recent_price == 0.0 ? speed.avg_price : std::fmin(speed.recent_price, speed.avg_price);
  // With a reference of 100 and a 15 % discount, asks under 85 count as cheap.
  const double threshold = (1.0 - discount_pct / 100.0) * ref;
  double cheap_volume = 0.0;
  std::optional<double> first_at_threshold;
  for (const auto& [ask, volume] : book.sells) {
    if (ask < threshold) {
      cheap_volume += static_cast<double>(volume);
    } else if (!first_at_threshold) {
      first_at_threshold = ask;
    }
  }
  // More than a day's volume under the threshold: the market has moved past its history.
  if (cheap_volume > speed.daily_volume) return deals;
  // The first ask that isn't cheap is the price to undercut, but never above the reference. Asks
  // of 80 and 95 with reference 100 give 94.99.
  const double relist = tick_down(first_at_threshold ? std::fmin(*first_at_threshold, ref) : ref);
  std::int64_t left = cap - instant_units;
  // Fixed before the loop adds deals, so a second cheap order at the same price isn't mistaken for
  // one already bought instantly.
  const std::size_t instant_count = deals.size();
  for (const auto& [ask, volume] : book.sells) {
    if (!(ask < threshold) || left < 1) break;
    bool bought_instantly = false;
    for (std::size_t i = 0; i < instant_count; ++i) bought_instantly = bought_instantly || deals[i].buy_price == ask;
    if (bought_instantly || volume < 1) continue;
    const double profit = relist * (1.0 - (b + t) / 100.0) - ask;
    if (!(profit > 0.0)) continue;
    const std::int64_t units = std::min(left, volume);
    deals.push_back(Deal{name, "underpriced", book.type_id, ask, units, profit});
    left -= units;
  }
  return deals;
}

void rank_flips_and_deals(std::vector<Flip>& flips, std::vector<Deal>& deals) {
  std::stable_sort(flips.begin(), flips.end(),
                   [](const Flip& a, const Flip& b) { return a.isk_per_day > b.isk_per_day; });
  std::stable_sort(deals.begin(), deals.end(), [](const Deal& a, const Deal& b) {
    // Ranked by the whole deal: 10 units at 5 each come before 1 unit at 40.
    return static_cast<double>(a.units) * a.profit > static_cast<double>(b.units) * b.profit;
  });
}

}  // namespace kestrin::domain
