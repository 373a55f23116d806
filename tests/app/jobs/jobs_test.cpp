/*
 * Checks when background jobs run, and how a scan slot passes a worker's outcome to its readers.
 * The schedule tests drive the real job loop with a fake wait that only advances a counter, so
 * hours of schedule take no real time. The slot tests start workers and read the slot's fields
 * under its mutex, polling until the running flag drops. The last test starts the dashboard server
 * in a child process, where fake jobs and a replaced wait record what the server's loops do, and
 * compares the text that the child answers.
 */
#include "app/jobs/jobs.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <expected>
#include <set>
#include <thread>

#include "app/web/server.hpp"
#include "app/web/session.hpp"
#include "support/child_process.hpp"
#include "support/dashboard.hpp"
#include "support/test_env.hpp"

namespace kestrin::app {
namespace {

// A job loop on its own virtual clock: waits advance it, runs may take virtual time too.
struct VirtualLoop {
  std::uint64_t now = 0;
  std::vector<std::uint64_t> starts;
  std::vector<std::uint64_t> ends;
  int max_runs = 3;
  std::uint64_t run_takes = 0;
  bool throw_in_run = false;

  // Returns only when the wait callback refuses, so the loop ends at the wait after run number
  // max_runs, and starts and ends hold one entry per run.
  void drive(const Job& job, std::size_t index) {
    job_loop(
        job, index,
        [&](std::uint64_t secs) {
          // Checked before the clock moves: a refused wait adds no time. With max_runs 3, waits
          // one to three pass and the fourth ends the loop.
          if (static_cast<int>(starts.size()) >= max_runs) return false;
          now += secs;
          return true;
        },
        [&](std::string_view) {
          starts.push_back(now);
          now += run_takes;
          ends.push_back(now);
          // Thrown after the end is recorded, so ends stays as long as starts even when runs fail.
          if (throw_in_run) throw std::runtime_error("boom");
        });
  }
};

TEST(Jobs, TableAndFirstRunDelays) {
  // In table order, because the index feeds the delay. Apart from tracker and gank-feed, the delay
  // is 5 + 10 × index: haul-scan at index 12 gets 125.
  const std::pair<std::string_view, std::uint64_t> want[] = {
      {"finance-sync", 5}, {"mining-sync", 15}, {"flip-scan", 25},     {"industry-scan", 35}, {"pi-scan", 45},
      {"pi-sync", 55},     {"lp-scan", 65},     {"industry-sync", 75}, {"notifier", 85},      {"tracker", 5},
      {"gank-feed", 6},    {"gank-sweep", 115}, {"haul-scan", 125},    {"update-check", 135}};
  ASSERT_EQ(JOBS.size(), 14u);
  for (std::size_t i = 0; i < JOBS.size(); ++i) {
    EXPECT_EQ(JOBS[i].id, want[i].first);
    EXPECT_EQ(first_run_delay(JOBS[i], i), want[i].second) << JOBS[i].id;
    VirtualLoop loop;
    loop.max_runs = 1;
    // The same delay is checked through the loop itself, so the helper and the wait that the loop
    // really asks for can't drift apart.
    loop.drive(JOBS[i], i);
    ASSERT_EQ(loop.starts.size(), 1u);
    EXPECT_EQ(loop.starts[0], want[i].second) << JOBS[i].id;
  }
}

TEST(Jobs, NextRunWaitsTheIntervalAfterTheRunEnded) {
  VirtualLoop loop;
  loop.run_takes = 12;
  // The first wait ends at 5 and the run takes until 17; 5 s more gives 22, that run ends at 34,
  // and the third starts at 39.
  loop.drive(JOBS[9], 9);  // tracker, every 5 s
  ASSERT_EQ(loop.starts.size(), 3u);
  EXPECT_EQ(loop.starts[0], 5u);
  EXPECT_EQ(loop.starts[1], 22u);  // 17 s after the first start
  EXPECT_EQ(loop.starts[2], 39u);
  for (std::size_t i = 1; i < loop.starts.size(); ++i) EXPECT_GE(loop.starts[i], loop.ends[i - 1]) << "runs overlap";
}

TEST(Jobs, ThrowingRunKeepsItsSchedule) {
  VirtualLoop loop;
  loop.throw_in_run = true;
  loop.max_runs = 4;
  loop.drive(JOBS[1], 1);  // mining-sync, every 600 s
  // The loop has to catch the exception itself: one that escaped would end the test at the first
  // run. Runs take no virtual time here, so the starts are 15 plus multiples of 600.
  EXPECT_EQ(loop.starts, (std::vector<std::uint64_t>{15, 615, 1215, 1815}));
}

TEST(Jobs, RunJobDispatchesOnlyKnownIds) {
  std::atomic<int> calls = 0;
  ScopedJob job("test-job", [&] { ++calls; });
  run_job("test-job");
  // Ids match by exact case, and an unknown id is ignored without an error, so three calls count
  // one run.
  run_job("TEST-JOB");
  run_job("no-such-job");
  EXPECT_EQ(calls.load(), 1);
}

TEST(Jobs, SpawnedLoopsStopAtTheirNextWait) {
  // Real threads and waits: none of the table's jobs is due within this test, and stop_jobs
  // wakes them all.
  spawn_jobs();
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  stop_jobs();
}

TEST(ScanSlot, AtMostOneScanRuns) {
  // Static, so the slot outlives a worker thread that is still finishing when the test returns.
  static ScanSlot<int> slot;
  std::atomic<bool> release = false;
  // The worker blocks until release is set, which makes the running state below certain instead of
  // a matter of timing.
  ASSERT_TRUE(start_scan(slot, "Working out your fees…", [&]() -> std::expected<int, std::string> {
    while (!release) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return 42;
  }));
  {
    std::lock_guard lock(slot.mutex);
    EXPECT_TRUE(slot.running);
    EXPECT_EQ(slot.status, "Working out your fees…");
  }
  // A start while a scan runs is refused and leaves the slot alone: the result is 42 at the end,
  // not 1, and the first status still stands.
  EXPECT_FALSE(start_scan(slot, "other", []() -> std::expected<int, std::string> { return 1; }));
  release = true;
  // Polls for at least a second at most. The lock is dropped before each sleep so that the worker
  // can take it to publish its outcome.
  for (int i = 0; i < 1000; ++i) {
    {
      std::lock_guard lock(slot.mutex);
      if (!slot.running) break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  std::lock_guard lock(slot.mutex);
  EXPECT_FALSE(slot.running);
  EXPECT_EQ(slot.result, 42);
  EXPECT_EQ(slot.status, "Working out your fees…");
}

TEST(ScanSlot, WorkerFailuresLandInTheSlot) {
  static ScanSlot<int> slot;
  auto wait_idle = [&] {
    for (int i = 0; i < 1000; ++i) {
      {
        std::lock_guard lock(slot.mutex);
        if (!slot.running) return;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  };
  ASSERT_TRUE(start_scan(slot, "a", []() -> std::expected<int, std::string> { return std::unexpected("ESI 503"); }));
  wait_idle();
  {
    std::lock_guard lock(slot.mutex);
    EXPECT_EQ(slot.error, "ESI 503");
    EXPECT_FALSE(slot.result);
  }
  // Reuses the slot that holds an error, so the crash text has to replace "ESI 503". The
  // exception's own text isn't shown.
  ASSERT_TRUE(start_scan(slot, "b", []() -> std::expected<int, std::string> { throw std::runtime_error("x"); }));
  wait_idle();
  std::lock_guard lock(slot.mutex);
  EXPECT_EQ(slot.error, "The scan stopped unexpectedly.");
}

TEST(ScanSlot, TheSlotsEndingDecidesWhatARunLeaves) {
  // A feature's own status, crash text and last step under the lock.
  static ScanSlot<int> slot{ScanEnding<int>{
      "The test scan stopped unexpectedly.",
      [](const int* r) { return r != nullptr ? "Finished with " + std::to_string(*r) + "." : std::string(); },
      [](ScanSlot<int>& s, std::optional<int>& r, std::string& error) {
        if (r && *r < 0) {  // the step may turn a result into an error
          r.reset();
          error = "negative";
        }
        // The expected "Finished with 3." lacks this suffix: the step runs before the ending's
        // status text is written over it.
        s.status += " (seen)";
      }}};
  // Calls the worker's body directly on this thread, so nothing needs polling. It sets the running
  // flag first, to show that the run clears it.
  auto run = [](auto worker) {
    {
      std::lock_guard lock(slot.mutex);
      slot.running = true;
    }
    run_scan(slot, worker);
    std::lock_guard lock(slot.mutex);
    EXPECT_FALSE(slot.running);
  };
  run([]() -> std::expected<int, std::string> { return 3; });
  EXPECT_EQ(slot.status, "Finished with 3.");
  EXPECT_EQ(slot.result, 3);
  run([]() -> std::expected<int, std::string> { return std::unexpected("ESI 503"); });
  EXPECT_EQ(slot.status, "");
  EXPECT_EQ(slot.error, "ESI 503");
  EXPECT_EQ(slot.result, 3);  // a failed run keeps the last result
  run([]() -> std::expected<int, std::string> { throw std::runtime_error("x"); });
  EXPECT_EQ(slot.error, "The test scan stopped unexpectedly.");
  // The step empties the result and sets the error, so this counts as a failed run and the earlier
  // 3 stays.
  run([]() -> std::expected<int, std::string> { return -1; });
  EXPECT_EQ(slot.error, "negative");
  EXPECT_EQ(slot.result, 3);
}

}  // namespace
}  // namespace kestrin::app

namespace kestrin::app {
namespace {

// Starts the server with a wait that lets each loop run once; answers each loop's first wait
// and how many loops ran.
const test::ChildRoleEntry server_start{"jobs-server-start", [](const nlohmann::json&) {
                                          std::mutex mutex;
                                          std::condition_variable cv;
                                          std::multiset<std::uint64_t> first_waits;
                                          std::set<std::string> ran;
                                          ScopedJobWait wait([&](std::uint64_t secs) {
                                            // One flag per thread, and so per loop: the first wait
                                            // returns at once and lets the job run, the second
                                            // ends the loop.
                                            static thread_local bool first = true;
                                            if (!first) return false;
                                            first = false;
                                            std::lock_guard lock(mutex);
                                            // A multiset, because two jobs share the delay 5 and a
                                            // set would merge them.
                                            first_waits.insert(secs);
                                            cv.notify_all();
                                            return true;
                                          });
                                          // A deque grows at its end without moving the elements
                                          // it already holds.
                                          std::deque<ScopedJob> fakes;
                                          for (const auto& job : JOBS) {
                                            if (job.id == "update-check") continue;  // the server registers its own
                                            fakes.emplace_back(job.id, [&, id = std::string(job.id)] {
                                              std::lock_guard lock(mutex);
                                              ran.insert(id);
                                              cv.notify_all();
                                            });
                                          }
                                          test::ScopedEnv port("VARNHOLT_PORT", std::to_string(test::free_port()));
                                          std::thread([] { (void)serve_dashboard(); }).detach();
                                          std::unique_lock lock(mutex);
                                          // One run fewer than waits, since update-check has no
                                          // fake to record it. After 20 s the answer is built from
                                          // whatever arrived, so a missing loop shows in the text.
                                          cv.wait_for(lock, std::chrono::seconds(20), [&] {
                                            return ran.size() == JOBS.size() - 1 && first_waits.size() == JOBS.size();
                                          });
                                          std::string out;
                                          // The multiset iterates in ascending order, so the text
                                          // doesn't depend on which thread waited first.
                                          for (auto s : first_waits) out += std::to_string(s) + " ";
                                          out += "|" + std::to_string(ran.size());
                                          return out;
                                        }};

TEST(Jobs, ServerStartSpawnsEveryLoopWithItsFirstRunDelay) {
  // In a child: the server start runs its own loops.
  std::string seen = test::run_in_child("jobs-server-start");
  EXPECT_EQ(seen, "5 5 6 15 25 35 45 55 65 75 85 115 125 135 |13");
}

}  // namespace
}  // namespace kestrin::app
