// Prepares a home for the browser test of the gankers page: the small chain star map, the
// gank watch set around Alpha, and two ganks of the last hour there.
// Usage: gankers_page_fixture; VARNHOLT_HOME and VARNHOLT_ENDPOINTS as for the app.
#include <cstdio>

#include "app/gankers/gank_settings.hpp"
#include "app/gankers/gank_store.hpp"
#include "core/clock.hpp"
#include "core/endpoints.hpp"
#include "core/sde/sde_schema.hpp"
#include "core/user_db.hpp"
#include "domain/dates.hpp"
#include "fixtures/universe_fixture.hpp"

int main() {
  using namespace kestrin;
  if (auto loaded = core::load_endpoints(); !loaded) {
    std::fprintf(stderr, "%s\n", loaded.error().c_str());
    return 1;
  }
  test::write_universe_fixture(core::universe_db_path(), "universe_chain.sql");
  app::Cfg cfg;
  cfg.center = "Alpha";
  if (auto saved = app::save_gank_cfg(cfg); !saved) {
    std::fprintf(stderr, "%s\n", saved.error().c_str());
    return 1;
  }
  const double now = core::now_unix_secs();
  const std::vector<app::Killmail> kills = {
      {1, domain::unix_secs_to_iso(now - 1800), 30000001, 1e8, {{90000001, 1000001, 0}}},
      {2, domain::unix_secs_to_iso(now - 600), 30000002, 2e8, {{90000002, 1000001, 0}}}};
  if (app::store_gank_kills(kills) != kills.size()) {
    std::fprintf(stderr, "the ganks weren't stored\n");
    return 1;
  }
  return 0;
}
