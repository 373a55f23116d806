/*
 * Builds the HTML of the gankers page from what other parts have stored, and sends no request to
 * zKillboard or ESI in its own code. One call loads the settings, takes shared snapshots of the
 * area, state, pilots and ganker list, then appends cards, alert panel, settings form and one page
 * of the table in document order. Several of the appended pieces leave elements open that a later
 * piece closes, so their order matters. The result comes in parts, so that the table's rows can be
 * shared instead of copied. The pilots' boxes are the other costly piece, and they are kept per
 * thread.
 */
#include "app/gankers/gankers_page.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <memory>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "app/gankers/gank_affiliations.hpp"
#include "app/gankers/gank_alert_panel.hpp"
#include "app/gankers/gank_settings.hpp"
#include "app/gankers/gank_store.hpp"
#include "app/gankers/gank_sweep.hpp"
#include "app/gankers/gank_watch.hpp"
#include "app/gankers/gankers_table.hpp"
#include "app/web/drawn_per_thread.hpp"
#include "app/web/embedded.hpp"
#include "app/web/html.hpp"
#include "core/store.hpp"
#include "domain/wording.hpp"

namespace kestrin::app {

namespace {

// A pilot needs both scopes. With only one of them the box shows the login link instead of a
// count.
constexpr std::string_view READ_CONTACTS = "esi-characters.read_contacts.v1";
constexpr std::string_view WRITE_CONTACTS = "esi-characters.write_contacts.v1";

bool has_scope(const core::Character& c, std::string_view scope) {
  return std::find(c.scopes.begin(), c.scopes.end(), scope) != c.scopes.end();
}

// How many gankers each pilot's contacts hold from the watch, by pilot.
std::unordered_map<std::int64_t, std::size_t> marked_by_pilot(const State& state) {
  // The state's keys are text while the pilots' boxes look up by number, so the keys are parsed
  // once here.
  std::unordered_map<std::int64_t, std::size_t> marked;
  for (const auto& [pilot, ids] : state.applied) {
    std::int64_t id = 0;
    const auto [end, ec] = std::from_chars(pilot.data(), pilot.data() + pilot.size(), id);
    // Only the plain decimal spelling of an id counts. "12x" stops before its end, and "0012"
    // parses to 12 but doesn't print back the same, so both are skipped without an error and two
    // spellings can't claim one pilot.
    if (ec == std::errc() && end == pilot.data() + pilot.size() && std::to_string(id) == pilot) marked[id] = ids.size();
  }
  return marked;
}

// A pilot's box in the settings (a page lists every pilot: appended, not formatted).
void add_pilot_chip(std::string& out, const core::Character& c, const Cfg& cfg,
                    const std::unordered_set<std::int64_t>& chosen,
                    const std::unordered_map<std::int64_t, std::size_t>& marked) {
  // An empty choice means every pilot, so with nothing chosen all boxes are drawn checked.
  const bool watching = cfg.characters.empty() || chosen.contains(c.character_id);
  out += R"(<label class="gw-char"><input type="checkbox" name="char" value=")";
  out += std::to_string(c.character_id);
  // This also closes the value attribute opened above, in both cases.
  out += watching ? "\" checked> " : "\"> ";
  out += html_escape(c.name);
  out += R"( <span class="muted small">)";
  // Tested before the watching state, so a pilot without the scopes gets the login link even when
  // its box is unchecked.
  if (c.needs_relogin || c.scopes.empty() || !has_scope(c, READ_CONTACTS) || !has_scope(c, WRITE_CONTACTS)) {
    out += R"(<a href="/access" class="warn">log in again to allow contacts</a>)";
  } else if (watching) {
    // A pilot with no entry in the state is treated like one with zero contacts: both read "none
    // yet".
    const auto owned = marked.find(c.character_id);
    const std::size_t n = owned == marked.end() ? 0 : owned->second;
    out += n > 0 ? std::to_string(n) + " marked" : std::string("none yet");
  } else {
    out += "off";
  }
  out += "</span></label>";
}

// The texts go into the markup unescaped, so callers must pass fixed wording. The range is only
// written as input attributes; a value outside it is still shown as it stands.
std::string number_field(const char* before, const char* name, std::int64_t min, std::int64_t max, int width,
                         std::int64_t value, const char* after) {
  return fmt::format(
      R"(<label>{} <input type="number" name="{}" min="{}" max="{}" style="width:{}px" value="{}"> {}</label>)", before,
      name, min, max, width, value, after);
}

}  // namespace

// An empty time means the event hasn't happened. Otherwise the escaped time is both the attribute
// and the visible text, so the span is readable even if no script rewrites it.
std::string ago_span(std::string_view time) {
  if (time.empty()) return "never";
  const std::string text = html_escape(time);
  return fmt::format(R"(<span data-ago="{}">{}</span>)", text, text);
}

