/*
 * Turns the last industry scan into the HTML of the slot plan. Scan rows are filtered into
 * candidates and graded by how well they meet the user's limits, then handed to the pilots' job
 * slots in passes, best grade first, so a weaker grade gets nothing but slots the stronger ones
 * left. Pilots and candidates are referred to by their position in two vectors, which must not be
 * reordered once rates are computed. The table body is built before the page head, because the
 * summary line needs the totals that the row loop adds up.
 */
#include "app/industry/industry_slots_tab.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <set>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "app/industry/industry_kinds.hpp"
#include "app/industry/industry_page.hpp"
#include "app/readmodel/industry_settings.hpp"
#include "app/web/html.hpp"
#include "core/clock.hpp"
#include "core/endpoints.hpp"
#include "core/user_db.hpp"
#include "domain/dates.hpp"
#include "domain/industry_slots.hpp"
#include "domain/text.hpp"
#include "domain/wording.hpp"

namespace kestrin::app {
namespace {

// Points into scan.pilots, so it is valid only while the scan lives. The two skill levels are kept
// here because job time is worked out again for the table after the slots are assigned.
struct PlanPilot {
  const IndustryPilot* pilot = nullptr;
  std::int64_t slots = 0;
  std::int32_t industry = 0;
  std::int32_t advanced = 0;
};

// Tier 0 meets both the margin and the materials limits. Tiers 1 and 2 have the margin but not the
// materials, and tier 3 is under the minimum margin, whatever its ore.
struct SlotCandidate {
  const BuildOption* row = nullptr;
  int tier = 0;
  double margin = 0.0;
};

// Both indexes refer to the full candidate and pilot vectors, not to the shorter job list of one
// pass.
struct Filled {
  std::size_t candidate = 0;
  std::size_t pilot = 0;
  double units_per_day = 0.0;
  double isk_per_day = 0.0;
};

bool in_list(const std::vector<std::string>& names, const std::string& name) {
  return std::find(names.begin(), names.end(), name) != names.end();
}

// character id -> end dates of its running manufacturing jobs, as the archive lists them.
std::map<std::int64_t, std::vector<std::string>> running_jobs(const std::string& now) {
  std::map<std::int64_t, std::vector<std::string>> out;
  auto db = core::open_user_db(core::user_db_path());
  // Without a database the map stays empty, and free slots are then counted as if no end dates
  // were known.
  if (!db) return out;
  // The end date is compared with a text stamp, so the test holds as long as both use the same
  // layout.
  auto r = db->each(
      "SELECT character_id, end_date FROM industry_jobs WHERE activity = 1 AND status = 'active' AND end_date > ?1",
      [&](const core::Row& row) {
        auto id = row.i64(0);
        auto end = row.text(1);
        if (!id || !end) return;
        out[*id].push_back(std::move(*end));
      },
      now);
  // A query that fails halfway may have delivered some rows. They are dropped, so a partial list
  // is never shown as the full one.
  if (!r) out.clear();
  return out;
}

// Depends on both the row's te and the pilot's skills, so the same item has a different speed per
// pilot. The daily rate and the Job time column both use it and therefore agree.
double one_run_secs(const BuildOption& row, const PlanPilot& p) {
  return domain::manufacturing_time(row.base_time, row.te, p.industry, p.advanced);
}

// Tier 0 gets no chip. A tier 3 row shows its margin even if it is outside the materials filter
// too, since the margin is what put it in that tier.
std::string chip(const SlotCandidate& c) {
  if (c.tier == 1 || c.tier == 2) {
    return fmt::format(
        " <span class=\"chip\" title=\"Outside your Materials filter: it fills a slot that would sit idle\">fills a "
        "free slot · {:.0f}% ore</span>",
        ore_percent(*c.row));
  }
  if (c.tier == 3) {
    return fmt::format(
        " <span class=\"chip\" title=\"Under your minimum margin: it fills a slot that would sit idle\">fills a free "
        "slot · {:.0f}% margin</span>",
        c.margin * 100.0);
  }
  return {};
}

// Settings are rescaled for display: 50000000 shows as 50 M and a margin of 0.15 as 15 %. The
// numbers are rounded to whole ones, so a posted form carries the rounded value.
std::string settings_form(const IndustryScan& scan, const SlotSettings& s) {
  std::string out = "<form method=\"post\" action=\"/industry/slots\" class=\"filterbar\">";
  out += fmt::format(
      "<label>Blueprints up to <input type=\"number\" name=\"bp_max_m\" value=\"{:.0f}\" min=\"0\" step=\"5\" "
      "style=\"width:5em\">M</label>",
      s.bp_max / 1000000.0);
  out += fmt::format(
      "<label>{} sells ≥ <input type=\"number\" name=\"min_daily\" value=\"{:.0f}\" min=\"0\" "
      "style=\"width:4em\">/day</label>",
      scan.market_hub.name, s.min_daily);
  out += fmt::format(
      "<label title=\"Items with a thinner margin than this don't get a slot: a small price dip would wipe them "
      "out\">Margin ≥ <input type=\"number\" name=\"min_margin_pct\" value=\"{:.0f}\" min=\"0\" max=\"100\" "
      "style=\"width:4em\">%</label>",
      s.min_margin * 100.0);
  static constexpr std::pair<int, std::string_view> ORE_OPTIONS[] = {
      {0, "Any"}, {75, "Mostly high-sec ore (75%+)"}, {100, "Only high-sec ore"}};
  std::string options;
  for (const auto& [value, label] : ORE_OPTIONS) {
    // ore_pct is a double, so the match allows half a point instead of testing for equality.
    options += fmt::format("<option value=\"{}\"{}>{}</option>", value,
                           std::fabs(value - s.ore_pct) < 0.5 ? " selected" : "", label);
  }
  out += fmt::format("<label>Materials <select name=\"ore_pct\">{}</select></label>", options);
  out += fmt::format(
      "<label title=\"Each job gets enough runs to keep its slot busy this long: set it to the time until you're next "
      "in game\">Queue for <input type=\"number\" name=\"away_hours\" value=\"{:.0f}\" min=\"1\" max=\"720\" "
      "style=\"width:4em\"> h</label>",
      s.away_hours);
  out += "<span class=\"muted small\">Pilots:</span> ";
  for (const auto& p : scan.pilots) {
    // Same skill threshold as in render_slots_tab, so a pilot who could never enter the plan gets
    // no checkbox.
    if (domain::skill_level(p, scan.skill_ids, domain::INDUSTRY_SKILL) <= 0) continue;
    const std::string name = html_escape(p.name);
    // Browsers don't send an unticked checkbox. The hidden field sends the name in either case, so
    // a pilot listed under "pilot" but not under "use" is one the user switched off.
    out += fmt::format(
        "<label><input type=\"hidden\" name=\"pilot\" value=\"{0}\"><input type=\"checkbox\" name=\"use\" "
        "value=\"{0}\"{1}> {0}</label>",
        name, in_list(s.skip, p.name) ? "" : " checked");
  }
  out += "<button class=\"btn sm primary\">Update</button></form>";
  return out;
}

}  // namespace

std::string render_slots_tab(const IndustryScan& scan) {
  const SlotSettings s = load_slot_settings();
  const IndustrySettings settings = load_industry_settings();

  // A pilot's position in this vector is its index in rates, used, free and filled below.
  std::vector<PlanPilot> pilots;
  for (const auto& p : scan.pilots) {
    const std::int32_t industry = domain::skill_level(p, scan.skill_ids, domain::INDUSTRY_SKILL);
    if (industry < 1 || in_list(s.skip, p.name)) continue;
    pilots.push_back({&p,
                      domain::skill_slots(domain::skill_level(p, scan.skill_ids, domain::MASS_PRODUCTION),
                                          domain::skill_level(p, scan.skill_ids, domain::ADVANCED_MASS_PRODUCTION)),
                      industry, domain::skill_level(p, scan.skill_ids, domain::ADVANCED_INDUSTRY)});
  }

  const std::set<std::string> hidden = load_hidden_kinds();
  std::vector<SlotCandidate> candidates;
  for (const auto& row : scan.rows) {
    if (hidden.contains(std::string(item_kind(row)))) continue;
    // Written as a negated "greater than", so a NaN on either side drops the row as well as a loss
    // or a break-even does.
    if (!(row.cost.revenue > total_cost(row.cost))) continue;
    if (!row.cost.missing.empty()) continue;
    // A row with owned blueprints passes at any price. Without one it needs a known price within
    // the limit: at a limit of 50 M, a price of 60 M or no price at all drops it.
    if (row.copies.empty() && !(row.bp_price && *row.bp_price <= s.bp_max)) continue;
    if (!(row.sold_per_day >= s.min_daily)) continue;
    const double margin = row_margin(row.cost);
    // At 0 everything is inside, and at 100 only the all_own_ore flag counts, so a share that
    // merely rounds to 100% isn't enough. Between them the share decides: at 75, a share of 0.80
    // gives 80 and is inside.
    const bool inside =
        s.ore_pct <= 0.0 || row.all_own_ore || (s.ore_pct < 100.0 && row.own_ore_share * 100.0 >= s.ore_pct);
    int tier = 3;
    // With a minimum margin of 0.10 and ore_pct at 100, a row with margin 0.12 and ore share 0.80
    // but no all_own_ore flag lands in tier 1. With share 0.50 it is tier 2, and with margin 0.08
    // it stays in tier 3.
    if (margin >= s.min_margin) tier = inside ? 0 : (row.own_ore_share >= 0.75 ? 1 : 2);
    candidates.push_back({&row, tier, margin});
  }

  // Rates of each candidate by plan pilot, and one job per candidate.
  std::vector<std::vector<std::pair<std::size_t, double>>> rates(candidates.size());
  // Filled in the same order as candidates, so jobs[c], rates[c] and candidates[c] describe the
  // same row.
  std::vector<domain::SlotJob> jobs;
  jobs.reserve(candidates.size());
  for (std::size_t c = 0; c < candidates.size(); ++c) {
    const BuildOption& row = *candidates[c].row;
    for (std::size_t p = 0; p < pilots.size(); ++p) {
      const std::string& name = pilots[p].pilot->name;
      if (!in_list(row.builders, name)) continue;
      // When copy_units is set, being listed as a builder isn't enough: the pilot must also own
      // one of the copies.
      if (row.copy_units &&
          std::none_of(row.copies.begin(), row.copies.end(), [&](const auto& bp) { return bp.owner == name; }))
        continue;
      const double secs = one_run_secs(row, pilots[p]);
      // A run of 7200 seconds making 10 units gives 12 runs and 120 units a day. A time of zero or
      // less adds no rate, which also avoids dividing by zero.
      if (secs > 0.0) rates[c].emplace_back(p, 86400.0 / secs * static_cast<double>(row.units_per_run));
    }
    // The cap is the user's share of daily sales, lowered to what the copies can still make: 200
    // sold a day at a share of 0.25 gives 50, and copies good for 30 units bring it to 30.
    double cap = row.sold_per_day * settings.share;
    if (row.copy_units) cap = std::min(cap, static_cast<double>(*row.copy_units));
    jobs.push_back({row.copy_units.has_value(), static_cast<std::int64_t>(row.copies.size()), row.product_id,
                    unit_profit(row.cost).second, cap});
  }

  std::vector<Filled> filled;
  std::vector<std::int64_t> used(pilots.size(), 0);
  // The order of the tiers is what protects the user's limits: a tier 3 item can't push out a tier
  // 0 item even if it earns more, because the better tier has already taken its slots.
  for (int tier = 0; tier <= 3; ++tier) {
    // Maps a job's number within this pass to its candidate index. It is needed again to translate
    // the result.
    std::vector<std::size_t> members;
    for (std::size_t c = 0; c < candidates.size(); ++c) {
      if (candidates[c].tier == tier) members.push_back(c);
    }
    std::vector<std::int64_t> free(pilots.size());
    bool any_free = false;
    for (std::size_t p = 0; p < pilots.size(); ++p) {
      free[p] = pilots[p].slots - used[p];
      any_free = any_free || free[p] > 0;
    }
    if (members.empty() || !any_free) continue;
    std::vector<domain::SlotJob> pass_jobs;
    domain::SlotRates pass_rates;
    for (std::size_t j = 0; j < members.size(); ++j) {
      pass_jobs.push_back(jobs[members[j]]);
      // The key uses the pass-local job number j, matching the position in pass_jobs, while p
      // stays the global pilot index.
      for (const auto& [p, rate] : rates[members[j]]) pass_rates[{j, p}] = rate;
    }
    for (const auto& a : domain::best_pilot_for_job(pass_jobs, free, pass_rates)) {
      // Counting here is what shrinks the free slots seen by the next tier.
      ++used[a.pilot];
      filled.push_back({members[a.job], a.pilot, a.units_per_day, a.isk_per_day});
    }
  }
  const auto marked =
      std::count_if(filled.begin(), filled.end(), [&](const Filled& f) { return candidates[f.candidate].tier != 0; });

  // One stamp serves both the query and free_slots, so a job can't count as running in one and
  // finished in the other.
  const std::string now = domain::utc_stamp(core::now_unix_secs());
  const auto running = running_jobs(now);
  const std::string images = core::endpoint("images").base();

  std::string body;
  // These two are shared by all pilots' rows. A blueprint taken by one job isn't offered to
  // another, and a second purchase of the same item is marked as another.
  std::unordered_set<std::int64_t> used_items;
  std::vector<std::int64_t> buying(candidates.size(), 0);
  double isk_total = 0.0, materials_total = 0.0, blueprints_total = 0.0;
  std::int64_t slots_total = 0;
  for (std::size_t p = 0; p < pilots.size(); ++p) {
    const PlanPilot& plan = pilots[p];
    const IndustryPilot& pilot = *plan.pilot;
    slots_total += plan.slots;
    double a_day = 0.0;
    std::int64_t rows_here = 0;
    // The group header shows the pilot's daily total and is written before the job rows, so the
    // total needs its own pass first.
    for (const auto& f : filled) {
      if (f.pilot == p) {
        a_day += f.isk_per_day;
        ++rows_here;
      }
    }
    // A named empty list lets both branches below be references to a const vector, so no list is
    // copied.
    static const std::vector<std::string> NO_ENDS;
    auto ends = running.find(pilot.character_id);
    const auto fs = domain::free_slots(plan.slots, ends != running.end() ? ends->second : NO_ENDS, now);
    const std::int64_t by_count =
        std::max<std::int64_t>(0, plan.slots - static_cast<std::int64_t>(pilot.manufacturing_jobs));
    // The archive's end dates and the pilot's own job count can disagree, so the lower figure is
    // shown. With 5 slots and 3 jobs by_count is 2, and an archive figure of 4 still gives 2.
    const std::int64_t free_now = std::min(fs.free, by_count);
    const std::string frees_up =
        fs.ends.empty() ? std::string() : " · frees up " + html_escape(domain::join(fs.ends, ", "));
    body += fmt::format(
        "<tr class=\"group\"><td colspan=\"9\"><b>{}</b> <span class=\"muted small\">{} slot{} · <b>{} free now</b> · "
        "{} running{} · {} a day</span></td></tr>",
        html_escape(pilot.name), plan.slots, plan.slots == 1 ? "" : "s", free_now, pilot.manufacturing_jobs, frees_up,
        fmt_isk_short(a_day));

    for (const auto& f : filled) {
      if (f.pilot != p) continue;
      const SlotCandidate& c = candidates[f.candidate];
      const BuildOption& row = *c.row;
      std::string blueprint;
      bool capped = false;
      std::int64_t runs_left = 0;
      const OwnedBlueprint* own = nullptr;
      // Takes the pilot's first blueprint that no earlier row has used. When none is left, the job
      // is shown with a blueprint to buy.
      for (const auto& bp : row.copies) {
        if (bp.owner == pilot.name && !used_items.contains(bp.item_id)) {
          own = &bp;
          break;
        }
      }
      if (own) {
        used_items.insert(own->item_id);
        blueprint = own->runs == -1 ? fmt::format("<span class=\"good\">{} · BPO</span>", html_escape(own->owner))
                                    : fmt::format("<span class=\"good\">{} · BPC {}</span>", html_escape(own->owner),
                                                  domain::count_of(own->runs, "run", "runs"));
        // A count of -1 is shown as a BPO and sets no limit. Only a positive count caps the job's
        // runs.
        capped = own->runs > 0;
        runs_left = own->runs;
      } else {
        // A row that passed the filter on owned copies may have no price, and then adds 0 to the
        // total.
        const double price = row.bp_price.value_or(0.0);
        blueprint = fmt::format("Buy {}{}", fmt_isk_short(price), buying[f.candidate] > 0 ? " (another)" : "");
        ++buying[f.candidate];
        blueprints_total += price;
      }
      const std::int64_t runs = domain::job_runs(f.units_per_day, row.units_per_run, s.away_hours, capped, runs_left);
      // Cost per unit times units a day: materials of 1000000 for 10 units at 50 a day come to
      // 5000000. The lower bound of 1 prevents a division by zero.
      const double materials_a_day =
          row.cost.materials / static_cast<double>(std::max<std::int64_t>(row.cost.units_per_run, 1)) * f.units_per_day;
      isk_total += f.isk_per_day;
      materials_total += materials_a_day;
      // The arguments are numbered because the type id and the runs appear both in the visible
      // cells and in the hidden form fields, so + Plan posts exactly the runs on display.
      body += fmt::format(
          "<tr data-key=\"{0}\"><td><img src=\"{1}\" width=\"20\" height=\"20\" loading=\"lazy\" alt=\"\"> <a "
          "href=\"/industry?tab=build&amp;type_id={0}\">{2}</a>{3}</td><td>{4}</td><td class=\"num\">{5}</td><td "
          "class=\"num\">{6}</td><td class=\"num\">{7}</td><td class=\"num\">{8}</td><td class=\"num {9}\">{10:.0f}%</td>"
          "<td class=\"num\"><b>{11}</b></td><td class=\"acts\"><form method=\"post\" action=\"/industry/plan\" "
          "class=\"inline\"><input type=\"hidden\" name=\"type_id\" value=\"{0}\"><input type=\"hidden\" name=\"action\" "
          "value=\"add\"><input type=\"hidden\" name=\"runs\" value=\"{5}\"><input type=\"hidden\" name=\"builder\" "
          "value=\"{12}\"><button class=\"btn sm\" title=\"Add these runs to the Supply plan\">+ Plan</button></form>"
          "</td></tr>",
          row.product_id, type_icon_url(images, row.product_id, 32), html_escape(row.name), chip(c), blueprint, runs,
          duration_text(one_run_secs(row, plan) * static_cast<double>(runs)),
          fmt_number(f.units_per_day, f.units_per_day < 10.0 ? 1 : 0), fmt_isk_short(materials_a_day),
          row.all_own_ore ? "good" : "", ore_percent(row), fmt_isk_short(f.isk_per_day), html_escape(pilot.name));
    }
    // Slots that no pass could fill get a placeholder row, so a pilot has at least as many rows as
    // slots.
    for (std::int64_t i = rows_here; i < plan.slots; ++i) {
      body +=
          "<tr><td colspan=\"9\" class=\"muted\">Free: nothing left that this pilot can build and sell within these "
          "limits.</td></tr>";
    }
  }

  std::string page =
      "<section class=\"panel\"><header><h2>Slot plan</h2><span class=\"sub\">every job slot filled with what earns "
      "most, one blueprint per job</span></header>";
  page += render_kind_filter(scan.rows, "slots");
  page += settings_form(scan, s);
  // Must come after the pilot loop, which computes the slot count and the three ISK totals.
  page += fmt::format(
      "<p class=\"summary\"><b>{} of {}</b> slots used{} · <b class=\"good\">{}</b> a day · materials <b>{}</b> a day "
      "· blueprints to buy <b>{}</b>.",
      filled.size(), slots_total,
      marked > 0 ? fmt::format(" ({} filled with the next best, marked)", marked) : std::string(),
      fmt_isk_short(isk_total), fmt_isk_short(materials_total), fmt_isk_short(blueprints_total));
  page += fmt::format(
      "<span class=\"muted\">A slot gets what your {:.0f}% share of {} leaves, so two slots on one item split it. Runs "
      "keep each slot busy for {:.0f} hours (Queue for), so set it to the time until you're next in game; a copy never "
      "gets more runs than it has left. \"Free now\" counts slots with no running job; the times are when running jobs "
      "finish. Each builder needs the blueprint and materials in their own hangar at home, and must be docked there to "
      "start the job.</span></p>",
      settings.share * 100.0, scan.market_hub.name, s.away_hours);
  page +=
      "<div class=\"scroll\"><table id=\"slot-plan\"><thead><tr><th>Build</th><th>Blueprint</th><th "
      "class=\"num\">Runs</th><th class=\"num\">Job time</th><th class=\"num\">Units/day</th><th "
      "class=\"num\">Materials/day</th><th class=\"num\">Ore</th><th class=\"num\">ISK/day</th><th></th></tr></thead>"
      "<tbody>";
  page += body;
  page += "</tbody></table></div></section>";
  return page;
}

}  // namespace kestrin::app
