/*
 * Builds the level-4 agent page: a roster that says for each pilot whether their standings open
 * such agents, and below it the agents in reach of those who qualify. The query is first reduced
 * to valid settings, then summaries and standings are read, then the roster is drawn or taken over
 * from the last request, and only then are positions, jump maps and agents matched. The kept
 * roster is shared between requests behind a mutex and isn't changed once drawn. Positions are
 * left out of it, since each request looks them up afresh.
 */
#include "app/missions/agent_finder.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <limits>
#include <memory>
#include <mutex>
#include <unordered_set>
#include <vector>

#include "app/missions/mission_hulls.hpp"
#include "app/pilot_data/pilot.hpp"
#include "app/readmodel/readmodel_routes.hpp"
#include "app/readmodel/readmodel_systems.hpp"
#include "app/readmodel/readmodel_types.hpp"
#include "app/universe/chain_live.hpp"
#include "app/web/html.hpp"
#include "core/cache.hpp"
#include "core/esi/esi.hpp"
#include "core/store.hpp"
#include "core/wiki.hpp"
#include "domain/agents.hpp"
#include "domain/json_read.hpp"
#include "domain/text.hpp"
#include "domain/wording.hpp"

namespace kestrin::app {

namespace {

using json = nlohmann::json;
using domain::AgentAccess;
using domain::SocialSkills;

// The bar for both the roster's verdict and the match against single agents. The page's
// explanation spells it out as 5.0 in its own text, which doesn't follow a change made here.
constexpr double REQUIRED_STANDING = 5.0;
// The ids for which home_system asks ESI about a station the star map doesn't know; both ends
// belong to the range.
constexpr std::int64_t NPC_STATION_FIRST = 60'000'000;
constexpr std::int64_t NPC_STATION_LAST = 69'999'999;

// A pilot whose verdict is yes. In the kept roster `system` is 0 and `label` empty; each request
// fills them in on its own copy. `index` also finds the pilot's summary, as summaries run in the
// order of the pilot list.
struct Qualifying {
  std::size_t index = 0;  // in the pilot list
  std::int64_t id = 0;
  std::string name;
  std::int64_t system = 0;
  std::string label;  // "home", "tracker", "location" or empty
  PilotStandings standings;
  SocialSkills skills;
};

// An agent one pilot can take. `agent` points into the request's agent list, which must not grow
// or be moved while candidates are in use.
struct Candidate {
  const AgentRow* agent;
  std::int32_t jumps;
  AgentAccess access;
};

// An absent setting and a blank one both come back empty, so callers treat them alike.
std::string param(const QueryMap& query, const std::string& key) {
  auto it = query.find(key);
  return it == query.end() ? std::string() : std::string(domain::trim_unicode(it->second));
}

// Gives 0 for anything that isn't an integer (text, null, 3.0) and for an integer too large for 64
// signed bits, which a plain cast would turn into a negative id.
std::int64_t standing_id(const json& value) {
  if (value.is_number_integer()) {
    if (value.is_number_unsigned()) {
      auto u = value.get<std::uint64_t>();
      return u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()) ? 0
                                                                                      : static_cast<std::int64_t>(u);
    }
    return value.get<std::int64_t>();
  }
  return 0;
}

// A pilot's standings answer (the cached answer is the same object while it is fresh), or why
// there is none; nothing read is an empty pointer.
using StandingsRead = std::expected<core::JsonPtr, std::string>;

StandingsRead read_standings_answer(std::int64_t character_id) {
  auto client = core::character_esi(character_id);
  if (!client) return std::unexpected(client.error());
  auto answer = core::esi_get(*client, fmt::format("/characters/{}/standings", character_id));
  if (!answer) return std::unexpected(core::fmt_esi_error(answer.error()));
  return std::move(*answer);
}

PilotStandings standings_of_read(const StandingsRead& read) {
  if (!read) return PilotStandings{read.error(), {}, {}, {}};
  // Standings that weren't asked for come out empty and without an error, just like a pilot who
  // has none. The caller has to look at `skills_read` to tell the two apart.
  if (!*read) return {};
  return standings_from_answer(**read);
}

// A skill the summary doesn't list counts as level 0, so a misspelt name would pass unnoticed as
// untrained.
std::int32_t skill_level(const PilotSummary& summary, std::string_view name) {
  for (const auto& s : summary.skills) {
    if (s.name == name) return s.level;
  }
  return 0;
}

// Asks the star map first, then ESI, and gives 0 whenever the system can't be told: no home set,
// an id outside the station range, no client or a failed read.
std::int64_t home_system(std::int64_t location_id) {
  if (location_id <= 0) return 0;
  if (auto system = agent_station_system(location_id)) return *system;
  if (location_id < NPC_STATION_FIRST || location_id > NPC_STATION_LAST) return 0;
  auto client = core::public_esi();
  if (!client) return 0;
  auto record =
      core::cached_static_get(core::open_static_cache(), *client, fmt::format("/universe/stations/{}", location_id));
  if (!record) return 0;
  // ESI names the station's system "system_id"; "solar_system_id" is read too.
  std::int64_t system = domain::json_i64(*record, "system_id");
  if (system < 1) system = domain::json_i64(*record, "solar_system_id");
  return system >= 1 ? system : 0;
}

// For a pilot who is online the tracker comes first and the summary's location second. One who is
// offline, or online with neither known, is placed at the home station. A system of 0 means no
// position at all, and the page then hides that pilot's agents.
std::pair<std::int64_t, std::string> position_of(std::int64_t character_id, const PilotSummary& summary) {
  if (summary.online) {
    if (auto tracked = tracked_system_of(character_id)) return {*tracked, "tracker"};
    if (summary.solar_system_id > 0) return {summary.solar_system_id, "location"};
  }
  if (std::int64_t home = home_system(summary.home_location_id); home > 0) return {home, "home"};
  return {0, ""};
}

// Knows just the labels that position_of hands out; a new one there needs its wording here, or the
// page shows an empty remark after the place.
std::string_view label_wording(std::string_view label) {
  if (label == "home") return "measured from their home station";
  if (label == "tracker") return "measured from the tracker";
  if (label == "location") return "measured from where they are";
  return "";
}

// An id the list doesn't hold is shown as its digits.
std::string pick_name(const PickList& list, std::int64_t id) {
  auto it = list.find(id);
  return it == list.end() ? std::to_string(id) : it->second.first;
}

// An absent standing is nothing rather than 0, because the access check has to tell "no standing"
// from a standing of zero.
template <class Map>
std::optional<double> standing_of(const Map& map, std::int64_t id) {
  auto it = map.find(id);
  if (it == map.end()) return std::nullopt;
  return it->second;
}

// A security of exactly 0.5 is high and 0.2 is low, while 0.0 and -0.3 pass only under "all".
bool security_passes(std::string_view setting, double security) {
  if (setting == "high") return security >= 0.5;
  if (setting == "low") return security > 0.0 && security < 0.5;
  return true;
}

// Copies the number being typed into the page's links to this tab, so following one of them keeps
// it before the form is sent. Anything but digits leaves the links as they are.
constexpr std::string_view LEVEL4_SCRIPT =
    "<script>function level4Sync(input){var v=input.value.trim();if(!/^[0-9]+$/.test(v))return;"
    "document.querySelectorAll('a[href*=\"tab=level4\"]').forEach(function(a){var u=new URL(a.getAttribute('href'),"
    "window.location.origin);u.searchParams.set('jumps',v);a.setAttribute('href',u.pathname+u.search);});}</script>";

}  // namespace