// Any page number is accepted: it is clamped once the table's page count is known. A failed area
// or pilot read doesn't stop the page, it only changes what those places show.
PageParts gankers_page_parts(std::int64_t page_number) {
  const Cfg cfg = load_gank_cfg();
  // The shared pointer must stay in scope, because the reference below points into the object it
  // holds. The same goes for the state.
  const auto kept_area = kept_gank_watch_area(cfg);
  const auto& area = *kept_area;
  const auto kept_state = shared_gank_state();
  const State& state = *kept_state;
  // The pilots as the pages list them, kept while the character file is unchanged (opening the
  // store read and decrypted every pilot's tokens on every view).
  const auto stored = core::stored_pilots();
  // A named empty list gives the reference below something that lives as long as the function when
  // the pilots couldn't be read.
  const core::PilotList no_pilots;
  const core::PilotList& pilots = stored ? **stored : no_pilots;
  const auto listed = kept_watched_gankers(cfg);
  const auto& rows = *listed;
  // Made from the same list object as the counts below, so the cards and the rows agree. The
  // returned page shares ownership of this table, which keeps the rows alive after this function
  // returns.
  const auto table = gankers_table(listed, cfg.never);
  const auto progress = gank_sweep_progress();
  const std::string panel = render_gank_alerts(cfg, kept_state);

  const std::size_t orange = table->orange;
  const std::size_t groups = table->groups;
  // Each row is either a group or a single pilot, and either orange or red, so the other halves
  // come by subtraction. With 12 rows, 3 orange and 4 groups, the card says 9 red and 8 pilots.
  // The values are unsigned, so the table's counts must never exceed the rows.
  const std::size_t lone = rows.size() - groups;

  std::string out;
  const std::string area_text =
      area ? fmt::format("{} within {} of {}",
                         domain::count_of(static_cast<std::int64_t>(area->systems.size()), "high-sec system",
                                          "high-sec systems"),
                         domain::count_of(area->jumps, "jump", "jumps"), html_escape(area->center))
           : fmt::format(R"(<span class="bad">{}</span>)", html_escape(area.error()));
  // Before the feed or the sweep ever read zKillboard the list is unknown, not empty.
  if (rows.empty() && state.feed_at.empty() && state.sweep_at.empty() && state.loaded.empty()) {
    // Both branches open the "kpis" container and leave it open; the contacts card closes it.
    out +=
        R"(<div class="kpis"><div class="kpi"><h3>On the list</h3><div class="big">-</div><p class="muted small">Nothing read from zKillboard yet.</p></div>)";
  } else {
    out += fmt::format(
        R"(<div class="kpis"><div class="kpi"><h3>On the list</h3><div class="big">{}</div><p class="muted small"><span class="bad">{} red</span> · <span class="warnc">{} orange</span> · {} · {}</p></div>)",
        rows.size(), rows.size() - orange, orange,
        domain::count_of(static_cast<std::int64_t>(groups), "group", "groups"),
        domain::count_of(static_cast<std::int64_t>(lone), "pilot", "pilots"));
  }
  out += fmt::format(
      R"(<div class="kpi"><h3>Area</h3><div>{}</div><p class="muted small">ganks in the last {}, groups from {}</p></div>)",
      area_text, domain::count_of(cfg.days, "day", "days"), domain::count_of(cfg.min_group, "gank", "ganks"));
  out += fmt::format(
      R"(<div class="kpi"><h3>Live feed</h3><div>{}</div><p class="muted small">zKillboard, checked every 6 s</p></div>)",
      ago_span(state.feed_at));
  // A run that synced no pilot's contacts is said so beside the last that synced some.
  std::string missed;
  if (!state.apply_missed_at.empty()) {
    missed = pilots.empty()
                 ? fmt::format(R"(<p class="warnc small">{}.</p>)", *domain::no_pilot_to_read(0, 0, "contact list"))
                 : fmt::format(R"(<p class="warnc small">The sync {} read no pilot's contacts.</p>)",
                               ago_span(state.apply_missed_at));
  }
  out += fmt::format(
      R"(<div class="kpi"><h3>Contacts synced</h3><div>{}</div><p class="muted small">region re-check {}</p>{}</div></div>)",
      ago_span(state.apply_at), ago_span(state.sweep_at), missed);

  // The sweep sets the count as it starts listing a system, so a fresh backfill begins at 0, and a
  // resumed one at the number of systems already stored.
  if (progress) {
    out += fmt::format(
        R"(<p class="warn">Loading the last {} from zKillboard: {} of {}. The list fills in as it goes.</p>)",
        domain::count_of(cfg.days, "day", "days"), progress->first,
        domain::count_of(static_cast<std::int64_t>(progress->second), "system", "systems"));
  }

  // The alert panel is finished markup and goes in as it is, while the centre is text and is
  // escaped.
  out += fmt::format(
      R"(<section class="panel fit" id="gw-live"><header><h2>Ganking near {}</h2><span class="sub" id="gw-updated">updates every 10 s</span><label class="sub gw-sound"><input type="checkbox" id="gw-sound"> sound</label></header><div class="scroll" id="gw-alerts">{}</div></section>)",
      area ? html_escape(area->center) : "home", panel);

  // The pilots' boxes, drawn again only when the pilots (the store's kept list), the choice or
  // the contacts set (the shared state) changed: a full fleet checks every pilot's scopes.
  const std::shared_ptr<const core::PilotList> pilots_kept = stored ? *stored : nullptr;
  // The values after the lambda decide when the boxes are drawn again, so they must cover
  // everything it reads. Of the settings only the chosen characters are used; reading another one
  // in a box means adding it to them, or threads would go on showing old boxes.
  const std::string chips = drawn_per_thread(
      [&] {
        std::string out;
        const std::unordered_set<std::int64_t> chosen(cfg.characters.begin(), cfg.characters.end());
        const auto marked = marked_by_pilot(state);
        for (const auto& c : pilots) add_pilot_chip(out, c, cfg, chosen, marked);
        return out;
      },
      pilots_kept, kept_state, cfg.characters);
  // Ends with the form closed but the panel and its body still open; the note appended next closes
  // them.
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

  // A long list is shown a page at a time, most ganks first.
  const auto last_page = static_cast<std::int64_t>(table->pages.size());
  // The clamp needs at least one page in the table, even for an empty list, as does the index into
  // the pages below. With 3 pages, 0 gives page 1 and 99 gives page 3.
  const std::int64_t shown = std::clamp<std::int64_t>(page_number, 1, last_page);
  // If a page held 100 rows, page 3 of 250 would start at row 200 and end at 250, shown as 201–250
  // of 250.
  const std::size_t first_row = static_cast<std::size_t>(shown - 1) * GANKERS_PER_PAGE;
  const std::size_t end_row = std::min(table->rows, first_row + GANKERS_PER_PAGE);
  std::string range;
  std::string pager;
  if (last_page > 1) {
    range = fmt::format(" · {}–{} of {}", fmt_number(static_cast<double>(first_row + 1), 0),
                        fmt_number(static_cast<double>(end_row), 0), fmt_number(static_cast<double>(table->rows), 0));
    if (shown > 1) {
      pager +=
          fmt::format(R"(<a class="btn sm" href="/gankers?page={}">‹ Previous {}</a> )", shown - 1, GANKERS_PER_PAGE);
    }
    if (shown < last_page) {
      // The last page may be short, so the link names the rows really left: after 200 of 250,
      // "Next 50".
      pager += fmt::format(R"(<a class="btn sm" href="/gankers?page={}">Next {} ›</a>)", shown + 1,
                           std::min(GANKERS_PER_PAGE, table->rows - end_row));
    }
    pager = fmt::format(R"(<p class="body gw-pages">{}</p>)", pager);
  }
  // Stops inside the open table body. The rows follow as their own part and must fill these nine
  // columns.
  out += fmt::format(
      R"(<section class="panel"><header><h2>Gankers</h2><span class="sub">most ganks first{}</span></header><div class="scroll"><table><thead><tr><th></th><th>Name</th><th class="num">Ganks</th><th>Mark</th><th class="num">Pilots</th><th class="num">ISK killed</th><th>Last</th><th>Where</th><th></th></tr></thead><tbody>)",
      range);
  // The table's rows are most of the page: handed on as the kept table holds them.
  PageParts page{std::move(out),
                 std::shared_ptr<const std::string>(table, &table->pages[static_cast<std::size_t>(shown - 1)]),
                 {}};
  // Closes what the head left open, with the pager between the table and the end of its panel. It
  // stays empty when there is a single page.
  page.tail = "</tbody></table></div>" + pager + "</section>";
  if (!cfg.never.empty()) {
    page.tail += fmt::format(
        R"(<section class="panel fit"><header><h2>Never marked</h2></header><div class="scroll"><table><tbody>{}</tbody></table></div></section>)",
        table->never_rows);
  }
  // The script is passed as an argument, so braces in it aren't read as format fields.
  page.tail += fmt::format("<script>{}</script>", embedded_text("gankers_page.js"));
  return page;
}

// Joins the parts into one string, for callers that don't need the rows shared.
std::string render_gankers_page(std::int64_t page) { return gankers_page_parts(page).text(); }

}  // namespace kestrin::app
