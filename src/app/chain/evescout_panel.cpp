/*
 * Builds the panel of public wormhole connections nearest to the user's systems.
 * render_evescout_panel supplies the frame and the source note, while panel_body fills it with
 * either a message or one section per starting system. The body needs the feed's answer first,
 * then the star map, then at least one starting system, and the first of these that is missing
 * decides the message. render_connection_rows turns the chosen connections into table rows.
 */
#include "app/chain/evescout_panel.hpp"

#include <set>
#include <utility>

#include <fmt/format.h>

#include "app/chain/chain_sources.hpp"
#include "app/universe/chain_live.hpp"
#include "app/universe/star_map.hpp"
#include "app/web/html.hpp"
#include "core/cache.hpp"
#include "core/public_feeds.hpp"
#include "core/store.hpp"
#include "domain/text.hpp"

namespace kestrin::app {

namespace {

constexpr std::string_view EVESCOUT_SITE = "https://www.eve-scout.com/";

// A system that isn't on the map is shown by its id.
std::string system_name(const StarMap& map, std::int64_t id) {
  const SolarSystem* s = system_by_id(map, id);
  return s ? s->name : std::to_string(id);
}

// Changes only the bytes a to z, so the result doesn't depend on the locale and multi-byte
// characters stay intact.
std::string upper_ascii(std::string s) {
  for (char& c : s) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return s;
}

std::string panel_body() {
  auto answer = core::evescout_signatures(core::open_static_cache());
  if (!answer) return "<p class=\"warnc\">" + html_escape(answer.error()) + "</p>";
  const StarMapPtr map = star_map();
  if (!map) return "<p class=\"muted\">The star map isn't loaded yet.</p>";
  const auto connections = domain::parse_evescout_connections(*answer);

  std::vector<std::pair<std::string, std::int64_t>> origins;
  // Holds the systems that already have a section. Home goes in first, so a pilot sitting in the
  // home system adds no second section, and of two pilots in one system the first stored one gives
  // the label.
  std::set<std::int64_t> taken;
  if (const auto home = chain_home_system()) {
    origins.emplace_back(fmt::format("Home ({})", system_name(*map, *home)), *home);
    taken.insert(*home);
  }
  if (auto stored = core::stored_pilots()) {
    const auto online = tracked_locations();
    for (const auto& c : **stored) {
      // Checked before the system is marked as taken, so an offline pilot can't use up the place
      // of an online one.
      if (!online.contains(c.character_id)) continue;
      const auto system = tracked_system_of(c.character_id);
      // The test for a known system must come first, as the insert dereferences it. The insert
      // reports false for a system that is already taken.
      if (!system || !taken.insert(*system).second) continue;
      origins.emplace_back(fmt::format("{} ({})", c.name, system_name(*map, *system)), *system);
    }
  }
  if (origins.empty()) {
    return "<p class=\"muted\">Set an Industry home or log a pilot in to see the nearest connections.</p>";
  }
  std::string out;
  for (const auto& [label, system] : origins) {
    // The jump limit is applied by the map search around the origin, and the row limit by the
    // choice among the connections it reaches.
    const auto rows = domain::nearest_connections(
        connections, systems_within_jumps(*map, system, domain::SCOUT_JUMP_LIMIT), domain::SCOUT_ROWS_SHOWN);
    // Labels are built from raw pilot and system names and escaped here, once.
    out += "<h3>" + html_escape(label) + "</h3>";
    if (rows.empty()) {
      out += fmt::format("<p class=\"muted small\">Nothing within {} jumps.</p>", domain::SCOUT_JUMP_LIMIT);
    } else {
      out +=
          "<table><thead><tr><th>To</th><th>Exit system</th><th class=\"num\">Jumps</th><th>Signature here → "
          "there</th><th>Up to</th><th class=\"num\">Left</th></tr></thead><tbody>" +
          render_connection_rows(rows) + "</tbody></table>";
    }
  }
  return out;
}

}  // namespace

// Each row has six cells in the order of the header written by panel_body, so the two must change
// together. The "in" side is the exit system the jumps are counted to, and the "out" side is where
// the hole leads. The class is upper-cased for display only; the style lookup gets it as it came.
std::string render_connection_rows(const std::vector<domain::ScoutRow>& rows) {
  std::string out;
  for (const auto& [c, jumps] : rows) {
    out += fmt::format(
        "<tr><td><b>{}</b></td><td>{} <span class=\"muted small\">{}</span> <span class=\"{} small\">{}</span></td>"
        "<td class=\"num\">{}</td><td><code>{}</code> → <code>{}</code></td><td>{}</td><td class=\"num\">{} h</td></tr>",
        html_escape(c.out_system_name), html_escape(c.in_system_name), html_escape(c.in_region_name),
        domain::exit_class_css(c.in_system_class), html_escape(upper_ascii(c.in_system_class)), jumps,
        html_escape(c.in_signature), html_escape(c.out_signature),
        html_escape(domain::ship_size_label(c.max_ship_size)), c.remaining_hours);
  }
  return out;
}

// The frame and the note appear even when the body is just a message.
std::string render_evescout_panel() {
  return "<section class=\"panel\"><header><h2>Thera &amp; Turnur</h2><span class=\"sub\">nearest connections, from "
         "EVE-Scout</span></header><div class=\"scroll body\">" +
         panel_body() +
         "\n        <p class=\"muted small\">Jumps are stargate jumps to the exit system, shortest route at any "
         "security. Signatures, ship size, and time left as EVE-Scout's scouts reported them (refreshed every 5 "
         "minutes); scan to confirm before you jump. Data: <a href=\"" +
         std::string(EVESCOUT_SITE) + "\" target=\"_blank\" rel=\"noopener\">EVE-Scout</a>.</p></div></section>";
}

}  // namespace kestrin::app