// Reads a whole number with an optional sign and pulls it into the allowed range: "-4" gives 0,
// and a number above MAX_AGENT_JUMPS gives that maximum. Text such as "5.5", a lone sign or a
// number beyond 32 bits gives nothing, and the page then uses its default.
std::optional<std::int32_t> parse_jumps(std::string_view text) {
  std::string_view t = domain::trim_unicode(text);
  bool negative = false;
  if (!t.empty() && (t.front() == '+' || t.front() == '-')) {
    negative = t.front() == '-';
    t.remove_prefix(1);
  }
  if (t.empty()) return std::nullopt;
  std::int64_t value = 0;
  for (char c : t) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + (c - '0');
    // Leaving at once keeps a long run of digits from overflowing `value`. One past the 32-bit
    // maximum is let through here because 2147483648 is valid with a minus; the check after the
    // sign refuses it without one.
    if (value > static_cast<std::int64_t>(std::numeric_limits<std::int32_t>::max()) + 1) return std::nullopt;
  }
  if (negative) value = -value;
  if (value > std::numeric_limits<std::int32_t>::max() || value < std::numeric_limits<std::int32_t>::min()) {
    return std::nullopt;
  }
  return static_cast<std::int32_t>(std::clamp<std::int64_t>(value, 0, MAX_AGENT_JUMPS));
}

