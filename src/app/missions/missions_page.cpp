/*
 * Builds the mission helper's HTML from the request's query. missions_page_parts settles the jump
 * radius first, because both the Level 4 tab's link and the agent finder need it, then hands over
 * to the builder of the tab asked for. The look-up runs from typed text through
 * search_mission_wiki to one guide, drawn by render_mission_guide, or to a list of candidates. Two
 * preferences are shared between requests: "mission_marks", which is only read here while the
 * Favourite, Skip and Clear buttons post to /missions/mark, and "level4_jumps", which is written
 * here when the Level 4 tab asks for a new radius.
 */
#include "app/missions/missions_page.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <optional>
#include <vector>

#include "app/missions/agent_finder.hpp"
#include "app/missions/mission_wiki.hpp"
#include "app/readmodel/prefs.hpp"
#include "app/web/html.hpp"
#include "core/wiki.hpp"
#include "domain/missions.hpp"
#include "domain/sites.hpp"
#include "domain/text.hpp"
#include "domain/unicode_case.hpp"
#include "domain/url.hpp"

namespace kestrin::app {

namespace {

using json = nlohmann::json;
using domain::urlencode_form_value;

// Bounds the unclear pages a full look-up may fetch. The suggestion route uses 8, as its script
// can ask again on each keystroke.
constexpr std::size_t LOOKUP_SEARCH_LIMIT = 24;

// An absent key gives nullopt while a present but empty one gives "". lookup_tab depends on the
// difference: an empty "q" still keeps "mission" from being read.
std::optional<std::string> raw(const QueryMap& query, const std::string& key) {
  auto it = query.find(key);
  if (it == query.end()) return std::nullopt;
  return it->second;
}

// Trimmed; empty counts as absent.
std::optional<std::string> trimmed_present(const QueryMap& query, const std::string& key) {
  auto value = raw(query, key);
  if (!value) return std::nullopt;
  std::string t(domain::trim_unicode(*value));
  if (t.empty()) return std::nullopt;
  return t;
}

// Parses in 64 bits and then checks the range, so "3000000000" is refused instead of wrapping to a
// negative number.
std::optional<std::int32_t> parse_i32(std::string_view text) {
  auto v = domain::parse_i64_strict(text);
  if (!v || *v < INT32_MIN || *v > INT32_MAX) return std::nullopt;
  return static_cast<std::int32_t>(*v);
}

// Gives "" for a value that is no object, a missing member or one that is not text. Callers can
// therefore pass the null entry of an unmarked mission without a check.
std::string text_member(const json& value, const char* name) {
  if (!value.is_object()) return "";
  auto it = value.find(name);
  return it != value.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// Carries the finder's filters in the tab's link, so that switching tabs keeps them. With a radius
// of 10 and no other filters it is /missions?tab=level4&jumps=10&security=high&division=Security;
// "char" is added only when one was given.
std::string level4_link(const QueryMap& effective) {
  std::string link = fmt::format("/missions?tab=level4&jumps={}&security={}&division={}",
                                 urlencode_form_value(trimmed_present(effective, "jumps").value_or("10")),
                                 urlencode_form_value(trimmed_present(effective, "security").value_or("high")),
                                 urlencode_form_value(trimmed_present(effective, "division").value_or("Security")));
  if (auto c = trimmed_present(effective, "char")) link += "&char=" + urlencode_form_value(*c);
  return link;
}

// A tab name outside the known ones lights up "Look up", matching missions_page_parts, which draws
// the look-up for the same names. The links and labels arrays are paired by index, so a new tab
// needs an entry in both at the same place, a higher loop bound and its name in the test for
// current.
std::string tab_bar(std::string_view tab, const std::string& level4) {
  std::string current = "lookup";
  if (tab == "fav" || tab == "skip" || tab == "level4" || tab == "sites") current = std::string(tab);
  const std::pair<std::string_view, std::string> links[] = {{"lookup", "/missions"},
                                                            {"fav", "/missions?tab=fav"},
                                                            {"skip", "/missions?tab=skip"},
                                                            {"level4", level4},
                                                            {"sites", "/missions?tab=sites"}};
  const std::string_view labels[] = {"Look up", "Favourites", "Skip", "Level 4", "Combat sites"};
  std::string out = "<nav class=\"tabs\" aria-label=\"Mission helper\">";
  for (std::size_t i = 0; i < 5; ++i) {
    const bool on = links[i].first == current;
    out += fmt::format("<a class=\"{}\" href=\"{}\"{}>{}</a>", on ? "tab on" : "tab", html_escape(links[i].second),
                       on ? " aria-current=\"page\"" : "", labels[i]);
  }
  return out + "</nav>";
}

std::string sites_tab() {
  std::string out;
  for (const auto& group : domain::combat_site_groups()) {
    out += fmt::format("<h3>{}</h3><table><thead><tr><th>Site</th><th>Faction</th><th>Gate</th></tr></thead><tbody>",
                       html_escape(group.title));
    for (const auto& site : group.sites) {
      out += fmt::format("<tr><td>{}</td><td>{}</td><td>{}</td></tr>", html_escape(site.name),
                         html_escape(site.faction), html_escape(domain::site_gate_text(site)));
    }
    out += "</tbody></table>";
  }
  return out;
}

// Finds its elements by the input name "q" and the id "mission-suggest", both written by
// lookup_tab, and does nothing if either is gone. Names are set through textContent, so they show
// as plain text, and a failed request leaves the earlier suggestions standing.
constexpr std::string_view LOOKUP_SCRIPT =
    "<script>(function(){var box=document.querySelector('input[name=\"q\"]');var out=document.getElementById("
    "'mission-suggest');if(!box||!out)return;box.addEventListener('input',function(){var v=box.value.trim();"
    "if(v.length<3){out.textContent='';return;}fetch('/missions/suggest?q='+encodeURIComponent(v)).then(function(r)"
    "{return r.json();}).then(function(j){out.textContent=(j.names||[]).join(', ');}).catch(function(){});});})();"
    "</script>";

// Works in one of three ways: "page" names an exact wiki title and skips the search, otherwise "q"
// or "mission" is searched and narrowed to candidates, and with neither only the form is shown.
// Failures end up in the error paragraph above the form.
std::string lookup_tab(const QueryMap& query) {
  std::string q;
  if (auto v = raw(query, "q")) {
    q = std::string(domain::trim_unicode(*v));
  } else if (auto m = raw(query, "mission")) {
    q = std::string(domain::trim_unicode(*m));
  }
  const std::string page = std::string(domain::trim_unicode(raw(query, "page").value_or("")));
  // A level that can't be parsed counts as 4, and that number is also what the form shows again.
  const std::int32_t level = parse_i32(raw(query, "level").value_or("")).value_or(4);

  std::string error;
  std::string items;
  std::string guide_html;
  // Fills either guide_html or error. It is called at most once per request, so the two never
  // appear together.
  auto show_guide = [&](const std::string& title) {
    auto guide = mission_guide_for(title);
    if (guide) {
      guide_html = render_mission_guide(*guide);
    } else {
      error = fmt::format("<p class=\"bad\">{}</p>", html_escape(guide.error()));
    }
  };
  if (!page.empty()) {
    show_guide(page);
  } else if (!q.empty()) {
    auto found = search_mission_wiki(q, LOOKUP_SEARCH_LIMIT);
    if (!found) {
      error = fmt::format("<p class=\"bad\">{}</p>", html_escape(found.error()));
    } else if (found->empty()) {
      error = fmt::format("<p class=\"bad\">{}</p>",
                          html_escape(fmt::format("No mission called \"{}\" in the EVE University wiki.", q)));
    } else {
      const auto& r = *found;
      const std::string lq = domain::to_lower_unicode(q);
      // The candidates narrow in steps from a to b to c. The pointers refer to elements of found,
      // which must stay alive and unchanged until the list is written.
      std::vector<const domain::MissionHeader*> a;
      for (const auto& h : r) {
        if (domain::to_lower_unicode(h.name).starts_with(lq)) a.push_back(&h);
      }
      // When no name starts with the typed text, all the search results stay in play, so a match
      // in the middle of a name still gets listed.
      if (a.empty()) {
        for (const auto& h : r) a.push_back(&h);
      }
      std::vector<const domain::MissionHeader*> b;
      for (const auto* h : a) {
        if (static_cast<std::int64_t>(h->level) == level) b.push_back(h);
      }
      // The level is a preference, not a demand: if no candidate has it, the ones of other levels
      // are kept.
      if (b.empty()) b = a;
      std::vector<const domain::MissionHeader*> c;
      for (const auto* h : b) {
        if (domain::iequals_ascii(h->name, q)) c.push_back(h);
      }
      // A guide opens by itself only when the choice is clear. One exact name wins, and several
      // exact names win if they share a faction, the first being taken. Two exact names with
      // different factions open nothing and leave the choice to the list. Without an exact name, a
      // sole candidate is opened.
      const domain::MissionHeader* chosen = nullptr;
      if (c.size() == 1) {
        chosen = c.front();
      } else if (c.size() >= 2 &&
                 std::all_of(c.begin(), c.end(), [&](const auto* h) { return h->faction == c.front()->faction; })) {
        chosen = c.front();
      } else if (b.size() == 1) {
        chosen = b.front();
      }
      if (chosen) show_guide(chosen->title);
      // The list is written even when a guide was opened, so the reader can still pick another
      // candidate. Level 0 stands for a level that is not known.
      for (const auto* h : b) {
        items += fmt::format("<li><a href=\"/missions?page={}\">{}</a> · {} · {}</li>",
                             html_escape(urlencode_form_value(h->title)), html_escape(h->name), html_escape(h->faction),
                             h->level == 0 ? std::string("level unknown") : fmt::format("level {}", h->level));
      }
    }
  }
  return fmt::format(
      "{}<form method=\"get\" action=\"/missions\"><input type=\"text\" name=\"q\" value=\"{}\" "
      "placeholder=\"Mission name\" autofocus> <input type=\"text\" name=\"level\" value=\"{}\" size=\"2\" "
      "title=\"Level\"> <button class=\"btn sm\">Look up</button></form>"
      "<p class=\"muted small\">Type at least 3 characters. Suggestions: <span id=\"mission-suggest\"></span></p>"
      "<ul>{}</ul>{}{}",
      error, html_escape(q), level, items, guide_html, LOOKUP_SCRIPT);
}

}  // namespace

std::int32_t saved_level4_jumps(const json& stored) {
  if (stored.is_number_integer()) {
    // Unsigned numbers are capped before any cast to a signed type. Read as int64, a stored value
    // above INT64_MAX would turn negative and clamp to 0 instead of the maximum.
    if (stored.is_number_unsigned()) {
      return static_cast<std::int32_t>(std::min<std::uint64_t>(stored.get<std::uint64_t>(), MAX_AGENT_JUMPS));
    }
    return static_cast<std::int32_t>(std::clamp<std::int64_t>(stored.get<std::int64_t>(), 0, MAX_AGENT_JUMPS));
  }
  return DEFAULT_AGENT_JUMPS;
}

// Draws one guide from top to bottom: source and mark, faction advice, details, blitz, enemies and
// the mark form. The saved mark and note are looked up under guide.title, the same title the form
// posts back.
std::string render_mission_guide(const domain::MissionGuide& guide) {
  const json marks = pref_json("mission_marks");
  // The contains test must come first, because operator[] on a const json object requires the key
  // to exist.
  const json entry = marks.is_object() && marks.contains(guide.title) ? marks[guide.title] : json();
  std::string out = fmt::format("<h3>{}</h3>", html_escape(guide.title));
  out += fmt::format(
      "<p class=\"muted small\"><a href=\"{}\" target=\"_blank\" rel=\"noopener\">EVE University wiki</a> · CC BY-SA · "
      "marked {}</p>",
      html_escape(wiki_page_link(guide.title)), html_escape(text_member(entry, "mark")));

  const domain::FactionProfile* profile = nullptr;
  // The header's faction comes first; the guide's own factions are tried in order only if it gives
  // no profile. With no profile at all, the advice line is left out.
  if (guide.header) profile = domain::faction_profile(guide.header->faction);
  if (!profile) {
    for (const auto& f : guide.factions) {
      if ((profile = domain::faction_profile(f))) break;
    }
  }
  if (profile) {
    const auto advice = domain::faction_damage_advice(*profile);
    out += fmt::format("<p><b>{}</b> — tank {}. Missiles: {}. Drones: {}.</p>", html_escape(advice.name),
                       html_escape(domain::join(advice.tank, ", ")), html_escape(advice.missiles),
                       html_escape(advice.drones));
  }

  std::string details;
  // Walking DETAIL_LABELS rather than the guide's details fixes the row order and leaves out keys
  // that have no label.
  for (const auto& [key, label] : domain::DETAIL_LABELS) {
    auto it = guide.details.find(std::string(key));
    if (it == guide.details.end()) continue;
    details += fmt::format("<tr><td>{}</td><td>{}</td></tr>", html_escape(label), html_escape(it->second));
  }
  out += fmt::format("<table><tbody>{}</tbody></table>", details);

  std::string blitz;
  for (const auto& line : guide.blitz) blitz += fmt::format("<li>{}</li>", html_escape(line));
  out += fmt::format("<h3>Blitz</h3><ul>{}</ul>", blitz);

  for (const auto* section : domain::sections_with_npcs(guide)) {
    out += fmt::format("<h3>{}</h3>", html_escape(section->title));
    for (const auto& group : section->groups) {
      out += fmt::format("<h4>{}</h4><ol>", html_escape(group.title));
      for (const auto& ranked : domain::ranked_npc_rows(group)) {
        out += fmt::format("<li>{} {} — {}</li>", html_escape(ranked.row.cell3), html_escape(ranked.row.cell1),
                           html_escape(ranked.hint));
      }
      out += "</ol>";
    }
  }

  // The three buttons share the name "mark", so the one pressed decides the value sent along with
  // the title and note.
  out += fmt::format(
      "<form method=\"post\" action=\"/missions/mark\"><input type=\"hidden\" name=\"title\" value=\"{}\">"
      "<input type=\"hidden\" name=\"tab\" value=\"lookup\"><label>Note <input type=\"text\" name=\"note\" value=\"{}\" "
      "maxlength=\"300\"></label> <button class=\"btn sm\" name=\"mark\" value=\"fav\">Favourite</button> "
      "<button class=\"btn sm\" name=\"mark\" value=\"skip\">Skip</button> "
      "<button class=\"btn sm\" name=\"mark\" value=\"clear\">Clear</button></form>",
      html_escape(guide.title), html_escape(text_member(entry, "note")));
  return out;
}

// Entries that are not objects or lack a text "mark" are passed over, so odd saved data costs a
// row and not the page.
std::string render_marks_table(std::string_view mark) {
  const json marks = pref_json("mission_marks");
  struct Row {
    std::string title;
    std::string note;
    std::string key;
  };
  std::vector<Row> rows;
  if (marks.is_object()) {
    for (const auto& [title, value] : marks.items()) {
      if (!value.is_object()) continue;
      auto m = value.find("mark");
      if (m == value.end() || !m->is_string() || m->get_ref<const std::string&>() != mark) continue;
      rows.push_back({title, text_member(value, "note"), domain::to_lower_unicode(title)});
    }
  }
  // Sorts by the lower-case title so that capitals don't split the order; the key is made once per
  // row, not in each comparison.
  std::stable_sort(rows.begin(), rows.end(), [](const Row& a, const Row& b) { return a.key < b.key; });
  std::string body;
  for (const auto& r : rows) {
    body += fmt::format(
        "<tr><td><a href=\"/missions?page={}\">{}</a></td><td>{}</td><td><form method=\"post\" "
        "action=\"/missions/mark\" class=\"inline\"><input type=\"hidden\" name=\"title\" value=\"{}\"><input "
        "type=\"hidden\" name=\"mark\" value=\"clear\"><input type=\"hidden\" name=\"tab\" value=\"{}\"><button "
        "class=\"btn sm\">Clear</button></form></td></tr>",
        html_escape(urlencode_form_value(r.title)), html_escape(r.title), html_escape(r.note), html_escape(r.title),
        html_escape(mark));
  }
  if (rows.empty()) body = "<tr><td colspan=\"3\">Nothing marked.</td></tr>";
  return fmt::format("<table><thead><tr><th>Mission</th><th>Note</th><th></th></tr></thead><tbody>{}</tbody></table>",
                     body);
}

// A valid "jumps" in the query beats the saved radius; a missing or unreadable one falls back to
// it.
PageParts missions_page_parts(const QueryMap& query) {
  const std::string tab = raw(query, "tab").value_or("lookup");
  std::int32_t radius = 0;
  auto typed = raw(query, "jumps");
  if (auto j = typed ? parse_jumps(*typed) : std::nullopt) {
    radius = *j;
    // Saves only from the Level 4 tab and only on a change, so other tabs can't alter the
    // preference and reloads don't rewrite it. The result is dropped, as the page can be drawn
    // either way.
    if (tab == "level4" && saved_level4_jumps(pref_json("level4_jumps")) != radius) {
      (void)save_pref("level4_jumps", json(radius));
    }
  } else {
    radius = saved_level4_jumps(pref_json("level4_jumps"));
  }
  QueryMap effective = query;
  // Replaces whatever was typed with the settled radius, so the link and the finder agree even
  // after bad input.
  effective["jumps"] = std::to_string(radius);

  const std::string bar = tab_bar(tab, level4_link(effective));
  if (tab == "level4") {
    PageParts page = agent_finder_parts(effective);
    // The finder returns its own parts, so the tab bar goes in front of its head and the common
    // panel below is not used.
    page.head.insert(0, bar);
    return page;
  }
  std::string body;
  if (tab == "fav" || tab == "skip") {
    body = render_marks_table(tab);
  } else if (tab == "sites") {
    body = sites_tab();
  } else {
    body = lookup_tab(query);
  }
  return PageParts{
      fmt::format(
          "{}<section class=\"panel\"><header><h2>Mission helper</h2></header><div class=\"scroll\">{}<p class=\"muted "
          "small\">Guide text is from the <a href=\"{}\">EVE University wiki</a> (CC BY-SA). The page link on a report is "
          "the source.</p></div></section>",
          bar, body, html_escape(core::wiki_site_root())),
      nullptr,
      {}};
}

std::string render_missions_page(const QueryMap& query) { return missions_page_parts(query).text(); }

}  // namespace kestrin::app
