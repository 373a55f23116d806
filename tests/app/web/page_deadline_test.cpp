// Every screen answers within its page budget (plus a second) when every outside service
// accepts the connection and then never answers, as behind a firewall or a captive portal, and
// on a morning start when only EVE SSO is silent and every pilot's login is due for a refresh.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "app/finance/finance.hpp"
#include "app/finance/finance_routes.hpp"
#include "app/pilot_data/pilot.hpp"
#include "app/web/reply.hpp"
#include "app/web/screens.hpp"
#include "core/changes_under_way.hpp"
#include "core/clock.hpp"
#include "core/config.hpp"
#include "core/esi/esi.hpp"
#include "core/esi/esi_deadline.hpp"
#include "core/scopes.hpp"
#include "core/sde/sde_schema.hpp"
#include "core/sde/sde_sync.hpp"
#include "core/sso_jwt.hpp"
#include "core/token.hpp"
#include "core/user_db.hpp"
#include "fakes/fake_server.hpp"
#include "fixtures/universe_fixture.hpp"
#include "support/dashboard.hpp"
#include "support/pilots.hpp"
#include "support/sanitizers.hpp"
#include "support/sso_signer.hpp"
#include "support/test_env.hpp"

namespace kestrin::test {
namespace {

const char* const SERVICES[] = {"esi",      "sso",      "sde",  "fuzzwork", "r2z2",  "zkb_api",
                                "zkb_site", "evescout", "wiki", "update",   "images"};

// A budget the test can wait for many times over; KESTRIN_TEST_PAGE_BUDGET_MS sets another
// (the real 12 s for the figures).
std::chrono::milliseconds test_budget() {
  if (const char* v = std::getenv("KESTRIN_TEST_PAGE_BUDGET_MS")) return std::chrono::milliseconds(std::atoll(v));
  return std::chrono::milliseconds(1500);
}

// Every screen of the rail, every character tab and the screens' own sub-pages.
std::vector<std::string> every_screen() {
  std::vector<std::string> targets;
  for (const auto& row : app::SCREENS) targets.emplace_back(row.href);
  targets.emplace_back("/character/2001");
  for (const auto& tab : app::CHARACTER_TABS) targets.push_back("/character/2001/" + std::string(tab.id));
  for (const char* more : {"/market?type_id=34", "/market?q=Tritanium", "/flips?tab=staples", "/flips?tab=haul",
                           "/search?q=Tritanium", "/map?sys=30000142", "/industry?tab=supply", "/industry?tab=slots",
                           "/industry?tab=invent", "/lp?tab=plan", "/missions?q=The+Blockade"}) {
    targets.emplace_back(more);
  }
  return targets;
}

// Opens every screen in turn, prints how long each took as the figure named, and expects each to
// answer within the budget plus a second (three under ThreadSanitizer, whose first reports read
// the program's debug information while a page is under way).
void walk_every_screen(std::chrono::milliseconds budget, const char* figure) {
  TestDashboard dash;
  for (const auto& target : every_screen()) {
    const auto started = std::chrono::steady_clock::now();
    // Waits past the budget for an answer (a page that hangs shows as one over it).
    auto reply = raw_request(dash.port(),
                             "GET " + target + " HTTP/1.1\r\nHost: " + dash.host() + "\r\n" + dash.cookie() +
                                 "\r\nConnection: close\r\n\r\n",
                             budget + std::chrono::seconds(5));
    const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started);
    std::printf("figure %s %s %.2f s\n", figure, target.c_str(), static_cast<double>(took.count()) / 1000.0);
    std::fflush(stdout);
    EXPECT_EQ(reply.status, 200) << target;
    EXPECT_LT(took, budget + std::chrono::seconds(test::THREAD_SANITIZER ? 3 : 1)) << target;
  }
}

// ESI for the eight-pilot home: small answers in ESI's published shapes for the reads of the
// pilots, their names and the trade hub's market; what ESI has no answer for is its 404.
FakeReply esi_answer(const LoggedRequest& req) {
  const std::string& p = req.path;
  if (p.starts_with("/characters/")) {
    const std::string rest = p.substr(p.find('/', 12) == std::string::npos ? p.size() : p.find('/', 12));
    static const std::map<std::string, std::string> reads = {
        {"", R"({"name":"Pilot","corporation_id":1000125,"birthday":"2015-03-24T11:37:00Z","gender":"female",)"
             R"("race_id":1,"bloodline_id":1,"security_status":1.2})"},
        {"/online", R"({"online":true,"last_login":"2026-08-18T07:00:00Z"})"},
        {"/wallet", "1234567890.55"},
        {"/location", R"({"solar_system_id":30000142,"station_id":60003760})"},
        {"/ship", R"({"ship_type_id":587,"ship_item_id":1000000001,"ship_name":"Scout"})"},
        {"/skills", R"({"total_sp":42500000,"unallocated_sp":0,"skills":[{"skill_id":3300,"trained_skill_level":5,)"
                    R"("skillpoints_in_skill":256000,"active_skill_level":5}]})"},
        {"/attributes", R"({"intelligence":24,"perception":23,"charisma":19,"willpower":21,"memory":27})"},
        {"/clones", R"({"home_location":{"location_id":60003760,"location_type":"station"},"jump_clones":[]})"},
        {"/standings", R"([{"from_id":1000035,"from_type":"npc_corp","standing":3.4}])"},
        {"/assets", R"([{"item_id":101,"type_id":587,"location_id":60003760,"location_flag":"Hangar",)"
                    R"("location_type":"station","quantity":1,"is_singleton":true}])"},
        {"/fleet", R"({"error":"Character is not in a fleet"})"},
    };
    for (const char* empty : {"/skillqueue", "/implants", "/orders", "/contracts", "/loyalty/points", "/fittings",
                              "/wallet/journal", "/wallet/transactions", "/industry/jobs", "/planets", "/mining",
                              "/notifications", "/contacts", "/mail/labels"}) {
      if (rest == empty)
        return FakeReply::json(rest == "/mail/labels" ? R"({"labels":[],"total_unread_count":0})" : "[]");
    }
    if (auto it = reads.find(rest); it != reads.end()) return FakeReply::json(it->second, rest == "/fleet" ? 404 : 200);
  }
  if (p == "/universe/names/" || p == "/universe/names") return FakeReply::json("[]");
  if (p == "/status/" || p == "/status") {
    return FakeReply::json(R"({"players":23456,"server_version":"2900000","start_time":"2026-08-18T11:00:00Z"})");
  }
  if (p.starts_with("/markets/prices"))
    return FakeReply::json(R"([{"type_id":34,"average_price":5.2,"adjusted_price":5.0}])");
  if (p.starts_with("/markets/")) return FakeReply::json("[]");
  return FakeReply::json(R"({"error":"Not found"})", 404);
}

class PageDeadlineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* method : {"GET", "POST", "PUT", "DELETE"}) {
      silent.handle(method, "/*", [](const LoggedRequest&) {
        FakeReply never = FakeReply::json("{}");
        never.delay = std::chrono::minutes(10);
        return never;
      });
    }
    std::map<std::string, std::string> all;
    for (const char* name : SERVICES) all[name] = silent.url();
    endpoints.emplace(all);
    core::clear_esi_response_cache();
    core::clear_refresh_failures();
    // The keys of an earlier test's EVE SSO would refuse the tokens of this one's.
    core::forget_sso_keys();
    app::forget_pilot_summaries();
    std::vector<std::string> scopes(core::SSO_SCOPES.begin(), core::SSO_SCOPES.end());
    store_pilots({pilot(2001, "Ann", scopes, "Main", true), pilot(2002, "Bo", scopes, "Alts")});
    write_universe_fixture(core::universe_db_path(), "universe_lookups.sql");
  }
  void TearDown() override {
    // A refresh a page gave up on goes on; it ends before the files go.
    EXPECT_TRUE(core::wait_for_changes(std::chrono::seconds(30)));
    std::filesystem::remove(core::config().characters_path);
    std::filesystem::remove(core::universe_db_path());
    core::clear_esi_response_cache();
    app::forget_pilot_summaries();
  }

  FakeServer silent;
  std::optional<ScopedEndpoints> endpoints;
};

