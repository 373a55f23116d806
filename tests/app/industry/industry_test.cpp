/*
 * Tests the shared slot that an industry scan runs in. A test swaps in its own scan body, calls
 * start_industry_scan, which runs it on another thread, and waits until the slot is idle before it
 * reads status, error and result under the slot's mutex. Success, failure, an exception and a
 * second start during a run are covered, as is the handover to the invention scan.
 */
#include "app/industry/industry.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <stdexcept>
#include <thread>

#include "app/readmodel/home_system.hpp"
#include "industry_test_kit.hpp"

namespace kestrin::app {
namespace {

// Waits until the slot is idle again (a scan thread has stored its outcome).
bool wait_idle() {
  // Gives up after 500 rounds of 10 ms, about 5 seconds, so a stuck scan fails the test instead of
  // hanging it.
  for (int i = 0; i < 500; ++i) {
    {
      // The lock ends with this block, before the sleep; held any longer, it would keep the scan
      // thread from storing its outcome.
      std::lock_guard lock(INDUSTRY_SCAN.mutex);
      if (!INDUSTRY_SCAN.running) return true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

IndustryScan scan_of(double elapsed, std::int64_t home_system = 0) {
  IndustryScan s;
  s.elapsed_secs = elapsed;
  s.home_system = home_system;
  return s;
}

class IndustrySlotTest : public test::IndustryTest {
 protected:
  int invention_starts = 0;
  // Created after the base fixture's empty hook, so this one is in effect during the test and
  // counts the handovers.
  ScopedInventionStart watch{[this] { ++invention_starts; }};
};

TEST_F(IndustrySlotTest, SuccessFailureAndCrashEachLeaveTheirOutcome) {
  {
    // The wait sits in the same block because the scan thread still uses this body until the slot
    // is idle.
    ScopedIndustryScan body{[] { return std::expected<IndustryScan, std::string>(scan_of(12.4, 30002187)); }};
    start_industry_scan();
    ASSERT_TRUE(wait_idle());
  }
  {
    std::lock_guard lock(INDUSTRY_SCAN.mutex);
    // Rounded to the nearest second: 12.4 gives 12 here, and 12.6 gives 13 at the end.
    EXPECT_EQ(INDUSTRY_SCAN.status, "Finished in 12s.");
    EXPECT_TRUE(INDUSTRY_SCAN.error.empty());
    ASSERT_TRUE(INDUSTRY_SCAN.result);
  }
  EXPECT_EQ(invention_starts, 1);
  EXPECT_EQ(industry_home_system(), 30002187);  // the good scan's home

  {
    ScopedIndustryScan body{[] { return std::expected<IndustryScan, std::string>(std::unexpected("No prices.")); }};
    start_industry_scan();
    ASSERT_TRUE(wait_idle());
  }
  {
    std::lock_guard lock(INDUSTRY_SCAN.mutex);
    EXPECT_EQ(INDUSTRY_SCAN.error, "No prices.");
    EXPECT_TRUE(INDUSTRY_SCAN.status.empty());
    ASSERT_TRUE(INDUSTRY_SCAN.result);
    EXPECT_EQ(INDUSTRY_SCAN.result->elapsed_secs, 12.4);  // the old result stays
  }
  EXPECT_EQ(invention_starts, 1);
  EXPECT_EQ(industry_home_system(), 30002187);  // and so does its home

  {
    // An exception that left the scan thread would end the whole program. It has to become a fixed
    // message, without the "x".
    ScopedIndustryScan body{[]() -> std::expected<IndustryScan, std::string> { throw std::runtime_error("x"); }};
    start_industry_scan();
    ASSERT_TRUE(wait_idle());
  }
  {
    std::lock_guard lock(INDUSTRY_SCAN.mutex);
    EXPECT_EQ(INDUSTRY_SCAN.error, "The industry scan stopped unexpectedly.");
    EXPECT_FALSE(INDUSTRY_SCAN.running);
    EXPECT_TRUE(INDUSTRY_SCAN.status.empty());
  }
  {
    ScopedIndustryScan body{[] { return std::expected<IndustryScan, std::string>(scan_of(12.6)); }};
    start_industry_scan();
    ASSERT_TRUE(wait_idle());
  }
  std::lock_guard lock(INDUSTRY_SCAN.mutex);
  EXPECT_EQ(INDUSTRY_SCAN.status, "Finished in 13s.");
  EXPECT_TRUE(INDUSTRY_SCAN.error.empty());
  // One for each good scan; the failure and the crash between them added none.
  EXPECT_EQ(invention_starts, 2);
}

TEST_F(IndustrySlotTest, ASecondStartWhileRunningDoesNothing) {
  std::promise<void> release;
  // Keeps the scan body waiting, so the slot stays busy until the test lets go.
  auto released = release.get_future().share();
  std::atomic<int> runs = 0;
  ScopedIndustryScan body{[&]() -> std::expected<IndustryScan, std::string> {
    ++runs;
    released.wait();
    return scan_of(1);
  }};
  {
    std::lock_guard lock(INDUSTRY_SCAN.mutex);
    INDUSTRY_SCAN.error = "old failure";
  }
  start_industry_scan();
  {
    std::lock_guard lock(INDUSTRY_SCAN.mutex);
    EXPECT_TRUE(INDUSTRY_SCAN.running);
    EXPECT_EQ(INDUSTRY_SCAN.status, "Reading your pilots…");
    EXPECT_TRUE(INDUSTRY_SCAN.error.empty());  // cleared at once
  }
  // A text of its own, so a second start that reset the status would be noticed.
  set_industry_status("Reading Ann…");
  start_industry_scan();
  {
    std::lock_guard lock(INDUSTRY_SCAN.mutex);
    EXPECT_EQ(INDUSTRY_SCAN.status, "Reading Ann…");
  }
  // Has to come before the wait, or the body would never finish.
  release.set_value();
  ASSERT_TRUE(wait_idle());
  EXPECT_EQ(runs, 1);
}

}  // namespace
}  // namespace kestrin::app
