// Every screen and tab of homes where things couldn't be read: pilots logged in and nothing ever
// read (ESI not reachable, no sync or scan ever ran); every ESI read answering 500 (every job has
// run once against it); a long-played home (two years of wallet archive, finished jobs, stored
// ganks, synced the day before) whose every ESI read now answers 500; a first run before any
// contact was saved (no pilot, no star map); and a home whose ESI answers again after failing.
// Fuzzwork, EVE-Scout and the other services refuse the connection throughout. What was never
// read, or whose read failed, shows as "-" or as the failure with its reason: never a 0, a blank
// figure or an empty table without a word. No sync claims success it didn't have, and every
// failure names the source that failed, not another.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <deque>
#include <filesystem>
#include <map>
#include <mutex>
#include <regex>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "app/gankers/gank_affiliations.hpp"
#include "app/gankers/gank_settings.hpp"
#include "app/gankers/gank_store.hpp"
#include "app/industry/industry.hpp"
#include "app/industry/industry_invention.hpp"
#include "app/jobs/jobs.hpp"
#include "app/lp/lp_scan.hpp"
#include "app/market/haul_scan.hpp"
#include "app/market/market.hpp"
#include "app/pi/pi_scan.hpp"
#include "app/pilot_data/pilot.hpp"
#include "app/readmodel/prefs.hpp"
#include "app/readmodel/readmodel_types.hpp"
#include "app/universe/star_map.hpp"
#include "app/web/screens.hpp"
#include "core/cache.hpp"
#include "core/clock.hpp"
#include "core/config.hpp"
#include "core/esi/esi.hpp"
#include "core/scopes.hpp"
#include "core/sde/sde_schema.hpp"
#include "core/token.hpp"
#include "core/user_db.hpp"
#include "domain/dates.hpp"
#include "fakes/fake_server.hpp"
#include "fixtures/universe_fixture.hpp"
#include "support/dashboard.hpp"
#include "support/history_home.hpp"
#include "support/pilots.hpp"
#include "support/test_env.hpp"

