/*
 * Turns a request for one pilot's page into HTML. The screen entry point checks that the pilot is
 * stored here, then the page entry point reads the pilot summary and hands it to a dispatcher that
 * picks the tab. One ESI deadline is created per page and passed down, so the summary and whatever
 * the tab reads share the same time limit. The overview and skills tabs draw on the summary, while
 * the others fetch their own data. The one piece of state kept here is a mutex-guarded function
 * that another feature installs to fill the mission hulls panel.
 */
#include "app/pilots/character_page.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <mutex>
#include <optional>

#include "app/pilots/character_tabs.hpp"
#include "app/readmodel/pilot_list.hpp"
#include "app/web/dispatch.hpp"
#include "app/web/html.hpp"
#include "domain/json_read.hpp"

namespace kestrin::app {

namespace {

constexpr std::string_view QUEUE_UNREAD = "The skill queue couldn't be read.";

// The mutex guards the table, which may be installed on one thread while another renders a page.
// Take it for any access to the table.
struct MissionHullsSlot {
  std::mutex mutex;
  MissionHullsTable table;
};

// A function-local static is built on first use, so installing a table works even during the
// start-up of another source file's statics.
MissionHullsSlot& MISSION_HULLS() {
  static MissionHullsSlot slot;
  return slot;
}

// A text of the page that may say why something couldn't be read: an expired login leads to
// EVE access, where the pilot logs in again.
std::string skills_tab(const PilotSummary& s) {
  // Skills never read are no empty list: the tab says they couldn't be read, and why.
  if (!s.skills_read) {
    // The reason goes through page_text_html, not plain escaping, so that it can carry a link.
    // When no specific reason is recorded for the skills read, the general text stands in for it.
    return panel_html(
        "Skills",
        fmt::format("<p class=\"bad\">{}</p><table><thead><tr><th>Skill</th><th class=\"num\">Level</th><th "
                    "class=\"num\">SP</th></tr></thead><tbody><tr><td colspan=\"3\" class=\"muted\">{}</td></tr>"
                    "</tbody></table>",
                    page_text_html(unread_reason(s, "/skills").value_or(std::string(SKILLS_UNREAD))), SKILLS_UNREAD));
  }
  std::string rows;
  for (const auto& skill : s.skills) {
    rows += fmt::format("<tr><td>{}</td><td class=\"num\">{}</td><td class=\"num\">{}</td></tr>",
                        html_escape(skill.name), skill.level, fmt_number(static_cast<double>(skill.sp), 0));
  }
  return panel_html("Skills",
                    "<table><thead><tr><th>Skill</th><th class=\"num\">Level</th><th class=\"num\">SP</th></tr></thead>"
                    "<tbody>" +
                        rows + "</tbody></table>");
}

// Needs both the pilot's levels by id and a look-up from skill names to ids. The cheapest failure
// is tested first: if the skills were never read, no look-up is made. Any failure sets unknown,
// which then replaces the summary line and turns each level into "-".
std::string trade_skills_panel(const PilotSummary& s, const core::EsiDeadlinePtr& deadline) {
  auto client = core::public_esi();
  if (client) client->deadline = deadline;
  // Levels that couldn't be read (the skills, the client for the id look-up or the look-up
  // itself failed) show as unknown.
  std::optional<std::string> unknown;
  domain::SkillLevels levels;
  if (!s.skills_read) {
    unknown = std::string(SKILLS_UNREAD);
  } else if (!client) {
    unknown = with_cause(std::string(TRADE_SKILLS_UNREAD) + ".", client.error());
  } else if (auto found = trade_skill_levels(s.skill_levels, *client)) {
    levels = std::move(*found);
  } else {
    unknown = std::string(TRADE_SKILLS_UNREAD) + ": " + found.error();
  }
  std::string rows;
  int at_target = 0;
  for (const auto& t : TRADE_SKILL_TARGETS) {
    // Levels are found by name, so the spelling in TRADE_SKILL_TARGETS has to match the names
    // trade_skill_levels returns, or the skill shows as 0. A level above the target counts too: 5
    // against a target of 4 is met.
    auto it = levels.find(t.skill);
    std::int32_t have = it == levels.end() ? 0 : it->second;
    if (have >= t.target) ++at_target;
    // While unknown is set the levels map is empty and have is 0 throughout, so the cell has to
    // test unknown before printing a number or the good class.
    rows += fmt::format("<tr><td>{}</td><td class=\"num {}\">{}</td><td class=\"num\">{}</td></tr>",
                        html_escape(t.skill), !unknown && have >= t.target ? "good" : "",
                        unknown ? std::string("-") : std::to_string(have), t.target);
  }
  const std::string count =
      unknown ? "<p class=\"bad\">" + html_escape(*unknown) + "</p>"
              : fmt::format("<p>{} of {} at the trader target.</p>", at_target, TRADE_SKILL_TARGETS.size());
  return fmt::format(
      "<section class=\"panel\"><header><h2>Trade skills</h2></header><div class=\"scroll\">\n        {}\n        "
      "<table><thead><tr><th>Skill</th><th class=\"num\">Have</th><th "
      "class=\"num\">Target</th></tr></thead><tbody>{}</tbody></table>\n        </div></section>",
      count, rows);
}

// Copies the installed function under the lock and calls it after the lock is released, so a slow
// table holds up nobody and one that calls the setter can't deadlock. With none installed the
// result is empty and the panel disappears. The rows it returns go in as they are, so they must
// already be HTML with two cells each.
std::string mission_hulls_panel(const PilotSummary& s) {
  MissionHullsTable table;
  {
    auto& slot = MISSION_HULLS();
    std::lock_guard lock(slot.mutex);
    table = slot.table;
  }
  if (!table) return {};
  MissionHulls hulls = table(s);
  return fmt::format(
      "<section class=\"panel\"><header><h2>Mission hulls</h2></header><div class=\"scroll\">\n        <p>{} of {} can "
      "fly.</p>\n        <table><thead><tr><th>Hull</th><th>Skills</th></tr></thead><tbody>{}</tbody></table>\n      "
      "  </div></section>",
      hulls.can_fly, hulls.listed, hulls.rows);
}

// Assembles the fragments first and fills one large template at the end. Throughout, a value that
// couldn't be read becomes "-", so that it can't be mistaken for a real zero or blank.
std::string overview_tab(const PilotSummary& s, const core::EsiDeadlinePtr& deadline) {
  std::string alerts;
  // An expired login leads to EVE access, where the pilot logs in again.
  for (const auto& a : s.alerts) alerts += fmt::format("<li class=\"{}\">{}</li>", a.css_class, page_text_html(a.text));
  std::string queue;
  // Shows the first eight entries at most, in the order the summary holds them. An entry without a
  // finish date is shown as paused.
  for (std::size_t i = 0; i < s.queue.size() && i < 8; ++i) {
    const auto& q = s.queue[i];
    queue += fmt::format("<tr><td>{}</td><td class=\"num\">{}</td><td>{}</td></tr>", html_escape(q.skill),
                         q.finished_level, q.finish_date.empty() ? std::string("paused") : html_escape(q.finish_date));
  }
  // A queue never read is no empty queue (the alerts above say why).
  if (unread_reason(s, "/skillqueue"))
    queue = "<tr><td colspan=\"3\" class=\"muted\">" + std::string(QUEUE_UNREAD) + "</td></tr>";
  // A part whose read failed is unknown, not blank.
  auto read_text = [&](std::string_view suffix, const std::string& text) {
    return unread_reason(s, suffix) ? std::string("-") : html_escape(text);
  };
  // A figure whose read failed is unknown ("-"); the failed read is among the alerts.
  auto known = [](bool read, auto value) { return read ? fmt::format("{}", value) : std::string("-"); };
  std::string attributes;
  for (const auto& [name, value] : s.attributes) {
    attributes += fmt::format("<tr><td>{}</td><td class=\"num\">{}</td></tr>", html_escape(name),
                              known(s.attributes_read, value));
  }
  // Total and unallocated SP both depend on the skills read, so they turn to "-" together.
  const auto sp_text = [&](std::int64_t sp) {
    return s.skills_read ? fmt_number(static_cast<double>(sp), 0) : std::string("-");
  };
  // The arguments fill the placeholders strictly by position, so a new placeholder needs its
  // argument at the same place. The alerts, queue and attributes are HTML built above and must not
  // be escaped again; the plain texts are escaped on the way in. A pilot who isn't docked gets the
  // system as the place.
  std::string out = fmt::format(
      "<div class=\"kpis\">\n          <div class=\"kpi\"><h3>Wallet</h3><div class=\"big\">{}</div></div>\n          "
      "<div class=\"kpi\"><h3>SP</h3><div class=\"big\">{}</div></div>\n          <div class=\"kpi\"><h3>Ship</h3><div "
      "class=\"big\">{}</div></div>\n          <div class=\"kpi\"><h3>Where</h3><div class=\"big\">{}</div></div>\n    "
      "    </div>\n        <section class=\"panel\"><header><h2>{}</h2></header><div class=\"scroll\">\n          <p>{} "
      "{} · {} · {}</p>\n          <ul>{}</ul>\n          <table><thead><tr><th>Skill</th><th "
      "class=\"num\">Level</th><th>Finishes</th></tr></thead><tbody>{}</tbody></table>\n          "
      "<table><tbody>{}</tbody></table>\n          <p class=\"muted small\">{} unallocated SP. {} remap(s) "
      "available.</p>\n        </div></section>",
      s.wallet ? fmt_isk_short(*s.wallet) : std::string("-"), sp_text(s.total_sp), read_text("/ship", s.ship),
      read_text("/location", s.docked_at.empty() ? s.system : s.docked_at), html_escape(s.name),
      read_text("", s.corporation), html_escape(s.alliance), html_escape(s.account),
      html_escape(s.role.empty() ? std::string("no role") : s.role), alerts, queue, attributes,
      sp_text(s.unallocated_sp), known(s.attributes_read, s.bonus_remaps));
  // A role adds at most one panel. The trade skills panel makes an ESI request of its own, which
  // is why it takes the deadline; the hulls panel works from the summary.
  if (s.role == "trader") {
    out += trade_skills_panel(s, deadline);
  } else if (s.role == "missions") {
    out += mission_hulls_panel(s);
  }
  return out;
}

// The panel of a tab that a lapsed login leaves unread: what the Overview's alert says.
std::string login_expired_tab(std::string_view title) {
  return panel_html(title, "<p class=\"bad\">" + login_expired_link() + "</p>");
}

// The tab's panels; every ESI read ends by the deadline.
std::string character_tab(std::int64_t id, std::string_view tab, const PilotSummary& summary,
                          const core::EsiDeadlinePtr& deadline) {
  // A login that no longer works reads nothing: every tab but the Overview says so, as the
  // Overview's alert does, instead of asking ESI with it.
  if (summary.login_expired) {
    // These checks have to stay ahead of the normal dispatch below, which would otherwise call ESI
    // for the fittings and list tabs. The overview isn't caught here and falls through.
    if (tab == "skills") return login_expired_tab("Skills");
    if (tab == "fittings") return login_expired_tab("Fittings");
    if (const EsiListTab* list = find_esi_list_tab(tab)) return login_expired_tab(list->title);
  }
  if (tab == "skills") return skills_tab(summary);
  if (tab == "fittings") return render_fittings_tab(id, deadline);
  if (const EsiListTab* list = find_esi_list_tab(tab)) {
    return render_esi_list_tab(id, list->title, list->suffix, list->rows, deadline);
  }
  // Any tab name not matched above ends here, including a mistyped one, and "wallet" when no
  // builder was given for it.
  return overview_tab(summary, deadline);
}

}  // namespace

// Replaces whatever was installed before; installing an empty function takes the panel away again.
void set_mission_hulls_table(MissionHullsTable table) {
  auto& slot = MISSION_HULLS();
  std::lock_guard lock(slot.mutex);
  slot.table = std::move(table);
}

// Posts the skill names to get their type ids, then looks each id up in the pilot's levels. If
// Trade comes back with id 100 and the pilot has 100 at level 4, the result holds Trade as 4. A
// failed request is an error, while an answer without an inventory_types array gives an empty map,
// which the trade skills panel reads as level 0.
std::expected<domain::SkillLevels, std::string> trade_skill_levels(
    const std::map<std::int64_t, std::int32_t>& skill_levels, const core::EsiClient& client) {
  nlohmann::json names = nlohmann::json::array();
  for (auto name : domain::TRADE_SKILL_NAMES) names.push_back(std::string(name));
  auto answer = core::esi_post(client, "/universe/ids", names);
  if (!answer) return std::unexpected(answer.error().text());
  domain::SkillLevels levels;
  if (!*answer || !(*answer)->is_object()) return levels;
  auto it = (*answer)->find("inventory_types");
  if (it == (*answer)->end() || !it->is_array()) return levels;
  for (const auto& e : *it) {
    std::string name = domain::json_string(e, "name");
    bool known = false;
    for (auto n : domain::TRADE_SKILL_NAMES) known = known || n == name;
    // Keeps only entries whose name is exactly one of those asked for, so nothing else in the
    // answer can add a key.
    if (!known) continue;
    auto level = skill_levels.find(domain::json_i64(e, "id"));
    levels[name] = level == skill_levels.end() ? 0 : level->second;
  }
  return levels;
}

// The deadline starts before the summary is read, so time spent there leaves less for the tab. The
// forgetting has to come before that read, or the refresh would have no effect on this page.
// Without a summary the whole page is the error, whichever tab was asked for.
std::string render_character_page(std::int64_t id, std::string_view tab, bool refresh) {
  const auto deadline = core::page_esi_deadline();
  if (refresh) forget_pilot_summary(id);
  auto summary = pilot_summary(id, deadline);
  if (!summary) return panel_html("Character", error_html(summary.error()));
  return character_tab(id, tab, *summary, deadline);
}

// Each check returns its own panel, so an unreadable character file is told apart from a pilot who
// isn't in it. No ESI read starts here until the pilot is known to be stored.
std::string render_character_screen(std::optional<std::int64_t> character_id,
                                    const std::optional<std::string>& path_tab, const QueryMap& query,
                                    PilotTabBuilder wallet_tab) {
  const std::string tab = path_tab.value_or("overview");
  const bool refresh = query_text(query, "refresh") == "1";
  if (!character_id) return panel_html("Character", "<p>Missing character.</p>");
  auto pilots = read_pilots();
  if (!pilots) return panel_html("Character", "<p>Couldn't open the character file.</p>");
  auto it =
      std::find_if(pilots->begin(), pilots->end(), [&](const PilotRow& p) { return p.character_id == *character_id; });
  if (it == pilots->end()) return panel_html("Character", "<p>That pilot is not logged in on this machine.</p>");
  // The wallet builder gets the stored row and returns before the summary is read, so the refresh
  // flag has no effect on this path.
  if (tab == "wallet" && wallet_tab != nullptr) return wallet_tab(*it);
  return render_character_page(*character_id, tab, refresh);
}

}  // namespace kestrin::app
