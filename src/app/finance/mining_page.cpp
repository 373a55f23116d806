#include "app/finance/mining_page.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "app/readmodel/readmodel_mining.hpp"
#include "app/web/chart.hpp"
#include "app/web/dispatch.hpp"
#include "app/web/drawn_per_thread.hpp"
#include "app/web/html.hpp"
#include "core/clock.hpp"
#include "core/store.hpp"
#include "core/user_db.hpp"
#include "domain/wording.hpp"

namespace kestrin::app {
namespace {

constexpr std::size_t ORE_ROWS = 30;

std::string isk_per_hour(double isk, double hours) { return hours > 0 ? fmt_isk_short(isk / hours) : "-"; }
// ISK mined, or "-" for a ledger that was never read.
std::string isk_or_unknown(bool read, double isk) { return read ? fmt_isk_short(isk) : std::string("-"); }

// Ore the hub gave no price for, when ESI couldn't be asked for its average: counted at 0 ISK.
std::string unpriced_note(const domain::MiningSummary& s) {
  if (s.prices_unread.empty()) return {};
  const std::string lead =
      fmt::format("No price for {} (the hub has none, and ESI's average prices couldn't be read): counted as 0 ISK.",
                  domain::count_of(static_cast<std::int64_t>(s.unpriced), "type", "types"));
  return "<p class=\"bad small\">" + page_text_html(with_cause(lead, s.prices_unread)) + "</p>";
}

// The stored pilots as the summary takes them, made again when the store hands out another list
// (each thread keeps its last).
const std::vector<domain::MiningPilot>& stored_pilots() {
  auto stored = core::stored_pilots();
  const std::shared_ptr<const core::PilotList> from = stored ? *stored : nullptr;
  return kept_per_thread(
      [&] {
        std::vector<domain::MiningPilot> pilots;
        if (!from) return pilots;
        pilots.reserve(from->size());
        // The summary only asks whether a pilot may read its mining ledger; copying every
        // pilot's whole scope list made this the page's main cost with many pilots.
        for (const auto& c : *from) {
          const bool ledger = std::find(c.scopes.begin(), c.scopes.end(), domain::MINING_SCOPE) != c.scopes.end();
          pilots.push_back({c.name, c.account, {}, c.character_id});
          if (ledger) pilots.back().scopes.emplace_back(domain::MINING_SCOPE);
        }
        return pilots;
      },
      from);
}

}  // namespace

std::string mining_page_html(const domain::MiningSummary& s) {
  std::string pilots;
  for (const auto& p : s.pilots) {
    const std::string rate =
        p.has_scope ? isk_per_hour(p.timed_isk, p.timed_hours) : std::string("<a href=\"/access\">No access</a>");
    pilots += fmt::format(
        "<tr><td>{}</td><td>{}</td><td class=\"num\">{}</td><td class=\"num\">{}</td><td "
        "class=\"num\">{}</td></tr>",
        html_escape(p.name), html_escape(p.account), isk_or_unknown(p.read, p.today_isk),
        isk_or_unknown(p.read, p.week_isk), rate);
  }
  std::string ores;
  for (std::size_t i = 0; i < s.ores.size() && i < ORE_ROWS; ++i) {
    const auto& o = s.ores[i];
    ores += fmt::format("<tr><td>{}</td><td class=\"num\">{}</td><td class=\"num\">{}</td></tr>", html_escape(o.name),
                        fmt_number(static_cast<double>(o.quantity), 0), fmt_isk_short(o.isk));
  }
  if (pilots.empty()) pilots = no_pilots_row(5);
  // No ledger read is no ore mined.
  if (!s.read) {
    ores = "<tr><td colspan=\"3\" class=\"muted\">Shown once a pilot's mining ledger has been read.</td></tr>";
  } else if (ores.empty()) {
    ores = "<tr><td colspan=\"3\" class=\"muted\">Nothing mined in the ledgers that were read.</td></tr>";
  }
  std::string body = fmt::format(
      "<div class=\"kpis\">\n"
      "          <div class=\"kpi\"><h3>Today</h3><div class=\"big\">{}</div></div>\n"
      "          <div class=\"kpi\"><h3>7 days</h3><div class=\"big\">{}</div></div>\n"
      "          <div class=\"kpi\"><h3>30 days</h3><div class=\"big\">{}</div></div>\n"
      "          <div class=\"kpi\"><h3>ISK per hour</h3><div class=\"big\">{}</div><p class=\"muted small\">timed "
      "sessions, last 7 days</p></div>\n"
      "        </div>\n"
      "        <p class=\"muted small\"><form method=\"post\" action=\"/mining/sync\" class=\"inline\"><button "
      "class=\"btn sm\">Sync now</button></form></p>{}\n"
      "        <section class=\"panel\"><header><h2>Pilots</h2></header><div class=\"scroll\"><table>\n"
      "          <thead><tr><th>Pilot</th><th>Account</th><th class=\"num\">Today</th><th "
      "class=\"num\">Week</th><th class=\"num\">ISK/h</th></tr></thead>\n"
      "          <tbody>{}</tbody></table></div></section>\n"
      "        <section class=\"panel\"><header><h2>Ore</h2></header><div class=\"scroll\"><table>\n"
      "          <thead><tr><th>Type</th><th class=\"num\">Quantity</th><th class=\"num\">ISK</th></tr></thead>\n"
      "          <tbody>{}</tbody></table></div></section>",
      isk_or_unknown(s.read, s.today_isk), isk_or_unknown(s.read, s.week_isk), isk_or_unknown(s.read, s.month_isk),
      isk_per_hour(s.timed_isk, s.timed_hours),
      // What the last sync couldn't read, under the figures it leaves unknown, and why some ore
      // has no price.
      note_paragraphs(s.sync_notes, "bad small", s.sync_notes_at) + unpriced_note(s), pilots, ores);

  std::vector<ChartPoint> series;
  for (const auto& [day, isk] : s.series) series.push_back({day, isk});
  constexpr std::string_view PILOTS_PANEL = "<section class=\"panel\"><header><h2>Pilots</h2>";
  if (auto at = body.find(PILOTS_PANEL); at != std::string::npos) {
    body.insert(at, render_line_chart("ISK mined by day", series));
  }
  return body;
}

std::string render_mining_page() {
  auto summary = kept_mining_overview(core::user_db_path(), stored_pilots(), core::now_unix_secs());
  if (!summary) return panel_html("Mining", error_html(summary.error()));
  // The page is the summary drawn (a kept object, told by its address), on this day (a note's
  // time takes its date once its day is over).
  return drawn_per_thread([&] { return mining_page_html(**summary); }, *summary, core::today_utc_date());
}

}  // namespace kestrin::app
