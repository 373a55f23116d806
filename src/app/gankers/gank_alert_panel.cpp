/*
 * Draws the live gank alert as HTML: a headline, a table of systems with their kills, CCP's own
 * kill counts, the last background check's failures and the age of the feed. render_gank_alerts
 * gathers the data (settings, watch area, alerts, names, system kills) and panel_html only words
 * it. With the alert off or the area failing, a short message and the failures are returned
 * instead. Since open pages poll the panel, the worded failures and the parsed kill counts are
 * kept between calls.
 */
#include "app/gankers/gank_alert_panel.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <mutex>
#include <set>
#include <tuple>

#include "app/gankers/gank_watch.hpp"
#include "app/readmodel/readmodel_types.hpp"
#include "app/universe/star_map.hpp"
#include "app/web/drawn_per_thread.hpp"
#include "app/web/html.hpp"
#include "core/cache.hpp"
#include "core/clock.hpp"
#include "core/endpoints.hpp"
#include "core/esi/esi.hpp"
#include "domain/dates.hpp"
#include "domain/wording.hpp"

namespace kestrin::app {

namespace {

// The headline's fixed text "Nothing in the last 15 minutes" states this same limit, so the two
// must change together.
constexpr double FRESH_SECS = 900.0;
constexpr double FEED_CURRENT_SECS = 300.0;
// Also decides whose names render_gank_alerts resolves; a group shown beyond that limit would
// appear as a bare id.
constexpr std::size_t SHOWN_GROUPS = 3;
constexpr std::size_t SHOWN_EVENTS = 8;

const char* plural(std::int64_t n) { return n == 1 ? "" : "s"; }

const char* event_label(domain::EventKind kind) {
  switch (kind) {
    case domain::EventKind::GankEvent: return "gank";
    case domain::EventKind::ConcordEvent: return "CONCORD";
    case domain::EventKind::FightEvent: return "fight";
  }
  return "";
}

const char* event_class(domain::EventKind kind) {
  switch (kind) {
    case domain::EventKind::GankEvent: return "bad";
    case domain::EventKind::ConcordEvent: return "warnc";
    case domain::EventKind::FightEvent: return "muted";
  }
  return "";
}

// The path segment of a group's zKillboard page, as in "<base>/corporation/<id>/".
const char* group_path(domain::GroupKind kind) {
  switch (kind) {
    case domain::GroupKind::ByAlliance: return "alliance";
    case domain::GroupKind::ByCorporation: return "corporation";
    case domain::GroupKind::ByCharacter: return "character";
  }
  return "";
}

// Null both without a map and for an unknown system, so callers need one check before falling back
// to the id or to no name.
const domain::SolarSystem* system_of(const domain::StarMap* map, std::int64_t id) {
  return map ? domain::system_by_id(*map, id) : nullptr;
}

// In UTF-8 the bytes after a character's first have the form 10xxxxxx, so masking the top two bits
// and comparing with 0x80 finds them.
bool is_continuation(unsigned char c) { return (c & 0xC0) == 0x80; }

// HH:MM of a stored time: bytes 11 to 15, when the text is long enough and they fall on
// character boundaries.
std::string hour_minute(std::string_view time) {
  // The last byte wanted is number 15, hence at least 16 bytes: "2024-05-01T18:42:07Z" gives
  // "18:42".
  if (time.size() < 16) return "";
  if (is_continuation(static_cast<unsigned char>(time[11]))) return "";
  // A cut before byte 16 must not split a character. With exactly 16 bytes the text ends there and
  // nothing can be split.
  if (time.size() > 16 && is_continuation(static_cast<unsigned char>(time[16]))) return "";
  return html_escape(time.substr(11, 5));
}

// Year, month, day and hour of an ISO time without separators: "2024-05-01T18:42:07Z" gives
// "2024050118". Text with fewer digits gives a shorter result.
std::string first_ten_digits(std::string_view text) {
  std::string out;
  for (char c : text) {
    if (c >= '0' && c <= '9') out += c;
    if (out.size() == 10) break;
  }
  return out;
}

// A CONCORD kill alone is enough: a ganker's ship destroyed counts as ganking here even when no
// gank was recorded.
bool has_ganks(const domain::GankAlert& a) { return a.ganks + a.concord_kills > 0; }

// Gives two table rows for one system: the figures, then its kills with the battle report link.
// `fresh` is an ISO time compared with the alert's as text, which works only while both use the
// same fixed-width layout.
std::string alert_rows(const AlertPanelInput& in, const domain::GankAlert& a, const std::string& fresh) {
  const std::string base = zkb_site_base();
  const auto* system = system_of(in.map, a.system_id);
  // A system with only other fights is muted however recent they are. Ganks or a camp are "bad"
  // from the fresh limit on and "warn" before it.
  const std::string level = !has_ganks(a) && !a.camp ? "muted" : (a.latest >= fresh ? "bad" : "warn");
  const std::string name = system ? html_escape(system->name) : std::to_string(a.system_id);
  const std::string link = fmt::format(R"(<a href="{}" target="_blank">{}</a>)",
                                       html_escape(fmt::format("{}/system/{}/", base, a.system_id)), name);
  const std::string sec = system ? fmt::format("{:.1f}", system->security) : "";
  const std::string camp =
      a.camp ? R"( <span class="badge bad" title="The same pilots on 3+ kills here within 30 minutes">camp</span>)"
             : "";
  std::string who;
  for (std::size_t i = 0; i < a.groups.size() && i < SHOWN_GROUPS; ++i) {
    const auto& g = a.groups[i];
    auto found = in.names.find(g.id);
    // A group whose name wasn't resolved is shown by its id, so the link still works.
    const std::string text = found != in.names.end() ? html_escape(found->second) : std::to_string(g.id);
    if (i) who += ", ";
    who += fmt::format(R"(<a href="{}" target="_blank">{}</a>)",
                       html_escape(fmt::format("{}/{}/{}/", base, group_path(g.kind), g.id)), text);
  }
  const std::string more_groups =
      a.groups.size() > SHOWN_GROUPS ? fmt::format(R"( <span class="muted">+{}</span>)", a.groups.size() - SHOWN_GROUPS)
                                     : "";
  // `level` is used twice, as the dot's class and with a "c" appended for the age cell ("warn"
  // gives "warnc"). Zero fights and zero ISK leave their cells empty, while zero ganks and CONCORD
  // kills print 0.
  std::string row = fmt::format(
      R"(<tr data-last="{}"><td><i class="dot {}"></i> {} <span class="sec">{}</span>{}</td><td class="num">{}</td><td class="num">{}</td><td class="num">{}</td><td class="num">{}</td><td class="num">{}</td><td class="{}c">{}</td><td>{}{}</td></tr>)",
      html_escape(a.latest), level, link, sec, camp, a.jumps, a.ganks, a.concord_kills,
      a.fights ? std::to_string(a.fights) : "", a.isk_lost > 0 ? fmt_isk_short(a.isk_lost) : "", level,
      ago_text(a.latest, in.now), who, more_groups);

  std::string kills;
  // Takes the first eight events in the order the alert holds them; with 11 events the line ends
  // in "+3".
  for (std::size_t i = 0; i < a.events.size() && i < SHOWN_EVENTS; ++i) {
    const auto& e = a.events[i];
    if (i) kills += " \u00b7 ";
    kills += fmt::format(
        R"(<a href="{}" target="_blank" title="Open this killmail on zKillboard">{} <span class="{}">{}</span></a>)",
        html_escape(fmt::format("{}/kill/{}/", base, e.killmail_id)), hour_minute(e.time), event_class(e.kind),
        event_label(e.kind));
  }
  const std::string more_events =
      a.events.size() > SHOWN_EVENTS ? fmt::format(R"( <span class="muted">+{}</span>)", a.events.size() - SHOWN_EVENTS)
                                     : "";
  // The report address takes the time to the hour followed by "00" for the minutes: a last kill at
  // 18:42 on 2024-05-01 gives 202405011800.
  const std::string report = fmt::format("{}/related/{}/{}00/", base, a.system_id, first_ten_digits(a.latest));
  row += fmt::format(
      R"(<tr class="gw-kills"><td></td><td colspan="7" class="small">Kills: {}{} · <a href="{}" target="_blank" title="zKillboard battle report: every kill here that hour, both sides">battle report</a></td></tr>)",
      kills, more_events, html_escape(report));
  return row;
}

// `within` goes into the markup as it is, so it has to arrive already escaped.
std::string ccp_paragraph(const AlertPanelInput& in, const std::string& within) {
  // No counts at all means the answer is unknown, so nothing is said, rather than claiming there
  // were no kills.
  if (!in.ship_kills || in.ship_kills->empty()) return "";
  std::vector<std::tuple<std::int32_t, std::int32_t, std::string>> entries;
  for (const auto& [id, jumps] : in.area.alert_systems) {
    auto found = in.ship_kills->find(id);
    // A system that is absent from the counts and one listed with 0 are treated alike.
    if (found == in.ship_kills->end() || found->second < 1) continue;
    const auto* system = system_of(in.map, id);
    entries.emplace_back(found->second, jumps, system ? system->name : std::to_string(id));
  }
  if (entries.empty()) {
    return fmt::format(R"(<p class="muted small gw-ccp">CCP's count, last hour: no ship kills {}.</p>)", within);
  }
  // Most kills first, then the nearest, then by name: 5 kills at 2 jumps, 9 at 3 and 5 at 1 come
  // out as 9 (3j), 5 (1j), 5 (2j).
  std::sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) {
    if (std::get<0>(a) != std::get<0>(b)) return std::get<0>(a) > std::get<0>(b);
    if (std::get<1>(a) != std::get<1>(b)) return std::get<1>(a) < std::get<1>(b);
    return std::get<2>(a) < std::get<2>(b);
  });
  std::string list;
  for (const auto& [count, jumps, name] : entries) {
    if (!list.empty()) list += ", ";
    list += fmt::format(R"(<b>{}</b> {} <span class="muted">({}j)</span>)", html_escape(name), count, jumps);
  }
  return fmt::format(
      R"(<p class="small gw-ccp"><span class="muted">CCP's count, ship kills in the last hour (any cause):</span> {}</p>)",
      list);
}

}  // namespace

