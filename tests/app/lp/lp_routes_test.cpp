/*
 * Sends real requests to a test dashboard to check that the Rescan form, the LP screen and the
 * "lp-scan" job all reach the same scan slot. The scan itself is replaced by one that counts its
 * runs and fails at once, so a test starts it, waits for the slot to go idle and then reads the
 * error left there.
 */
#include "app/lp/lp_routes.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>

#include "app/jobs/jobs.hpp"
#include "app/lp/lp_scan.hpp"
#include "support/dashboard.hpp"

namespace kestrin::app {
namespace {

void clear_slot() {
  std::lock_guard lock(LP_SCAN.mutex);
  LP_SCAN.running = false;
  LP_SCAN.status.clear();
  LP_SCAN.error.clear();
  LP_SCAN.error_at = 0.0;
  LP_SCAN.result.reset();
}

bool wait_idle() {
  for (int i = 0; i < 2000; ++i) {
    {
      std::lock_guard lock(LP_SCAN.mutex);
      // The lock ends before the sleep below, so the scan thread can take it to finish.
      if (!LP_SCAN.running) return true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

class LpRoutesTest : public ::testing::Test {
 protected:
  void SetUp() override { clear_slot(); }
  void TearDown() override {
    // A scan still running would use the fixture's counter and callback, so it has to end before
    // they are destroyed.
    wait_idle();
    clear_slot();
  }
  test::TestDashboard dash;
  std::atomic<int> runs = 0;
  ScopedLpScan fake{[this]() -> std::expected<LpScan, std::string> {
    ++runs;
    return std::unexpected(std::string("No prices."));
  }};
};

TEST_F(LpRoutesTest, RescanStartsTheScanAndReturnsToTheTab) {
  // A missing or empty tab returns to the offers. An unknown word is dropped, never copied: the
  // last case decodes to a line break, which would start a new header in the reply.
  const std::pair<const char*, const char*> cases[] = {{"tab=buy", "/lp?tab=buy"},
                                                       {"tab=points", "/lp?tab=points"},
                                                       {"", "/lp?tab=offers"},
                                                       {"tab=", "/lp?tab=offers"},
                                                       {"tab=BUY", "/lp?tab="},
                                                       {"tab=all", "/lp?tab="},
                                                       {"tab=%0d%0aSet-Cookie:x", "/lp?tab="}};
  for (const auto& [form, location] : cases) {
    SCOPED_TRACE(form);
    auto reply =
        dash.send("POST", "/lp/rescan",
                  {"Origin: http://" + dash.host(), dash.cookie(), "Content-Type: application/x-www-form-urlencoded"},
                  form);
    EXPECT_EQ(reply.status, 303);
    EXPECT_EQ(reply.header("location"), std::optional<std::string>(location));
    // A start during a running scan is ignored, so without this wait fewer than 7 runs would be
    // counted.
    ASSERT_TRUE(wait_idle());
  }
  EXPECT_EQ(runs, 7);
  std::lock_guard lock(LP_SCAN.mutex);
  EXPECT_EQ(LP_SCAN.error, "No prices.");
}

TEST_F(LpRoutesTest, TheScreenAndTheJobReachTheScan) {
  run_job("lp-scan");
  ASSERT_TRUE(wait_idle());
  EXPECT_EQ(runs, 1);
  // The failed scan shows in the bar; an offer that isn't a run of digits counts as none.
  auto page = dash.send("GET", "/lp?tab=offers&offer=-1", {dash.cookie()});
  EXPECT_EQ(page.status, 200);
  EXPECT_NE(page.body.find("<a class=\"tab on\" href=\"/lp?tab=offers\">All offers</a>"), std::string::npos);
  double failed_at = 0.0;
  {
    // The scan sets this time itself, so the expected text has to be built from the stored value.
    std::lock_guard lock(LP_SCAN.mutex);
    failed_at = LP_SCAN.error_at;
  }
  EXPECT_NE(page.body.find("<span class=\"bad\">No prices." + seen_at_text(failed_at) + "</span>"), std::string::npos);
}

}  // namespace
}  // namespace kestrin::app
