/*
 * Builds the panel as one HTML string, in a fixed order: find the system, fetch its kill list,
 * read the listed killmails, total them by group, then write the table. A missing map, an unknown
 * system or one without a wormhole class ends in an empty string, and a failed kill list in an
 * error panel. Later failures don't stop the panel: killmails that couldn't be read are counted in
 * a line under the table, and groups without a name show their id. Text from outside is escaped as
 * it goes into the markup.
 */
#include "app/chain/who_lives_here.hpp"

#include <unordered_map>

#include <fmt/format.h>

#include "app/chain/chain_types.hpp"
#include "app/readmodel/readmodel_types.hpp"
#include "app/universe/star_map.hpp"
#include "app/web/html.hpp"
#include "core/cache.hpp"
#include "core/endpoints.hpp"
#include "core/esi/esi.hpp"
#include "core/killmails.hpp"
#include "core/public_feeds.hpp"
#include "core/sde/sde_schema.hpp"
#include "domain/wording.hpp"

namespace kestrin::app {

namespace {

using domain::ActivityKind;
using domain::GroupActivity;

// Leaves a section and a div open that PANEL_FOOT closes, so the two are used as a pair around
// markup that closes its own tags.
constexpr std::string_view PANEL_HEAD =
    "<section class=\"panel\"><header><h2>Who lives here</h2><span class=\"sub\">zKillboard, last 30 "
    "days</span></header><div class=\"scroll body\">";
constexpr std::string_view PANEL_FOOT =
    "<p class=\"muted small\">Groups that killed or died here, most active first; losing a structure here counts "
    "most. From the system's latest 200 kills on zKillboard (refreshed hourly). Quiet holes can still be lived in: "
    "check D-scan and structures.</p></div></section>";

// A complete panel with its own closing tags, so it must not be combined with PANEL_HEAD or
// PANEL_FOOT.
std::string error_panel(const std::string& text) {
  return "<section class=\"panel\"><header><h2>Who lives here</h2></header><div class=\"body\"><p class=\"warnc "
         "small\">" +
         html_escape(text) + "</p></div></section>";
}

}  // namespace

// Rows keep the order of `groups`. A group that lost no structures gets an empty cell without the
// warning class instead of a 0.
std::string render_group_rows(const std::vector<GroupActivity>& groups,
                              const std::unordered_map<std::int64_t, std::string>& names, double now) {
  std::string out;
  for (const auto& g : groups) {
    const bool alliance = g.kind == ActivityKind::Alliance;
    auto name = names.find(g.id);
    out += fmt::format(
        "<tr><td><a href=\"{}\" target=\"_blank\" rel=\"noopener\">{}</a> <span class=\"muted small\">{}</span></td>"
        "<td class=\"num\">{}</td><td class=\"num\">{}</td><td class=\"num {}\">{}</td><td>{}</td></tr>",
        html_escape(
            core::endpoint_url("zkb_site", fmt::format("/{}/{}/", alliance ? "alliance" : "corporation", g.id))),
        name != names.end() ? html_escape(name->second) : std::to_string(g.id), alliance ? "Alliance" : "Corp", g.kills,
        g.losses, g.structures_lost > 0 ? "warnc" : "",
        g.structures_lost > 0 ? std::to_string(g.structures_lost) : std::string(),
        html_escape(domain::kill_age_text(g.last_seen, now)));
  }
  return out;
}

std::string render_who_lives_here(std::int64_t system_id, double now) {
  const StarMapPtr map = star_map();
  if (!map) return {};
  const SolarSystem* system = system_by_id(*map, system_id);
  // Both an absent class and a class of 0 or below mean that there is no panel.
  if (!system || !system->wh_class || *system->wh_class <= 0) return {};

  const core::StaticCache cache = core::open_static_cache();
  auto answer = core::zkb_system_kills(cache, system_id);
  if (!answer) return error_panel(answer.error());
  std::vector<nlohmann::json> listed;
  if (answer->is_array()) listed.assign(answer->begin(), answer->end());
  // zKillboard lists the kills; their killmails come from ESI.
  auto client = core::public_esi();
  // `listed` is moved only when there is a client; the other branch still has the full list and
  // passes the client's error on as the reason.
  const core::KillmailReads reads = client ? core::read_listed_killmails(cache, *client, std::move(listed))
                                           : core::killmails_unread(listed, client.error());
  const std::vector<nlohmann::json>& records = reads.records;

  auto universe = core::open_universe_plain();
  // Points into `universe`, which therefore has to outlive the aggregation below. It is null when
  // the database didn't open.
  core::Db* udb = universe ? &*universe : nullptr;
  auto groups = domain::aggregate_system_kills(records, domain::kill_cutoff_text(now), structure_test(udb));
  // Only ever shortens the list, as resize would otherwise add blank groups. Cutting before the
  // name lookup means names are asked for shown groups only.
  if (groups.size() > domain::KILL_GROUPS_SHOWN) groups.resize(domain::KILL_GROUPS_SHOWN);
  // Taken from all records without the 30-day cutoff, so an otherwise empty panel can still say
  // how long ago the last kill was.
  const auto latest = domain::latest_kill_time(records);
  const std::string latest_age = latest ? domain::kill_age_text(*latest, now) : std::string();

  std::string block;
  if (groups.empty()) {
    block = fmt::format("<p class=\"muted small\">No kills here in the last 30 days{}.</p>",
                        latest ? " (last one " + html_escape(latest_age) + ")" : std::string());
  } else {
    // Stays empty without a client, and the rows then fall back to ids.
    std::unordered_map<std::int64_t, std::string> names;
    if (client) {
      std::vector<std::int64_t> ids;
      for (const auto& g : groups) ids.push_back(g.id);
      names = resolve_names(*client, ids);
    }
    block = fmt::format(
        "<p class=\"small\">Last kill here {}.</p><table><thead><tr><th>Group</th><th class=\"num\">Kills</th><th "
        "class=\"num\">Losses</th><th class=\"num\" title=\"Structures they lost here: residents, or an "
        "eviction\">Structures lost</th><th>Last seen</th></tr></thead><tbody>{}</tbody></table>",
        html_escape(latest_age), render_group_rows(groups, names, now));
  }
  // The verb follows the number left out and the noun the number listed: 1 of 200 gives "1 of the
  // 200 kills zKillboard lists is left out: its killmail couldn't be read".
  if (reads.left_out() > 0) {
    block += fmt::format(
        "<p class=\"warnc small\">{} of the {} {} zKillboard lists {} left out: {} couldn't be read from ESI "
        "({}).</p>",
        reads.left_out(), reads.listed, domain::noun_for(static_cast<std::int64_t>(reads.listed), "kill", "kills"),
        reads.left_out() == 1 ? "is" : "are", reads.left_out() == 1 ? "its killmail" : "their killmails",
        html_escape(reads.first_error));
  }
  return std::string(PANEL_HEAD) + block + std::string(PANEL_FOOT);
}

}  // namespace kestrin::app
