/*
 * Turns a PLEX price history and the user's trades into advice: a verdict, a price to buy below, a
 * sell target and notes in plain words. plex_advice drives it: it sorts the history by date, works
 * out the round-trip fee, the price's rank in the last year and the cost of the open batches, then
 * picks the verdict. The pattern, backtest and leg functions it calls address days by position, so
 * they need a history already in date order. They use prefix sums to get window means without
 * adding up each window again.
 */
#include "domain/plex.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <limits>

#include "domain/dates.hpp"
#include "domain/wording.hpp"

namespace kestrin::domain {
namespace {

// Stands for "no value". Comparisons with it are false, so code that may meet it has to test with
// std::isnan.
constexpr double NaN = std::numeric_limits<double>::quiet_NaN();

// The range is half-open, [from, to). An empty one gives NaN instead of a division by zero.
double mean_of(const std::vector<double>& p, std::size_t from, std::size_t to) {
  if (to <= from) return NaN;
  double sum = 0;
  for (std::size_t i = from; i < to; ++i) sum += p[i];
  return sum / static_cast<double>(to - from);
}

// (count of values strictly below v) + 0.5 x (count equal to v) over p[from, to).
double below_count(const std::vector<double>& p, std::size_t from, std::size_t to, double v) {
  // Over {1, 2, 2, 3} a value of 2 scores 1 + 0.5 + 0.5 = 2, half of the four entries. Counting
  // ties by half keeps a flat price at the middle rank instead of at either end.
  double below = 0;
  for (std::size_t i = from; i < to; ++i) {
    if (p[i] < v) {
      below += 1.0;
    } else if (p[i] == v) {
      below += 0.5;
    }
  }
  return below;
}

// Index i here is index i in the history, which lets callers go from a price back to its date.
std::vector<double> prices_of(const std::vector<PriceHistoryPoint>& history) {
  std::vector<double> p;
  p.reserve(history.size());
  for (const auto& h : history) p.push_back(h.average);
  return p;
}

std::string first_chars(const std::string& s, std::size_t n) { return s.substr(0, std::min(n, s.size())); }

// The entry with the lowest pct (first on ties) and the one with the highest (last on ties);
// entries whose pct is no number are passed over unless every one is.
std::pair<const PatternStat*, const PatternStat*> cheapest_and_dearest(const std::vector<PatternStat>& stats) {
  // The list must not be empty, as its first entry is the fallback. The returned pointers refer
  // into the caller's vector and are valid as long as it is. Since ties resolve to opposite ends,
  // equal entries still give two different labels when there are two or more.
  const PatternStat* low = nullptr;
  const PatternStat* high = nullptr;
  for (const auto& s : stats) {
    if (std::isnan(s.pct)) continue;
    if (!low || s.pct < low->pct) low = &s;
    if (!high || s.pct >= high->pct) high = &s;
  }
  if (!low) low = high = &stats.front();
  return {low, high};
}

struct LegMeans {
  std::size_t count = 0;
  double days = 0;
  double move = 0;
};

// Sums are gathered first and divided at the end. A leg from 100 to 120 adds a move of +20. With
// no leg of that kind the means stay 0, so callers check the count before quoting them.
LegMeans leg_means(const std::vector<PriceLeg>& legs, std::string_view kind) {
  LegMeans m;
  for (const auto& leg : legs) {
    if (leg.kind != kind) continue;
    ++m.count;
    m.days += static_cast<double>(ymd_day_number(leg.end_date) - ymd_day_number(leg.start_date));
    m.move += (leg.end_price / leg.start_price - 1.0) * 100.0;
  }
  if (m.count > 0) {
    m.days /= static_cast<double>(m.count);
    m.move /= static_cast<double>(m.count);
  }
  return m;
}

}  // namespace

// Takes its own copy because it sorts. The quantile is interpolated between neighbours: for {10,
// 20, 30, 40} and q = 0.25 the position is 0.75, giving 10 + 0.75 * 10 = 17.5. An empty list gives
// 0.
double linear_quantile(std::vector<double> v, double q) {
  if (v.empty()) return 0.0;
  // Values that are no number sort last, so the order stays a strict weak one.
  std::sort(v.begin(), v.end(), [](double a, double b) {
    if (std::isnan(a)) return false;
    if (std::isnan(b)) return true;
    return a < b;
  });
  double pos = q * static_cast<double>(v.size() - 1);
  auto i = static_cast<std::size_t>(std::floor(pos));
  if (i >= v.size()) i = v.size() - 1;
  // At q = 1 there is no next element, so the neighbour is the last value itself.
  std::size_t j = std::min(i + 1, v.size() - 1);
  return v[i] + (pos - static_cast<double>(i)) * (v[j] - v[i]);
}

// Sales use up the oldest purchases first. Buying 100, then 50, then selling 120 leaves one batch
// of 30 at the second price. What a sale asks beyond the open batches is dropped and does not
// reduce later purchases.
std::vector<PlexBatch> open_plex_batches(const std::vector<PlexTradeRow>& transactions) {
  std::vector<const PlexTradeRow*> rows;
  for (const auto& t : transactions) rows.push_back(&t);
  // Dates are compared as text, and rows with equal dates keep their input order, so the caller's
  // order decides whether a buy precedes a sale at the same time.
  std::stable_sort(rows.begin(), rows.end(), [](const auto* a, const auto* b) { return a->date < b->date; });
  std::vector<PlexBatch> batches;
  std::size_t oldest = 0;  // batches before this index are used up
  for (const auto* t : rows) {
    if (t->type_id != PLEX_TYPE_ID) continue;
    if (t->is_buy) {
      batches.push_back(PlexBatch{first_chars(t->date, 10), t->quantity, t->unit_price});
      continue;
    }
    std::int64_t c = t->quantity;
    while (c > 0 && oldest < batches.size()) {
      PlexBatch& b = batches[oldest];
      std::int64_t m = std::min(b.quantity, c);
      if (c >= b.quantity) {
        ++oldest;
      } else {
        b.quantity -= m;
      }
      c -= m;
    }
  }
  return {batches.begin() + static_cast<std::ptrdiff_t>(oldest), batches.end()};
}

std::pair<std::vector<PatternStat>, std::vector<PatternStat>> price_patterns(
    const std::vector<PriceHistoryPoint>& history) {
  const std::vector<double> p = prices_of(history);
  const std::size_t n = p.size();
  // prefix[i] is the sum of the first i prices, so the sum over [a, b) is prefix[b] - prefix[a].
  std::vector<double> prefix(n + 1, 0.0);
  for (std::size_t i = 0; i < n; ++i) prefix[i + 1] = prefix[i] + p[i];
  // Compares day k with the mean of the 2a + 1 days centred on it: 110 against a mean of 100 gives
  // 0.10. This takes out the longer trend. Days without a full window on both sides are skipped,
  // and the first test also keeps k - a from wrapping below zero.
  auto deviation = [&](std::size_t k, std::size_t a) -> std::optional<double> {
    if (k < a || k + a >= n) return std::nullopt;
    double mean = (prefix[k + a + 1] - prefix[k - a]) / static_cast<double>(2 * a + 1);
    return p[k] / mean - 1.0;
  };

  static constexpr const char* WEEKDAYS[] = {"Mon", "Tue", "Wed", "Thu", "Fri", "Sat", "Sun"};
  static constexpr const char* PARTS[] = {"1st-10th", "11th-20th", "21st-end"};
  double week_sum[7] = {}, part_sum[3] = {};
  std::size_t week_n[7] = {}, part_n[3] = {};
  for (std::size_t k = 0; k < n; ++k) {
    if (auto d = deviation(k, 3)) {
      // Adding 3 maps day number 0 to index 3, Thursday, in a week that starts on Monday. The
      // remainder takes the sign of a negative day number, hence the correction below.
      std::int64_t w = (ymd_day_number(history[k].date) + 3) % 7;
      if (w < 0) w += 7;
      week_sum[w] += *d;
      ++week_n[w];
    }
    // Half-width 3 above spans one week, so each weekday weighs the same in the mean. Here 15
    // spans 31 days, about a month, for the parts of the month.
    if (auto d = deviation(k, 15)) {
      unsigned day = parse_ymd(history[k].date).day;
      std::size_t part = day <= 10 ? 0 : day <= 20 ? 1 : 2;
      part_sum[part] += *d;
      ++part_n[part];
    }
  }
  std::vector<PatternStat> weekdays, parts;
  for (std::size_t w = 0; w < 7; ++w) {
    // A weekday without samples is left out, so the list can be shorter than seven or empty.
    if (week_n[w]) weekdays.push_back({WEEKDAYS[w], week_sum[w] / static_cast<double>(week_n[w]) * 100.0});
  }
  for (std::size_t i = 0; i < 3; ++i) {
    if (part_n[i]) parts.push_back({PARTS[i], part_sum[i] / static_cast<double>(part_n[i]) * 100.0});
  }
  return {weekdays, parts};
}

// Replays a simple rule with one position at a time, deciding each day from earlier prices and
// that day's own. The first 180 entries serve just as past data. A position still open at the end
// stays in the list with the empty sale values it was created with.
std::vector<BacktestTrade> backtest_plex(const std::vector<PriceHistoryPoint>& history, double fee) {
  std::vector<BacktestTrade> trades;
  const std::vector<double> p = prices_of(history);
  const std::size_t n = p.size();
  if (n <= 180) return trades;
  std::vector<double> prefix(n + 1, 0.0);
  for (std::size_t i = 0; i < n; ++i) prefix[i + 1] = prefix[i] + p[i];

  bool holding = false;
  std::size_t buy_index = 0;
  double target = 0;
  for (std::size_t k = 180; k < n; ++k) {
    if (holding) {
      bool at_target = p[k] >= target;
      // The limit counts history entries, not calendar days. When the target is reached on the day
      // the limit runs out, the target is given as the reason.
      if (k - buy_index > 364 || at_target) {
        BacktestTrade& t = trades.back();
        t.sell_date = history[k].date;
        t.sell_price = p[k];
        t.exit_reason = at_target ? "target" : "held a year";
        holding = false;
      }
      // Skipping the rest also means that no new purchase is made on the day of a sale.
      continue;
    }
    // Up to 365 earlier entries, without day k itself. Because k starts at 180, this window is not
    // empty and the 90-entry mean below stays in bounds.
    std::size_t q = k > 365 ? k - 365 : 0;
    double rank = below_count(p, q, k, p[k]) / static_cast<double>(k - q);
    double mean90 = (prefix[k] - prefix[k - 90]) / 90.0;
    if (rank <= 0.3 && p[k] <= mean90) {
      std::vector<double> prior(p.begin() + static_cast<std::ptrdiff_t>(q), p.begin() + static_cast<std::ptrdiff_t>(k));
      // The target is fixed at purchase: the upper quartile of the earlier prices, or the price
      // plus fee and 5% if that is higher. Bought at 100 with a fee of 0.04, the floor is 109.
      target = std::max(linear_quantile(std::move(prior), 0.75), (1.05 + fee) * p[k]);
      trades.push_back(BacktestTrade{history[k].date, p[k], std::nullopt, 0.0, ""});
      holding = true;
      buy_index = k;
    }
  }
  return trades;
}

std::pair<std::vector<PriceLeg>, std::optional<PriceLeg>> price_legs(const std::vector<PriceHistoryPoint>& history,
                                                                     double fee) {
  const std::vector<double> p = prices_of(history);
  const std::size_t n = p.size();
  std::vector<PriceLeg> legs;
  if (n == 0) return {legs, std::nullopt};
  std::vector<double> prefix(n + 1, 0.0);
  for (std::size_t i = 0; i < n; ++i) prefix[i + 1] = prefix[i] + p[i];
  // Turns are sought in a mean over seven entries, so a single odd day rarely makes one. The
  // window shrinks at both ends: entry 0 averages entries 0 to 3.
  std::vector<double> s(n);
  for (std::size_t j = 0; j < n; ++j) {
    std::size_t from = j >= 3 ? j - 3 : 0;
    std::size_t to = std::min(n, j + 4);
    s[j] = (prefix[to] - prefix[from]) / static_cast<double>(to - from);
  }

  enum class Dir { None, Up, Down };
  struct Turn {
    bool high;
    std::size_t at;
  };
  std::vector<Turn> turns;
  Dir dir = Dir::None;
  // Indices of the highest and lowest smoothed price since the search for each was last restarted.
  std::size_t hi = 0, lo = 0;
  for (std::size_t j = 0; j < n; ++j) {
    bool tested = false;
    if (dir != Dir::Down) {
      // A high is confirmed once the price has dropped from it by the fee fraction: with 0.05, a
      // high of 100 needs 95 or less. The turn is recorded at the high, not at the day that
      // confirmed it, and the search for the next low starts from day j.
      if (s[j] <= s[hi] * (1.0 - fee)) {
        turns.push_back({true, hi});
        lo = j;
        dir = Dir::Down;
        tested = true;
      } else if (dir == Dir::Up) {
        tested = true;
      }
    }
    // Reached when falling, or before the first turn if the day confirmed no high. Skipping it
    // while rising or just after a confirmed high makes highs and lows alternate, which the
    // pairing into legs below relies on.
    if (!tested && s[j] >= s[lo] * (1.0 + fee)) {
      turns.push_back({false, lo});
      hi = j;
      dir = Dir::Up;
    }
    // Day j joins the highest and lowest only after its own tests.
    if (s[j] > s[hi]) hi = j;
    if (s[j] < s[lo]) lo = j;
  }

  // Leg prices are the smoothed ones, so they can differ from the history's price on the same
  // date.
  auto leg = [&](const Turn& from, std::size_t to) {
    return PriceLeg{from.high ? "fall" : "rise", history[from.at].date, history[to].date, s[from.at], s[to]};
  };
  for (std::size_t i = 0; i + 1 < turns.size(); ++i) legs.push_back(leg(turns[i], turns[i + 1].at));
  std::optional<PriceLeg> current;
  // The unfinished leg runs from the last turn to the newest day. Without a confirmed turn there
  // is none.
  if (!turns.empty()) current = leg(turns.back(), n - 1);
  return {legs, current};
}

std::optional<PlexAdvice> plex_advice(std::vector<PriceHistoryPoint> history, double broker_pct, double sales_tax_pct,
                                      const std::vector<PlexTradeRow>& transactions) {
  // The history is taken by value so that it can be sorted here; the functions called below depend
  // on this order, and the last entry is treated as today.
  std::stable_sort(history.begin(), history.end(),
                   [](const PriceHistoryPoint& a, const PriceHistoryPoint& b) { return a.date < b.date; });
  const std::size_t n = history.size();
  if (n < 30) return std::nullopt;

  PlexAdvice a;
  const std::vector<double> p = prices_of(history);
  a.price = p[n - 1];
  a.first_date = history.front().date;
  a.last_date = history.back().date;
  a.days = n;
  for (const auto& h : history) a.series.emplace_back(h.date, h.average);

  const double b = broker_pct / 100.0, t = sales_tax_pct / 100.0;
  // The rise needed to break even: buying costs 1 + b per unit of price and selling returns 1 - b
  // - t. With 1% broker fee and 4% tax that is 1.01 / 0.95 - 1, about 6.3%.
  const double fee = (1.0 + b) / (1.0 - b - t) - 1.0;
  const double fee_pct = 100.0 * fee;

  const std::size_t n90 = std::min<std::size_t>(n, 90);
  a.avg_90 = mean_of(p, n - n90, n);

  const std::size_t w0 = n > 365 ? n - 365 : 0;
  std::vector<double> window(p.begin() + static_cast<std::ptrdiff_t>(w0), p.end());
  // std::fmin and std::fmax pass over a NaN operand, so starting from NaN makes the first real
  // price the initial value.
  double year_min = NaN, year_max = NaN;
  for (double v : window) {
    year_min = std::fmin(year_min, v);
    year_max = std::fmax(year_max, v);
  }
  const double q25 = linear_quantile(window, 0.25);
  const double q75 = linear_quantile(window, 0.75);
  // Share of the window's earlier days that were cheaper than today, from 0 (cheapest) to 1
  // (dearest). Today is the window's last entry and is left out of both the count and the divisor.
  a.rank = window.size() == 1
               ? 0.5
               : below_count(window, 0, window.size() - 1, a.price) / static_cast<double>(window.size() - 1);
  const double chg90 = (a.price / p[n - n90] - 1.0) * 100.0;
  const double chg_year = (a.price / window.front() - 1.0) * 100.0;
  a.buy_below = std::isnan(a.avg_90) ? q25 : std::min(q25, a.avg_90);

  a.batches = open_plex_batches(transactions);
  std::int64_t held = 0;
  double paid_total = 0;
  for (const auto& batch : a.batches) {
    held += batch.quantity;
    paid_total += static_cast<double>(batch.quantity) * batch.unit_price;
  }
  const bool has_buys = held >= 1;
  // The quantity-weighted price paid: 100 at 4M and 300 at 5M give 4.75M. Without open batches the
  // target is worked out as if buying at buy_below.
  const double basis = has_buys ? paid_total / static_cast<double>(held) : a.buy_below;
  // The target covers the fees plus 5% on the basis, and is raised to the year's upper quartile
  // where that is higher.
  const double product = (1.0 + fee + 0.05) * basis;
  a.sell_target = std::isnan(product) ? q75 : std::max(q75, product);

  // The order of the tests matters. Selling comes first, the dear case for holders next, and the
  // strong buy before the plain buy, since a rank of 0.15 or less would also pass the 0.3 test.
  // Someone who holds PLEX can still be told to buy more.
  if (has_buys && a.price >= a.sell_target) {
    a.verdict = "sell";
    a.headline = "Sell: you're in profit and PLEX is near the top of its year";
  } else if (has_buys && a.rank >= 0.7) {
    a.verdict = "hold";
    a.headline = "Hold: PLEX is dear, but not yet far enough above what you paid to cover fees";
  } else if (a.rank <= 0.15 && a.price <= a.avg_90) {
    a.verdict = "strong-buy";
    a.headline = "Buy: PLEX is near the bottom of its yearly range";
  } else if (a.rank <= 0.3 && a.price <= a.avg_90) {
    a.verdict = "buy";
    a.headline = "Buy: PLEX is in the cheap part of its yearly range";
  } else if (has_buys) {
    a.verdict = "hold";
    a.headline = "Hold: wait for the sell target";
  } else if (a.rank > 0.3) {
    a.verdict = "wait";
    a.headline = "Wait: PLEX is mid-range or dear right now; buy on the next dip";
  } else {
    a.verdict = "wait";
    a.headline = "Wait: cheap for the year but still above its 90-day average (still falling)";
  }

  // The rank turned round: 0.23 reads as cheaper than 77% of the days.
  const auto cheaper = static_cast<long long>(100.0 - std::round(100.0 * a.rank));
  // In millions with two decimals, or as many as the year's two ends need to read apart and
  // true to the span between them.
  const double low_m = year_min / 1'000'000.0, high_m = year_max / 1'000'000.0;
  const unsigned range_decimals = decimals_for_span({low_m, high_m}, high_m - low_m, 2, 8);
  a.notes.push_back(
      fmt::format("Today's price is cheaper than {}% of the last year's days (year range {:.{}f}M to {:.{}f}M).",
                  cheaper, low_m, range_decimals, high_m, range_decimals));
  a.notes.push_back(fmt::format("{} {:.1f}% over 90 days, {} {:.1f}% over the year.", chg90 < 0 ? "Down" : "Up",
                                std::fabs(chg90), chg_year < 0 ? "down" : "up", std::fabs(chg_year)));
  a.notes.push_back(fmt::format(
      "Fees eat {:.1f}%: the price has to rise that much before a buy-and-sell makes anything, so only buy with real "
      "room to the sell target.",
      fee_pct));
  // These words must match the verdicts set above. A target of 120 at a price of 100 with a fee of
  // 0.06 leaves 120 / 100 - 1 - 0.06, or +14.0%.
  if (a.verdict == "buy" || a.verdict == "strong-buy") {
    a.notes.push_back(
        fmt::format("Room to the sell target after fees: {:+.1f}%.", (a.sell_target / a.price - 1.0 - fee) * 100.0));
  }
  const auto [weekdays, month_parts] = price_patterns(history);
  if (!weekdays.empty()) {
    auto [low, high] = cheapest_and_dearest(weekdays);
    a.notes.push_back(fmt::format(
        "Timing: {} has been the cheapest day ({:+.2f}%), {} the dearest ({:+.2f}%): buy late in the week, sell early.",
        low->label, low->pct, high->label, high->pct));
  }
  a.trades = backtest_plex(history, fee);
  const auto [legs, current] = price_legs(history, fee);
  const LegMeans rises = leg_means(legs, "rise");
  // Falls are mentioned just as an addition to rises, so a history with completed falls but no
  // completed rise gets no cycle note.
  if (rises.count > 0) {
    std::string note =
        fmt::format("Cycle: rises bigger than the fees have lasted ~{:.0f} days ({:+.0f}%)", rises.days, rises.move);
    const LegMeans falls = leg_means(legs, "fall");
    if (falls.count > 0) note += fmt::format(", falls ~{:.0f} days ({:+.0f}%)", falls.days, falls.move);
    note += ": the usual hold from buying near a low to selling near a high.";
    a.notes.push_back(std::move(note));
  }
  // This leg is still running, so its change is measured up to the newest day, and the note names
  // the fee as the size of turn that would end it.
  if (current) {
    const bool rise = current->kind == "rise";
    a.notes.push_back(fmt::format(
        "Now: {:+.1f}% in the {} days since the {} {} (a new {} is only confirmed once the price turns {:.1f}%).",
        (current->end_price / current->start_price - 1.0) * 100.0,
        ymd_day_number(current->end_date) - ymd_day_number(current->start_date), current->start_date,
        rise ? "low" : "high", rise ? "high" : "low", fee_pct));
  }
  // With exactly 30 days no entry has 15 neighbours on both sides, so the list is empty. The check
  // is needed because cheapest_and_dearest reads the first entry.
  if (!month_parts.empty()) {
    auto [low, high] = cheapest_and_dearest(month_parts);
    a.notes.push_back(fmt::format("In the month: {} has been cheapest ({:+.1f}%), {} dearest ({:+.1f}%).", low->label,
                                  low->pct, high->label, high->pct));
  }
  return a;
}

}  // namespace kestrin::domain
