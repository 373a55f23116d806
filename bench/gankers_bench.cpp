// The gank watch's area over the star map of the synthetic full-size static data archive:
// gank_watch_area (as every page build and job run calls it) with the default 10 jumps and
// with the largest radius of 30, from 200 random high-security centres (ms per call).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "app/chain/star_map.hpp"
#include "app/gankers/gank_settings.hpp"
#include "bench_kit.hpp"
#include "platform/env.hpp"
#include "support/test_env.hpp"

namespace {

using namespace kestrin;
using bench::Spread;
using bench::time_us;

std::vector<std::string> centres;
Spread area10_ms, area30_ms;
std::size_t reached = 0;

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

}  // namespace

int main(int argc, char** argv) {
  if (!bench::ensure_map_universe("kestrin-gankers-bench")) return 1;
  platform::env_set("VARNHOLT_ENDPOINTS", test::endpoints_text({}));
  const auto map = app::star_map();
  if (!map) {
    std::fprintf(stderr, "no star map\n");
    return 1;
  }
  std::vector<std::string> highsec;
  for (const auto& [id, s] : map->systems) {
    if (s.security >= 0.45 && map->neighbours.contains(id)) highsec.push_back(s.name);
  }
  std::sort(highsec.begin(), highsec.end());
  if (highsec.empty()) {
    std::fprintf(stderr, "no high-security systems\n");
    return 1;
  }
  std::mt19937_64 rng(26);
  for (int i = 0; i < 200; ++i) centres.push_back(highsec[rng() % highsec.size()]);

  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  std::printf("systems %zu, high-sec with gates %zu; areas reached %.0f systems on average\n", map->systems.size(),
              highsec.size(), static_cast<double>(reached) / 400.0);
  std::printf("figure gank_watch_area_10_mean %.3f ms\n", area10_ms.mean());
  std::printf("figure gank_watch_area_10_p99 %.3f ms\n", area10_ms.pct(0.99));
  std::printf("figure gank_watch_area_30_mean %.3f ms\n", area30_ms.mean());
  std::printf("figure gank_watch_area_30_p99 %.3f ms\n", area30_ms.pct(0.99));
  return 0;
}