// Sorts ESI's list into one map per kind of giver. A body that isn't an array gives empty maps and
// no error. An entry without a text `from_type` is skipped, whereas an unreadable id is filed
// under 0 and an unreadable standing counts as 0.0. When an id repeats within a kind, the later
// entry wins.
PilotStandings standings_from_answer(const json& body) {
  PilotStandings out;
  if (!body.is_array()) return out;
  for (const auto& e : body) {
    if (!e.is_object()) continue;
    auto type = e.find("from_type");
    if (type == e.end() || !type->is_string()) continue;
    auto idv = e.find("from_id");
    const std::int64_t id = idv == e.end() ? 0 : standing_id(*idv);
    auto sv = e.find("standing");
    const double standing = (sv != e.end() && sv->is_number()) ? sv->get<double>() : 0.0;
    const std::string& t = type->get_ref<const std::string&>();
    if (t == "agent") {
      out.agents[id] = standing;
    } else if (t == "faction") {
      out.factions[id] = standing;
    } else if (t == "npc_corp" || t == "corporation") {
      // Both names of the kind share this map.
      out.corporations[id] = standing;
    }
  }
  return out;
}

namespace {

// The roster's rows and what they found: the same while the pilots, their summaries, their
// standings answers and the names are.
struct Roster {
  // Finished markup with the names already escaped, since the page passes it on untouched.
  std::string rows;
  std::vector<Qualifying> qualifying;  // where each one is is the view's to say
  // Why a pilot's standings or skills couldn't be read, each text once; and how many pilots
  // have no verdict.
  std::vector<std::string> notes;
  std::size_t unread = 0;
};

// Whether two lists of reads hold the same objects (or the same failures), in the same order.
template <class Read>
bool same_reads(const std::vector<Read>& a, const std::vector<Read>& b) {
  // Reads that succeeded are compared by pointer, not by content: an answer fetched anew with the
  // same values counts as different, which costs no more than a redraw. Failures are compared by
  // their text.
  return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](const Read& x, const Read& y) {
    if (x.has_value() != y.has_value()) return false;
    return x ? *x == *y : x.error() == y.error();
  });
}

