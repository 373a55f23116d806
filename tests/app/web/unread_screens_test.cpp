// Every screen and tab of a home where nothing could be read: pilots logged in and nothing ever
// read (ESI not reachable, no sync or scan ever ran), and every ESI read answering 500 (every
// job has run once against it). What was never read, or whose read failed, shows as "-" or as
// the failure with its reason: never a 0, a blank figure or an empty table without a word.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <deque>
#include <filesystem>
#include <mutex>
#include <regex>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "app/industry/industry.hpp"
#include "app/industry/industry_invention.hpp"
#include "app/jobs/jobs.hpp"
#include "app/lp/lp_scan.hpp"
#include "app/market/haul_scan.hpp"
#include "app/market/market.hpp"
#include "app/pi/pi_scan.hpp"
#include "app/pilot_data/pilot.hpp"
#include "app/readmodel/prefs.hpp"
#include "app/web/screens.hpp"
#include "core/cache.hpp"
#include "core/clock.hpp"
#include "core/config.hpp"
#include "core/esi/esi.hpp"
#include "core/scopes.hpp"
#include "core/sde/sde_schema.hpp"
#include "core/token.hpp"
#include "core/user_db.hpp"
#include "fakes/fake_server.hpp"
#include "fixtures/universe_fixture.hpp"
#include "support/dashboard.hpp"
#include "support/pilots.hpp"
#include "support/test_env.hpp"

namespace kestrin::test {
namespace {

enum class Home { NothingRead, EsiAnswers500 };

std::string home_name(const ::testing::TestParamInfo<Home>& info) {
  return info.param == Home::NothingRead ? "NothingRead" : "EsiAnswers500";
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
};

const ScreenRule RULES[] = {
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
// a figure or a cell of 0.
std::vector<std::string> unread_shown_as_read(const std::string& content, const ScreenRule* rule) {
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
    if (!rule || !listed(rule->local_tables, heads)) {
      for (std::sregex_iterator m(body.begin(), body.end(), cell), none; m != none; ++m) {
        if (zero_like((*m)[1].str())) faults.push_back("a cell of \"" + (*m)[1].str() + "\" under " + heads);
      }
    }
    if (body.find("<tr") != std::string::npos) continue;
    if (rule && listed(rule->empty_tables_allowed, heads)) continue;
    if (!failure_notes(section_around(content, at, end)).empty()) continue;
    faults.push_back("an empty table without a note: " + heads);
  }
  static const std::regex figure(R"re(<div class="big[^"]*">([^<]*)</div>)re");
  for (std::sregex_iterator m(content.begin(), content.end(), figure), none; m != none; ++m) {
    const std::string value = (*m)[1];
    if (strip_tags(value).empty()) faults.push_back("a blank figure");
    if (zero_like(value)) faults.push_back("a figure of \"" + value + "\"");
  }
  return faults;
}

class UnreadScreensTest : public ::testing::TestWithParam<Home> {
 protected:
  void SetUp() override {
    // Nothing kept from an earlier test of this process: no archive, no cached answer.
    std::filesystem::remove(core::user_db_path());
    core::open_static_cache();
    if (auto cache = core::open_cache_connection(core::config().static_cache_path)) {
      (void)cache->exec("DELETE FROM ttl; DELETE FROM static");
    }
    core::clear_esi_response_cache();
    core::clear_refresh_failures();
    {
      std::lock_guard lock(app::PILOT_STATUS_CACHE().mutex);
      app::PILOT_STATUS_CACHE().entries.clear();
    }
    forget_scans();
    std::vector<std::string> scopes(core::SSO_SCOPES.begin(), core::SSO_SCOPES.end());
    store_pilots({pilot(2001, "Ann", scopes, "Main", true), pilot(2002, "Bo", scopes, "Alts")});
    // The browser walk's star map: hubs, stations, market items and agents.
    write_universe_fixture(core::universe_db_path(), "universe_chain.sql");
    run_universe_sql(core::universe_db_path(), read_file(KESTRIN_SOURCE_DIR "/tests/browser/screens_universe.sql"));
    // A staple kept on buy: its advice rests on its book, its history and the pilots' orders.
    ASSERT_TRUE(app::save_pref("staples", app::edit_staples(nlohmann::json::object(), 34, "Tritanium", 1.0)));
    if (GetParam() == Home::EsiAnswers500) {
      for (const char* method : {"GET", "POST", "PUT", "DELETE"}) {
        esi.on(method, "/*", FakeReply::json(R"({"error":"Internal Server Error"})", 500));
      }
      endpoints.emplace(std::map<std::string, std::string>{{"esi", esi.url()}});
      run_every_job();
    }
  }
  void TearDown() override {
    forget_scans();
    std::filesystem::remove(core::config().characters_path);
    std::filesystem::remove(core::universe_db_path());
    std::filesystem::remove(core::user_db_path());
    core::clear_esi_response_cache();
    std::lock_guard lock(app::PILOT_STATUS_CACHE().mutex);
    app::PILOT_STATUS_CACHE().entries.clear();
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
  FakeServer esi;
  std::optional<ScopedEndpoints> endpoints;
};

TEST_P(UnreadScreensTest, EveryScreenAndTabShowsWhatWasntReadAsUnknownOrWithWhy) {
  const bool esi_answers = GetParam() == Home::EsiAnswers500;
  TestDashboard dash;
  std::deque<std::string> queue;
  for (const auto& row : app::SCREENS) queue.emplace_back(row.href);
  queue.emplace_back("/character/2001");
  for (const auto& tab : app::CHARACTER_TABS) queue.push_back("/character/2001/" + std::string(tab.id));
  for (const char* more : {"/ticket", "/market?type_id=34", "/search?q=Tritanium", "/map?sys=30000142"}) {
    queue.emplace_back(more);
  }
  std::set<std::string> seen(queue.begin(), queue.end());
  std::set<std::string_view> ruled;
  while (!queue.empty()) {
    const std::string target = queue.front();
    queue.pop_front();
    const auto reply = dash.send("GET", target, {dash.cookie()});
    ASSERT_EQ(reply.status, 200) << target;
    const std::string content = content_of(reply.body);
    for (const auto& link : tab_links(content, target)) {
      if (seen.insert(link).second) queue.push_back(link);
    }
    const ScreenRule* rule = rule_of(target);
    for (const auto& fault : unread_shown_as_read(content, rule)) ADD_FAILURE() << target << ": " << fault;
    if (!rule) continue;
    ruled.insert(rule->target);
    const auto notes = failure_notes(content);
    auto noted = [&](std::string_view text) {
      return std::any_of(notes.begin(), notes.end(), [&](const std::string& n) { return n.find(text) != n.npos; });
    };
    if (rule->names_pilots) {
      for (const char* name : {"Ann", "Bo"}) EXPECT_TRUE(noted(name)) << target << " names no failure of " << name;
    }
    if (esi_answers) {
      for (auto read : rule->failed_reads) EXPECT_TRUE(noted(read)) << target << " doesn't say " << read << " failed";
    }
    for (auto verdict : rule->never_shows) {
      EXPECT_TRUE(content.find(verdict) == std::string::npos) << target << " says \"" << verdict << "\"";
    }
  }
  for (const auto& rule : RULES) EXPECT_TRUE(ruled.contains(rule.target)) << rule.target << " wasn't reached";
}

INSTANTIATE_TEST_SUITE_P(Homes, UnreadScreensTest, ::testing::Values(Home::NothingRead, Home::EsiAnswers500),
                         home_name);

}  // namespace
}  // namespace kestrin::test
