/*
 * Builds the dashboard from replaceable sources. A render copies the sources, reads the pilot list
 * and finance view, and makes the warning and checklist text; the rest of the page is then drawn
 * only when one of these inputs or the day has changed. The source slot and the kept access count
 * each have their own mutex, held only for copying or storing and never while a source function
 * runs.
 */
#include "app/home/dashboard.hpp"

#include <algorithm>
#include <memory>
#include <mutex>
#include <optional>

#include <fmt/format.h>

#include "app/pilot_data/pilot_access.hpp"
#include "app/readmodel/readmodel_wallet.hpp"
#include "app/web/chart.hpp"
#include "app/web/drawn_per_thread.hpp"
#include "app/web/html.hpp"
#include "core/clock.hpp"
#include "core/scopes.hpp"
#include "core/user_db.hpp"
#include "domain/wording.hpp"

namespace kestrin::app {
namespace {

struct SourcesSlot {
  std::mutex mutex;
  DashboardSources sources;
};
SourcesSlot& DASHBOARD_SOURCES() {
  static SourcesSlot slot;
  return slot;
}

bool lacks_scope_group(const core::Character& c) { return c.needs_relogin || !scope_groups(c.scopes, false).empty(); }

struct PageSources {
  DashboardSources sources;
  bool own_access_check = false;  // missing_access is lacks_scope_group
};

// The defaults are filled into the copy, not the slot, so the slot still shows what was set.
// Finance may stay empty: render_dashboard_screen then reads the archive's view itself.
PageSources current_sources() {
  PageSources p;
  DashboardSources& s = p.sources;
  {
    auto& slot = DASHBOARD_SOURCES();
    std::lock_guard lock(slot.mutex);
    // Copying under the lock gives the whole render one consistent set and lets the functions run
    // unlocked, so a source that itself calls set_dashboard_sources can't deadlock.
    s = slot.sources;
  }
  if (!s.checklist) s.checklist = render_get_started;
  if (!s.checklist_html) s.checklist_html = render_checklist_items;
  if (!s.missing_access) {
    s.missing_access = lacks_scope_group;
    p.own_access_check = true;
  }
  return p;
}

// How many pilots of the last list the warning counted lack a permission: a list stays the
// same object while the character file does, and counting checks every scope of every pilot.
struct KeptAccessCount {
  std::mutex mutex;
  // Holding the list, not just its address, keeps a later list from being given the same address
  // and mistaken for this one.
  std::shared_ptr<const core::PilotList> pilots;
  std::size_t count = 0;
};
// Allocated once and never deleted, so it stays usable for a thread still rendering while statics
// are destroyed at exit.
KeptAccessCount& KEPT_ACCESS_COUNT() {
  static auto* kept = new KeptAccessCount();
  return *kept;
}

std::string access_warning(const PageSources& page) {
  auto pilots = core::stored_pilots();
  // An unreadable character file gives no warning here; the accounts table shows the error of its
  // own read.
  if (!pilots) return {};
  auto& kept = KEPT_ACCESS_COUNT();
  std::optional<std::size_t> known;
  // Only the built-in check uses the kept count. It is stored by list alone, so a replaced check
  // could otherwise be given a count made by another rule.
  if (page.own_access_check) {
    std::lock_guard lock(kept.mutex);
    if (kept.pilots == *pilots) known = kept.count;
  }
  std::size_t count = 0;
  if (known) {
    count = *known;
  } else {
    // Counting runs without the lock. Two threads may count the same list twice, or the slower may
    // store an older list, which costs only another count later.
    for (const auto& c : **pilots) {
      const bool missing = page.sources.missing_access(c);
      if (missing) ++count;
    }
    if (page.own_access_check) {
      std::lock_guard lock(kept.mutex);
      kept.pilots = *pilots;
      kept.count = count;
    }
  }
  if (count == 0) return {};
  return fmt::format("<p class=\"warnc\"><a href=\"/access\">EVE access</a> is incomplete for {}.</p>",
                     domain::count_of(static_cast<std::int64_t>(count), "pilot", "pilots"));
}

std::string get_started(const DashboardSources& sources) {
  const auto items = sources.checklist();
  const auto done =
      static_cast<std::size_t>(std::count_if(items.begin(), items.end(), [](const auto& i) { return i.done; }));
  // The panel disappears once nothing is left to do: 3 of 5 done shows it, 5 of 5 or an empty
  // checklist doesn't, and the items' HTML is then not asked for.
  if (items.empty() || done == items.size()) return {};
  const std::string list = sources.checklist_html(items);
  return fmt::format(
      "<section class=\"panel fit\"><header><h2>Get started</h2><span class=\"sub\">{} of {} done</span></header>"
      "<div class=\"body\">{}<a class=\"btn sm primary\" href=\"/access\">Open EVE access</a></div></section>",
      done, items.size(), "<ol class=\"steps\">" + list + "</ol>");
}

// A login that no longer works, whatever the pilot's role; else the role, or "signed in".
std::string role_cell(const PilotRow& p) {
  if (p.needs_relogin) return "<a class=\"bad\" href=\"/access\">Needs login</a>";
  return p.role.empty() ? std::string("signed in") : html_escape(p.role);
}

}  // namespace

void set_dashboard_sources(DashboardSources sources) {
  auto& slot = DASHBOARD_SOURCES();
  std::lock_guard lock(slot.mutex);
  // Each member is merged on its own. Setting only the checklist leaves an earlier finance source
  // in place, and an empty member can't clear one; reset_dashboard_sources does that.
  if (sources.finance) slot.sources.finance = std::move(sources.finance);
  if (sources.checklist) slot.sources.checklist = std::move(sources.checklist);
  if (sources.checklist_html) slot.sources.checklist_html = std::move(sources.checklist_html);
  if (sources.missing_access) slot.sources.missing_access = std::move(sources.missing_access);
}

void reset_dashboard_sources() {
  auto& slot = DASHBOARD_SOURCES();
  std::lock_guard lock(slot.mutex);
  slot.sources = {};
}

namespace {

using PilotListRead = std::expected<std::shared_ptr<const std::vector<PilotRow>>, std::string>;
using FinanceView = std::shared_ptr<const domain::FinanceSummary>;  // nothing: no view

std::string draw_dashboard(const PilotListRead& pilot_list, const FinanceView& finance, std::string body) {
  static const std::vector<PilotRow> NONE;
  // NONE is static so that this reference stays valid when the list couldn't be read; the page
  // then has no pilots to walk through.
  const std::vector<PilotRow>& pilots = pilot_list ? **pilot_list : NONE;
  // Figures that were never read (nothing archived, or no view) are unknown, not 0.
  const bool worth_known = finance && domain::has_worth_rows(*finance);
  // Worth and earnings are judged apart, so an archive with worth rows but no earnings shows an
  // amount for the first and "-" for the second.
  const bool known = finance && domain::has_earnings(*finance);
  const double net_worth = finance ? domain::net_worth_total(*finance) : 0.0;
  // Stays 0 when earnings exist but there is no window for today, so the page then shows a zero in
  // the "good" colour rather than "-".
  double earned_today = 0.0;
  if (finance) {
    if (auto it = finance->windows.find("Today"); it != finance->windows.end())
      earned_today = domain::flows_net(it->second);
  }

  std::string rows;
  for (const auto& p : pilots) {
    // The dash stays for a pilot the view doesn't list or has no worth row for, so a missing
    // figure isn't taken for a worth of 0.
    std::string worth = "-";
    if (finance) {
      auto it = std::find_if(finance->pilots.begin(), finance->pilots.end(),
                             [&](const domain::PilotWorth& w) { return w.character_id == p.character_id; });
      if (it != finance->pilots.end() && it->has_row) worth = fmt_isk_short(it->worth());
    }
    rows += fmt::format(
        "<tr><td><a href=\"/character/{}\">{}{}</a></td><td>{}</td><td>{}</td><td class=\"num\">{}</td></tr>",
        p.character_id, html_escape(p.name), p.main ? " \u2605" : "", html_escape(p.account), role_cell(p), worth);
  }
  // The error must be tested before emptiness: a failed read also leaves pilots empty and would
  // otherwise be shown as having no pilots.
  if (!pilot_list) {
    rows = "<tr><td colspan=\"4\" class=\"bad\">" + html_escape(core::character_file_unreadable(pilot_list.error())) +
           "</td></tr>";
  } else if (pilots.empty()) {
    rows = no_pilots_row(4);
  }

  body += fmt::format(
      "<div class=\"kpis\">\n          <div class=\"kpi\"><h3>Net worth</h3><div class=\"big\">{}</div></div>\n"
      "          <div class=\"kpi\"><h3>Earned today</h3><div class=\"big {}\">{}</div></div>\n"
      "          <div class=\"kpi\"><h3>Pilots</h3><div class=\"big\">{}</div></div>\n        </div>{}\n"
      "        <section class=\"panel\"><header><h2>Accounts</h2></header><div class=\"scroll\">\n"
      "          <table><thead><tr><th>Pilot</th><th>Account</th><th>Role</th><th class=\"num\">Worth</th></tr></thead>\n"
      "          <tbody>{}</tbody></table>\n        </div></section>",
      worth_known ? fmt_isk_short(net_worth) : "-",
      !known             ? "muted"
      : earned_today < 0 ? "bad"
                         : "good",
      known ? fmt_isk_short(earned_today) : "-", pilots.size(),
      // What the last wallet sync couldn't read, under the figures it leaves unknown or stale.
      finance ? note_paragraphs(finance->sync_notes, "bad small", finance->sync_notes_at) : std::string(), rows);

  if (finance) {
    std::vector<HistoryPoint> points;
    // A day has a single value, which fills all three figures of its point.
    for (const auto& d : finance->net_worth_series) points.push_back(HistoryPoint{d.date, d.value, d.value, d.value});
    body += render_history_chart("Net worth", points);
  }
  return body;
}

}  // namespace

std::string render_dashboard_screen() {
  const PageSources page = current_sources();
  const DashboardSources& sources = page.sources;
  // Read once, so the finance source and the accounts table work from the same list.
  const PilotListRead pilot_list = read_shared_pilots();
  // A failing view is shown by the finances screen. The wallet archive's view is the same
  // object while nothing it shows changed.
  FinanceView finance;
  // A replaced source gets an empty list when the pilots can't be read. Its result is wrapped in a
  // new object on each call, unlike the archive's view. On an error finance stays null: the
  // figures show "-" and the chart is left out.
  if (sources.finance) {
    if (auto view = sources.finance(pilot_list ? **pilot_list : std::vector<PilotRow>{})) {
      finance = std::make_shared<const domain::FinanceSummary>(std::move(*view));
    }
  } else if (auto view = fleet_networth_overview(core::user_db_path(), core::today_utc_date())) {
    finance = std::move(*view);
  }
  // Made on every call, outside the kept drawing, because the checklist can change while the
  // pilots and the view stay the same; the text itself is then compared.
  std::string head = access_warning(page);
  head += get_started(sources);
  // Drawn again when what it shows changed (the pilots and the view are kept objects, told by
  // their address), or on a new day (a note's time takes its date once its day is over).
  return drawn_per_thread([&] { return draw_dashboard(pilot_list, finance, head); }, pilot_list, finance, head,
                          core::today_utc_date());
}

}  // namespace kestrin::app
