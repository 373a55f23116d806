// The PI page with a full scan result (40 finder rows, 3 plan systems of 10 planets, 5 pilots
// with 6 colonies each, 4 chains per planet and 5 per planet type), a year of pi_daily for those
// 30 colonies and 100,000 wallet sales over the last 90 days.
#include <fmt/format.h>
#include <stdlib.h>

#include <chrono>
#include <cstdio>
#include <mutex>
#include <string>

#include "app/pi/pi_data.hpp"
#include "app/pi/pi_page.hpp"
#include "app/pi/pi_scan.hpp"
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
  double best = 1e9;
  std::size_t size = 0;
  for (int i = 0; i < 5; ++i) {
    const auto start = Clock::now();
    size = app::render_pi_page("").size();
    best = std::min(best, std::chrono::duration<double>(Clock::now() - start).count());
  }
  std::printf("figure pi_page_render %.1f ms\n", best * 1000.0);
  std::printf("figure pi_page_size %zu bytes\n", size);
  return 0;
}
