/*
 * Adds up mining ledgers, finds what grew between two readings, groups ticks into sessions and
 * builds the summary of the last 30 days. mining_summary draws on two sources: ledger rows,
 * matched by calendar date, give the day, week and month ISK, while ticks, matched by timestamp,
 * pass through mining_sessions to give the timed ISK and hours. Ledger dates are compared as text,
 * which follows time only for the YYYY-MM-DD form.
 */
#include "domain/mining.hpp"

#include <algorithm>
#include <limits>

#include "domain/dates.hpp"
#include "domain/json_read.hpp"
#include "domain/text.hpp"

namespace kestrin::domain {
namespace {

std::int64_t saturating_add(std::int64_t a, std::int64_t b) {
  std::int64_t out;
  if (!__builtin_add_overflow(a, b, &out)) return out;
  // A sum overflows only when both sides have the same sign, so the sign of b tells which end was
  // passed.
  return b > 0 ? std::numeric_limits<std::int64_t>::max() : std::numeric_limits<std::int64_t>::min();
}

double price_of(const PriceMap& prices, std::int64_t type_id) {
  auto it = prices.find(type_id);
  return it == prices.end() ? 0.0 : it->second;
}

// Adds to isk and hours without resetting them. A session that ends at or after `from` counts
// whole, including any part before it.
void add_sessions(const std::vector<MiningSession>& sessions, double from, double& isk, double& hours) {
  for (const auto& s : sessions) {
    if (s.end < from) continue;
    isk += s.isk;
    hours += (s.end - s.start) / 3600.0;
  }
}

}  // namespace

std::vector<MiningLedgerEntry> parse_mining_ledger(const nlohmann::json& body) {
  std::vector<MiningLedgerEntry> rows;
  if (!body.is_array()) return rows;
  for (const auto& r : body) {
    std::string date = json_string(r, "date");
    // Cuts a date-time text to its YYYY-MM-DD part, so that rows of one day share a key and
    // compare correctly with plain dates.
    if (date.size() > 10) date.resize(10);
    rows.push_back({std::move(date), json_i64(r, "type_id"), json_i64(r, "solar_system_id"), json_i64(r, "quantity")});
  }
  return rows;
}

MiningLedgerTotals sum_mining_ledger(const std::vector<MiningLedgerEntry>& rows) {
  MiningLedgerTotals totals;
  for (const auto& r : rows) {
    // A new key starts at 0, so rows of 100 and 50 with the same date, type and system total 150.
    auto& q = totals[MiningKey{r.date, r.type_id, r.solar_system_id}];
    q = saturating_add(q, r.quantity);
  }
  return totals;
}

// Reports growth only: stored 100 and fresh 140 give 40, and a key not stored yet gives its full
// quantity. A total that shrank or is gone from `fresh` gives nothing.
std::vector<MiningIncrease> mining_ledger_increases(const MiningLedgerTotals& stored, const MiningLedgerTotals& fresh) {
  std::vector<MiningIncrease> out;
  for (const auto& [key, quantity] : fresh) {
    auto it = stored.find(key);
    const std::int64_t before = it == stored.end() ? 0 : it->second;
    if (quantity > before) {
      std::int64_t grew;
      // Reached only when `before` is negative and the gap exceeds the signed range; since
      // quantity is the larger, the maximum is the right end.
      if (__builtin_sub_overflow(quantity, before, &grew)) grew = std::numeric_limits<std::int64_t>::max();
      out.push_back({key.date, key.type_id, key.solar_system_id, grew});
    }
  }
  return out;
}

std::vector<MiningSession> mining_sessions(std::vector<MiningTick> ticks, const PriceMap& prices, double gap) {
  // Each tick is compared only with the last session, so the ticks must be in time order. They are
  // taken by value, leaving the caller's list unsorted.
  std::stable_sort(ticks.begin(), ticks.end(), [](const MiningTick& a, const MiningTick& b) { return a.ts < b.ts; });
  std::vector<MiningSession> sessions;
  for (const auto& t : ticks) {
    const double isk = price_of(prices, t.type_id) * static_cast<double>(t.quantity);
    if (!sessions.empty() && t.ts - sessions.back().end <= gap) {
      sessions.back().end = t.ts;
      sessions.back().isk += isk;
    } else {
      // A session opens before its first tick by that tick's span, at most 600 seconds. With a gap
      // of 900 and spans of 300, ticks at 1000, 1500 and 5000 give sessions 700 to 1500 and 4700
      // to 5000.
      sessions.push_back({t.ts - std::min(t.span, 600.0), t.ts, isk});
    }
  }
  return sessions;
}

MiningSummary mining_summary(const std::vector<MiningLedgerRow>& ledger, const std::vector<MiningTick>& ticks,
                             const std::vector<MiningPilot>& pilots, const PriceMap& prices,
                             const std::unordered_map<std::int64_t, std::string>& names, const std::string& today,
                             double now) {
  MiningSummary out;
  // Both windows include today: 6 days back makes 7 days, 29 back makes 30.
  const std::string week_start = shift_date(today, -6);
  const std::string month_start = shift_date(today, -29);

  // Maps a character to its position in out.pilots, so that vector must keep its order until the
  // final sort. For a repeated character id the first row is the one that gets the figures.
  std::map<std::int64_t, std::size_t> row_of;
  for (const auto& p : pilots) {
    MiningPilotRow row;
    row.name = p.name;
    row.account = p.account.empty() ? "Unassigned" : p.account;
    row.character_id = p.character_id;
    row.has_scope = std::find(p.scopes.begin(), p.scopes.end(), MINING_SCOPE) != p.scopes.end();
    row.read = p.checked;
    out.read = out.read || p.checked;
    row_of.emplace(p.character_id, out.pilots.size());
    out.pilots.push_back(std::move(row));
  }

  std::map<std::string, double> by_day;
  std::map<std::int64_t, OreRow> ores;
  for (const auto& r : ledger) {
    // A stored ledger row is a ledger that was read, whatever its date.
    out.read = true;
    if (auto it = row_of.find(r.character_id); it != row_of.end()) out.pilots[it->second].read = true;
    if (r.date < month_start) continue;
    const double isk = price_of(prices, r.type_id) * static_cast<double>(r.quantity);
    by_day[r.date] += isk;
    OreRow& ore = ores[r.type_id];
    ore.type_id = r.type_id;
    ore.quantity = saturating_add(ore.quantity, r.quantity);
    ore.isk += isk;
    // Stays null for a character not among the pilots; the row's ISK then counts in the overall
    // totals but in no pilot's.
    MiningPilotRow* pilot = nullptr;
    if (auto it = row_of.find(r.character_id); it != row_of.end()) pilot = &out.pilots[it->second];
    out.month_isk += isk;
    if (pilot) pilot->month_isk += isk;
    if (r.date >= week_start) {
      out.week_isk += isk;
      if (pilot) pilot->week_isk += isk;
    }
    if (r.date == today) {
      out.today_isk += isk;
      if (pilot) pilot->today_isk += isk;
    }
  }

  // Walks the calendar, not by_day, so the series has 30 entries, oldest first, with 0.0 for days
  // without mining.
  for (std::int64_t d = -29; d <= 0; ++d) {
    std::string day = shift_date(today, d);
    auto it = by_day.find(day);
    out.series.emplace_back(day, it == by_day.end() ? 0.0 : it->second);
  }

  for (auto& [type_id, ore] : ores) {
    auto name = names.find(type_id);
    ore.name = name == names.end() ? "Type " + std::to_string(type_id) : name->second;
    out.ores.push_back(std::move(ore));
  }
  // Ores come by type id from the map; the stable sort keeps that order among equal ISK.
  std::stable_sort(out.ores.begin(), out.ores.end(), [](const OreRow& a, const OreRow& b) { return a.isk > b.isk; });

  const double week_ago = now - 604'800.0;
  // The ticks of all pilots are merged here, so two pilots mining through the same hour add about
  // one hour overall, while each gets that hour in the per-pilot pass below.
  add_sessions(mining_sessions(ticks, prices), week_ago, out.timed_isk, out.timed_hours);
  // Each pilot's ticks of the last week, gathered in one pass (in their order).
  std::vector<std::vector<MiningTick>> own(out.pilots.size());
  for (const auto& t : ticks) {
    if (t.ts < week_ago) continue;
    if (auto it = row_of.find(t.character_id); it != row_of.end()) own[it->second].push_back(t);
  }
  for (std::size_t i = 0; i < out.pilots.size(); ++i) {
    auto& pilot = out.pilots[i];
    add_sessions(mining_sessions(std::move(own[i]), prices), week_ago, pilot.timed_isk, pilot.timed_hours);
  }

  // By 30-day ISK, then by the lower-cased name, each name lowered once.
  std::vector<std::string> keys;
  keys.reserve(out.pilots.size());
  for (const auto& p : out.pilots) keys.push_back(to_lower_ascii(p.name));
  // Sorts positions instead of rows, because keys[i] belongs to out.pilots[i] and would no longer
  // match if the rows moved during the sort.
  std::vector<std::size_t> order(out.pilots.size());
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
    const auto& pa = out.pilots[a];
    const auto& pb = out.pilots[b];
    if (pa.month_isk != pb.month_isk) return pa.month_isk > pb.month_isk;
    return keys[a] < keys[b];
  });
  std::vector<MiningPilotRow> sorted;
  sorted.reserve(order.size());
  // Each position occurs once in `order`, so no row is moved from twice. From here on the
  // positions in row_of no longer apply.
  for (std::size_t i : order) sorted.push_back(std::move(out.pilots[i]));
  out.pilots = std::move(sorted);
  return out;
}

}  // namespace kestrin::domain