TEST_F(PageDeadlineTest, EveryScreenAnswersWithinItsBudgetWhenNoServiceAnswers) {
  const auto budget = test_budget();
  core::ScopedPageEsiBudget scoped_budget{budget};
  walk_every_screen(budget, "screen_time");
}

// A morning start: every pilot's access token expired twenty minutes ago, ESI answers, EVE SSO
// takes the connection and never answers, and the background jobs ask for the pilots' tokens
// one after another (each refresh waits out SSO's own time-out) while the screens are opened.
TEST_F(PageDeadlineTest, EveryScreenAnswersWithinItsBudgetWhenSsoIsSilentAndEveryLoginIsDue) {
  const auto budget = test_budget();
  core::ScopedPageEsiBudget scoped_budget{budget};
  FakeServer esi;
  for (const char* method : {"GET", "POST"}) esi.handle(method, "/*", esi_answer);
  std::map<std::string, std::string> all;
  for (const char* name : SERVICES) all[name] = silent.url();
  all["esi"] = esi.url();
  endpoints.reset();
  endpoints.emplace(all);
  std::vector<std::string> scopes(core::SSO_SCOPES.begin(), core::SSO_SCOPES.end());
  std::vector<core::Character> home;
  for (int i = 0; i < 8; ++i) {
    home.push_back(pilot(2001 + i, "Pilot " + std::to_string(i + 1), scopes, i < 4 ? "Main" : "Alts", i == 0));
    home.back().expires_at = core::now_unix_secs() - 1200;
  }
  store_pilots(home);

  std::atomic<bool> stop{false};
  std::thread jobs([&] {
    while (!stop.load()) {
      for (const auto& p : home) {
        if (stop.load()) break;
        (void)core::access_token_for(p.character_id);
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
  });
  // Until the first refresh (or its read of SSO's keys) is under way at the silent SSO.
  for (int i = 0; i < 2000 && silent.total() < 1; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_GE(silent.total(), 1) << "no refresh reached EVE SSO";

  walk_every_screen(budget, "silent_sso_screen_time");
  stop.store(true);
  silent.stop();  // ends the refresh under way
  jobs.join();
}

// EVE SSO rotates refresh tokens and answers a refresh only after the page's deadline: the page
// answers in time and names EVE SSO, while the refresh goes on and saves SSO's new refresh token.
// The next page reads ESI with the new access token and says nothing of a failed refresh.
TEST_F(PageDeadlineTest, ARefreshThatOutlastsThePageSavesSsosNewTokenForTheNext) {
  const auto budget = std::chrono::milliseconds(800);
  core::ScopedPageEsiBudget scoped_budget{budget};
  FakeServer esi, sso;
  for (const char* method : {"GET", "POST"}) esi.handle(method, "/*", esi_answer);
  const SsoSigner key;
  key.publish(sso);
  std::vector<std::string> scopes(core::SSO_SCOPES.begin(), core::SSO_SCOPES.end());
  const std::string fresh =
      key.sign(sso_claims(2001, "Ann", "owner-2001", scopes, core::now_unix_secs() + 1200, core::config().client_id));
  rotate_refresh_tokens(sso, "rt-2001", fresh, std::chrono::milliseconds(2000));
  std::map<std::string, std::string> all;
  for (const char* name : SERVICES) all[name] = silent.url();
  all["esi"] = esi.url();
  all["sso"] = sso.url();
  endpoints.reset();
  endpoints.emplace(all);
  auto ann = pilot(2001, "Ann", scopes, "Main", true);
  ann.expires_at = core::now_unix_secs() - 1200;
  store_pilots({ann});

  TestDashboard dash;
  const auto started = std::chrono::steady_clock::now();
  auto first = dash.send("GET", "/character/2001", {dash.cookie()});
  EXPECT_LT(std::chrono::steady_clock::now() - started, budget + std::chrono::seconds(test::THREAD_SANITIZER ? 3 : 1));
  EXPECT_EQ(first.status, 200);
  EXPECT_NE(first.body.find("EVE SSO didn't answer within 0.8 s"), std::string::npos) << first.body;

  ASSERT_TRUE(core::wait_for_changes(std::chrono::seconds(20)));
  auto store = core::load_character_store(core::config().characters_path);
  ASSERT_TRUE(store);
  EXPECT_EQ(store->characters.at(2001).refresh_token, "rt-1");

  esi.clear_log();
  auto next = dash.send("GET", "/character/2001", {dash.cookie()});
  EXPECT_EQ(next.status, 200);
  EXPECT_EQ(next.body.find("EVE SSO failed for"), std::string::npos) << next.body;
  EXPECT_EQ(next.body.find("EVE SSO didn't answer"), std::string::npos) << next.body;
  int authorised = 0;
  for (const auto& req : esi.requests()) {
    if (auto bearer = req.header("Authorization")) {
      ++authorised;
      EXPECT_EQ(*bearer, "Bearer " + fresh) << req.path;
    }
  }
  EXPECT_GT(authorised, 0);
  std::vector<std::string> sent;
  for (const auto& req : sso.requests("POST", "/v2/oauth/token"))
    sent.push_back(req.param("refresh_token").value_or(""));
  EXPECT_EQ(sent, std::vector<std::string>{"rt-2001"});
}

TEST_F(PageDeadlineTest, APageThatGaveUpSaysWhoDidntAnswerAndShowsWhatItHas) {
  core::ScopedPageEsiBudget scoped_budget{std::chrono::milliseconds(800)};
  TestDashboard dash;
  auto page = dash.send("GET", "/character/2001", {dash.cookie()});
  ASSERT_EQ(page.status, 200);
  EXPECT_NE(page.body.find("<p class=\"warn\">ESI didn't answer within 0.8 s; this page shows what arrived in "
                           "time. Reload to try again.</p>"),
            std::string::npos)
      << page.body;
  EXPECT_NE(page.body.find("<h2>Ann</h2>"), std::string::npos) << "the stored part of the page is there";
  // The market page reads Fuzzwork and ESI: both are named.
  auto market = dash.send("GET", "/market?type_id=34", {dash.cookie()});
  EXPECT_NE(market.body.find("didn't answer within 0.8 s"), std::string::npos) << market.body;
  // A page that reads nothing outside carries no note.
  auto access = dash.send("GET", "/access", {dash.cookie()});
  EXPECT_EQ(access.body.find("didn't answer within"), std::string::npos);
}

TEST_F(PageDeadlineTest, WorkThatOutlastsTheBudgetGoesOnInTheBackground) {
  core::ScopedPageEsiBudget scoped_budget{std::chrono::milliseconds(800)};
  core::ScopedSleeper no_sleep{[](std::chrono::milliseconds) {}};
  TestDashboard dash;
  const std::pair<const char*, std::string> actions[] = {
      {"/finances/sync", std::string(app::SYNC_GOES_ON)},
      {"/mining/sync", std::string(app::SYNC_GOES_ON)},
      {"/access/sde",
       "The star map download goes on in the background; the status line at the bottom shows how far "
       "it is."},
  };
  for (const auto& [action, note] : actions) {
    const auto started = std::chrono::steady_clock::now();
    auto r = post_action(dash, action, "", false);
    const auto took = std::chrono::steady_clock::now() - started;
    EXPECT_EQ(r.status, 200) << action;
    EXPECT_LT(took, std::chrono::milliseconds(1800)) << action;
    EXPECT_NE(r.body.find("<p>" + note + "</p>"), std::string::npos) << action << "\n" << r.body.substr(0, 2000);
  }
  // Once the services are gone the work ends by itself; what it wrote is taken away again.
  silent.stop();
  app::wait_for_work_beyond_pages();
  auto db = core::open_user_db(core::user_db_path());
  ASSERT_TRUE(db);
  ASSERT_TRUE(
      db->exec("DELETE FROM journal; DELETE FROM transactions; DELETE FROM networth; DELETE FROM "
               "market_history; DELETE FROM mining_ledger; DELETE FROM mining_ticks; DELETE FROM mining_checks; "
               "DELETE FROM settings WHERE key IN ('finance_synced_at', 'finance_sync_notes');"));
}

}  // namespace
}  // namespace kestrin::test
