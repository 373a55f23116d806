// The gank feed against a fake R2Z2: the first run's head read, the jump thresholds, errors
// and 404s on a file, the last sequence number, and the toasts of new alerts.
#include <gtest/gtest.h>

#include <limits>
#include <thread>

#include "app/desktop/toast.hpp"
#include "core/clock.hpp"
#include "domain/text.hpp"
#include "fakes/fake_server.hpp"
#include "gank_test_kit.hpp"
#include "support/fault_walk.hpp"
#include "support/log_capture.hpp"
#include "support/program_recorder.hpp"
#include "support/test_env.hpp"

namespace kestrin::app {
namespace {

using test::FakeReply;
namespace gank = test::gank;

class GankFeed : public ::testing::Test {
 protected:
  void SetUp() override {
    gank::reset_gank_watch();
    set_toast_program(recorder.program().string());
    ASSERT_TRUE(save_gank_cfg(gank::alpha_cfg(false)));  // alert on (3 jumps), marking off
  }
  void TearDown() override { set_toast_program(""); }
  void store_seq(std::int64_t seq, std::string feed_at = "") {
    State s;
    s.seq = seq;
    s.feed_at = std::move(feed_at);
    store_gank_state(s);
  }
  void set_checked_at(double secs) {
    std::lock_guard lock(GANK_FEED_CHECKED_AT.mutex);
    GANK_FEED_CHECKED_AT.secs = secs;
  }
  std::vector<std::string> paths() const {
    std::vector<std::string> out;
    for (const auto& r : r2z2.requests()) out.push_back(r.path);
    return out;
  }

