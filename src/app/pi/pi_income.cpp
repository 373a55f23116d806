// The "Plan and results" panel of the PI page.
#include "app/pi/pi_income.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <bit>
#include <cmath>

#include "app/pi/pi_data.hpp"
#include "app/readmodel/readmodel_prices.hpp"
#include "app/web/chart.hpp"
#include "app/web/html.hpp"
#include "core/clock.hpp"
#include "core/sde/sde_schema.hpp"
#include "core/universe_file_key.hpp"
#include "core/user_db.hpp"
#include "core/user_db_state.hpp"
#include "domain/dates.hpp"
#include "domain/text.hpp"

namespace kestrin::app {
namespace {

// Builds the panel that sets planned colony income beside actual readings and wallet profit. The
// reads come from the user database and the static data, and are bundled in PiIncomeReads, which
// read_pi_income caches under the day, the fees and the commodity ids. Rendering then works only
// from that bundle and the scan result, adding up each pilot's row and the total in one pass.
// Reads that fail leave empty data instead of stopping the page.
constexpr double DAY = 86400.0;
constexpr int PROFIT_DAYS = 90;

// Sales less export tax and hauling, per day.
double planned_isk(const PiChain& chain) {
  return chain.sells_for_per_day - chain.export_tax_per_day - chain.haul_per_day;
}

// A planet index outside the scan's list gives an empty type instead of reading past the end.
std::string planet_type_of(const PiScanResult& result, const Assignment& a) {
  return a.planet < result.planets.size() ? result.planets[a.planet].planet_type : std::string();
}

}  // namespace

namespace {

// The commodities of the universe.db state last read.
core::KeptPerUniverseFile<std::set<std::int64_t>>& kept_commodities() {
  // One cache for the whole process, built on first use.
  static core::KeptPerUniverseFile<std::set<std::int64_t>> kept;
  return kept;
}

std::shared_ptr<const std::set<std::int64_t>> commodities_now() {
  const auto path = core::universe_db_path();
  auto found = kept_commodities().find(path);
  if (found.value) return found.value;
  auto ids = std::make_shared<const std::set<std::int64_t>>(pi_commodity_ids());
  // The set is stored under the key found before the read, and not at all when the file gave no
  // key; the next call then reads again.
  if (found.key) (void)kept_commodities().keep(path, *found.key, ids);
  return ids;
}

std::vector<ChartPoint> profit_by_day(double now, const TraderFees& fees, const std::set<std::int64_t>& commodities) {
  std::map<std::string, double> days;
  if (auto db = core::open_user_db(core::user_db_path())) {
    // The share of a sale left after both fees: 1.5% broker and 3.5% sales tax leave 0.95.
    const double net = 1.0 - (fees.broker_pct + fees.sales_tax_pct) / 100.0;
    // The bound is a date as text, which compares correctly with longer timestamps that start with
    // the date. It reaches one day further back than the chart; that extra day is never looked up
    // below.
    const std::string since = domain::unix_secs_to_date(now - PROFIT_DAYS * DAY);
    (void)db->each(
        "SELECT substr(date, 1, 10), type_id, quantity * unit_price FROM transactions WHERE is_buy = 0 AND date >= ?1",
        [&](const core::Row& row) {
          auto date = row.text(0);
          auto type_id = row.i64(1);
          auto amount = row.f64(2);
          if (date && type_id && amount && commodities.contains(*type_id)) days[*date] += *amount * net;
        },
        since);
    (void)db->each(
        "SELECT substr(date, 1, 10), SUM(amount) FROM journal WHERE ref_type IN ('planetary_export_tax', "
        "'planetary_import_tax') AND date >= ?1 GROUP BY 1",
        [&](const core::Row& row) {
          auto date = row.text(0);
          auto amount = row.f64(1);
          // The journal amount is added with its own sign, so a tax stored as a negative amount
          // lowers the day.
          if (date && amount) days[*date] += *amount;
        },
        since);
  }
  std::vector<ChartPoint> points;
  // Counts from 89 days ago down to today, so there are 90 points, oldest first, and a day without
  // entries is 0 rather than a gap.
  for (int k = PROFIT_DAYS - 1; k >= 0; --k) {
    std::string date = domain::unix_secs_to_date(now - k * DAY);
    auto it = days.find(date);
    points.push_back({date, it != days.end() ? it->second : 0.0});
  }
  return points;
}

// A double's exact bits as text, for argument keys.
std::string key_of(double v) { return std::to_string(std::bit_cast<std::uint64_t>(v)); }

}  // namespace

// A clock reading below zero counts as zero.
std::vector<ChartPoint> pi_profit_by_day() {
  return profit_by_day(std::max(core::now_unix_secs(), 0.0), load_trader_fees(core::user_db_path()),
                       *commodities_now());
}

std::shared_ptr<const PiIncomeReads> read_pi_income() {
  // These are the user-database tables the build below reads. One that reads another table must
  // list it here, or changes to that table would not refresh the kept result.
  static core::KeptPerUserDbState<PiIncomeReads> kept{{"transactions", "journal", "pi_daily"}};
  // The clock is read once: the chart's days and the key are of the same day.
  const double now = std::max(core::now_unix_secs(), 0.0);
  const auto path = core::user_db_path();
  // Fees and commodities are loaded before the cache is asked, because they are part of the key
  // and the build uses the same values.
  const auto fees = load_trader_fees(path);
  const auto commodities = commodities_now();
  // The date makes the chart move on at midnight even when no table changed. The fees go in as
  // exact bits, so a change too small for rounded text still counts.
  std::string key = domain::unix_secs_to_date(now) + " " + key_of(fees.broker_pct) + " " + key_of(fees.sales_tax_pct);
  for (auto id : *commodities) key += " " + std::to_string(id);
  auto reads =
      kept.get(path, key, [&](const std::optional<core::UserDbState>&) -> std::expected<PiIncomeReads, std::string> {
        return PiIncomeReads{making_now_by_pilot(), pi_daily_totals(), profit_by_day(now, fees, *commodities)};
      });
  // The caller gets a non-null pointer even when the cached read fails; it then holds empty reads.
  return reads ? *reads : std::make_shared<const PiIncomeReads>();
}

// Takes the newest date over all characters, so one with no row on that day is left out. SQLite
// counts a comparison as 1 or 0, so the last sum is the number of idle planets: units of 0, 40 and
// 0 give 2.
std::map<std::int64_t, std::pair<double, std::int64_t>> making_now_by_pilot() {
  std::map<std::int64_t, std::pair<double, std::int64_t>> out;
  auto db = core::open_user_db(core::user_db_path());
  if (!db) return out;
  (void)db->each(
      "SELECT character_id, SUM(value), SUM(units <= 0) FROM pi_daily WHERE date = (SELECT MAX(date) FROM pi_daily) "
      "GROUP BY character_id",
      [&](const core::Row& row) {
        auto id = row.i64(0);
        auto value = row.f64(1);
        auto idle = row.i64(2);
        if (id && value && idle) out[*id] = {*value, *idle};
      });
  return out;
}

std::vector<std::pair<std::string, double>> pi_daily_totals() {
  std::vector<std::pair<std::string, double>> out;
  auto db = core::open_user_db(core::user_db_path());
  if (!db) return out;
  auto walked =
      db->each("SELECT date, SUM(value) FROM pi_daily GROUP BY date ORDER BY date", [&](const core::Row& row) {
        auto date = row.text(0);
        auto value = row.f64(1);
        if (date && value) out.emplace_back(*date, *value);
      });
  // A walk that breaks off midway drops the days already read, so a shortened history is not shown
  // as the whole one.
  if (!walked) out.clear();
  return out;
}

std::set<std::int64_t> pi_commodity_ids() {
  std::set<std::int64_t> out;
  auto db = connect_universe();
  if (!db) return out;
  auto walked =
      db->each("SELECT id FROM type_info WHERE category_name = 'Planetary Commodities'", [&](const core::Row& row) {
        if (auto id = row.i64(0)) out.insert(*id);
      });
  // A partial set would silently leave out some goods' sales, so a failed walk returns none.
  if (!walked) out.clear();
  return out;
}

std::string command_centers_cell(const std::vector<std::string>& planet_types) {
  if (planet_types.empty()) return "-";
  std::map<std::string, std::size_t> counts;
  for (const auto& t : planet_types) ++counts[t];
  std::vector<std::pair<std::string, std::size_t>> order(counts.begin(), counts.end());
  // The map lists the types alphabetically and the stable sort keeps that order among equal
  // counts: lava, barren, ice, barren gives 2 barren, 1 ice, 1 lava.
  std::stable_sort(order.begin(), order.end(), [](const auto& a, const auto& b) { return a.second > b.second; });
  std::vector<std::string> parts;
  for (const auto& [word, count] : order) parts.push_back(fmt::format("<b>{}</b> {}", count, html_escape(word)));
  return domain::join(parts, ", ");
}

std::string planned_planets_cell(const PiScanResult& result, const std::vector<const Assignment*>& colonies) {
  std::vector<std::string> parts;
  for (const Assignment* a : colonies) {
    const std::string planet = a->planet < result.planets.size() ? result.planets[a->planet].name : std::string();
    parts.push_back(fmt::format("{} <span class=\"muted\">{}</span>", html_escape(planet), html_escape(a->chain.name)));
  }
  return domain::join(parts, " · ");
}

// The temporary shared pointer lives until the call returns, so the reference passed on stays
// valid.
std::string render_pi_income(const PiScanResult& result) { return render_pi_income(result, *read_pi_income()); }

std::string render_pi_income(const PiScanResult& result, const PiIncomeReads& reads) {
  const auto& now_map = reads.making_now;
  // The groups hold pointers into result.assignments, so result must stay unchanged while they are
  // used. Assignments with a pilot index outside the list are left out.
  std::vector<std::vector<const Assignment*>> groups(result.pilots.size());
  for (const auto& a : result.assignments)
    if (a.pilot < groups.size()) groups[a.pilot].push_back(&a);

  std::string rows;
  double plan_total = 0;
  double now_total = 0;
  std::size_t colonies_total = 0;
  std::vector<std::string> all_types;
  for (std::size_t p = 0; p < result.pilots.size(); ++p) {
    const auto& pilot = result.pilots[p];
    const auto& group = groups[p];
    double plan = 0;
    std::vector<std::string> types;
    for (const Assignment* a : group) {
      plan += planned_isk(a->chain);
      types.push_back(planet_type_of(result, *a));
    }
    // A dash means the pilot has no reading, while a reading of zero is shown as a figure.
    std::string now_day = "-";
    std::string now_month = "-";
    double now = 0;
    if (auto it = now_map.find(pilot.character_id); it != now_map.end()) {
      // A negative reading counts as 0, both in the row and in the total.
      now = std::max(it->second.first, 0.0);
      now_day = fmt_isk_short(now);
      if (it->second.second > 0)
        now_day = fmt::format("{} <span class=\"warnc small\">{} idle</span>", now_day, it->second.second);
      // A month is 30 days throughout the panel.
      now_month = fmt_isk_short(now * 30);
    }
    rows += fmt::format(
        "<tr><td><b>{}</b></td><td class=\"num\">{}</td><td class=\"nowrap\">{}</td><td class=\"small\">{}</td><td "
        "class=\"num\">{}</td><td class=\"num\"><b class=\"good\">{}</b></td><td class=\"num\">{}</td><td "
        "class=\"num\">{}</td></tr>",
        html_escape(pilot.name), group.size(), command_centers_cell(types),
        group.empty() ? std::string("<span class=\"muted\">no PI skills</span>") : planned_planets_cell(result, group),
        plan > 0 ? fmt_isk_short(plan) : "-", plan > 0 ? fmt_isk_short(plan * 30) : "-", now_day, now_month);
    // The row shows a dash for a plan that is not above zero, but the total adds the figure as it
    // is: 5 million and -1 million give 4 million.
    plan_total += plan;
    now_total += now;
    colonies_total += group.size();
    all_types.insert(all_types.end(), types.begin(), types.end());
  }
  rows += fmt::format(
      "<tr class=\"total\"><td><b>Total</b></td><td class=\"num\">{}</td><td class=\"nowrap\">{}</td><td></td><td "
      "class=\"num\"><b>{}</b></td><td class=\"num\"><b class=\"good\">{}</b></td><td class=\"num\"><b>{}</b></td><td "
      "class=\"num\"><b>{}</b></td></tr>",
      colonies_total, command_centers_cell(all_types), fmt_isk_short(plan_total), fmt_isk_short(plan_total * 30),
      fmt_isk_short(now_total), fmt_isk_short(now_total * 30));

  std::vector<ChartPoint> output;
  for (const auto& [date, value] : reads.daily_totals) output.push_back({date, value});
  // The daily output gets a level line at the whole plan's ISK a day, so both can be compared on
  // one scale.
  const std::string output_chart = render_price_panel("What your colonies are set to make, ISK a day", output,
                                                      {ChartLevel{"good", "plan", plan_total}}, {});
  const std::string profit_chart =
      render_line_chart("PI profit by day: market sales after fees, minus customs tax", reads.profit_by_day);

  const std::string gap = "\n        ";
  // Numbered placeholders let the gap string be used several times. The rows and charts go in as
  // finished HTML, so only the plan name is escaped here.
  return fmt::format(
      "<section class=\"panel pi-sec\"><details data-pi=\"plan-and-results\"><summary><h2>Plan and results</h2><span "
      "class=\"sub\">what each character makes a month on the plan, and what they're actually doing</span></summary>"
      "{0}<p class=\"summary\">Plan: each pilot's colonies spread over the planets here (one per planet per pilot, "
      "none crowded), the best chain at their command center level. <span class=\"muted\">\"Making now\" is read "
      "every hour from your real colonies in {1}: running extractors and factories, valued the same way (colonies "
      "elsewhere don't count; \"idle\" means its extractors have stopped). The charts fill in from those readings and "
      "your wallet: PI goods sold by any of your characters after fees, minus customs taxes.</span></p>{0}<div "
      "class=\"scroll\"><table><thead><tr><th>Pilot</th><th class=\"num\">Colonies</th><th title=\"One per colony, "
      "matching the planet type: buy these before you fly out\">Command centers to bring</th><th>Planned "
      "planets</th><th class=\"num\">Plan ISK/day</th><th class=\"num\">Plan ISK/month</th><th class=\"num\">Making "
      "now/day</th><th class=\"num\">Making now/month</th></tr></thead><tbody>{2}</tbody></table></div>{0}<div "
      "class=\"pi-charts\">{3}{4}</div></details></section>",
      gap, html_escape(result.plan_name), rows, output_chart, profit_chart);
}

}  // namespace kestrin::app
