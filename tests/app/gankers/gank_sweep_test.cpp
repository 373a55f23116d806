// The gank sweep against a fake zKillboard API: full pages ask for the next, a failed system
// is resumed next run, the re-check by region, the watch switched off and an area that can't
// be worked out, and every request and database call failing.
#include <gtest/gtest.h>

#include "app/gankers/gank_sweep.hpp"
#include "core/clock.hpp"
#include "domain/text.hpp"
#include "fakes/fake_server.hpp"
#include "gank_test_kit.hpp"
#include "support/fault_walk.hpp"
#include "support/log_capture.hpp"
#include "support/test_env.hpp"

namespace kestrin::app {
namespace {

using test::FakeReply;
namespace gank = test::gank;

std::string system_page(std::int64_t system, int page) {
  return fmt::format("/systemID/{}/ganked/page/{}/", system, page);
}

class GankSweep : public ::testing::Test {
 protected:
  void SetUp() override {
    gank::reset_gank_watch();
    ASSERT_TRUE(save_gank_cfg(gank::alpha_cfg(true)));
  }
  std::vector<std::string> paths() const {
    std::vector<std::string> out;
    for (const auto& r : zkb.requests()) out.push_back(r.path);
    return out;
  }
  void TearDown() override { gank::forget_killmails(); }
  std::string key() const { return gank_watch_area(gank::alpha_cfg(true))->key; }

  // A zKillboard page of n ganks as its API lists them (no killmails); ESI serves each killmail.
  std::string page_of(std::int64_t first_id, std::size_t n, std::int64_t system, double secs_ago = 600) {
    nlohmann::json out = nlohmann::json::array();
    for (std::size_t i = 0; i < n; ++i) {
      const std::int64_t id = first_id + static_cast<std::int64_t>(i);
      out.push_back(gank::listed_gank(id));
      esi.put(id, system, gank::ago(secs_ago));
    }
    return out.dump();
  }

