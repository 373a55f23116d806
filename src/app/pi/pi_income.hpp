#pragma once
// The "Plan and results" panel: each pilot's planned PI income beside what its colonies make
// now, the daily output chart and the wallet's PI profit by day.
#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "app/pi/pi_plan.hpp"
#include "app/web/chart.hpp"

namespace kestrin::app {

// The latest day of pi_daily: character id -> (ISK a day, planets making nothing).
std::map<std::int64_t, std::pair<double, std::int64_t>> making_now_by_pilot();
// (date, ISK a day) of every day of pi_daily, oldest first.
std::vector<std::pair<std::string, double>> pi_daily_totals();
// Type ids of the planetary commodities of the static data.
std::set<std::int64_t> pi_commodity_ids();
// "<b>3</b> barren, <b>1</b> lava": the command centres a pilot brings, most first; "-" for none.
std::string command_centers_cell(const std::vector<std::string>& planet_types);
// "planet <span class=\"muted\">product</span>" per planned colony, joined with " · ".
std::string planned_planets_cell(const PiScanResult& result, const std::vector<const Assignment*>& colonies);

// Market sales of planetary commodities after fees, less customs taxes, for each of the last 90
// days (oldest first). The clock is read once, so a build across midnight neither repeats nor
// skips a day.
std::vector<ChartPoint> pi_profit_by_day();

// What the panel reads from the wallet archive, pi_daily and the static data.
struct PiIncomeReads {
  std::map<std::int64_t, std::pair<double, std::int64_t>> making_now;  // making_now_by_pilot
  std::vector<std::pair<std::string, double>> daily_totals;            // pi_daily_totals
  std::vector<ChartPoint> profit_by_day;                               // pi_profit_by_day
};
// Those reads, kept while transactions, journal and pi_daily, the trader fees, the planetary
// commodities of the static data and the day stay the same: one page read computes them while
// others wait for it. Read before the scan's lock is taken, never under it.
std::shared_ptr<const PiIncomeReads> read_pi_income();

// The whole panel from those reads; a failed read shows as no data.
std::string render_pi_income(const PiScanResult& result, const PiIncomeReads& reads);
std::string render_pi_income(const PiScanResult& result);

}  // namespace kestrin::app
