// The gank watch over the star map of the synthetic full-size static data archive:
// gank_watch_area (as every page build and job run calls it) with the default 10 jumps and
// with the largest radius of 30, from 200 random high-security centres (ms per call); and
// watched_gankers (every gankers page and contacts run) over 50,000 stored ganks of 10
// attackers each in the 10-jump area of the busiest of 20 centres, with warm caches (ms); and
// over the same ganks the gankers page (GET /gankers) and the live alert panel (GET
// /gankers/alerts, polled every 10 s) as the screen builds them (ms). Last, at 50,000 and at
// 200,000 stored ganks, the kept list brought up to date after a held gank is deleted, and read
// in full for an earlier window (ms).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "app/gankers/gank_affiliations.hpp"
#include "app/gankers/gank_alert_panel.hpp"
#include "app/gankers/gank_settings.hpp"
#include "app/gankers/gank_store.hpp"
#include "app/gankers/gank_watch.hpp"
#include "app/gankers/gankers_page.hpp"
#include "app/universe/star_map.hpp"
#include "bench_kit.hpp"
#include "core/cache.hpp"
#include "core/clock.hpp"
#include "core/user_db.hpp"
#include "domain/dates.hpp"
#include "domain/gank_tally.hpp"
#include "history_kit.hpp"
#include "platform/env.hpp"
#include "support/test_env.hpp"

namespace {

using namespace kestrin;
using bench::Spread;
using bench::time_us;

std::vector<std::string> centres;
Spread area10_ms, area30_ms;
std::size_t reached = 0;
app::Cfg watch_cfg;
Spread watched_ms;
std::size_t listed = 0;
Spread page_ms, alerts_ms;
std::size_t page_bytes = 0, alerts_bytes = 0;

void run_area(benchmark::State& state, std::int32_t jumps, Spread& out) {
  for (auto _ : state) {
    for (const auto& name : centres) {
      app::Cfg cfg;
      cfg.center = name;
      cfg.jumps = jumps;
      out.us.push_back(time_us([&] {
                         auto area = app::gank_watch_area(cfg);
                         if (area) reached += area->systems.size();
                         benchmark::DoNotOptimize(area);
                       }) /
                       1000.0);
    }
  }
}
void BM_area_10(benchmark::State& state) { run_area(state, 10, area10_ms); }
void BM_area_30(benchmark::State& state) { run_area(state, 30, area30_ms); }
BENCHMARK(BM_area_10)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_area_30)->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_watched_gankers(benchmark::State& state) {
  for (auto _ : state) {
    for (int i = 0; i < 10; ++i) {
      watched_ms.us.push_back(time_us([&] {
                                auto rows = app::watched_gankers(watch_cfg, {});
                                listed = rows.size();
                                benchmark::DoNotOptimize(rows);
                              }) /
                              1000.0);
    }
  }
}
BENCHMARK(BM_watched_gankers)->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_gankers_page(benchmark::State& state) {
  for (auto _ : state) {
    for (int i = 0; i < 10; ++i) {
      page_ms.us.push_back(time_us([&] { page_bytes = app::render_gankers_page().size(); }) / 1000.0);
    }
  }
}
BENCHMARK(BM_gankers_page)->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_gank_alerts(benchmark::State& state) {
  for (auto _ : state) {
    for (int i = 0; i < 50; ++i) {
      alerts_ms.us.push_back(time_us([&] { alerts_bytes = app::render_gank_alerts().size(); }) / 1000.0);
    }
  }
}
BENCHMARK(BM_gank_alerts)->Iterations(1)->Unit(benchmark::kMillisecond);

// The kept ganker list brought up to date after one held gank was deleted (a gank of the
// window, not one the sweep lets go of as it falls out of it), five times, each a different
// gank: the list as the page asks for it (ms).
Spread reread_after_delete(std::int64_t first_deleted) {
  Spread out;
  for (std::int64_t i = 0; i < 5; ++i) {
    benchmark::DoNotOptimize(app::kept_watched_gankers(watch_cfg, {}));
    auto db = core::open_user_db(core::user_db_path());
    if (!db || !db->run("DELETE FROM gank_kills WHERE killmail_id = ?1", first_deleted + i * 7919)) {
      std::fprintf(stderr, "couldn't delete a gank\n");
      std::exit(1);
    }
    out.us.push_back(time_us([&] { benchmark::DoNotOptimize(app::kept_watched_gankers(watch_cfg, {})); }) / 1000.0);
  }
  return out;
}