  test::FakeServer zkb;
  gank::KillmailEsi esi;
  test::ScopedEndpoints endpoints{{{"zkb_api", zkb.url()}, {"esi", esi.server.url()}}};
  core::ScopedClock clock{[] { return gank::NOW; }};
  core::ScopedSleeper no_waits{[](std::chrono::milliseconds) {}};
};

TEST_F(GankSweep, FullPagesAskForTheNext) {
  zkb.on("GET", system_page(gank::ALPHA, 1), FakeReply::json(page_of(1000, 200, gank::ALPHA)));
  zkb.on("GET", system_page(gank::BRAVO, 1), FakeReply::json(page_of(2000, 199, gank::BRAVO)));
  // 200 records, one of them older than the 90-day window: the system ends there.
  auto charlie = nlohmann::json::parse(page_of(3000, 199, gank::CHARLIE));
  charlie.push_back(gank::listed_gank(3999));
  esi.put(3999, gank::CHARLIE, gank::ago(91 * 86400.0));
  zkb.on("GET", system_page(gank::CHARLIE, 1), FakeReply::json(charlie.dump()));
  run_gank_sweep();
  EXPECT_EQ(paths(), (std::vector<std::string>{system_page(gank::ALPHA, 1), system_page(gank::ALPHA, 2),
                                               system_page(gank::BRAVO, 1), system_page(gank::CHARLIE, 1),
                                               system_page(gank::DELTA, 1)}));
  EXPECT_EQ(gank::stored_kills(), 200 + 199 + 199);
  State state = load_gank_state();
  EXPECT_EQ(state.loaded, key());
  EXPECT_EQ(state.loading_done, 4u);
  EXPECT_EQ(state.sweep_at, gank::ago(0));
  EXPECT_TRUE(state.errors.empty());
  EXPECT_FALSE(gank_sweep_progress());

  // Complete: later runs re-check the region, the next page only after a full one.
  zkb.clear_log();
  const std::string region = "/regionID/10000001/highsec/pastSeconds/10800/page/";
  zkb.on("GET", region + "1/", FakeReply::json(page_of(5000, 200, gank::ECHO_LOWSEC)));
  zkb.on("GET", region + "2/", FakeReply::json("[]"));
  run_gank_sweep();
  EXPECT_EQ(paths(), (std::vector<std::string>{region + "1/", region + "2/"}));
}

TEST_F(GankSweep, FailedSystemIsResumedNextRun) {
  std::optional<std::pair<std::uint64_t, std::uint64_t>> progress;
  zkb.handle("GET", system_page(gank::BRAVO, 1), [&](const test::LoggedRequest&) {
    progress = gank_sweep_progress();
    return FakeReply::json("{}", 500);
  });
  // Old kills go in every run that got past the area.
  ASSERT_EQ(store_gank_kills({gank::gank(1, {7}, gank::ALPHA, 91 * 86400.0)}), 1u);
  run_gank_sweep();
  EXPECT_EQ(progress, (std::pair<std::uint64_t, std::uint64_t>{1, 4}));
  EXPECT_EQ(paths(), (std::vector<std::string>{system_page(gank::ALPHA, 1), system_page(gank::BRAVO, 1),
                                               system_page(gank::CHARLIE, 1), system_page(gank::DELTA, 1)}));
  State state = load_gank_state();
  EXPECT_EQ(state.errors, std::vector<std::string>{"zKillboard answered 500"});
  EXPECT_EQ(state.errors_at, gank::ago(0));
  EXPECT_EQ(state.loading_key, key());
  EXPECT_EQ(state.loading_done, 1u);
  EXPECT_EQ(state.loaded, "");
  EXPECT_EQ(gank::stored_kills(), 0);

  zkb.on("GET", system_page(gank::BRAVO, 1), FakeReply::json("[]"));
  zkb.clear_log();
  run_gank_sweep();
  EXPECT_EQ(paths(), (std::vector<std::string>{system_page(gank::BRAVO, 1), system_page(gank::CHARLIE, 1),
                                               system_page(gank::DELTA, 1)}));
  state = load_gank_state();
  EXPECT_EQ(state.loaded, key());
  EXPECT_TRUE(state.errors.empty());
}

TEST_F(GankSweep, ASystemsPagesPastTheirBoundAreLeftUnreadAndTheSystemNotDone) {
  // One page listing more kills than ten full pages would with room: none of it is read.
  nlohmann::json listed = nlohmann::json::array();
  for (int i = 0; i < 10'001; ++i) listed.push_back(gank::listed_gank(100'000 + i));
  zkb.on("GET", system_page(gank::ALPHA, 1), FakeReply::json(listed.dump()));
  run_gank_sweep();
  EXPECT_EQ(paths(), (std::vector<std::string>{system_page(gank::ALPHA, 1), system_page(gank::BRAVO, 1),
                                               system_page(gank::CHARLIE, 1), system_page(gank::DELTA, 1)}));
  State state = load_gank_state();
  EXPECT_EQ(state.errors,
            std::vector<std::string>{fmt::format("zKillboard: /systemID/{}/ganked/: the pages hold more than 10,000 "
                                                 "kills (zKillboard sends 200 a page); the rest were left unread",
                                                 gank::ALPHA)});
  EXPECT_EQ(state.loading_done, 0u);
  EXPECT_EQ(state.loaded, "");
  EXPECT_EQ(esi.server.total(), 0);
}

TEST_F(GankSweep, KillmailsEsiCantGiveAreCountedAndReadAgainLater) {
  // Alpha lists a kill ESI doesn't know (404: left out for good) beside a good one; Bravo's
  // killmail read meets a server error, so Bravo isn't done and the next run reads it again.
  auto alpha = nlohmann::json::parse(page_of(1000, 1, gank::ALPHA));
  alpha.push_back(gank::listed_gank(1999));
  zkb.on("GET", system_page(gank::ALPHA, 1), FakeReply::json(alpha.dump()));
  zkb.on("GET", system_page(gank::BRAVO, 1), FakeReply::json(page_of(2000, 1, gank::BRAVO)));
  const std::string bravo_kill = fmt::format("/killmails/2000/{}/", gank::kill_hash(2000));
  const auto timeout = FakeReply::json(R"({"error":"Timeout contacting tranquility"})", 504);
  // Four answers: the first try and the ESI client's three retries.
  esi.server.script("GET", bravo_kill,
                    {timeout, timeout, timeout, timeout,
                     FakeReply::json(gank::esi_killmail(2000, gank::BRAVO, gank::ago(600)).dump())});
  run_gank_sweep();
  State state = load_gank_state();
  ASSERT_EQ(state.errors.size(), 1u);
  EXPECT_EQ(state.errors[0],
            fmt::format("zKillboard: 2 listed kills left out, their killmails couldn't be read from ESI (ESI 404 on "
                        "/killmails/1999/{}/: Killmail not found)",
                        gank::kill_hash(1999)));
  EXPECT_EQ(state.loading_done, 1u);
  EXPECT_EQ(state.loaded, "");
  EXPECT_EQ(gank::stored_kills(), 1);

  zkb.clear_log();
  esi.server.clear_log();
  run_gank_sweep();
  state = load_gank_state();
  EXPECT_EQ(state.loaded, key());
  EXPECT_TRUE(state.errors.empty()) << state.errors.front();
  EXPECT_EQ(gank::stored_kills(), 2);
  // Killmails once read are kept: only Bravo's is asked for again.
  EXPECT_EQ(esi.reads(), 1);
  EXPECT_EQ(paths().front(), system_page(gank::BRAVO, 1));
}

TEST_F(GankSweep, WatchOffOrNoArea) {
  ASSERT_TRUE(save_gank_cfg(gank::alpha_cfg(false)));
  ASSERT_EQ(store_gank_kills({gank::gank(1, {7}, gank::ALPHA, 91 * 86400.0)}), 1u);
  run_gank_sweep();
  EXPECT_EQ(zkb.total(), 0);
  EXPECT_EQ(gank::stored_kills(), 1);  // nothing deleted
  // The contacts writer ran, with no pilot to sync.
  EXPECT_EQ(load_gank_state().apply_at, "");
  EXPECT_EQ(load_gank_state().apply_missed_at, gank::ago(0));
  EXPECT_EQ(load_gank_state().sweep_at, "");

  auto cfg = gank::alpha_cfg(true);
  cfg.center = "Nowhere";
  ASSERT_TRUE(save_gank_cfg(cfg));
  State before = load_gank_state();
  before.errors = {"zKillboard: old"};
  before.errors_at = "2026-01-01T00:00:00Z";
  store_gank_state(before);
  run_gank_sweep();
  EXPECT_EQ(zkb.total(), 0);
  const State state = load_gank_state();
  EXPECT_EQ(state.errors, std::vector<std::string>{"No system called Nowhere."});
  EXPECT_EQ(state.errors_at, gank::ago(0));
  EXPECT_EQ(state.sweep_at, "");
}

TEST_F(GankSweep, SecondRunWhileOneRunsReturnsAtOnce) {
  std::unique_lock held(GANK_SWEEP_LOCK);
  run_gank_sweep();
  EXPECT_EQ(zkb.total(), 0);
  EXPECT_EQ(load_gank_state(), State{});
}

TEST_F(GankSweep, EveryFaultCountsASystemDoneOnlyWithItsGanksStored) {
  zkb.on("GET", system_page(gank::ALPHA, 1), FakeReply::json(page_of(1000, 2, gank::ALPHA)));
  zkb.on("GET", system_page(gank::BRAVO, 1), FakeReply::json(page_of(2000, 1, gank::BRAVO)));
  zkb.on("GET", system_page(gank::CHARLIE, 1), FakeReply::json(page_of(3000, 1, gank::CHARLIE)));
  const std::string area = key();
  const std::vector<std::pair<std::int64_t, std::string>> system_kills = {
      {gank::ALPHA, "1000"}, {gank::BRAVO, "2000"}, {gank::CHARLIE, "3000"}};
  test::FaultWalk walk;
  std::unique_ptr<test::ScopedLogCapture> log;
  walk.reset = [&] {
    gank::reset_gank_watch();
    ASSERT_TRUE(save_gank_cfg(gank::alpha_cfg(true)));
    log.reset();  // its end uninstalls the logger
    log = std::make_unique<test::ScopedLogCapture>();
  };
  walk.run = [&] {
    run_gank_sweep();
    // What the gankers page shows: the stored errors, and the warnings of what wasn't stored.
    std::vector<std::string> shown = load_gank_state().errors;
    for (const auto& line : log->lines()) {
      if (!line.starts_with("DEBUG")) shown.push_back(line);
    }
    return test::WalkOutcome{shown.empty(), domain::join(shown, " ")};
  };
  walk.snapshot = [&] {
    const State state = load_gank_state();
    const auto kills = test::stored_rows(core::user_db_path(), "SELECT killmail_id FROM gank_kills ORDER BY 1");
    const std::uint64_t done = state.loaded == area        ? system_kills.size()
                               : state.loading_key == area ? state.loading_done
                                                           : 0;
    std::string missing;
    for (std::uint64_t i = 0; i < std::min<std::uint64_t>(done, system_kills.size()); ++i) {
      if (kills.find(system_kills[i].second) == std::string::npos)
        missing += " " + std::to_string(system_kills[i].first);
    }
    const bool idle = !gank_sweep_progress();
    return std::vector<std::string>{
        fmt::format("kills {} loaded {} done {} swept {}", kills, state.loaded, state.loading_done, state.sweep_at),
        missing.empty() && idle ? "whole" : fmt::format("counted done without ganks:{} idle {}", missing, idle)};
  };
  // The backfill stores system by system, so a failed run may stop part way; what must hold is
  // that no system counted done lost its ganks, and that the progress ends with the run.
  walk.noted_parts = 1;
  walk.shows_db_text = false;
  const auto tally = test::walk_faults(walk);
  EXPECT_GT(tally.http, 3);
  EXPECT_GT(tally.db, 10);
}

}  // namespace
}  // namespace kestrin::app
