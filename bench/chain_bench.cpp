// The chain map's star map and the live tracker's readers, over a universe.db imported from
// the synthetic full-size static data archive (8,500 systems, 7,000 gate pairs).
//
// - star_map: the load from universe.db (best and median of 5 loads, ms) and the heap the map
//   holds (MiB);
// - systems_within_jumps with a bound of 40 from 10,000 random known-space systems, and
//   gate_jumps_within with a limit of 200 over 10,000 random pairs (µs per call);
// - the tracker with 5 online pilots and a fake ESI that answers every request after 2 s: two
//   passes (the second moves every pilot into wormhole space, so links are made and stored),
//   while one thread calls tracked_system_of and another GETs /routes through the dashboard's
//   router (its routes from the main pilot's system); the p99 of each call during the passes,
//   beside /routes before them (ms). main_pilot_tracked_system, the part of /routes that reads
//   the live state, is timed on its own too.
#include <benchmark/benchmark.h>
#include <malloc.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/chain/tracker.hpp"
#include "app/places/places_page.hpp"
#include "app/universe/chain_live.hpp"
#include "app/universe/star_map.hpp"
#include "bench_kit.hpp"
#include "core/clock.hpp"
#include "core/sde/sde_schema.hpp"
#include "domain/chain_model.hpp"
#include "fakes/fake_server.hpp"
#include "platform/env.hpp"
#include "support/dashboard.hpp"
#include "support/pilots.hpp"
#include "support/test_env.hpp"

namespace {

using Clock = std::chrono::steady_clock;
using namespace kestrin;
using bench::Spread;
using bench::time_us;

Spread load_ms, within_us, jumps_us;
double map_heap_mib = 0;
std::vector<std::int64_t> known, wormholes;
std::size_t jumps_found = 0, within_total = 0;

void BM_star_map_load(benchmark::State& state) {
  for (auto _ : state) {
    app::forget_star_map();
    load_ms.us.push_back(time_us([] { benchmark::DoNotOptimize(app::star_map()); }) / 1000.0);
  }
}

void BM_systems_within_jumps_40(benchmark::State& state) {
  const auto map = app::star_map();
  std::mt19937_64 rng(20261221);
  std::uniform_int_distribution<std::size_t> pick(0, known.size() - 1);
  for (auto _ : state) {
    within_us.us.clear();
    within_total = 0;
    for (int i = 0; i < 10'000; ++i) {
      const std::int64_t start = known[pick(rng)];
      within_us.us.push_back(time_us([&] { within_total += app::systems_within_jumps(*map, start, 40).size(); }));
    }
  }
}

void BM_gate_jumps_within_200(benchmark::State& state) {
  const auto map = app::star_map();
  std::mt19937_64 rng(20261222);
  std::uniform_int_distribution<std::size_t> pick(0, known.size() - 1);
  for (auto _ : state) {
    jumps_us.us.clear();
    jumps_found = 0;
    for (int i = 0; i < 10'000; ++i) {
      const std::int64_t from = known[pick(rng)], to = known[pick(rng)];
      jumps_us.us.push_back(time_us([&] { jumps_found += app::gate_jumps_within(*map, from, to, 200).found; }));
    }
  }
}

BENCHMARK(BM_star_map_load)->Iterations(5)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_systems_within_jumps_40)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_gate_jumps_within_200)->Iterations(1)->Unit(benchmark::kMillisecond);

struct ReaderWaits {
  Spread tracked_ms, main_ms, routes_ms, routes_idle_ms;
  double passes_secs = 0;
  std::size_t links = 0;
  int routes_failures = 0;
};

