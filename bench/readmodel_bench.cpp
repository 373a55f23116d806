// Route searches and the type search over a universe.db imported from the synthetic full-size
// static data archive (8,500 systems, 7,000 gate pairs, 50,000 types).
//
// Per call: route_between and highsec_jumps over 10,000 random pairs of known-space systems
// (p50 and p99), jumps_from_many from 10 origins without a jump limit, search_market_types
// (limit 15) over 2,000 queries cut from type names, through the kept name index and as its SQL
// (search_market_types_in_db, with a count of answers that differ), and the first call after
// the kept graph or the kept index was dropped (the whole read of universe.db).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "app/readmodel/readmodel_routes.hpp"
#include "app/readmodel/readmodel_types.hpp"
#include "core/sde/sde_archive.hpp"
#include "core/sde/sde_map.hpp"
#include "core/sde/sde_schema.hpp"
#include "core/sde/sde_types.hpp"
#include "platform/env.hpp"
#include "sde_gen.hpp"

namespace {

using Clock = std::chrono::steady_clock;
using namespace kestrin;

std::filesystem::path archive_path() {
  if (const char* p = std::getenv("KESTRIN_BENCH_SDE"); p && *p) return p;
  return std::filesystem::temp_directory_path() / "kestrin-bench-sde-v2.zip";
}

std::vector<std::int64_t> known_systems;
std::vector<std::pair<std::int64_t, std::int64_t>> pairs;
std::vector<std::pair<std::int64_t, std::int64_t>> highsec_pairs;  // joined through high-sec
std::vector<std::string> queries;

struct Spread {
  std::vector<double> us;
  double pct(double p) {
    if (us.empty()) return 0;
    std::sort(us.begin(), us.end());
    return us[std::min(us.size() - 1, static_cast<std::size_t>(p * static_cast<double>(us.size())))];
  }
};
Spread route_us, highsec_us, highsec_joined_us, many_us, search_us, search_sql_us, cold_us, search_cold_us;
std::size_t route_found = 0, highsec_found = 0, search_differing = 0;

template <class F>
double time_us(F&& f) {
  auto t0 = Clock::now();
  f();
  return std::chrono::duration<double, std::micro>(Clock::now() - t0).count();
}

bool import_universe(const std::filesystem::path& db) {
  auto zip = core::SdeArchive::open(archive_path());
  if (!zip) return false;
  auto map = core::read_sde_map(*zip);
  auto wormholes = core::read_sde_wormholes(*zip);
  auto market = core::read_sde_market_types(*zip);
  auto agents = core::read_sde_agents(*zip);
  if (!map || !wormholes || !market || !agents) return false;
  return core::write_sde_map(db, 3104000, *map, *wormholes, *market, *agents).has_value();
}

bool prepare() {
  auto db = core::open_universe_plain();
  if (!db) return false;
  auto graph = app::load_gate_graph(*db);
  (void)db->each("SELECT id FROM systems ORDER BY id", [&](const core::Row& row) {
    if (auto id = row.i64(0); id && graph.contains(*id)) known_systems.push_back(*id);
  });
  std::vector<std::string> names;
  (void)db->each("SELECT name FROM market_types ORDER BY id", [&](const core::Row& row) {
    if (auto n = row.text(0)) names.push_back(*n);
  });
  if (known_systems.size() < 2 || names.empty()) return false;
  std::mt19937_64 rng(20261221);
  std::uniform_int_distribution<std::size_t> pick(0, known_systems.size() - 1);
  for (int i = 0; i < 10'000; ++i) pairs.emplace_back(known_systems[pick(rng)], known_systems[pick(rng)]);
  // Pairs inside the largest high-sec space: origins spread over the high-sec systems, targets
  // among what each reaches through high-sec.
  std::vector<std::int64_t> highsec;
  (void)db->each("SELECT id FROM systems WHERE security >= 0.45 ORDER BY id", [&](const core::Row& row) {
    if (auto id = row.i64(0); id && graph.contains(*id)) highsec.push_back(*id);
  });
  std::vector<std::int64_t> best_space;
  for (std::size_t i = 0; i < highsec.size() && i < 400; ++i) {
    auto reach = app::highsec_jumps_from(highsec[i], app::NO_JUMP_LIMIT);
    if (reach.size() > best_space.size()) {
      best_space.clear();
      for (auto [id, jumps] : reach) best_space.push_back(id);
      std::sort(best_space.begin(), best_space.end());
    }
  }
  if (best_space.size() >= 2) {
    std::uniform_int_distribution<std::size_t> pick_hs(0, best_space.size() - 1);
    for (int i = 0; i < 10'000; ++i) highsec_pairs.emplace_back(best_space[pick_hs(rng)], best_space[pick_hs(rng)]);
  }
  std::uniform_int_distribution<std::size_t> pick_name(0, names.size() - 1);
  for (int i = 0; i < 2'000; ++i) {
    const std::string& n = names[pick_name(rng)];
    std::size_t len = std::min<std::size_t>(n.size(), 3 + rng() % 4);
    std::size_t start = n.size() > len ? rng() % (n.size() - len + 1) : 0;
    queries.push_back(n.substr(start, len));
  }
  return true;
}

void BM_route_between(benchmark::State& state) {
  for (auto _ : state) {
    route_us.us.clear();
    route_found = 0;
    for (auto [a, b] : pairs) {
      route_us.us.push_back(time_us([&] { route_found += !app::route_between(a, b).empty(); }));
    }
  }
}

void BM_highsec_jumps(benchmark::State& state) {
  for (auto _ : state) {
    highsec_us.us.clear();
    highsec_found = 0;
    for (auto [a, b] : pairs) {
      highsec_us.us.push_back(time_us([&] { highsec_found += app::highsec_jumps(a, b).has_value(); }));
    }
  }
}

void BM_highsec_jumps_joined(benchmark::State& state) {
  for (auto _ : state) {
    highsec_joined_us.us.clear();
    for (auto [a, b] : highsec_pairs) {
      highsec_joined_us.us.push_back(time_us([&] { benchmark::DoNotOptimize(app::highsec_jumps(a, b)); }));
    }
  }
}

void BM_jumps_from_many(benchmark::State& state) {
  std::vector<std::int64_t> origins;
  for (int i = 0; i < 10; ++i) origins.push_back(pairs[static_cast<std::size_t>(i)].first);
  for (auto _ : state) {
    many_us.us.push_back(time_us([&] { benchmark::DoNotOptimize(app::jumps_from_many(origins, app::NO_JUMP_LIMIT)); }));
  }
}

void BM_search_market_types(benchmark::State& state) {
  for (auto _ : state) {
    search_us.us.clear();
    for (const auto& q : queries) {
      search_us.us.push_back(time_us([&] { benchmark::DoNotOptimize(app::search_market_types(q, 15)); }));
    }
  }
}

void BM_search_market_types_sql(benchmark::State& state) {
  for (auto _ : state) {
    search_sql_us.us.clear();
    search_differing = 0;
    for (const auto& q : queries) {
      std::vector<std::pair<std::int64_t, std::string>> sql;
      search_sql_us.us.push_back(time_us([&] { sql = app::search_market_types_in_db(q, 15); }));
      search_differing += sql != app::search_market_types(q, 15);
    }
  }
}

void BM_search_market_types_cold(benchmark::State& state) {
  for (auto _ : state) {
    app::forget_market_type_index();
    search_cold_us.us.push_back(time_us([&] { benchmark::DoNotOptimize(app::search_market_types(queries[0], 15)); }));
  }
}

void BM_route_cold(benchmark::State& state) {
  for (auto _ : state) {
    app::forget_gate_graph();
    cold_us.us.push_back(
        time_us([&] { benchmark::DoNotOptimize(app::route_between(pairs[0].first, pairs[0].second)); }));
  }
}

BENCHMARK(BM_route_cold)->Iterations(5)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_route_between)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_highsec_jumps)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_highsec_jumps_joined)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_jumps_from_many)->Iterations(20)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_search_market_types)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_search_market_types_sql)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_search_market_types_cold)->Iterations(5)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  const auto home = std::filesystem::temp_directory_path() / "kestrin-readmodel-bench";
  std::filesystem::create_directories(home);
  platform::env_set("VARNHOLT_HOME", home.string());
  auto archive = archive_path();
  if (!bench::ensure_sde_archive(archive)) {
    std::fprintf(stderr, "could not generate %s\n", archive.c_str());
    return 1;
  }
  const auto db = core::universe_db_path();
  if (!std::filesystem::exists(db) || std::getenv("KESTRIN_BENCH_REIMPORT") != nullptr) {
    std::filesystem::create_directories(db.parent_path());
    if (!import_universe(db)) {
      std::fprintf(stderr, "could not import %s into %s\n", archive.c_str(), db.c_str());
      return 1;
    }
  }
  if (!prepare()) {
    std::fprintf(stderr, "no systems or types in %s\n", db.c_str());
    return 1;
  }
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  std::printf("known-space systems %zu, pairs %zu (routes found %zu, high-sec routes found %zu), queries %zu\n",
              known_systems.size(), pairs.size(), route_found, highsec_found, queries.size());
  std::printf("figure readmodel_route_between_p50 %.1f us\n", route_us.pct(0.50));
  std::printf("figure readmodel_route_between_p99 %.1f us\n", route_us.pct(0.99));
  std::printf("figure readmodel_highsec_jumps_p50 %.1f us\n", highsec_us.pct(0.50));
  std::printf("figure readmodel_highsec_jumps_p99 %.1f us\n", highsec_us.pct(0.99));
  std::printf("largest high-sec space %zu systems (%zu pairs in it)\n", highsec_pairs.empty() ? 0 : [] {
    std::vector<std::int64_t> ids;
    for (auto [a, b] : highsec_pairs) ids.push_back(a);
    std::sort(ids.begin(), ids.end());
    return static_cast<std::size_t>(std::unique(ids.begin(), ids.end()) - ids.begin());
  }(), highsec_pairs.size());
  std::printf("figure readmodel_highsec_jumps_joined_p50 %.1f us\n", highsec_joined_us.pct(0.50));
  std::printf("figure readmodel_highsec_jumps_joined_p99 %.1f us\n", highsec_joined_us.pct(0.99));
  std::printf("figure readmodel_jumps_from_many_10 %.2f ms\n", many_us.pct(0.50) / 1000.0);
  std::printf("figure readmodel_search_market_types_p50 %.1f us\n", search_us.pct(0.50));
  std::printf("figure readmodel_search_market_types_p99 %.1f us\n", search_us.pct(0.99));
  std::printf("figure readmodel_search_market_types_sql_p50 %.1f us\n", search_sql_us.pct(0.50));
  std::printf("figure readmodel_search_market_types_sql_p99 %.1f us\n", search_sql_us.pct(0.99));
  std::printf("search answers differing from the SQL's: %zu of %zu\n", search_differing, queries.size());
  std::printf("figure readmodel_search_market_types_cold %.1f ms\n", search_cold_us.pct(0.50) / 1000.0);
  std::printf("figure readmodel_route_cold %.1f ms\n", cold_us.pct(0.50) / 1000.0);
  return 0;
}