// The kept ganker list read in full: each time for a window a day longer (an earlier cutoff,
// which the kills held can't answer), five times (ms).
Spread whole_reread() {
  Spread out;
  app::Cfg cfg = watch_cfg;
  for (int i = 0; i < 5; ++i) {
    benchmark::DoNotOptimize(app::kept_watched_gankers(cfg, {}));
    ++cfg.days;
    out.us.push_back(time_us([&] { benchmark::DoNotOptimize(app::kept_watched_gankers(cfg, {})); }) / 1000.0);
  }
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  if (!bench::ensure_map_universe("kestrin-gankers-bench")) return 1;
  platform::env_set("VARNHOLT_ENDPOINTS", test::endpoints_text({}));
  const auto map = app::star_map();
  auto busiest = bench::busiest_gank_cfg(&centres);
  if (!map || !busiest) {
    std::fprintf(stderr, "no star map with high-security systems\n");
    return 1;
  }
  std::size_t highsec = 0;
  for (const auto& [id, s] : map->systems) {
    if (s.security >= 0.45 && map->neighbours.contains(id)) ++highsec;
  }
  watch_cfg = *busiest;
  watch_cfg.enabled = true;
  auto watch_area = app::gank_watch_area(watch_cfg);
  // 50,000 ganks over the last 30 days, written again on every run.
  if (!watch_area || !core::open_user_db(core::user_db_path())->exec("DELETE FROM gank_kills") ||
      !bench::store_synthetic_ganks(*watch_area, 1, 50'000, 30, 104)) {
    std::fprintf(stderr, "couldn't store the ganks\n");
    return 1;
  }
  if (!app::save_gank_cfg(watch_cfg)) {
    std::fprintf(stderr, "couldn't store the settings\n");
    return 1;
  }
  {
    // ESI's ship kills of the area, as the panel keeps them in the static cache.
    nlohmann::json kills = nlohmann::json::array();
    for (auto id : watch_area->systems) kills.push_back({{"system_id", id}, {"ship_kills", id % 7}});
    (void)core::ttl_put(core::open_static_cache(), app::SYSTEM_KILLS_CACHE_KEY, kills, 3600);
  }
  (void)app::watched_gankers(watch_cfg, {});  // warms the friendly set (no pilots here)
  (void)app::render_gankers_page();           // and the name and star map caches
  {
    const std::string cutoff = domain::unix_secs_to_iso(core::now_unix_secs() - 90 * 86400.0);
    std::vector<domain::Killmail> kills;
    Spread load_ms, list_ms, tally_ms, rows_ms, new1000_ms, new1_ms;
    for (int i = 0; i < 5; ++i) {
      load_ms.us.push_back(time_us([&] { kills = app::load_recent_gank_kills(cutoff, watch_area->systems); }));
      list_ms.us.push_back(time_us([&] { benchmark::DoNotOptimize(domain::ganker_list(kills, cutoff, 2, {})); }));
      domain::GankTally tally;
      tally_ms.us.push_back(time_us([&] {
        for (const auto& k : kills) tally.add(k);
      }));
      rows_ms.us.push_back(time_us([&] { benchmark::DoNotOptimize(tally.rows(2, {})); }));
      // New ganks of the last hour (copies of held ones, new ids and times, so the same
      // attackers), then the rows again: the work of one update of the kept list.
      std::mt19937_64 rng(static_cast<std::uint64_t>(i) + 1);
      auto fresh = [&](std::int64_t id) {
        domain::Killmail k = kills[rng() % kills.size()];
        k.killmail_id = id;
        k.time = domain::unix_secs_to_iso(core::now_unix_secs() - static_cast<double>(rng() % 3600));
        return k;
      };
      new1000_ms.us.push_back(time_us([&] {
        for (std::int64_t n = 0; n < 1000; ++n) tally.add(fresh(100'000'000 + i * 10'000 + n));
        benchmark::DoNotOptimize(tally.rows(2, {}));
      }));
      new1_ms.us.push_back(time_us([&] {
        tally.add(fresh(200'000'000 + i));
        benchmark::DoNotOptimize(tally.rows(2, {}));
      }));
    }
    std::printf("load %.1f ms (%zu kills), ganker_list %.1f ms (means of five)\n", load_ms.mean() / 1000.0,
                kills.size(), list_ms.mean() / 1000.0);
    // The kept list's tally: every kill added in the order they are read, then its rows.
    std::printf("figure gank_tally_add_50k %.1f ms\n", tally_ms.mean() / 1000.0);
    std::printf("figure gank_tally_rows_50k %.1f ms\n", rows_ms.mean() / 1000.0);
    // One update: the new ganks added and the rows taken again.
    std::printf("figure gank_tally_1000_new_50k %.2f ms\n", new1000_ms.mean() / 1000.0);
    std::printf("figure gank_tally_1_new_50k %.2f ms\n", new1_ms.mean() / 1000.0);
  }

  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  std::printf("systems %zu, high-sec with gates %zu; areas reached %.0f systems on average\n", map->systems.size(),
              highsec, static_cast<double>(reached) / 400.0);
  std::printf("figure gank_watch_area_10_mean %.3f ms\n", area10_ms.mean());
  std::printf("figure gank_watch_area_10_p99 %.3f ms\n", area10_ms.pct(0.99));
  std::printf("figure gank_watch_area_30_mean %.3f ms\n", area30_ms.mean());
  std::printf("figure gank_watch_area_30_p99 %.3f ms\n", area30_ms.pct(0.99));
  std::printf("watched_gankers: %zu systems around %s, %zu rows\n", watch_area->systems.size(),
              watch_area->center.c_str(), listed);
  std::printf("figure watched_gankers_mean %.1f ms\n", watched_ms.mean());
  std::printf("figure watched_gankers_max %.1f ms\n", watched_ms.pct(1.0));
  std::printf("gankers page %zu bytes, alert panel %zu bytes\n", page_bytes, alerts_bytes);
  std::printf("figure gankers_page_mean %.1f ms\n", page_ms.mean());
  std::printf("figure gankers_page_max %.1f ms\n", page_ms.pct(1.0));
  std::printf("figure gank_alerts_mean %.2f ms\n", alerts_ms.mean());
  std::printf("figure gank_alerts_p99 %.2f ms\n", alerts_ms.pct(0.99));

  // 150,000 ganks more over the same 30 days for the second figure.
  auto reread_50k = reread_after_delete(11);
  auto whole_50k = whole_reread();
  if (!bench::store_synthetic_ganks(*watch_area, 50'001, 150'000, 30, 105)) {
    std::fprintf(stderr, "couldn't store the ganks\n");
    return 1;
  }
  auto reread_200k = reread_after_delete(50'011);
  auto whole_200k = whole_reread();
  std::printf("figure gank_reread_after_delete_50k_mean %.1f ms\n", reread_50k.mean());
  std::printf("figure gank_reread_after_delete_50k_max %.1f ms\n", reread_50k.pct(1.0));
  std::printf("figure gank_reread_after_delete_200k_mean %.1f ms\n", reread_200k.mean());
  std::printf("figure gank_reread_after_delete_200k_max %.1f ms\n", reread_200k.pct(1.0));
  std::printf("figure gank_reread_200k_vs_50k %.2f x\n", reread_200k.mean() / std::max(reread_50k.mean(), 1e-9));
  std::printf("figure gank_whole_reread_50k_mean %.1f ms\n", whole_50k.mean());
  std::printf("figure gank_whole_reread_200k_mean %.1f ms\n", whole_200k.mean());
  std::printf("figure gank_whole_reread_200k_vs_50k %.2f x\n", whole_200k.mean() / std::max(whole_50k.mean(), 1e-9));
  return 0;
}
