#pragma once
// What the PI page and form tests share: clean settings, an idle PI slot and a scan body that
// only counts its runs.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>

#include "../industry/industry_test_kit.hpp"
#include "app/pi/pi_scan.hpp"

namespace kestrin::test {

inline void reset_pi_slot() {
  std::lock_guard lock(app::PI_SCAN.mutex);
  app::PI_SCAN.running = false;
  app::PI_SCAN.status.clear();
  app::PI_SCAN.error.clear();
  app::PI_SCAN.error_at = 0.0;
  app::PI_SCAN.result.reset();
}

inline bool pi_scan_idle() {
  for (int i = 0; i < 500; ++i) {
    {
      std::lock_guard lock(app::PI_SCAN.mutex);
      if (!app::PI_SCAN.running) return true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

class PiFormTest : public IndustryTest {
 protected:
  void SetUp() override {
    IndustryTest::SetUp();
    reset_pi_slot();
  }
  void TearDown() override {
    EXPECT_TRUE(pi_scan_idle());
    reset_pi_slot();
    IndustryTest::TearDown();
  }
  // Scans started so far, once they have finished.
  int finished_scans() {
    EXPECT_TRUE(pi_scan_idle());
    return scans;
  }
  std::atomic<int> scans{0};
  app::ScopedPiScan body{[this]() -> std::expected<app::PiScanResult, std::string> {
    ++scans;
    return std::unexpected(std::string("counted"));
  }};
};

}  // namespace kestrin::test
