// The PI page with a full scan result (40 finder rows, 3 plan systems of 10 planets, 5 pilots
// with 6 colonies each, 4 chains per planet and 5 per planet type), a year of pi_daily for those
// 30 colonies and 100,000 wallet sales over the last 90 days: the first render, p50/p99 of the
// renders after it, and how long the PI scan's lock waits while renders run one after another
// on four threads (as a scan's status change or its end would).
#include <fmt/format.h>
#include <stdlib.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "app/pi/pi_data.hpp"
#include "app/pi/pi_page.hpp"
#include "app/pi/pi_scan.hpp"
#include "bench_kit.hpp"
#include "core/clock.hpp"
#include "core/endpoints.hpp"
#include "core/sde/sde_schema.hpp"
#include "core/user_db.hpp"
#include "domain/dates.hpp"
#include "history_kit.hpp"
#include "support/test_env.hpp"

namespace {

using namespace kestrin;
using Clock = std::chrono::steady_clock;

// A year of pi_daily and 100,000 wallet sales over the last 90 days.
bool fill_databases(double now) {
  if (!bench::store_pi_fixture_rows(now)) return false;
  auto db = core::open_user_db(core::user_db_path());
  if (!db) return false;
  std::string sql = "BEGIN;";
  for (int i = 0; i < 100000; ++i)
    sql += fmt::format("INSERT INTO transactions VALUES ({}, {}, '{}T10:00:00Z', {}, 100, 30000, {}, NULL, NULL);", i,
                       90000000 + i % 5, domain::unix_secs_to_date(now - (i % 90) * 86400.0), i % 3 == 0 ? 34 : 3689,
                       i % 7 == 0 ? 1 : 0);
  sql += "COMMIT;";
  return db->exec(sql).has_value();
}

}  // namespace

int main() {
  test::TempDir home("kestrin-pi-page-bench");
  ::setenv("VARNHOLT_HOME", home.path().c_str(), 1);
  ::setenv("VARNHOLT_ENDPOINTS", test::endpoints_text({}).c_str(), 1);
  if (auto r = core::load_endpoints(); !r) return 1;
  if (!fill_databases(core::now_unix_secs())) {
    std::fputs("could not fill the databases\n", stderr);
    return 1;
  }
  {
    std::lock_guard lock(app::PI_SCAN.mutex);
    app::PI_SCAN.result = bench::pi_scan_fixture();
  }
  std::size_t size = 0;
  const double cold = bench::time_us([&] { size = app::render_pi_page("").size(); }) / 1000.0;
  bench::Spread warm;
  for (int i = 0; i < 20; ++i) warm.us.push_back(bench::time_us([] { (void)app::render_pi_page(""); }) / 1000.0);
  // Four threads rendering for two seconds; meanwhile the lock is taken every 10 ms.
  bench::Spread wait;
  {
    std::atomic<bool> stop{false};
    std::vector<std::jthread> pages;
    for (int t = 0; t < 4; ++t) {
      pages.emplace_back([&] {
        while (!stop) (void)app::render_pi_page("");
      });
    }
    const auto until = Clock::now() + std::chrono::seconds(2);
    while (Clock::now() < until) {
      wait.us.push_back(bench::time_us([] { std::lock_guard lock(app::PI_SCAN.mutex); }) / 1000.0);
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    stop = true;
  }
  std::printf("figure pi_page_render_cold %.1f ms\n", cold);
  std::printf("figure pi_page_render_warm_p50 %.3f ms\n", warm.pct(0.5));
  std::printf("figure pi_page_render_warm_p99 %.3f ms\n", warm.pct(0.99));
  std::printf("figure pi_scan_lock_wait_p50 %.3f ms\n", wait.pct(0.5));
  std::printf("figure pi_scan_lock_wait_max %.3f ms\n", wait.pct(1.0));
  std::printf("figure pi_page_size %zu bytes\n", size);
  return 0;
}
