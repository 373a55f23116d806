#include "app/gankers/gankers_page.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <vector>

#include "app/gankers/gank_affiliations.hpp"
#include "app/gankers/gank_alert_panel.hpp"
#include "app/gankers/gank_settings.hpp"
#include "app/gankers/gank_store.hpp"
#include "app/gankers/gank_sweep.hpp"
#include "app/gankers/gank_watch.hpp"
#include "app/readmodel/readmodel_types.hpp"
#include "app/universe/star_map.hpp"
#include "app/web/embedded.hpp"
#include "app/web/html.hpp"
#include "core/esi/esi.hpp"
#include "core/store.hpp"
#include "domain/wording.hpp"

namespace kestrin::app {

namespace {

constexpr const char* READ_CONTACTS = "esi-characters.read_contacts.v1";
constexpr const char* WRITE_CONTACTS = "esi-characters.write_contacts.v1";
constexpr std::size_t SHOWN_SYSTEMS = 3;

const char* kind_label(GankerKind kind) {
  switch (kind) {
    case GankerKind::Alliance: return "Alliance";
    case GankerKind::Corp: return "Corp";
    case GankerKind::Pilot: return "Pilot";
  }
  return "";
}

const char* kind_path(GankerKind kind) {
  switch (kind) {
    case GankerKind::Alliance: return "alliance";
    case GankerKind::Corp: return "corporation";
    case GankerKind::Pilot: return "character";
  }
  return "";
}

bool has_scope(const core::Character& c, const char* scope) {
  return std::find(c.scopes.begin(), c.scopes.end(), scope) != c.scopes.end();
}

std::string pilot_chip(const core::Character& c, const Cfg& cfg, const State& state) {
  const bool watching = cfg.characters.empty() ||
                        std::find(cfg.characters.begin(), cfg.characters.end(), c.character_id) != cfg.characters.end();
  std::string status;
  if (c.needs_relogin || c.scopes.empty() || !has_scope(c, READ_CONTACTS) || !has_scope(c, WRITE_CONTACTS)) {
    status = R"(<a href="/access" class="warn">log in again to allow contacts</a>)";
  } else if (watching) {
    auto owned = state.applied.find(std::to_string(c.character_id));
    const std::size_t n = owned == state.applied.end() ? 0 : owned->second.size();
    status = n > 0 ? fmt::format("{} marked", n) : "none yet";
  } else {
    status = "off";
  }
  return fmt::format(
      R"(<label class="gw-char"><input type="checkbox" name="char" value="{}"{}> {} <span class="muted small">{}</span></label>)",
      c.character_id, watching ? " checked" : "", html_escape(c.name), status);
}

std::string name_of(const TypeNameMap& names, std::int64_t id) {
  auto found = names.find(id);
  return found != names.end() ? html_escape(found->second) : std::to_string(id);
}

std::string system_name(const domain::StarMap* map, std::int64_t id) {
  const auto* system = map ? domain::system_by_id(*map, id) : nullptr;
  return system ? html_escape(system->name) : std::to_string(id);
}

std::string ganker_row(const Ganker& g, const TypeNameMap& names, const domain::StarMap* map) {
  std::string where;
  for (std::size_t i = 0; i < g.systems.size() && i < SHOWN_SYSTEMS; ++i) {
    if (i) where += ", ";
    where += fmt::format("{} {}", system_name(map, g.systems[i].first), g.systems[i].second);
  }
  const std::string link = html_escape(fmt::format("{}/{}/{}/", zkb_site_base(), kind_path(g.kind), g.id));
  return fmt::format(
      R"(<tr><td class="muted">{}</td><td><a href="{}" target="_blank">{}</a></td><td class="num">{}</td><td>{}</td><td class="num">{}</td><td class="num">{}</td><td>{}</td><td class="small">{}</td><td class="acts"><button class="btn sm" data-gw-never="{}">Never mark</button></td></tr>)",
      kind_label(g.kind), link, name_of(names, g.id), g.kills,
      g.kills < 2 ? R"(<span class="warnc">Orange</span>)" : R"(<span class="bad">Red</span>)",
      g.kind == GankerKind::Pilot ? std::string() : std::to_string(g.pilots), fmt_isk_short(g.value),
      html_escape(g.last.substr(0, std::min<std::size_t>(10, g.last.size()))), where, g.id);
}

std::string number_field(const char* before, const char* name, std::int64_t min, std::int64_t max, int width,
                         std::int64_t value, const char* after) {
  return fmt::format(
      R"(<label>{} <input type="number" name="{}" min="{}" max="{}" style="width:{}px" value="{}"> {}</label>)", before,
      name, min, max, width, value, after);
}

}  // namespace

std::string ago_span(std::string_view time) {
  if (time.empty()) return "never";
  const std::string text = html_escape(time);
  return fmt::format(R"(<span data-ago="{}">{}</span>)", text, text);
}

std::string render_gankers_page() {
  const Cfg cfg = load_gank_cfg();
  const auto area = gank_watch_area(cfg);
  const State state = load_gank_state();
  std::vector<core::Character> pilots;
  if (auto store = core::open_characters()) pilots = core::list_characters(*store);
  const auto rows = watched_gankers(cfg, own_side_ids());

  TypeNameMap names;
  {
    std::vector<std::int64_t> ids;
    for (const auto& g : rows) ids.push_back(g.id);
    ids.insert(ids.end(), cfg.never.begin(), cfg.never.end());
    if (auto client = core::public_esi(); client && !ids.empty()) names = resolve_names(*client, ids);
  }
  const auto map = star_map();
  const auto progress = gank_sweep_progress();
  const std::string panel = render_gank_alerts();

  const std::size_t orange =
      static_cast<std::size_t>(std::count_if(rows.begin(), rows.end(), [](const Ganker& g) { return g.kills < 2; }));
  const std::size_t groups = static_cast<std::size_t>(
      std::count_if(rows.begin(), rows.end(), [](const Ganker& g) { return g.kind != GankerKind::Pilot; }));
  const std::size_t lone = rows.size() - groups;

  std::string out;
  const std::string area_text =
      area ? fmt::format("{} within {} of {}",
                         domain::count_of(static_cast<std::int64_t>(area->systems.size()), "high-sec system",
                                          "high-sec systems"),
                         domain::count_of(area->jumps, "jump", "jumps"), html_escape(area->center))
           : fmt::format(R"(<span class="bad">{}</span>)", html_escape(area.error()));
  out += fmt::format(
      R"(<div class="kpis"><div class="kpi"><h3>On the list</h3><div class="big">{}</div><p class="muted small"><span class="bad">{} red</span> · <span class="warnc">{} orange</span> · {} · {}</p></div>)",
      rows.size(), rows.size() - orange, orange, domain::count_of(static_cast<std::int64_t>(groups), "group", "groups"),
      domain::count_of(static_cast<std::int64_t>(lone), "pilot", "pilots"));
  out += fmt::format(
      R"(<div class="kpi"><h3>Area</h3><div>{}</div><p class="muted small">ganks in the last {}, groups from {}</p></div>)",
      area_text, domain::count_of(cfg.days, "day", "days"), domain::count_of(cfg.min_group, "gank", "ganks"));
  out += fmt::format(
      R"(<div class="kpi"><h3>Live feed</h3><div>{}</div><p class="muted small">zKillboard, checked every 6 s</p></div>)",
      ago_span(state.feed_at));
  out += fmt::format(
      R"(<div class="kpi"><h3>Contacts synced</h3><div>{}</div><p class="muted small">region re-check {}</p></div></div>)",
      ago_span(state.apply_at), ago_span(state.sweep_at));

  if (progress) {
    out += fmt::format(
        R"(<p class="warn">Loading the last {} from zKillboard: {} of {}. The list fills in as it goes.</p>)",
        domain::count_of(cfg.days, "day", "days"), progress->first,
        domain::count_of(static_cast<std::int64_t>(progress->second), "system", "systems"));
  }

  out += fmt::format(
      R"(<section class="panel fit" id="gw-live"><header><h2>Ganking near {}</h2><span class="sub" id="gw-updated">updates every 10 s</span><label class="sub gw-sound"><input type="checkbox" id="gw-sound"> sound</label></header><div class="scroll" id="gw-alerts">{}</div></section>)",
      area ? html_escape(area->center) : "home", panel);

  std::string chips;
  for (const auto& c : pilots) chips += pilot_chip(c, cfg, state);
  out += fmt::format(
      R"(<section class="panel fit"><header><h2>Settings</h2><span class="sub">{}</span></header><div class="body"><form id="gw-form" method="post" action="/gankers/settings" class="gw-form"><label><input type="checkbox" name="enabled" value="1"{}> Keep gankers marked automatically</label> <label>Around <input type="text" name="center" size="12" placeholder="industry home" value="{}"></label> {} {} {} {} {}<div class="gw-chars">{}</div><button type="submit" class="btn sm primary">Save</button> <button type="button" class="btn sm" data-gw-apply>Sync contacts now</button></form>)",
      cfg.enabled ? "on" : "off: nothing is marked", cfg.enabled ? " checked" : "", html_escape(cfg.center),
      number_field("within", "jumps", 0, 30, 56, cfg.jumps, "jumps"),
      number_field("ganks in the last", "days", 1, 365, 64, cfg.days, "days"),
      number_field("a group is listed from", "min_group", 1, 50, 56, static_cast<std::int64_t>(cfg.min_group), "ganks"),
      number_field("live alert within", "alert_jumps", 0, 10, 56, cfg.alert_jumps, "jumps"),
      number_field("for the last", "alert_hours", 1, 24, 56, cfg.alert_hours, "hours"), chips);
  out +=
      R"(<p class="muted small">Groups are alliances, or player corps outside an alliance. Pilots in NPC corps, and in groups under the bar, are marked one by one. One gank in the window is bad standing (-5, orange). Two or more is terrible standing (-10, red). Your own characters, corps, and alliances are never marked, and neither is anyone in one of your player corps or alliances today (whoever they ganked for at the time), or anyone any of your characters, corps or alliances has set blue. Only contacts added here are ever removed, and your own contacts are left alone. A contact already on the list changes colour when its gank count crosses that line. Gank data: zKillboard.</p></div></section>)";

  std::string body;
  for (const auto& g : rows) body += ganker_row(g, names, map.get());
  if (rows.empty()) body = R"(<tr><td colspan="9" class="muted">No gankers on the list yet.</td></tr>)";
  out += fmt::format(
      R"(<section class="panel"><header><h2>Gankers</h2><span class="sub">most ganks first</span></header><div class="scroll"><table><thead><tr><th></th><th>Name</th><th class="num">Ganks</th><th>Mark</th><th class="num">Pilots</th><th class="num">ISK killed</th><th>Last</th><th>Where</th><th></th></tr></thead><tbody>{}</tbody></table></div></section>)",
      body);

  if (!cfg.never.empty()) {
    std::string never;
    for (auto id : cfg.never) {
      never += fmt::format(
          R"(<tr><td>{}</td><td class="acts"><button class="btn sm" data-gw-allow="{}">Put back</button></td></tr>)",
          name_of(names, id), id);
    }
    out += fmt::format(
        R"(<section class="panel fit"><header><h2>Never marked</h2></header><div class="scroll"><table><tbody>{}</tbody></table></div></section>)",
        never);
  }
  out += fmt::format("<script>{}</script>", embedded_text("gankers_page.js"));
  return out;
}

}  // namespace kestrin::app
