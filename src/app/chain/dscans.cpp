/*
 * Stores pasted D-scans per system and renders them as a panel. The raw paste is what the table
 * holds: save_dscan parses it to check and count it, and render_dscan_panel parses it again on
 * each view, then has the rows classified and summarized before scan_item turns each summary into
 * a list item. The overloads without a path use the user database, and the saving one also takes
 * the current time from the clock.
 */
#include "app/chain/dscans.hpp"

#include <vector>

#include <fmt/format.h>

#include "app/chain/chain_types.hpp"
#include "app/web/html.hpp"
#include "core/clock.hpp"
#include "core/user_db.hpp"
#include "domain/chain_dscan.hpp"
#include "domain/text.hpp"
#include "domain/wording.hpp"

namespace kestrin::app {

namespace {

using domain::DscanSummary;

// The result is markup with the names already escaped, so callers insert it as it is. Two entries
// come out as "2x Name, 1x Other".
std::string counts_text(const domain::NameCounts& counts) {
  std::vector<std::string> parts;
  for (const auto& [name, n] : counts) parts.push_back(fmt::format("{}x {}", n, html_escape(name)));
  return domain::join(parts, ", ");
}

// Ships lead, coloured by whether any is on grid, with their groups and types; the other finds
// follow on a line that appears only when there is something to put on it. For 3 ships with 1 on
// grid the head reads "3 ships, 1 on grid:" in the "bad" class.
std::string scan_item(const DscanSummary& s, double at, double now) {
  std::string out = fmt::format("<li><span class=\"muted small\">{} · {}</span><br>", domain::dscan_age_text(at, now),
                                domain::count_of(s.objects, "object", "objects"));
  if (s.ships > 0) {
    std::vector<std::string> groups;
    for (const auto& [group, g] : s.ship_groups) {
      groups.push_back(g.on_grid > 0 ? fmt::format("{} {} ({} on grid)", g.count, html_escape(group), g.on_grid)
                                     : fmt::format("{} {}", g.count, html_escape(group)));
    }
    out += fmt::format("<b class=\"{}\">{} ship{}</b>, {} on grid: {}<br><span class=\"muted small\">{}</span>",
                       s.ships_on_grid > 0 ? "bad" : "warnc", s.ships, s.ships == 1 ? "" : "s", s.ships_on_grid,
                       domain::join(groups, " · "), counts_text(s.ship_types));
  } else {
    out += "<b class=\"good\">No ships.</b>";
  }
  std::vector<std::string> extra;
  if (!s.structures.empty()) extra.push_back("Structures: " + counts_text(s.structures));
  if (!s.probes.empty()) extra.push_back("<b class=\"warnc\">" + counts_text(s.probes) + "</b>");
  if (s.drones > 0) extra.push_back(fmt::format("{} drones or fighters", s.drones));
  if (!extra.empty()) out += "<br><span class=\"small\">" + domain::join(extra, " · ") + "</span>";
  return out + "</li>";
}

}  // namespace

// The text is parsed before the database is opened, so a paste with no usable rows leaves the
// table untouched. The answer is text for the user in success and failure alike.
std::string save_dscan(const std::filesystem::path& db_path, std::int64_t system_id, const std::string& text,
                       double now) {
  const auto rows = domain::parse_dscan_paste(text);
  if (rows.empty()) return "That isn't a D-scan: in game, select all in the D-scan window and copy.";
  auto db = core::open_user_db(db_path);
  if (!db) return db.error();
  // The trim after this insert drops scans past the age limit in all systems, but applies the
  // count limit to this system alone: the subquery lists just this system's newest ids, so without
  // the closing system_id test the scans of other systems would go too. The trim's result is
  // ignored, since the new scan is stored by then.
  if (auto r = db->run("INSERT INTO dscans (system_id, at, text) VALUES (?1, ?2, ?3)", system_id, now, text); !r) {
    return r.error();
  }
  (void)db->run(
      "DELETE FROM dscans WHERE at < ?1 OR (id NOT IN (SELECT id FROM dscans WHERE system_id = ?2 ORDER BY at DESC "
      "LIMIT ?3) AND system_id = ?2)",
      now - domain::DSCAN_KEEP_SECS, system_id, static_cast<std::int64_t>(domain::DSCANS_KEPT));
  return "D-scan saved: " + domain::count_of(static_cast<std::int64_t>(rows.size()), "object", "objects") + ".";
}

std::string save_dscan(std::int64_t system_id, const std::string& text) {
  return save_dscan(core::user_db_path(), system_id, text, core::now_unix_secs());
}

std::string render_dscan_panel(const std::filesystem::path& db_path, std::int64_t system_id, core::Db* universe,
                               double now) {
  std::string items;
  // Scans are gathered in full before any is rendered, because the classifier wants the type names
  // of all of them up front.
  std::vector<std::pair<double, std::vector<domain::DscanRow>>> scans;
  // Read on every view of the chain page with a system selected, so on a connection for reading only.
  if (core::read_user_db(db_path, [&](core::Db& db) {
        (void)db.each(
            "SELECT at, text FROM dscans WHERE system_id = ?1 ORDER BY at DESC",
            [&](const core::Row& row) {
              auto at = row.f64(0);
              auto text = row.text(1);
              // A row whose time or text can't be read is skipped, and the other scans still show.
              if (at && text) scans.emplace_back(*at, domain::parse_dscan_paste(*text));
            },
            system_id);
        return core::DbResult<void>();
      })) {
    // Repeated names are fine here; the classifier puts them in a set.
    std::vector<std::string> names;
    for (const auto& [at, rows] : scans) {
      for (const auto& r : rows) names.push_back(r.type_name);
    }
    // One classifier serves all scans, so a type seen in several of them is looked up once.
    const auto classify = dscan_classifier(universe, names);
    for (const auto& [at, rows] : scans) items += scan_item(domain::summarize_dscan(rows, classify), at, now);
  }
  // A failed read also ends here with no items and shows the same line as a system without scans.
  const std::string list = items.empty() ? "<p class=\"muted small\">No D-scans saved for this system.</p>"
                                         : "<ul class=\"dscans\">" + items + "</ul>";
  // The list goes in unescaped because it is finished markup. The keep time is in seconds, and
  // dividing by 86400 gives days: 259200 shows as 3.
  return fmt::format(
      "<section class=\"panel\"><header><h2>D-scan</h2><span class=\"sub\">last {}, kept {:.0f} days</span></header>"
      "<div class=\"scroll body\">{}<form method=\"post\" action=\"/map/dscan\"><input type=\"hidden\" name=\"system\" "
      "value=\"{}\"><textarea name=\"text\" rows=\"4\" placeholder=\"In game: D-scan window, select all, copy, paste "
      "here\"></textarea><button class=\"btn sm\">Save D-scan</button></form><p class=\"muted small\">On grid = within "
      "{:.0f} km. Probes and warp disruption bubbles mean someone is working the system.</p></div></section>",
      domain::DSCANS_KEPT, domain::DSCAN_KEEP_SECS / 86400.0, list, system_id, domain::DSCAN_ON_GRID_KM);
}

std::string render_dscan_panel(std::int64_t system_id, core::Db* universe, double now) {
  return render_dscan_panel(core::user_db_path(), system_id, universe, now);
}

}  // namespace kestrin::app