// Draws one row per pilot and collects those who qualify. The lists run in step: entry i of
// `summaries` and of `reads` belongs to pilot i. A pilot without a summary gets a row with the
// cause; one whose skills or standings are missing gets a row without a verdict; both count as
// unread.
Roster make_roster(const core::PilotList& characters, const PilotSummaryList& summaries,
                   const std::vector<StandingsRead>& reads, const AgentPickLists& picks) {
  Roster out;
  auto note = [&](std::string text) { add_note_once(out.notes, std::move(text)); };
  // A fleet that can't be read says one cause for every pilot: it is escaped once.
  std::string last_error, last_error_html;
  for (std::size_t i = 0; i < characters.size(); ++i) {
    const auto& c = characters[i];
    const auto& read = summaries[i];
    if (!read) {
      if (read.error() != last_error) {
        last_error = read.error();
        last_error_html = html_escape(last_error);
      }
      out.rows += "<tr><td>";
      out.rows += html_escape(c.name);
      out.rows += "</td><td colspan=\"4\">";
      out.rows += last_error_html;
      out.rows += "</td></tr>";
      ++out.unread;
      continue;
    }
    const PilotSummary& summary = **read;
    // Without the skills neither the hulls nor the effective standing are known, and the
    // standings aren't asked for (an expired login has neither).
    const bool skills_read = summary.skills_read;
    if (!skills_read) {
      if (auto reason = unread_reason(summary, "/skills")) note(domain::pilot_line(c.name, *reason));
    }
    std::string can_fly = "-";
    // Needs the skills alone, so the hull count still shows when the standings couldn't be read.
    if (skills_read) {
      const MissionHulls hulls = mission_hulls_table(summary);
      can_fly = fmt::format("{} of {}", hulls.can_fly, hulls.listed);
    }
    PilotStandings standings = standings_of_read(reads[i]);
    if (!standings.error.empty()) note(domain::pilot_line(c.name, standings.error));
    const SocialSkills skills{skill_level(summary, "Connections"), skill_level(summary, "Diplomacy"),
                              skill_level(summary, "Criminal Connections")};
    std::string_view can_get = "-";
    std::string_view cls;
    std::string best;
    std::string close;
    bool yes = false;
    // A verdict needs both reads. Empty standings without an error don't land here: they are a
    // real answer and are judged below.
    if (!skills_read || !standings.error.empty()) {
      best = "Couldn't be read.";
      ++out.unread;
    } else {
      std::vector<domain::Standing> list;
      // An id that isn't in the pick list still counts towards the advice, named by its digits and
      // with its flag off.
      auto add = [&](const PickList& pick, const std::map<std::int64_t, double>& map) {
        for (const auto& [id, value] : map) {
          auto it = pick.find(id);
          list.push_back(it == pick.end() ? domain::Standing{std::to_string(id), value, false}
                                          : domain::Standing{it->second.first, value, it->second.second});
        }
      };
      // The verdict rests on corporations and factions. Standings with single agents are used
      // later, when each agent is matched.
      add(picks.corporations, standings.corporations);
      add(picks.factions, standings.factions);
      const auto advice = domain::best_standing_advice(list, skills, REQUIRED_STANDING);
      best = advice.name.empty() ? "—" : fmt::format("{} {:.1f}", advice.name, advice.effective);
      close = advice.note;
      yes = advice.reachable;
      can_get = yes ? "Yes" : "No";
      cls = yes ? "good" : "";
    }
    out.rows += "<tr><td>";
    if (yes) {
      // The link leads to the paragraph the agents section writes for the same pilot, so both must
      // build the id the same way, "agents-" and the character id.
      out.rows += fmt::format("<a href=\"#agents-{}\">{}</a>", c.character_id, html_escape(c.name));
    } else {
      out.rows += html_escape(c.name);
    }
    out.rows += fmt::format("</td><td class=\"{}\">{}</td><td>{}</td><td>{}</td><td class=\"num\">{}</td></tr>", cls,
                            can_get, html_escape(best), html_escape(close), can_fly);
    // The standings are moved out, so nothing may read them after this line. The 0 and the empty
    // label stand for a position not yet looked up.
    if (yes) out.qualifying.push_back({i, c.character_id, c.name, 0, "", std::move(standings), skills});
  }
  return out;
}