// Two tracker passes of 5 pilots against an ESI that answers after 2 s, read meanwhile.
ReaderWaits tracker_waits() {
  ReaderWaits out;
  constexpr int PILOTS = 5;
  std::vector<core::Character> pilots;
  for (int i = 0; i < PILOTS; ++i) {
    pilots.push_back(
        test::pilot(2'000'000 + i, "Pilot " + std::to_string(i), {app::LOCATION_SCOPE, app::ONLINE_SCOPE}, "", i == 0));
  }
  test::store_pilots(pilots);

  std::atomic<int> pass{0};
  test::FakeServer esi;
  for (int i = 0; i < PILOTS; ++i) {
    const std::string base = "/characters/" + std::to_string(2'000'000 + i);
    auto slow = [](std::string body) {
      test::FakeReply r = test::FakeReply::json(std::move(body));
      r.delay = std::chrono::milliseconds(2000);
      return r;
    };
    esi.handle("GET", base + "/online", [slow](const test::LoggedRequest&) { return slow(R"({"online":true})"); });
    esi.handle("GET", base + "/ship", [slow](const test::LoggedRequest&) { return slow(R"({"ship_type_id":587})"); });
    esi.handle("GET", base + "/location", [&, i, slow](const test::LoggedRequest&) {
      const std::int64_t system =
          pass.load() == 0 ? known[static_cast<std::size_t>(i) * 97] : wormholes[static_cast<std::size_t>(i) * 13];
      return slow(nlohmann::json{{"solar_system_id", system}}.dump());
    });
  }
  test::ScopedEndpoints endpoints{{{"esi", esi.url()}}};
  const double t0 = core::now_unix_secs();
  std::atomic<double> now{t0};
  core::ScopedClock clock{[&] { return now.load(); }};
  app::RoutesSources sources;
  sources.origin = [] { return app::main_pilot_tracked_system(); };
  app::set_routes_sources(std::move(sources));
  {
    std::lock_guard lock(app::LIVE_CHAIN.mutex);
    app::LIVE_CHAIN.state.reset();
  }

  test::TestDashboard dash;
  auto get_routes = [&] {
    const auto r = dash.send("GET", "/routes", {dash.cookie()});
    if (r.status != 200) ++out.routes_failures;
  };
  // The main pilot starts where the first pass finds it, so /routes searches its routes from
  // the same system before and during the passes.
  {
    std::lock_guard lock(app::LIVE_CHAIN.mutex);
    auto& state = app::LIVE_CHAIN.state.emplace();
    state.pilots[2'000'000] = app::TrackedPilot{"Pilot 0", "", app::TrackedLocation{t0, known[0], 587, false}, true};
  }
  for (int i = 0; i < 200; ++i) out.routes_idle_ms.us.push_back(time_us(get_routes) / 1000.0);

  std::atomic<bool> running{true};
  std::thread tracked([&] {
    while (running) {
      out.tracked_ms.us.push_back(time_us([] { benchmark::DoNotOptimize(app::tracked_system_of(2'000'003)); }) /
                                  1000.0);
      out.main_ms.us.push_back(time_us([] { benchmark::DoNotOptimize(app::main_pilot_tracked_system()); }) / 1000.0);
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  });
  std::thread routes([&] {
    while (running) {
      out.routes_ms.us.push_back(time_us(get_routes) / 1000.0);
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  });
  const auto start = Clock::now();
  app::run_tracker();
  pass = 1;
  now = t0 + 5.0;
  app::run_tracker();
  out.passes_secs = std::chrono::duration<double>(Clock::now() - start).count();
  running = false;
  tracked.join();
  routes.join();
  {
    std::lock_guard lock(app::LIVE_CHAIN.mutex);
    out.links = app::LIVE_CHAIN.state ? app::LIVE_CHAIN.state->links.size() : 0;
  }
  app::reset_routes_sources();
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  if (!bench::ensure_map_universe("kestrin-chain-bench")) return 1;
  platform::env_set("VARNHOLT_ENDPOINTS", test::endpoints_text({}));
  const auto db = core::universe_db_path();
  // The heap one loaded map holds.
  app::forget_star_map();
  const auto before = mallinfo2().uordblks;
  const auto map = app::star_map();
  if (!map) {
    std::fprintf(stderr, "no star map in %s\n", db.c_str());
    return 1;
  }
  map_heap_mib = static_cast<double>(mallinfo2().uordblks - before) / (1024.0 * 1024.0);
  for (const auto& [id, s] : map->systems) {
    if (map->neighbours.contains(id)) known.push_back(id);
    if (domain::is_wormhole_space(s)) wormholes.push_back(id);
  }
  std::sort(known.begin(), known.end());
  std::sort(wormholes.begin(), wormholes.end());
  if (known.size() < 500 || wormholes.size() < 100) {
    std::fprintf(stderr, "too few systems in %s\n", db.c_str());
    return 1;
  }

  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  ReaderWaits waits = tracker_waits();

  std::printf(
      "systems %zu (with stargates %zu, wormhole space %zu); gate_jumps_within found %zu of 10000; "
      "systems_within_jumps(40) reached %.0f systems on average\n",
      map->systems.size(), known.size(), wormholes.size(), jumps_found, within_total / 10000.0);
  std::printf(
      "tracker: 2 passes in %.1f s, %zu live links; /routes requests: %zu idle, %zu during the passes, "
      "%d not 200; tracked_system_of calls %zu\n",
      waits.passes_secs, waits.links, waits.routes_idle_ms.us.size(), waits.routes_ms.us.size(), waits.routes_failures,
      waits.tracked_ms.us.size());
  std::printf("figure chain_star_map_load_best %.1f ms\n", *std::min_element(load_ms.us.begin(), load_ms.us.end()));
  std::printf("figure chain_star_map_load_median %.1f ms\n", load_ms.pct(0.5));
  std::printf("figure chain_star_map_heap %.1f MiB\n", map_heap_mib);
  std::printf("figure chain_systems_within_jumps_40_mean %.1f us\n", within_us.mean());
  std::printf("figure chain_systems_within_jumps_40_p99 %.1f us\n", within_us.pct(0.99));
  std::printf("figure chain_gate_jumps_within_200_mean %.1f us\n", jumps_us.mean());
  std::printf("figure chain_gate_jumps_within_200_p99 %.1f us\n", jumps_us.pct(0.99));
  std::printf("figure chain_tracked_system_of_p99_during_passes %.3f ms\n", waits.tracked_ms.pct(0.99));
  std::printf("figure chain_tracked_system_of_max_during_passes %.3f ms\n", waits.tracked_ms.pct(1.0));
  std::printf("figure chain_main_pilot_tracked_system_p99_during_passes %.3f ms\n", waits.main_ms.pct(0.99));
  std::printf("figure chain_routes_p99_idle %.2f ms\n", waits.routes_idle_ms.pct(0.99));
  std::printf("figure chain_routes_p99_during_passes %.2f ms\n", waits.routes_ms.pct(0.99));
  std::printf("figure chain_routes_max_during_passes %.2f ms\n", waits.routes_ms.pct(1.0));
  return 0;
}
