/*
 * Slots are filled greedily: each round values every job that still has demand at its best open
 * pilot, picks the most valuable one, then chooses who runs it. The working copies of open slots,
 * remaining demand and used job slots carry the effect of each assignment into the next round.
 * Separate helpers turn a daily rate into a run count and count the slots free at a given time.
 */
#include "domain/industry_slots.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

namespace kestrin::domain {

std::vector<SlotAssignment> best_pilot_for_job(const std::vector<SlotJob>& jobs, const std::vector<std::int64_t>& free,
                                               const SlotRates& rates) {
  std::vector<SlotAssignment> out;
  std::vector<std::int64_t> open = free;
  std::vector<double> remaining(jobs.size());
  std::vector<std::int64_t> used(jobs.size(), 0);
  // Counts the rates listed for each pilot once, up front; it is not lowered as slots or demand
  // run out.
  std::vector<std::int64_t> options(free.size(), 0);
  for (std::size_t j = 0; j < jobs.size(); ++j) remaining[j] = jobs[j].daily_cap > 0.0 ? jobs[j].daily_cap : 0.0;
  for (const auto& [key, rate] : rates) {
    if (key.second < options.size()) ++options[key.second];
  }
  // Rates of each job by pilot, so a step is one pass over jobs x pilots.
  std::vector<std::vector<std::pair<std::size_t, double>>> by_job(jobs.size());
  for (const auto& [key, rate] : rates) {
    // Dropping out-of-range keys here keeps the later indexing of open and options within bounds.
    if (key.first < jobs.size() && key.second < open.size()) by_job[key.first].emplace_back(key.second, rate);
  }

  for (;;) {
    std::size_t best_job = jobs.size();
    double best_value = 0.0;
    for (std::size_t j = 0; j < jobs.size(); ++j) {
      const SlotJob& job = jobs[j];
      if (!(job.profit_per_unit > 0.0) || !(remaining[j] > 0.0)) continue;
      if (job.limited && used[j] >= job.max_jobs) continue;
      double value = 0.0;
      bool any = false;
      for (const auto& [p, rate] : by_job[j]) {
        if (open[p] <= 0) continue;
        // A slot earns only on what the market still takes: rate 100 with 30 units remaining at 5
        // ISK each is worth 150, not 500.
        const double v = std::min(rate, remaining[j]) * job.profit_per_unit;
        if (!any || v > value) value = v;
        any = true;
      }
      // The strict comparison gives ties to the lower job index and ends the fill once no slot
      // earns above 0.
      if (any && value > best_value) {
        best_value = value;
        best_job = j;
      }
    }
    if (best_job == jobs.size()) break;

    const SlotJob& job = jobs[best_job];
    std::size_t pilot = open.size();
    double pilot_rate = 0.0;
    for (const auto& [p, rate] : by_job[best_job]) {
      if (open[p] <= 0) continue;
      // With a best value of 1000, pilots reaching 950 qualify. Taking the one with the fewest
      // options saves flexible pilots for later rounds, and the lower index settles ties.
      if (std::min(rate, remaining[best_job]) * job.profit_per_unit < 0.95 * best_value) continue;
      if (pilot == open.size() || options[p] < options[pilot] || (options[p] == options[pilot] && p < pilot)) {
        pilot = p;
        pilot_rate = rate;
      }
    }
    if (pilot == open.size()) break;  // cannot happen: the best pilot qualifies
    const double units = std::min(pilot_rate, remaining[best_job]);
    remaining[best_job] -= units;
    ++used[best_job];
    // Every round uses up one open slot, which guarantees that the loop ends.
    --open[pilot];
    out.push_back({best_job, pilot, units, units * job.profit_per_unit});
  }
  return out;
}

std::int64_t job_runs(double units_per_day, std::int64_t units_per_run, double away_hours, bool capped,
                      std::int64_t runs_left) {
  // For example, 240 units a day over 12 hours is 120 units, or 12 runs at 10 units a run. A
  // units_per_run below 1 counts as 1, so the division is always defined.
  double runs = std::ceil(units_per_day * std::max(away_hours, 0.0) / 24.0 /
                          static_cast<double>(std::max<std::int64_t>(units_per_run, 1)));
  if (!(runs >= 1.0)) runs = 1.0;  // NaN too
  constexpr auto TOP = std::numeric_limits<std::int64_t>::max();
  const std::int64_t whole = runs >= 9.2233720368547758e18 ? TOP : static_cast<std::int64_t>(runs);
  if (capped && runs_left > 0 && runs_left < whole) return runs_left;
  return whole;
}

FreeSlots free_slots(std::int64_t slots, const std::vector<std::string>& end_dates, const std::string& now) {
  FreeSlots out;
  for (const auto& end : end_dates) {
    // Fixed-width timestamps sort as text in time order, so no parsing is needed. A job ending
    // exactly at now no longer holds its slot.
    if (end > now) out.ends.push_back(end);
  }
  std::stable_sort(out.ends.begin(), out.ends.end());
  // More running jobs than slots gives 0, not a negative count.
  out.free = std::max<std::int64_t>(0, slots - static_cast<std::int64_t>(out.ends.size()));
  return out;
}

}  // namespace kestrin::domain