  test::TempDir dir;
  test::ProgramRecorder recorder{dir.path()};
  test::FakeServer r2z2;
  test::ScopedEndpoints endpoints{{{"r2z2", r2z2.url()}}};
  core::ScopedClock clock{[] { return gank::NOW; }};
  core::ScopedSleeper no_waits{[](std::chrono::milliseconds) {}};
};

TEST_F(GankFeed, FirstRunReadsTheHeadThenThatFile) {
  r2z2.on("GET", "/ephemeral/sequence.json", FakeReply::json(R"({"sequence": 100})"));
  r2z2.on("GET", "/ephemeral/100.json", FakeReply::json(gank::gank_record(55, gank::ALPHA, gank::ago(120)).dump()));
  run_gank_feed();
  EXPECT_EQ(paths(),
            (std::vector<std::string>{"/ephemeral/sequence.json", "/ephemeral/100.json", "/ephemeral/101.json"}));
  const State state = load_gank_state();
  EXPECT_EQ(state.seq, 101);
  EXPECT_EQ(state.feed_at, gank::ago(0));
  EXPECT_EQ(state.toasted, gank::ago(120));
  EXPECT_EQ(gank::stored_kills(), 1);
  auto toasts = recorder.wait_for_runs(1);
  ASSERT_EQ(toasts.size(), 1u);
  EXPECT_EQ(toasts[0].at(3), "Ganking in Alpha, 0 jumps from Alpha");
  EXPECT_EQ(toasts[0].at(4), "1 gank, 100.00M lost · last " + gank::ago(120).substr(11, 5));

  // The next run: no head read (checked just now), on from 101, no second toast.
  r2z2.clear_log();
  run_gank_feed();
  EXPECT_EQ(paths(), std::vector<std::string>{"/ephemeral/101.json"});
  EXPECT_EQ(recorder.runs().size(), 1u);
}

TEST_F(GankFeed, JumpThresholds) {
  r2z2.on("GET", "/ephemeral/sequence.json", FakeReply::json(R"({"sequence": 10000})"));
  struct Case {
    double checked_at;
    std::int64_t stored, first_file;
  };
  const Case cases[] = {
      {0, 9000, 9000},                 // a start, 1000 behind: no jump
      {0, 4000, 10000},                // a start, 6000 behind: jump
      {gank::NOW - 901, 9939, 10000},  // stale, 61 behind: jump
      {gank::NOW - 901, 9940, 9940},   // stale, 60 behind: no jump
      {gank::NOW - 900, 5, 5},         // not stale: no head read at all
  };
  for (const auto& c : cases) {
    set_checked_at(c.checked_at);
    store_seq(c.stored);
    r2z2.clear_log();
    run_gank_feed();
    const auto seen = paths();
    ASSERT_FALSE(seen.empty());
    EXPECT_EQ(seen.back(), fmt::format("/ephemeral/{}.json", c.first_file)) << c.stored;
    EXPECT_EQ(load_gank_state().seq, c.first_file) << c.stored;
  }
}

TEST_F(GankFeed, ErrorsAndTheEndOfAFile) {
  set_checked_at(gank::NOW);  // no head reads
  r2z2.on("GET", "/ephemeral/50.json", FakeReply::json("{}", 500));
  store_seq(50, "2026-01-01T00:00:00Z");
  run_gank_feed();
  EXPECT_EQ(load_gank_state().seq, 50);
  EXPECT_EQ(load_gank_state().feed_at, "2026-01-01T00:00:00Z");
  // A 404: at the newest file, so feed_at moves but seq doesn't.
  store_seq(60, "2026-01-01T00:00:00Z");
  run_gank_feed();
  EXPECT_EQ(load_gank_state().seq, 60);
  EXPECT_EQ(load_gank_state().feed_at, gank::ago(0));
  // The last number there is: read once, and the pass ends on it.
  constexpr auto last = std::numeric_limits<std::int64_t>::max();
  r2z2.on("GET", fmt::format("/ephemeral/{}.json", last), FakeReply::json("{}"));
  store_seq(last);
  r2z2.clear_log();
  run_gank_feed();
  EXPECT_EQ(r2z2.total(), 1);
  EXPECT_EQ(load_gank_state().seq, last);
}

TEST_F(GankFeed, FourAlertsGiveThreeToasts) {
  set_checked_at(gank::NOW);
  store_seq(5);  // 5.json answers 404
  ASSERT_EQ(store_gank_kills({gank::gank(1, {7}, gank::ALPHA, 60), gank::gank(2, {7}, gank::BRAVO, 120),
                              gank::gank(3, {7}, gank::CHARLIE, 180), gank::gank(4, {7}, gank::DELTA, 240)}),
            4u);
  run_gank_feed();
  auto toasts = recorder.wait_for_runs(3);
  ASSERT_EQ(toasts.size(), 3u);
  EXPECT_EQ(load_gank_state().toasted, gank::ago(60));
  run_gank_feed();
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_EQ(recorder.runs().size(), 3u);  // the fourth is never shown
}

TEST_F(GankFeed, EveryFaultKeepsThePositionUntilTheGanksAreStored) {
  r2z2.on("GET", "/ephemeral/100.json", FakeReply::json(gank::gank_record(55, gank::ALPHA, gank::ago(120)).dump()));
  r2z2.on("GET", "/ephemeral/101.json", FakeReply::json(gank::gank_record(56, gank::BRAVO, gank::ago(60)).dump()));
  test::FaultWalk walk;
  std::unique_ptr<test::ScopedLogCapture> log;
  walk.reset = [&] {
    auto db = core::open_user_db(core::user_db_path());
    ASSERT_TRUE(db && db->exec("DELETE FROM gank_kills"));
    set_checked_at(gank::NOW);  // no head read
    store_seq(100, "2026-01-01T00:00:00Z");
    log.reset();  // its end uninstalls the logger
    log = std::make_unique<test::ScopedLogCapture>();
  };
  walk.run = [&] {
    run_gank_feed();
    const auto lines = log->lines();
    return test::WalkOutcome{lines.empty(), domain::join(lines, " ")};
  };
  // The feed stores file by file, and a failed read ends the pass where it is: what must hold
  // is that no file it moved past lost its ganks.
  walk.snapshot = [] {
    const auto kills = test::stored_rows(core::user_db_path(), "SELECT killmail_id FROM gank_kills ORDER BY 1");
    const State state = load_gank_state();
    const bool lost = (state.seq > 100 && kills.find("55") == std::string::npos) ||
                      (state.seq > 101 && kills.find("56") == std::string::npos);
    return std::vector<std::string>{lost ? fmt::format("seq {} past ganks not stored: {}", state.seq, kills) : "whole"};
  };
  walk.parts_are_properties = true;
  const auto tally = test::walk_faults(walk);
  EXPECT_GT(tally.http, 5);
  EXPECT_GT(tally.db, 10);
}

}  // namespace
}  // namespace kestrin::app
