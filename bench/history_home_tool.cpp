// Fills the home folder that VARNHOLT_HOME names with the stored history of a long-played home,
// for the screens benchmark (bench/screens_bench.sh) to serve: the synthetic archive's star map,
// types and agents in universe.db, 500,000 wallet transactions and as many journal rows over two
// years with a net-worth row per pilot and day, 50,000 ganks of 10 attackers in the busiest
// gank-watch area over its 30-day window (with their affiliations cached) and a year of colony
// readings. The home's pilots are left as they are. Every outside service points at a closed
// local port. Exits 1, with a line on standard error, when a step fails.
#include <cstdio>
#include <filesystem>

#include "app/gankers/gank_alert_panel.hpp"
#include "app/gankers/gank_settings.hpp"
#include "bench_kit.hpp"
#include "core/cache.hpp"
#include "core/clock.hpp"
#include "core/endpoints.hpp"
#include "core/user_db.hpp"
#include "history_kit.hpp"
#include "platform/env.hpp"
#include "support/test_env.hpp"

namespace {

using namespace kestrin;

bool fail(const char* what) {
  std::fprintf(stderr, "history_home_tool: %s\n", what);
  return false;
}

bool store_ganks() {
  auto cfg = bench::busiest_gank_cfg();
  if (!cfg) return fail("no gank-watch area on the star map");
  cfg->days = 30;
  if (!app::save_gank_cfg(*cfg)) return fail("the gank-watch settings can't be saved");
  auto area = app::gank_watch_area(*cfg);
  if (!area) return fail("the gank-watch area can't be read");
  if (!bench::store_synthetic_ganks(*area, 1, 50'000, 30, 104)) return fail("the ganks can't be stored");
  nlohmann::json kills = nlohmann::json::array();
  for (auto id : area->systems) kills.push_back({{"system_id", id}, {"ship_kills", id % 7}});
  (void)core::ttl_put(core::open_static_cache(), app::SYSTEM_KILLS_CACHE_KEY, kills, 86400);
  return true;
}

bool fill_home(const std::filesystem::path& home) {
  platform::env_set("VARNHOLT_ENDPOINTS", test::endpoints_text({}));
  if (auto r = core::load_endpoints(); !r) return fail(r.error().c_str());
  // An absolute name is the home itself.
  if (!bench::ensure_map_universe(home.string())) return fail("the star map can't be imported");
  bench::WalletShape shape;
  shape.today = core::today_utc_date();
  bench::ensure_wallet_archive(core::user_db_path(), shape);
  if (!store_ganks()) return false;
  if (!bench::store_pi_fixture_rows(core::now_unix_secs())) return fail("the colony readings can't be stored");
  return true;
}

}  // namespace

int main() {
  const auto home = kestrin::platform::env_get("VARNHOLT_HOME");
  if (!home || home->empty() || !std::filesystem::path(*home).is_absolute()) {
    std::fprintf(stderr, "history_home_tool: set VARNHOLT_HOME to the home folder to fill (an absolute path)\n");
    return 2;
  }
  try {
    return fill_home(*home) ? 0 : 1;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "history_home_tool: %s\n", e.what());
    return 1;
  }
}