std::string zkb_site_base() { return core::endpoint_url("zkb_site", ""); }

// The result is ready for markup: a time that can't be parsed is returned escaped instead of aged.
std::string ago_text(std::string_view time, double now) {
  auto at = domain::parse_iso_datetime(time);
  if (!at) return html_escape(time);
  // Rounds to the nearest minute, so 29 s is "just now", 30 s is "1m ago" and 5,400 s is "1h 30m
  // ago". A time ahead of the clock is held at 0 and reads "just now".
  const double m = std::max(0.0, std::round((now - *at) / 60.0));
  const auto minutes = static_cast<std::int64_t>(m);
  if (minutes == 0) return "just now";
  if (minutes < 60) return fmt::format("{}m ago", minutes);
  return fmt::format("{}h {}m ago", minutes / 60, minutes % 60);
}

// The name is already escaped here, so callers insert the text as it is; escaping again would
// garble names with special characters.
std::string alert_where_text(const domain::StarMap* map, const domain::GankAlert& alert) {
  const auto* system = system_of(map, alert.system_id);
  return fmt::format("{} ({} jump{} out)", system ? html_escape(system->name) : "", alert.jumps, plural(alert.jumps));
}

// Reads ESI's list leniently: an entry that isn't an object or has no usable integer id is
// skipped, and the rest still count. Anything but an array gives an empty map.
ShipKills system_kills_map(const nlohmann::json& items) {
  std::map<std::int64_t, std::int32_t> out;
  if (!items.is_array()) return out;
  constexpr auto I64_MAX = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
  for (const auto& item : items) {
    if (!item.is_object()) continue;
    auto id = item.find("system_id");
    if (id == item.end() || !id->is_number_integer()) continue;
    // The JSON library keeps large positive integers as unsigned; above the signed limit, reading
    // one as int64 would turn it into a different, negative id.
    if (id->is_number_unsigned() && id->get<std::uint64_t>() > I64_MAX) continue;
    // Stays 0 when the count is missing or unusable, so the system is still entered in the map.
    std::int64_t kills = 0;
    auto ships = item.find("ship_kills");
    if (ships != item.end() && ships->is_number_integer() &&
        !(ships->is_number_unsigned() && ships->get<std::uint64_t>() > I64_MAX)) {
      kills = ships->get<std::int64_t>();
    }
    // A system listed twice keeps its later count.
    out[id->get<std::int64_t>()] = static_cast<std::int32_t>(static_cast<std::uint32_t>(kills));
  }
  return out;
}