// The roster last drawn, while what it is drawn from is the same: one object for every request
// (the page hands its rows on as they are, and they are compressed once).
std::shared_ptr<const Roster> drawn_roster(const core::PilotList& characters,
                                           const std::shared_ptr<const PilotSummaryList>& summaries,
                                           std::vector<StandingsRead> reads,
                                           const std::shared_ptr<const AgentPickLists>& picks) {
  // A roster together with all it was drawn from. Holding on to the summaries, reads and pick
  // lists also keeps their addresses taken, so a new object can't land on an old address and pass
  // for the old one when pointers are compared.
  struct Drawn {
    std::vector<std::pair<std::int64_t, std::string>> names;
    std::shared_ptr<const PilotSummaryList> summaries;
    std::vector<StandingsRead> reads;
    std::shared_ptr<const AgentPickLists> picks;
    std::shared_ptr<const Roster> roster;
  };
  static std::mutex mutex;
  static std::shared_ptr<const Drawn> last;
  std::shared_ptr<const Drawn> seen;
  {
    std::lock_guard lock(mutex);
    seen = last;
  }
  // Compared without the lock: what was drawn is never changed.
  if (seen && seen->picks == picks && seen->names.size() == characters.size() &&
      std::equal(characters.begin(), characters.end(), seen->names.begin(),
                 [](const core::Character& c, const auto& n) {
                   return c.character_id == n.first && c.name == n.second;
                 }) &&
      (seen->summaries == summaries || same_reads(*seen->summaries, *summaries)) && same_reads(seen->reads, reads)) {
    return seen->roster;
  }
  // Two requests can both find no match and draw at the same time. Each returns its own roster,
  // and the one stored last is kept.
  auto drawn = std::make_shared<Drawn>();
  drawn->roster = std::make_shared<const Roster>(make_roster(characters, *summaries, reads, *picks));
  drawn->names.reserve(characters.size());
  for (const auto& c : characters) drawn->names.emplace_back(c.character_id, c.name);
  drawn->summaries = summaries;
  // Moved only now, as make_roster above still had to read them.
  drawn->reads = std::move(reads);
  drawn->picks = picks;
  // Taken before `drawn` is moved into the shared pointer below and left empty.
  auto roster = drawn->roster;
  std::lock_guard lock(mutex);
  last = std::move(drawn);
  return roster;
}

}  // namespace

