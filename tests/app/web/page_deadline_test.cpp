// Every screen answers within its page budget (plus a second) when every outside service
// accepts the connection and then never answers, as behind a firewall or a captive portal.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "app/finance/finance.hpp"
#include "app/finance/finance_routes.hpp"
#include "app/pilot_data/pilot.hpp"
#include "app/web/reply.hpp"
#include "app/web/screens.hpp"
#include "core/clock.hpp"
#include "core/config.hpp"
#include "core/esi/esi.hpp"
#include "core/esi/esi_deadline.hpp"
#include "core/scopes.hpp"
#include "core/sde/sde_schema.hpp"
#include "core/sde/sde_sync.hpp"
#include "core/token.hpp"
#include "core/user_db.hpp"
#include "fakes/fake_server.hpp"
#include "fixtures/universe_fixture.hpp"
#include "support/dashboard.hpp"
#include "support/pilots.hpp"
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
  for (const auto& tab : app::CHARACTER_TABS) targets.push_back("/character/2001/" + std::string(tab.id));
  for (const char* more : {"/market?type_id=34", "/market?q=Tritanium", "/flips?tab=staples", "/flips?tab=haul",
                           "/search?q=Tritanium", "/map?sys=30000142", "/industry?tab=supply", "/industry?tab=slots",
                           "/industry?tab=invent", "/lp?tab=plan", "/missions?q=The+Blockade"}) {
    targets.emplace_back(more);
  }
  return targets;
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
    {
      std::lock_guard lock(app::PILOT_STATUS_CACHE().mutex);
      app::PILOT_STATUS_CACHE().entries.clear();
    }
    std::vector<std::string> scopes(core::SSO_SCOPES.begin(), core::SSO_SCOPES.end());
    store_pilots({pilot(2001, "Ann", scopes, "Main", true), pilot(2002, "Bo", scopes, "Alts")});
    write_universe_fixture(core::universe_db_path(), "universe_lookups.sql");
  }
  void TearDown() override {
    std::filesystem::remove(core::config().characters_path);
    std::filesystem::remove(core::universe_db_path());
    core::clear_esi_response_cache();
    std::lock_guard lock(app::PILOT_STATUS_CACHE().mutex);
    app::PILOT_STATUS_CACHE().entries.clear();
  }

  FakeServer silent;
  std::optional<ScopedEndpoints> endpoints;
};

TEST_F(PageDeadlineTest, EveryScreenAnswersWithinItsBudgetWhenNoServiceAnswers) {
  const auto budget = test_budget();
  core::ScopedPageEsiBudget scoped_budget{budget};
  TestDashboard dash;
  for (const auto& target : every_screen()) {
    const auto started = std::chrono::steady_clock::now();
    // Waits past the budget for an answer (a page that hangs shows as one over it).
    auto reply = raw_request(dash.port(),
                             "GET " + target + " HTTP/1.1\r\nHost: " + dash.host() + "\r\n" + dash.cookie() +
                                 "\r\nConnection: close\r\n\r\n",
                             budget + std::chrono::seconds(5));
    const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started);
    std::printf("figure screen_time %s %.2f s\n", target.c_str(), static_cast<double>(took.count()) / 1000.0);
    std::fflush(stdout);
    EXPECT_EQ(reply.status, 200) << target;
    EXPECT_LT(took, budget + std::chrono::seconds(1)) << target;
  }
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