namespace kestrin::test {
namespace {

enum class Home { NothingRead, EsiAnswers500, LongPlayedEsiAnswers500, FirstRunBeforeContact, EsiAnswersAgain };

std::string home_name(const ::testing::TestParamInfo<Home>& info) {
  switch (info.param) {
    case Home::NothingRead: return "NothingRead";
    case Home::EsiAnswers500: return "EsiAnswers500";
    case Home::LongPlayedEsiAnswers500: return "LongPlayedEsiAnswers500";
    case Home::FirstRunBeforeContact: return "FirstRunBeforeContact";
    case Home::EsiAnswersAgain: return "EsiAnswersAgain";
  }
  return "?";
}

bool has_pilots(Home home) { return home != Home::FirstRunBeforeContact; }
// Every ESI read of the last run of the jobs answered 500.
bool esi_fails(Home home) { return home == Home::EsiAnswers500 || home == Home::LongPlayedEsiAnswers500; }
// No read of the home ever went through: what it shows comes from nothing read.
bool nothing_ever_read(Home home) { return home != Home::LongPlayedEsiAnswers500 && home != Home::EsiAnswersAgain; }
// The jobs ran, and none of them could read what it syncs.
bool synced_nothing(Home home) {
  return home == Home::EsiAnswers500 || home == Home::LongPlayedEsiAnswers500 || home == Home::FirstRunBeforeContact;
}

// What one screen must show beyond the rules every screen keeps.
struct ScreenRule {
  std::string_view target;
  // A failure note (a paragraph or item of class "bad" or "warn") names each pilot.
  bool names_pilots = false;
  // With ESI answering, a failure note names each of these reads.
  std::vector<std::string_view> failed_reads = {};
  // Texts that would be a verdict drawn from nothing read.
  std::vector<std::string_view> never_shows = {};
  // Empty tables that are no list of what was read (their head's text).
  std::vector<std::string_view> empty_tables_allowed = {};
  // Tables of figures worked out from the local star map, where 0 is read (their head's text).
  std::vector<std::string_view> local_tables = {};
  // Figures counted from what is stored here, where 0 is read (their heading).
  std::vector<std::string_view> local_figures = {};
};

const ScreenRule RULES[] = {
    // The pilots stored here.
    {"/", false, {}, {}, {}, {}, {"Pilots"}},
    {"/flips?tab=orders", true, {"/characters/2001/orders", "/characters/2002/orders"}},
    {"/flips?tab=staples", true, {"/characters/2001/orders"}, {">paused<", ">due<"}},
    {"/character/2001/skills", false, {"/characters/2001/skills"}},
    {"/character/2001", false, {"/characters/2001/skillqueue"}},
    {"/industry?tab=ledger", false, {"/characters/2001/industry/jobs", "/characters/2002/industry/jobs"}},
    {"/plex", false, {"/markets/19000001/history"}},
    {"/gankers", false, {"/characters/2001/contacts", "/characters/2002/contacts"}},
    {"/mining", false, {"/characters/2001/mining", "/characters/2002/mining"}},
    {"/market?type_id=34", false, {}, {"Not enough trading history"}},
    {"/search?q=Tritanium",
     true,
     {"/characters/2001/assets", "/characters/2002/assets"},
     {"No hangar stack with that name."}},
    {"/previews", false, {}, {"No EVE client is running", "Not logged in"}},
    // The search results before anything was searched for.
    {"/search", false, {}, {}, {"Name Type"}},
    {"/market", false, {}, {}, {""}},
    // The routes from the system to the trade hubs.
    {"/map?sys=30000142", false, {}, {}, {}, {"To Via Holes Gates"}},
};

const ScreenRule* rule_of(std::string_view target) {
  for (const auto& rule : RULES) {
    if (rule.target == target) return &rule;
  }
  return nullptr;
}

// The page's own part: what the shell puts in <main class="content">.
std::string content_of(const std::string& page) {
  const auto start = page.find("<main class=\"content\">");
  const auto end = page.rfind("</main>");
  if (start == std::string::npos || end == std::string::npos || end < start) return page;
  return page.substr(start, end - start);
}

std::string strip_tags(std::string_view html) {
  std::string out;
  bool in_tag = false;
  for (char c : html) {
    if (c == '<') {
      in_tag = true;
      out += ' ';
    } else if (c == '>') {
      in_tag = false;
    } else if (!in_tag) {
      out += std::isspace(static_cast<unsigned char>(c)) ? ' ' : c;
    }
  }
  std::string squeezed;
  for (char c : out) {
    if (c == ' ' && (squeezed.empty() || squeezed.back() == ' ')) continue;
    squeezed += c;
  }
  while (!squeezed.empty() && squeezed.back() == ' ') squeezed.pop_back();
  return squeezed;
}

std::string path_of(std::string_view target) { return std::string(target.substr(0, target.find('?'))); }

// The page's tabs: the links of its <nav> bars and of its paragraphs that lead to the same path.
std::vector<std::string> tab_links(const std::string& content, std::string_view target) {
  std::vector<std::string> links;
  for (const auto& [open, close] : {std::pair{"<nav", "</nav>"}, std::pair{"<p>", "</p>"}}) {
    for (auto at = content.find(open); at != std::string::npos; at = content.find(open, at + 1)) {
      const auto end = content.find(close, at);
      const std::string part = content.substr(at, end - at);
      static const std::regex href("href=\"(/[^\"]*)\"");
      for (std::sregex_iterator m(part.begin(), part.end(), href), none; m != none; ++m) {
        std::string link = (*m)[1];
        for (auto amp = link.find("&amp;"); amp != std::string::npos; amp = link.find("&amp;", amp + 1)) {
          link.replace(amp, 5, "&");
        }
        if (path_of(link) == path_of(target)) links.push_back(link);
      }
    }
  }
  return links;
}

// The failure notes of a part of a page: its paragraphs and items of class "bad" or "warn".
std::vector<std::string> failure_notes(std::string_view html) {
  std::vector<std::string> notes;
  static const std::regex note("<(p|li|div|span|td)[^>]* class=\"(bad|warn|warnc)\\b[^\"]*\"[^>]*>([\\s\\S]*?)</\\1>");
  const std::string text(html);
  for (std::sregex_iterator m(text.begin(), text.end(), note), none; m != none; ++m) {
    notes.push_back(strip_tags((*m)[3].str()));
  }
  return notes;
}

// The section around [from, to): from the last "<section" before it to the first "</section>"
// after it (the whole content outside any section).
std::string_view section_around(std::string_view content, std::size_t from, std::size_t to) {
  auto start = content.rfind("<section", from);
  auto end = content.find("</section>", to);
  if (start == std::string_view::npos || end == std::string_view::npos) return content;
  return content.substr(start, end - start);
}

bool zero_like(std::string_view value) {
  static const std::regex zero(R"(\s*0([.,]0+)?\s*(%|ISK|K|M|B|m³)?\s*)");
  return std::regex_match(value.begin(), value.end(), zero);
}

// What a page shows as read that was never read: an empty table with no note, a blank figure,
// and in a home where nothing was ever read a figure or a cell of 0 (elsewhere 0 may be read).
std::vector<std::string> unread_shown_as_read(const std::string& content, const ScreenRule* rule, bool nothing_read) {
  std::vector<std::string> faults;
  auto listed = [](const std::vector<std::string_view>& list, const std::string& heads) {
    return std::find(list.begin(), list.end(), heads) != list.end();
  };
  static const std::regex cell(R"re(<td class="num[^"]*">([^<]*)</td>)re");
  for (auto at = content.find("<table"); at != std::string::npos; at = content.find("<table", at + 1)) {
    const auto end = content.find("</table>", at);
    const std::string table = content.substr(at, end - at);
    const auto head_end = table.find("</thead>");
    const std::string heads = strip_tags(head_end == std::string::npos ? std::string() : table.substr(0, head_end));
    const std::string body = head_end == std::string::npos ? table : table.substr(head_end);
    if (nothing_read && (!rule || !listed(rule->local_tables, heads))) {
      for (std::sregex_iterator m(body.begin(), body.end(), cell), none; m != none; ++m) {
        if (zero_like((*m)[1].str())) faults.push_back("a cell of \"" + (*m)[1].str() + "\" under " + heads);
      }
    }
    if (body.find("<tr") != std::string::npos) continue;
    if (rule && listed(rule->empty_tables_allowed, heads)) continue;
    if (!failure_notes(section_around(content, at, end)).empty()) continue;
    faults.push_back("an empty table without a note: " + heads);
  }
  static const std::regex figure(R"re((?:<h3>([^<]*)</h3>)?<div class="big[^"]*">([^<]*)</div>)re");
  for (std::sregex_iterator m(content.begin(), content.end(), figure), none; m != none; ++m) {
    const std::string heading = (*m)[1];
    const std::string value = (*m)[2];
    if (strip_tags(value).empty()) faults.push_back("a blank figure");
    if (nothing_read && zero_like(value) && !(rule && listed(rule->local_figures, heading))) {
      faults.push_back("a figure of \"" + value + "\"");
    }
  }
  return faults;
}

// ---- What a page says, and whether it is what happened ----

// Whether the text of a part of a page (tags taken out, the escaped characters as they are)
// holds the text.
bool says(const std::string& content, std::string_view text) {
  std::string shown = strip_tags(content);
  for (const auto& [escaped, character] : {std::pair{"&quot;", "\""}, std::pair{"&lt;", "<"}, std::pair{"&gt;", ">"},
                                           std::pair{"&#39;", "'"}, std::pair{"&amp;", "&"}}) {
    for (auto at = shown.find(escaped); at != std::string::npos; at = shown.find(escaped, at + 1)) {
      shown.replace(at, std::string_view(escaped).size(), character);
    }
  }
  return shown.find(text) != std::string::npos;
}

// A time as "YYYY-MM-DD HH:MM" (the stored ISO text's first 16 characters, "T" as a blank).
std::string minute_of(std::string_view time) {
  std::string t(time.substr(0, 16));
  std::replace(t.begin(), t.end(), 'T', ' ');
  return t;
}

// The claims of a page that a sync did its work, each with the time it names: the finances'
// "Synced {time}.", Gank Watch's "Contacts synced" card and its region re-check.
std::vector<std::pair<std::string, std::string>> success_claims(const std::string& content) {
  std::vector<std::pair<std::string, std::string>> claims;
  static const std::regex synced(R"(Synced (\d{4}-\d\d-\d\d \d\d:\d\d)\.)");
  for (std::sregex_iterator m(content.begin(), content.end(), synced), none; m != none; ++m) {
    claims.emplace_back("Synced", (*m)[1]);
  }
  static const std::regex contacts(R"re(<h3>Contacts synced</h3><div><span data-ago="([^"]+)")re");
  for (std::sregex_iterator m(content.begin(), content.end(), contacts), none; m != none; ++m) {
    claims.emplace_back("Contacts synced", minute_of((*m)[1].str()));
  }
  static const std::regex recheck(R"re(region re-check <span data-ago="([^"]+)")re");
  for (std::sregex_iterator m(content.begin(), content.end(), recheck), none; m != none; ++m) {
    claims.emplace_back("region re-check", minute_of((*m)[1].str()));
  }
  return claims;
}

// What a page must say in a home: the source that failed, the sync that did nothing, the search
// that found nothing and why.
struct Saying {
  std::string_view target;
  bool (*in)(Home);
  std::string_view text;
};

bool jobs_ran(Home home) { return home != Home::NothingRead; }
bool star_map_loaded(Home home) { return home != Home::FirstRunBeforeContact; }
bool esi_answered(Home home) { return esi_fails(home) || home == Home::EsiAnswersAgain; }
bool every_home(Home) { return true; }
bool quotes_from_fuzzwork(Home home) { return home == Home::NothingRead || esi_fails(home); }
bool pilots_synced_nothing(Home home) { return synced_nothing(home) && has_pilots(home); }
bool first_run(Home home) { return home == Home::FirstRunBeforeContact; }
bool scans_ran_on_the_map(Home home) { return jobs_ran(home) && star_map_loaded(home); }

const Saying SAYINGS[] = {
    // Fuzzwork, asked for the hubs' prices when ESI's orders failed, refused too.
    {"/market?type_id=34", quotes_from_fuzzwork, "Fuzzwork refused the connection"},
    // EVE-Scout, not ESI or EVE SSO, refused the Thera connections.
    {"/map", every_home, "EVE-Scout refused the connection"},
    {"/map?sys=30000142", every_home, "EVE-Scout refused the connection"},
    // The star map is loaded, without schematics.
    {"/pi", scans_ran_on_the_map, "The static data holds no PI schematics"},
    {"/market?q=Zzyzx", star_map_loaded, "No item matches \"Zzyzx\"."},
    {"/market?q=Zzyzx", first_run, "The star map isn't loaded yet"},
    {"/market?q=Tritanium", first_run, "The star map isn't loaded yet"},
    {"/search?q=Tritanium", first_run, "The star map isn't loaded yet"},
    // What the last syncs did instead.
    {"/finances", pilots_synced_nothing, "read no pilot's wallet"},
    {"/finances", first_run, "No pilot is logged in"},
    {"/gankers", pilots_synced_nothing, "read no pilot's contacts"},
    {"/gankers", first_run, "No pilot is logged in"},
};

// Texts that name a cause that isn't the one that happened, in the homes where it didn't.
struct WrongCause {
  bool (*in)(Home);
  std::string_view text;
};

bool esi_answers_now(Home home) { return home == Home::EsiAnswersAgain; }

const WrongCause WRONG_CAUSES[] = {
    // ESI answered (500, or as it should).
    {esi_answered, "ESI refused the connection"},
    {esi_answered, "ESI unreachable"},
    {esi_answered, "ESI didn't answer"},
    // Fuzzwork never answered: whether it tracks a hub isn't known.
    {every_home, "Fuzzwork doesn't track this hub"},
    // Nor whether it answered without the prices ("Couldn't read hub prices from Fuzzwork. Try
    // Rescan in a minute.", the LP scan's "Couldn't read Jita prices from Fuzzwork. ...").
    {every_home, "prices from Fuzzwork. Try Rescan"},
    {star_map_loaded, "The SDE hasn't loaded"},
    // A failure that has ended.
    {esi_answers_now, "ESI 500"},
};

// The fake ESI of a home whose pilots' reads answer: a few of everything.
std::string in_days(double days) { return domain::unix_secs_to_iso(core::now_unix_secs() + days * 86400.0); }

std::optional<std::string> pilot_answer(std::string_view read) {
  using nlohmann::json;
  if (read.empty()) return json{{"name", "Pilot"}, {"corporation_id", 1000125}, {"security_status", 1.2}}.dump();
  if (read == "/online") return json{{"online", true}}.dump();
  if (read == "/wallet") return "123456789.5";
  if (read == "/location") return json{{"solar_system_id", 30000142}, {"station_id", 60003760}}.dump();
  if (read == "/ship") return json{{"ship_type_id", 587}, {"ship_name", "Scout"}, {"ship_item_id", 9001}}.dump();
  if (read == "/skills") {
    return json{{"total_sp", 42500000},
                {"unallocated_sp", 250000},
                {"skills", json::array({{{"skill_id", 3300},
                                         {"trained_skill_level", 5},
                                         {"skillpoints_in_skill", 256000},
                                         {"active_skill_level", 5}},
                                        {{"skill_id", 3380},
                                         {"trained_skill_level", 3},
                                         {"skillpoints_in_skill", 8000},
                                         {"active_skill_level", 3}}})}}
        .dump();
  }
  if (read == "/skillqueue") {
    return json::array({{{"skill_id", 3380},
                         {"finished_level", 4},
                         {"queue_position", 0},
                         {"start_date", in_days(-1)},
                         {"finish_date", in_days(2)}}})
        .dump();
  }
  if (read == "/attributes") {
    return json{{"intelligence", 24}, {"perception", 23}, {"charisma", 19}, {"willpower", 21}, {"memory", 27}}.dump();
  }
  if (read == "/clones") {
    return json{{"home_location", {{"location_id", 60003760}, {"location_type", "station"}}},
                {"jump_clones", json::array()}}
        .dump();
  }
  if (read == "/implants") return "[10208]";
  if (read == "/standings") return R"([{"from_id":1000035,"from_type":"npc_corp","standing":3.4}])";
  if (read == "/orders") {
    return json::array({{{"order_id", 11},
                         {"type_id", 34},
                         {"is_buy_order", false},
                         {"price", 5.5},
                         {"volume_remain", 900000},
                         {"volume_total", 1000000},
                         {"location_id", 60003760},
                         {"region_id", 10000002},
                         {"issued", in_days(-2)},
                         {"duration", 90},
                         {"range", "region"}}})
        .dump();
  }
  if (read == "/assets") {
    return json::array({{{"item_id", 101},
                         {"type_id", 587},
                         {"location_id", 60003760},
                         {"location_flag", "Hangar"},
                         {"location_type", "station"},
                         {"quantity", 1},
                         {"is_singleton", true}},
                        {{"item_id", 102},
                         {"type_id", 34},
                         {"location_id", 60003760},
                         {"location_flag", "Hangar"},
                         {"location_type", "station"},
                         {"quantity", 125000},
                         {"is_singleton", false}}})
        .dump();
  }
  if (read == "/wallet/journal") {
    return json::array({{{"id", 1},
                         {"date", in_days(-1)},
                         {"ref_type", "bounty_prizes"},
                         {"amount", 2500000},
                         {"balance", 123456789.5},
                         {"description", "Bounty"}}})
        .dump();
  }
  if (read == "/wallet/transactions") {
    return json::array({{{"transaction_id", 1},
                         {"date", in_days(-1)},
                         {"type_id", 34},
                         {"quantity", 100000},
                         {"unit_price", 5.5},
                         {"is_buy", false},
                         {"location_id", 60003760},
                         {"client_id", 1},
                         {"journal_ref_id", 1},
                         {"is_personal", true}}})
        .dump();
  }
  if (read == "/loyalty/points") return R"([{"corporation_id":1000035,"loyalty_points":48250}])";
  if (read == "/contracts") {
    return json::array({{{"contract_id", 5},
                         {"status", "outstanding"},
                         {"type", "item_exchange"},
                         {"title", "Spare Rifters"},
                         {"price", 12500000},
                         {"date_issued", in_days(-3)},
                         {"date_expired", in_days(11)}}})
        .dump();
  }
  if (read == "/fittings") {
    return R"([{"fitting_id":1,"name":"Tackle Rifter","ship_type_id":587,"description":"","items":[]}])";
  }
  if (read == "/mail/labels") return R"({"total_unread_count":3})";
  if (read == "/contacts" || read == "/industry/jobs" || read == "/planets" || read == "/mining" ||
      read == "/blueprints" || read == "/notifications") {
    return "[]";
  }
  return std::nullopt;
}

std::optional<std::string> esi_answer(const LoggedRequest& req) {
  static const std::regex character(R"(^/characters/(\d+)(/.*)?$)");
  static const std::regex history(R"(^/markets/\d+/history$)");
  static const std::regex orders(R"(^/markets/\d+/orders$)");
  std::smatch m;
  if (std::regex_match(req.path, m, character)) return pilot_answer(m[2].str());
  if (req.path == "/universe/names" && req.method == "POST") {
    nlohmann::json names = nlohmann::json::array();
    const auto ids = nlohmann::json::parse(req.body, nullptr, false);
    const std::map<std::int64_t, std::pair<const char*, const char*>> known = {{2001, {"Ann", "character"}},
                                                                               {2002, {"Bo", "character"}},
                                                                               {34, {"Tritanium", "inventory_type"}},
                                                                               {587, {"Rifter", "inventory_type"}},
                                                                               {3300, {"Gunnery", "inventory_type"}},
                                                                               {3380, {"Industry", "inventory_type"}},
                                                                               {1000035,
                                                                                {"Caldari Navy", "corporation"}},
                                                                               {1000125, {"CONCORD", "corporation"}}};
    for (const auto& id : ids.is_array() ? ids : nlohmann::json::array()) {
      if (!id.is_number_integer()) continue;
      if (auto k = known.find(id.get<std::int64_t>()); k != known.end()) {
        names.push_back({{"id", k->first}, {"name", k->second.first}, {"category", k->second.second}});
      }
    }
    return names.dump();
  }
  if (req.path == "/universe/ids" && req.method == "POST") {
    // Every name given as an item, numbered in the order given.
    nlohmann::json types = nlohmann::json::array();
    const auto names = nlohmann::json::parse(req.body, nullptr, false);
    std::int64_t id = 16000;
    for (const auto& name : names.is_array() ? names : nlohmann::json::array()) {
      if (name.is_string()) types.push_back({{"id", ++id}, {"name", name}});
    }
    return nlohmann::json{{"inventory_types", types}}.dump();
  }
  if (req.path == "/status")
    return R"({"players":23456,"server_version":"2900000","start_time":"2026-01-01T11:00:00Z"})";
  if (req.path == "/markets/prices") return R"([{"type_id":34,"average_price":5.2,"adjusted_price":5.0}])";
  if (std::regex_match(req.path, history)) {
    nlohmann::json days = nlohmann::json::array();
    for (int d = 0; d < 30; ++d) {
      days.push_back({{"date", in_days(d - 30).substr(0, 10)},
                      {"average", 5.0 + d * 0.01},
                      {"highest", 5.6},
                      {"lowest", 4.6},
                      {"order_count", 4000 + d},
                      {"volume", 900000000 + d}});
    }
    return days.dump();
  }
  if (std::regex_match(req.path, orders)) {
    const std::string type = req.param("type_id").value_or("34");
    return nlohmann::json::array({{{"order_id", 21},
                                   {"type_id", std::stoll(type)},
                                   {"is_buy_order", false},
                                   {"price", 5.4},
                                   {"volume_remain", 8000000},
                                   {"location_id", 60003760},
                                   {"system_id", 30000142},
                                   {"range", "region"}},
                                  {{"order_id", 22},
                                   {"type_id", std::stoll(type)},
                                   {"is_buy_order", true},
                                   {"price", 5.1},
                                   {"volume_remain", 6000000},
                                   {"location_id", 60003760},
                                   {"system_id", 30000142},
                                   {"range", "station"}}})
        .dump();
  }
  return std::nullopt;
}

class UnreadScreensTest : public ::testing::TestWithParam<Home> {
 protected:
  void SetUp() override {
    // Nothing kept from an earlier test of this process: no archive, no cached answer.
    std::filesystem::remove(core::user_db_path());
    std::filesystem::remove(core::universe_db_path());
    core::open_static_cache();
    if (auto cache = core::open_cache_connection(core::config().static_cache_path)) {
      (void)cache->exec("DELETE FROM ttl; DELETE FROM static");
    }
    core::clear_esi_response_cache();
    core::clear_refresh_failures();
    app::forget_pilot_summaries();
    forget_scans();
    const Home home = GetParam();
    // ESI answers 500 to everything until it answers again.
    esi.handle("GET", "/*", [this](const LoggedRequest& req) { return esi_reply(req); });
    for (const char* method : {"POST", "PUT", "DELETE"}) {
      esi.handle(method, "/*", [this](const LoggedRequest& req) { return esi_reply(req); });
    }
    if (home == Home::FirstRunBeforeContact) {
      // Nothing saved yet: no contact, so no pilot and no star map.
      std::filesystem::remove(core::config().characters_path);
      const auto c = core::config();
      core::apply_access_settings(c.client_id, "", c.callback_url);
    } else {
      std::vector<std::string> scopes(core::SSO_SCOPES.begin(), core::SSO_SCOPES.end());
      store_pilots({pilot(2001, "Ann", scopes, "Main", true), pilot(2002, "Bo", scopes, "Alts")});
      // The browser walk's star map: hubs, stations, market items and agents.
      write_universe_fixture(core::universe_db_path(), "universe_chain.sql");
      run_universe_sql(core::universe_db_path(), read_file(KESTRIN_SOURCE_DIR "/tests/browser/screens_universe.sql"));
      // A staple kept on buy: its advice rests on its book, its history and the pilots' orders.
      ASSERT_TRUE(app::save_pref("staples", app::edit_staples(nlohmann::json::object(), 34, "Tritanium", 1.0)));
    }
    // The star map of this home, not one an earlier test left.
    app::forget_star_map();
    app::forget_market_type_index();
    if (home == Home::LongPlayedEsiAnswers500) store_long_played_history();
    run_started = minute_of(domain::unix_secs_to_iso(core::now_unix_secs()));
    if (home == Home::NothingRead) return;
    if (home != Home::FirstRunBeforeContact) endpoints.emplace(std::map<std::string, std::string>{{"esi", esi.url()}});
    run_every_job();
    if (home == Home::EsiAnswersAgain) {
      // A minute on, ESI answers again and every job runs once more.
      esi_up = true;
      clock.emplace([] {
        return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count() + 60.0;
      });
      run_started = minute_of(domain::unix_secs_to_iso(core::now_unix_secs()));
      run_every_job();
    }
  }
  void TearDown() override {
    forget_scans();
    std::filesystem::remove(core::config().characters_path);
    std::filesystem::remove(core::universe_db_path());
    std::filesystem::remove(core::user_db_path());
    app::forget_star_map();
    app::forget_market_type_index();
    core::clear_esi_response_cache();
    {
      std::lock_guard lock(app::AFFILIATION_CACHE.mutex);
      app::AFFILIATION_CACHE.entries.clear();
    }
    app::forget_pilot_summaries();
  }

  FakeReply esi_reply(const LoggedRequest& req) const {
    if (!esi_up) return FakeReply::json(R"({"error":"Internal Server Error"})", 500);
    if (auto answer = esi_answer(req)) return FakeReply::json(*answer).header("X-Pages", "1");
    return FakeReply::json(R"({"error":"Not found"})", 404);
  }

  // Four months of a home played for long (the wallet archive of two pilots trading 40 items,
  // their finished jobs, 300 ganks around Jita), synced the day before, the gank watch on and
  // its area loaded.
  static void store_long_played_history() {
    WalletShape shape;
    shape.rows = 3'000;
    shape.pilots = 2;
    shape.types = 40;
    shape.days = 120;
    shape.jobs = 200;
    shape.first_pilot = 2001;
    shape.today = core::today_utc_date();
    ensure_wallet_archive(core::user_db_path(), shape);
    const std::string yesterday = domain::unix_secs_to_iso(core::now_unix_secs() - 86400.0);
    ASSERT_TRUE(core::set_setting(core::user_db_path(), "finance_synced_at", yesterday));
    app::Cfg cfg;
    cfg.enabled = true;
    cfg.center = "Jita";
    cfg.jumps = 3;
    cfg.days = 30;
    ASSERT_TRUE(app::save_gank_cfg(cfg));
    auto area = app::gank_watch_area(cfg);
    ASSERT_TRUE(area) << area.error();
    ASSERT_TRUE(store_synthetic_ganks(*area, 1, 300, 30, 104));
    app::State state;
    state.loaded = area->key;
    state.feed_at = state.sweep_at = state.apply_at = yesterday;
    ASSERT_TRUE(app::save_gank_state(state));
  }

  template <class Slot>
  static bool running(Slot& slot) {
    std::lock_guard lock(slot.mutex);
    return slot.running;
  }
  template <class Slot>
  static void forget(Slot& slot) {
    std::lock_guard lock(slot.mutex);
    slot.result.reset();
    slot.error.clear();
    slot.error_at = 0.0;
    slot.status.clear();
  }
  static void forget_scans() {
    forget(app::FLIP_SCAN);
    forget(app::HAUL_SCAN);
    forget(app::INDUSTRY_SCAN);
    forget(app::INVENTION_SCAN);
    forget(app::LP_SCAN);
    forget(app::PI_SCAN);
  }

  // Every sync and scan once (the notifier's toasts and the update check aside), the scans to
  // their end.
  static void run_every_job() {
    for (const auto& job : app::JOBS) {
      if (job.id != "notifier" && job.id != "update-check") app::run_job(job.id);
    }
    auto busy = [] {
      return running(app::FLIP_SCAN) || running(app::HAUL_SCAN) || running(app::INDUSTRY_SCAN) ||
             running(app::INVENTION_SCAN) || running(app::LP_SCAN) || running(app::PI_SCAN);
    };
    for (int i = 0; i < 3000 && busy(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_FALSE(busy()) << "a scan still runs";
  }

  // ESI's waits and retries take no time.
  core::ScopedSleeper no_sleep{[](std::chrono::milliseconds) {}};
  // No desktop whose windows could tell which game clients run.
  ScopedEnv no_display{"DISPLAY", std::nullopt};
  std::atomic<bool> esi_up = false;
  FakeServer esi;
  std::optional<ScopedEndpoints> endpoints;
  std::optional<core::ScopedClock> clock;
  // The minute the last run of the jobs started.
  std::string run_started;
};

TEST_P(UnreadScreensTest, EveryScreenAndTabShowsWhatWasntReadAsUnknownOrWithWhy) {
  const Home home = GetParam();
  TestDashboard dash;
  std::deque<std::string> queue;
  for (const auto& row : app::SCREENS) queue.emplace_back(row.href);
  if (has_pilots(home)) {
    queue.emplace_back("/character/2001");
    for (const auto& tab : app::CHARACTER_TABS) queue.push_back("/character/2001/" + std::string(tab.id));
  }
  for (const char* more : {"/ticket", "/market?type_id=34", "/search?q=Tritanium", "/map?sys=30000142",
                           "/market?q=Tritanium", "/market?q=Zzyzx"}) {
    queue.emplace_back(more);
  }
  std::set<std::string> seen(queue.begin(), queue.end());
  std::set<std::string_view> ruled;
  std::set<const Saying*> said;
  std::map<std::string, std::string> claimed;
  while (!queue.empty()) {
    const std::string target = queue.front();
    queue.pop_front();
    const auto reply = dash.send("GET", target, {dash.cookie()});
    ASSERT_EQ(reply.status, 200) << target;
    const std::string content = content_of(reply.body);
    for (const auto& link : tab_links(content, target)) {
      if (seen.insert(link).second) queue.push_back(link);
    }
    const auto notes = failure_notes(content);
    auto noted = [&](std::string_view text) {
      return std::any_of(notes.begin(), notes.end(), [&](const std::string& n) { return n.find(text) != n.npos; });
    };
    for (const auto& saying : SAYINGS) {
      if (saying.target != target || !saying.in(home)) continue;
      said.insert(&saying);
      EXPECT_TRUE(says(content, saying.text)) << target << " doesn't say \"" << saying.text << "\"";
    }
    for (const auto& wrong : WRONG_CAUSES) {
      if (!wrong.in(home)) continue;
      EXPECT_TRUE(content.find(wrong.text) == std::string::npos && !noted(wrong.text))
          << target << " says \"" << wrong.text << "\", which isn't what happened";
    }
    // A sync that read nothing claims no success; one that did its work says when.
    for (const auto& [claim, time] : success_claims(content)) {
      if (synced_nothing(home)) {
        EXPECT_LT(time, run_started) << target << ": \"" << claim << " " << time << "\" after a run that read nothing";
      }
      claimed[claim] = std::max(claimed[claim], time);
    }
    if (synced_nothing(home)) {
      EXPECT_FALSE(says(content, "up to date")) << target << " says \"up to date\" after a run that read nothing";
    }
    const ScreenRule* rule = rule_of(target);
    for (const auto& fault : unread_shown_as_read(content, rule, nothing_ever_read(home))) {
      ADD_FAILURE() << target << ": " << fault;
    }
    // An item without a name goes by its type id, never "?".
    EXPECT_EQ(content.find("<td>?</td>"), std::string::npos) << target << " names an item \"?\"";
    if (!rule) continue;
    ruled.insert(rule->target);
    if (rule->names_pilots && has_pilots(home) && home != Home::EsiAnswersAgain) {
      for (const char* name : {"Ann", "Bo"}) EXPECT_TRUE(noted(name)) << target << " names no failure of " << name;
    }
    if (esi_fails(home)) {
      for (auto read : rule->failed_reads) EXPECT_TRUE(noted(read)) << target << " doesn't say " << read << " failed";
    }
    // Verdicts that would rest on reads that failed (where reads go through they may be right).
    for (auto verdict : esi_answers_now(home) ? std::vector<std::string_view>() : rule->never_shows) {
      EXPECT_TRUE(content.find(verdict) == std::string::npos) << target << " says \"" << verdict << "\"";
    }
  }
  for (const auto& rule : RULES) {
    if (has_pilots(home) || !rule.target.starts_with("/character/")) {
      EXPECT_TRUE(ruled.contains(rule.target)) << rule.target << " wasn't reached";
    }
  }
  for (const auto& saying : SAYINGS) {
    if (!saying.in(home)) continue;
    EXPECT_TRUE(said.contains(&saying)) << saying.target << " wasn't reached";
  }
  if (home == Home::EsiAnswersAgain) {
    for (const char* claim : {"Synced", "Contacts synced"}) {
      EXPECT_GE(claimed[claim], run_started) << "no \"" << claim << "\" of the run after ESI answered again";
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Homes, UnreadScreensTest,
                         ::testing::Values(Home::NothingRead, Home::EsiAnswers500, Home::LongPlayedEsiAnswers500,
                                           Home::FirstRunBeforeContact, Home::EsiAnswersAgain),
                         home_name);

}  // namespace
}  // namespace kestrin::test