// Returns the page in three parts. Head and tail are written for each request, while `kept` points
// at the roster's rows without copying them. If the pilot store can't be opened, the head holds
// the message and `kept` is null.
PageParts agent_finder_parts(const QueryMap& query) {
  // Settings.
  const std::int32_t jumps = parse_jumps(param(query, "jumps")).value_or(DEFAULT_AGENT_JUMPS);
  std::string security = param(query, "security");
  // From here on the setting is one of three values; an absent or unknown one has become "high".
  if (security != "low" && security != "all") security = "high";
  std::vector<std::string> divisions;
  for (auto& d : agent_divisions()) {
    if (!d.empty()) divisions.push_back(std::move(d));
  }
  // std::unique drops equal neighbours only, so the sort has to come first.
  std::sort(divisions.begin(), divisions.end());
  divisions.erase(std::unique(divisions.begin(), divisions.end()), divisions.end());
  // "Security" is the fallback choice below, so the list must offer it even when the star map has
  // no divisions yet. When added, it goes ahead of the sorted names.
  if (std::find(divisions.begin(), divisions.end(), "Security") == divisions.end()) {
    divisions.insert(divisions.begin(), "Security");
  }
  std::string division = param(query, "division");
  // After this `division` is "all" or a name from the list, so the form can show it as chosen.
  if (division != "all" && std::find(divisions.begin(), divisions.end(), division) == divisions.end()) {
    division = "Security";
  }

  // Characters.
  // The kept list (no token is opened for a roster): the pilots in the store's order.
  auto pilots = core::stored_pilots();
  if (!pilots) return PageParts{"<p>Couldn't open the character file.</p>", nullptr, {}};
  const core::PilotList& characters = **pilots;
  // An id from the query counts only if it belongs to a listed pilot; otherwise the main pilot is
  // taken, then the first. It stays 0 only without pilots. The choice just travels on in the
  // form's hidden field, as the roster covers every pilot anyway.
  std::int64_t selected = 0;
  if (auto wanted = domain::parse_i64_strict(param(query, "char"))) {
    for (const auto& c : characters) {
      if (c.character_id == *wanted) selected = c.character_id;
    }
  }
  if (selected == 0) {
    for (const auto& c : characters) {
      if (c.main) {
        selected = c.character_id;
        break;
      }
    }
  }
  if (selected == 0 && !characters.empty()) selected = characters.front().character_id;

  const auto kept_picks = shared_agent_pick_lists();
  const AgentPickLists& picks = *kept_picks;

  // Roster.
  auto summaries = shared_pilot_summaries_of(characters);
  // A pilot's standings are asked for only when their skills were read (an expired login has
  // neither).
  std::vector<StandingsRead> standings;
  standings.reserve(characters.size());
  for (std::size_t i = 0; i < characters.size(); ++i) {
    const auto& summary = (*summaries)[i];
    // A pilot who isn't asked about still gets an empty entry, or the later ones would slip out of
    // step with `characters`.
    standings.push_back(summary && (*summary)->skills_read ? read_standings_answer(characters[i].character_id)
                                                           : StandingsRead{});
  }
  const auto kept_roster = drawn_roster(characters, summaries, std::move(standings), kept_picks);
  // The rows are most of a full fleet's page: handed on as the kept roster holds them.
  std::shared_ptr<const std::string> roster(kept_roster, &kept_roster->rows);
  // `kept_roster` owns what this refers to and lives to the end of the function, even if another
  // request replaces the kept roster meanwhile.
  const std::vector<std::string>& notes = kept_roster->notes;
  const std::size_t unread = kept_roster->unread;
  // Where each pilot who qualifies is, as the tracker says now.
  std::vector<Qualifying> qualifying = kept_roster->qualifying;
  // This fills in the request's copy; the shared roster may be in use by other requests and stays
  // as it was drawn.
  for (auto& q : qualifying) {
    const auto& summary = (*summaries)[q.index];
    // The summary is there without a check: a pilot qualifies only with one that was read, and a
    // kept roster is reused only while its summaries match these.
    std::tie(q.system, q.label) = position_of(q.id, **summary);
  }

  // Notice.
  const auto agent_count = count_agents();
  // A count that couldn't be read is treated like a star map without agents.
  const std::string notice =
      agent_count.value_or(0) == 0
          ? "<p class=\"muted small\">The star map has no agents yet. The status bar shows the download. Reload this "
            "page when it says SDE ready.</p>"
          : "";

  // Agents section.
  std::string section;
  // The order of the cases matters: no pilots, then nobody readable, then some unreadable, then
  // all read and none good enough. Swapping the second and third would hide that nothing is known
  // about any pilot. Once somebody qualifies, unread pilots show in the roster and notes alone.
  if (characters.empty()) {
    roster = std::make_shared<const std::string>(no_pilots_row(5));
  } else if (qualifying.empty() && unread > 0 && unread == characters.size()) {
    section = "<p>Which pilot can take a level-4 agent isn't known: no pilot's standings and skills could be read.</p>";
  } else if (qualifying.empty() && unread > 0) {
    section =
        "<p>No pilot whose standings and skills were read can take a level-4 agent yet. The roster above shows how "
        "close each one is.</p>";
  } else if (qualifying.empty()) {
    section = "<p>No pilot can take a level-4 agent yet. The roster above shows how close each one is.</p>";
  } else {
    std::vector<AgentRow> agents;
    for (auto& a : level4_agents()) {
      // The conditions that are the same for every pilot are settled once here, before each pilot
      // is matched against what remains.
      if (a.level != 4 || a.agent_type != "BasicAgent" || a.locator) continue;
      if (division != "all" && a.division != division) continue;
      if (!security_passes(security, a.security)) continue;
      agents.push_back(std::move(a));
    }
    std::vector<std::int64_t> origins;
    for (const auto& q : qualifying) {
      // A pilot without a known system takes no part in the search and gets a line saying so
      // further down.
      if (q.system > 0) origins.push_back(q.system);
    }
    // One search serves all pilots. The result is looked up by starting system, so two pilots in
    // the same system use the same map.
    const auto maps = jumps_from_many(origins, jumps);
    // Runs in step with `qualifying`: a pilot skipped below keeps an empty list at their position.
    std::vector<std::vector<Candidate>> candidates(qualifying.size());
    std::vector<std::int64_t> station_ids;
    for (std::size_t i = 0; i < qualifying.size(); ++i) {
      const Qualifying& q = qualifying[i];
      if (q.system <= 0) continue;
      auto map = maps.find(q.system);
      if (map == maps.end()) continue;
      for (const auto& a : agents) {
        auto reach = map->second.find(a.system_id);
        if (reach == map->second.end() || reach->second < 0 || reach->second > jumps) continue;
        // A pilot on the list can still be refused by an agent. The roster's verdict came from
        // their best standing with any corporation or faction, while here only this agent, its
        // corporation and its faction count.
        auto access = domain::agent_standing_access(standing_of(q.standings.agents, a.id),
                                                    standing_of(q.standings.corporations, a.corp_id),
                                                    standing_of(q.standings.factions, a.faction_id), a.pirate, q.skills,
                                                    REQUIRED_STANDING);
        if (!access || !access->meets) continue;
        candidates[i].push_back({&a, reach->second, *access});
        station_ids.push_back(a.station_id);
      }
      // Nearest first, then by system and agent name; agents equal in all three keep the order of
      // the agent list.
      std::stable_sort(candidates[i].begin(), candidates[i].end(), [](const Candidate& x, const Candidate& y) {
        if (x.jumps != y.jumps) return x.jumps < y.jumps;
        if (x.agent->system_name != y.agent->system_name) return x.agent->system_name < y.agent->system_name;
        return x.agent->name < y.agent->name;
      });
    }
    TypeNameMap station_names;
    if (!station_ids.empty()) {
      // Pilots often share stations, so each id is kept once before the names are asked for.
      std::sort(station_ids.begin(), station_ids.end());
      station_ids.erase(std::unique(station_ids.begin(), station_ids.end()), station_ids.end());
      // One look-up covers every pilot's table. Without a client the map stays empty, and the
      // tables show station ids instead of names.
      if (auto client = core::public_esi()) station_names = resolve_names(*client, station_ids);
    }
    const std::string_view security_wording =
        security == "high" ? "high-sec" : (security == "low" ? "low-sec" : "any security");
    section =
        fmt::format("<p>Agents each pilot can take, within {}, {}, {}. A pilot is listed here once they qualify.</p>",
                    domain::count_of(jumps, "jump", "jumps"), security_wording,
                    division == "all" ? std::string("every division") : html_escape(division));
    for (std::size_t i = 0; i < qualifying.size(); ++i) {
      const Qualifying& q = qualifying[i];
      std::string place;
      if (q.system > 0) {
        auto sys = system_name_security(q.system);
        // A system whose name isn't known is shown by its id, without a security figure.
        place = sys ? fmt::format("{} ({:.1f})", sys->first, sys->second) : std::to_string(q.system);
      }
      const std::string place_note = place.empty() ? std::string()
                                                   : fmt::format(" <span class=\"muted\">{}, {}</span>",
                                                                 html_escape(place), label_wording(q.label));
      section += fmt::format("<p class=\"agent-pilot\" id=\"agents-{}\"><b>{}</b>{}</p>", q.id, html_escape(q.name),
                             place_note);
      // Told apart from an empty result: no search was made for this pilot, so "no agents in that
      // radius" would be untrue.
      if (q.system <= 0) {
        section += "<p>No current system or home station, so their agents stay hidden.</p>";
        continue;
      }
      if (candidates[i].empty()) {
        section += "<p>No agents in that radius that this pilot can take.</p>";
        continue;
      }
      std::string rows;
      for (const auto& cand : candidates[i]) {
        const AgentRow& a = *cand.agent;
        auto station = station_names.find(a.station_id);
        const std::string station_name =
            station != station_names.end() ? station->second : std::to_string(a.station_id);
        // The agent's own row is asked first, then the pick list, and the bare id is the last
        // resort; the faction below goes the same way.
        const std::string corp_name = a.corp_name.empty() ? pick_name(picks.corporations, a.corp_id) : a.corp_name;
        const std::string faction_name =
            a.faction_name.empty() ? pick_name(picks.factions, a.faction_id) : a.faction_name;
        const std::string_view source = cand.access.source;
        // Names the one whose standing opened the agent. Any source other than "agent" or
        // "corporation" is taken as the faction.
        const std::string& giver = source == "agent" ? a.name : (source == "corporation" ? corp_name : faction_name);
        const std::string standing_text = giver.empty() ? fmt::format("{:.1f}", cand.access.effective)
                                                        : fmt::format("{} {:.1f}", giver, cand.access.effective);
        // The names are escaped here and nowhere earlier, so they must arrive raw. The button
        // sends the station's id, not the system's.
        rows += fmt::format(
            "<tr><td>{}</td><td class=\"num\">{:.1f}</td><td class=\"num\">{}</td><td>{}</td><td>{}</td><td>{}</td>"
            "<td>{}</td><td class=\"good\">{}</td><td class=\"acts\"><form method=\"post\" action=\"/bookmarks/go\" "
            "class=\"inline\"><input type=\"hidden\" name=\"location_id\" value=\"{}\"><input type=\"hidden\" "
            "name=\"mode\" value=\"destination\"><button class=\"btn sm\">Set destination</button></form></td></tr>",
            html_escape(a.system_name), a.security, cand.jumps, html_escape(station_name), html_escape(a.name),
            html_escape(corp_name), html_escape(faction_name), html_escape(standing_text), a.station_id);
      }
      section += fmt::format(
          "<table><thead><tr><th>System</th><th class=\"num\">Sec</th><th class=\"num\">Jumps</th><th>Station</th>"
          "<th>Agent</th><th>Corporation</th><th>Faction</th><th>Standing</th><th></th></tr></thead><tbody>{}</tbody>"
          "</table>",
          rows);
    }
  }

  // Page.
  std::string security_options = select_option("high", "High", security) + select_option("low", "Low", security) +
                                 select_option("all", "All", security);
  std::string division_options;
  // The names from the star map serve as both value and label; "all" isn't one of them and is
  // added after the loop.
  for (const auto& d : divisions) division_options += select_option(d, d, division);
  division_options += select_option("all", "All", division);

  PageParts page;
  // The head breaks off inside the open table body, and the tail starts by closing it. The kept
  // rows belong exactly between the two, so a change to the columns here must be matched in
  // make_roster and in the no-pilots row, which spans five.
  page.head = fmt::format(
      "<section class=\"panel fill\"><header class=\"filters\"><h2>Level 4</h2>"
      "<form method=\"get\" action=\"/missions\" autocomplete=\"off\">"
      "<input type=\"hidden\" name=\"tab\" value=\"level4\"><input type=\"hidden\" name=\"char\" value=\"{}\">"
      "<label>Jumps <input type=\"number\" name=\"jumps\" min=\"0\" max=\"30\" value=\"{}\" autocomplete=\"off\" "
      "oninput=\"level4Sync(this)\" onchange=\"this.form.submit()\"></label>"
      "<label>Security <select name=\"security\" onchange=\"this.form.submit()\">{}</select></label>"
      "<label>Division <select name=\"division\" onchange=\"this.form.submit()\">{}</select></label>"
      "<button class=\"btn sm\">Show</button></form></header>{}"
      "<div class=\"scroll\">{}{}<p class=\"muted small\">Can get is an effective standing of 5.0 or better, with every "
      "standing you actually have strictly above \u22122.0. Under the roster, each pilot who qualifies gets the agents "
      "they can take, measured from where they are. Can fly is separate: mission hulls this pilot can sit. A missing "
      "personal standing does not count as zero. The jumps box is how far from each pilot.</p>"
      "<table><thead><tr><th>Pilot</th><th>Can get</th><th>Best standing</th><th>How close</th><th class=\"num\">Can "
      "fly</th></tr></thead><tbody>",
      selected, jumps, security_options, division_options, LEVEL4_SCRIPT, notice, note_paragraphs(notes, "bad small"));
  page.kept = std::move(roster);
  // `section` is finished markup with its names already escaped; escaping it again would show the
  // tags as text.
  page.tail = fmt::format(
      "</tbody></table>{}"
      "<p class=\"muted small\">Guide text is from the <a href=\"{}\">EVE University wiki</a> (CC BY-SA). The page "
      "link on a report is the source.</p></div></section>",
      section, html_escape(core::wiki_site_root()));
  return page;
}

// The same page joined into one string, which copies the roster's rows that the parts merely point
// to.
std::string render_agent_finder(const QueryMap& query) { return agent_finder_parts(query).text(); }

}  // namespace kestrin::app