namespace {

// What the last background check (the region sweep, the contacts writer) couldn't do, or nothing;
// each cause said once (several regions' reads or pilots' logins fail alike).
// When the last check ran, as the line says it ("" when not known).
std::string check_errors_when(const State& state, double now) {
  // The age moves in whole minutes, so this text also serves as part of the key below: polls
  // within the same minute find it unchanged.
  return state.errors_at.empty() ? "" : fmt::format(" ({})", ago_text(state.errors_at, now));
}

// The line of the last check's failures, with when it ran.
std::string worded_check_errors(const State& state, const std::string& when) {
  // Causes in the dashboard's words; one that is a sentence of its own keeps its one full stop.
  std::string list;
  // Tracks whether the last cause ended in a full stop, which picks the separator and the closing
  // mark. Causes "A", "B." and "C" become "A; B. C" and then get the final full stop.
  bool sentence = false;
  for (const auto& e : domain::notes_said_once(state.errors)) {
    if (!list.empty()) list += sentence ? " " : "; ";
    list += page_text_html(e);
    sentence = page_text(e).ends_with('.');
  }
  return fmt::format(
      R"(<p class="warnc small">Last background check{}: {}{} It tries again on its own every 10 minutes; the live feed is separate.</p>)",
      when, list, sentence ? "" : ".");
}

// For a state that isn't shared: the key holds the failures themselves, not the address of the
// state they came from.
std::string last_check_errors(const State& state, double now) {
  if (state.errors.empty()) return {};
  const std::string when = check_errors_when(state, now);
  // The panel is asked for every 10 s by every open page, and a full fleet's check lists every
  // pilot: the line is worded again only when the failures or their age changed.
  return drawn_per_thread([&] { return worded_check_errors(state, when); }, state.errors, when);
}

// last_check_errors of the shared state: worded again only when the state or the failures' age
// moved (comparing a full fleet's failures at every poll would cost about as much as wording them).
std::string kept_check_errors(const std::shared_ptr<const State>& state, double now) {
  if (state->errors.empty()) return {};
  const std::string when = check_errors_when(*state, now);
  // The pointer stands for the contents, which works because a shared state is const here; a new
  // state object is worded again even with the same failures.
  return drawn_per_thread([&] { return worded_check_errors(*state, when); }, state, when);
}

// system_kills_map of the cached answer, kept with the answer it was read from: every panel
// reads it, and ESI's answer lists thousands of systems.
std::shared_ptr<const ShipKills> kept_ship_kills(const std::shared_ptr<const nlohmann::json>& items) {
  // Holding `from` keeps that answer alive, so a later answer can't be given the same address and
  // be mistaken for it.
  struct Kept {
    std::mutex mutex;
    std::shared_ptr<const nlohmann::json> from;
    std::shared_ptr<const ShipKills> kills;
  };
  static Kept kept;
  {
    std::lock_guard lock(kept.mutex);
    if (kept.from == items) return kept.kills;
  }
  // Parsed without the lock, so other panels don't wait. Two callers may parse the same answer at
  // once; both get equal maps and the last one stored stays. `items` must not be null.
  auto kills = std::make_shared<const ShipKills>(system_kills_map(*items));
  std::lock_guard lock(kept.mutex);
  kept.from = items;
  kept.kills = kills;
  return kills;
}

}  // namespace

namespace {

// The panel with the last check's failures as worded.
std::string panel_html(const AlertPanelInput& in, const State& state, const std::string& errors) {
  const auto& alerts = in.alerts;
  const domain::GankAlert* gank = nullptr;
  const domain::GankAlert* camp = nullptr;
  for (const auto& a : alerts) {
    // The first alert of each kind in list order speaks for the headline; one alert can be both.
    if (!gank && has_ganks(a)) gank = &a;
    if (!camp && a.camp) camp = &a;
  }
  const std::string fresh = domain::unix_secs_to_iso(in.now - FRESH_SECS);
  const std::string within = fmt::format("within {} jump{} of {}", in.cfg.alert_jumps, plural(in.cfg.alert_jumps),
                                         html_escape(in.area.center));

  std::string feed;
  // An empty or unreadable feed time is taken as a feed that hasn't run. Later branches can use
  // `at` because it stays in scope through the whole chain.
  if (auto at = domain::parse_iso_datetime(state.feed_at); !at) {
    feed = R"(<span class="warnc">The live feed hasn't run yet.</span>)";
  } else if (in.now - *at <= FEED_CURRENT_SECS) {
    feed = fmt::format("Live feed checked {}.", ago_text(state.feed_at, in.now));
  } else {
    feed = fmt::format(R"(<span class="warnc">The live feed last answered {}: this may be out of date.</span>)",
                       ago_text(state.feed_at, in.now));
  }

  std::uint64_t fights = 0;
  for (const auto& a : alerts) fights += a.fights;

  std::string headline;
  // The order sets the priority: a fresh gank, a fresh camp, older ones of either kind, then the
  // quiet texts. A gank 20 minutes old with a camp 5 minutes old therefore reads "Possible camp".
  if (gank && gank->latest >= fresh) {
    headline = fmt::format(R"(<div class="alert bad"><b>Ganking now</b> in {}, {}.</div>)",
                           alert_where_text(in.map, *gank), ago_text(gank->latest, in.now));
  } else if (camp && camp->latest >= fresh) {
    headline = fmt::format(
        R"(<div class="alert bad"><b>Possible camp</b> in {}: {} fights, the same pilots on {}+ kills within 30 minutes. Last {}.</div>)",
        alert_where_text(in.map, *camp), camp->fights, 3, ago_text(camp->latest, in.now));
  } else if (gank || camp) {
    headline = fmt::format(
        R"(<div class="alert warn">Ganks or a camp {} in the last {} h. Nothing in the last 15 minutes.</div>)", within,
        in.cfg.alert_hours);
  } else if (fights == 0) {
    headline = fmt::format(R"(<div class="alert good">Quiet: no ganks {} in the last {} h.</div>)", within,
                           in.cfg.alert_hours);
  } else {
    headline = fmt::format(
        R"(<div class="alert good">No ganks {} in the last {} h. {} other player kill{} (wars, suspects), no camp.</div>)",
        within, in.cfg.alert_hours, fights, fights == 1 ? "" : "s");
  }

  std::string table;
  if (!alerts.empty()) {
    std::string rows;
    for (const auto& a : alerts) rows += alert_rows(in, a, fresh);
    table = fmt::format(
        R"(<table><thead><tr><th>System</th><th class="num">Jumps</th><th class="num">Ganks</th><th class="num">CONCORD kills</th><th class="num" title="Other player kills: wars, suspects, duels">Fights</th><th class="num">ISK lost</th><th>Last</th><th>Who</th></tr></thead><tbody>{}</tbody></table>)",
        rows);
  }

  std::string latest_mark, where_mark;
  for (const auto& a : alerts) {
    // The marks come from the first alert that is more than plain fights. Without one both stay
    // empty, and the place alone stays empty when the map doesn't know the system.
    if (!has_ganks(a) && !a.camp) continue;
    latest_mark = html_escape(a.latest);
    if (const auto* system = system_of(in.map, a.system_id)) where_mark = html_escape(system->name);
    break;
  }

  // The pieces are inserted as finished markup, so each must have escaped its own text before this
  // point.
  return fmt::format(
      R"(<div class="gw-alert" data-latest="{}" data-where="{}">{}{}{}{}<p class="muted small">{} high-sec systems {}. Ganks: a high-sec kill with an outlaw (-5.0 or lower) among the attackers, at once, or zKillboard's ganked label, which can land later. CONCORD kills: a ganker's ship CONCORD destroyed. {}</p></div>)",
      latest_mark, where_mark, headline, table, ccp_paragraph(in, within), errors, in.area.alert_systems.size(), within,
      feed);
}

}  // namespace

std::string gank_alerts_html(const AlertPanelInput& in, const State& state) {
  return panel_html(in, state, last_check_errors(state, in.now));
}

std::string gank_alerts_html(const AlertPanelInput& in) { return gank_alerts_html(in, in.state); }

std::string render_gank_alerts() { return render_gank_alerts(load_gank_cfg(), shared_gank_state()); }

std::string render_gank_alerts(const Cfg& cfg, const std::shared_ptr<const State>& shared) {
  // A reference into the caller's shared state, which has to stay held until the panel is drawn.
  const State& state = *shared;
  AlertPanelInput in;
  in.cfg = cfg;
  in.now = std::max(0.0, core::now_unix_secs());
  // Without the panel the last check's failures still show: they are all that says the contacts
  // weren't synced.
  if (in.cfg.alert_jumps < 1) {
    return R"(<p class="muted body">The live alert is off. Set "live alert within" above 0 jumps in the settings below.</p>)" +
           kept_check_errors(shared, in.now);
  }
  const auto area = kept_gank_watch_area(in.cfg);
  // One star goes through the shared pointer and tests the result inside it; the second, below,
  // reaches the area itself.
  if (!*area) {
    return fmt::format(R"(<p class="bad body">{}</p>)", html_escape(area->error())) + kept_check_errors(shared, in.now);
  }
  // The panel reads the area's centre and alert systems only (its systems run to thousands).
  in.area.center = (*area)->center;
  in.area.alert_systems = (*area)->alert_systems;
  in.alerts = gank_alerts(in.cfg.alert_hours, in.area, state, in.now);
  auto map = star_map();
  // A raw pointer into `map`, which must therefore outlive the panel_html call at the end.
  in.map = map.get();

  // A set, so a group seen in several systems is asked for once. Only groups that will be shown
  // are collected, as the rest appear just as a "+N" count.
  std::set<std::int64_t> ids;
  for (const auto& a : in.alerts) {
    for (std::size_t i = 0; i < a.groups.size() && i < SHOWN_GROUPS; ++i) ids.insert(a.groups[i].id);
  }
  auto client = core::public_esi();
  // Without a client the names stay empty and the table falls back to ids.
  if (client && !ids.empty()) {
    auto names = resolve_names(*client, std::vector<std::int64_t>(ids.begin(), ids.end()));
    in.names.insert(names.begin(), names.end());
  }

  const auto cache = core::open_static_cache();
  std::shared_ptr<const nlohmann::json> kills;
  // The cached answer comes first and ESI is asked only without one. If both fail, `kills` stays
  // null and the paragraph with CCP's count is left out.
  if (auto stored = core::ttl_get_shared(cache, SYSTEM_KILLS_CACHE_KEY); stored) kills = std::move(*stored);
  if (!kills && client) {
    if (auto answer = core::esi_get(*client, "/universe/system_kills"); answer && *answer) {
      // The fresh answer is used directly rather than read back from the cache, so a failed write
      // doesn't affect this panel.
      kills = std::make_shared<const nlohmann::json>(**answer);
      (void)core::ttl_put(cache, SYSTEM_KILLS_CACHE_KEY, *kills, SYSTEM_KILLS_TTL_SECS);
    }
  }
  // The null check has to come first, as kept_ship_kills reads through the pointer.
  if (kills && kills->is_array()) in.ship_kills = kept_ship_kills(kills);
  return panel_html(in, state, kept_check_errors(shared, in.now));
}

}  // namespace kestrin::app
