// Route searches and the type search over a universe.db imported from the synthetic full-size
// static data archive (8,500 systems, 7,000 gate pairs, 50,000 types).
//
// Per call: route_between over 100,000 random pairs of known-space systems (p50 and p99, and
// the count of routes identical to the one-sided breadth-first search's), highsec_jumps over
// 10,000 (p50 and p99); the searches of domain/routes against the one-sided search over the
// same 100,000 pairs (timed, with a count of routes and high-sec jump counts that differ);
// jumps_from_many from 10 origins without a jump limit, search_market_types
// (limit 15) over 2,000 queries cut from type names, through the kept name index and as its SQL
// (search_market_types_in_db, with a count of answers that differ), and the first call after
// the kept graph or the kept index was dropped (the whole read of universe.db).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "app/readmodel/readmodel_file_key.hpp"
#include "app/readmodel/readmodel_routes.hpp"
#include "app/readmodel/readmodel_types.hpp"
#include "bench_kit.hpp"
#include "core/sde/sde_schema.hpp"
#include "domain/routes.hpp"
#include "support/one_sided_route.hpp"

namespace {

using Clock = std::chrono::steady_clock;
using namespace kestrin;
using bench::Spread;
using bench::time_us;

// These lists are filled once by prepare() and only read by the benchmarks, so each benchmark sees
// the same input. Several index pairs[0] or queries[0] directly and rely on prepare() having
// succeeded.
std::vector<std::int64_t> known_systems;
std::vector<std::pair<std::int64_t, std::int64_t>> pairs;
std::vector<std::pair<std::int64_t, std::int64_t>> highsec_pairs;  // joined through high-sec
std::vector<std::string> queries;
// Copies held by this program for the searches of domain/routes. The app:: calls don't receive
// them, so dropping the kept graph in BM_route_cold leaves these two intact.
domain::GateGraph full_graph, highsec_graph;
std::vector<std::pair<std::int64_t, std::int64_t>> compare_pairs;

// One sample in microseconds per timed call. The benchmarks only collect; main prints the
// percentiles after all of them have run.
Spread route_us, highsec_us, highsec_joined_us, many_us, search_us, search_sql_us, cold_us, search_cold_us;
Spread domain_route_us, one_sided_us;
// Counters start at 0 and are set only by their benchmark. When a command-line filter skips it, a
// printed 0 for differing answers means nothing was compared.
std::size_t route_found = 0, highsec_found = 0, search_differing = 0;
std::size_t routes_differing = 0, highsec_differing = 0, compared_routes = 0, routes_identical = 0;

// Waits until universe.db counts as settled for the kept values (its last change a few seconds
// old): until then each call also opens the file and reads its header. Opening the home at the
// start of this program tightened the file's mode, which counts as a change; a long-running
// program is past that.
double wait_until_settled(const std::filesystem::path& db) {
  // Sums the sleeps asked for, not the time measured. The result is 0 when the file is settled at
  // the first look or its key can't be read.
  double waited_s = 0;
  for (;;) {
    // The key is read afresh each round, so a change to the file during the sleep starts the wait
    // again from the new change time.
    auto key = app::read_universe_file_key(db);
    const long long now = app::file_clock_now_ns();
    if (!key || app::universe_file_key_settled(*key, now)) return waited_s;
    // Sleeps until 3.1 s after the last change: for a change 1.0 s ago that is 2.1 s. The result
    // can be zero or negative when the change is older than that but the key still doesn't count
    // as settled; the floor of 1 ms below then keeps the loop from spinning.
    const long long wait_ns = key->ctime_ns + 3'100'000'000LL - now;
    std::this_thread::sleep_for(std::chrono::nanoseconds(std::max(wait_ns, 1'000'000LL)));
    waited_s += static_cast<double>(std::max(wait_ns, 1'000'000LL)) / 1e9;
  }
}

// Builds all inputs before anything is timed. False means the database didn't open, the high-sec
// ids couldn't be read, or there were too few systems or names to draw from.
bool prepare() {
  auto db = core::open_universe_plain();
  if (!db) return false;
  auto graph = app::load_gate_graph(*db);
  // Sealed before it is copied and cut down to high-sec, so both graphs used in the comparison
  // come from the sealed one.
  graph.seal();
  full_graph = graph;
  auto highsec_ids = app::load_highsec_ids(*db);
  if (!highsec_ids) return false;
  highsec_graph = domain::highsec_subgraph(graph, *highsec_ids);
  (void)db->each("SELECT id FROM systems ORDER BY id", [&](const core::Row& row) {
    // Systems absent from the gate graph are left out, so the random pairs aren't spent on ids the
    // search doesn't know.
    if (auto id = row.i64(0); id && graph.contains(*id)) known_systems.push_back(*id);
  });
  std::vector<std::string> names;
  (void)db->each("SELECT name FROM market_types ORDER BY id", [&](const core::Row& row) {
    if (auto n = row.text(0)) names.push_back(*n);
  });
  // Also guards the distributions below: with an empty list, size() - 1 would wrap round to the
  // largest std::size_t and the picks would index far outside the vector.
  if (known_systems.size() < 2 || names.empty()) return false;
  // The fixed seed gives repeated runs of one build over one universe.db the same pairs and
  // queries. All draws share this generator, so changing the number of one kind shifts everything
  // drawn after it.
  std::mt19937_64 rng(20261221);
  std::uniform_int_distribution<std::size_t> pick(0, known_systems.size() - 1);
  // Draws are independent: a pair can repeat, and both ends can be the same system.
  for (int i = 0; i < 10'000; ++i) pairs.emplace_back(known_systems[pick(rng)], known_systems[pick(rng)]);
  for (int i = 0; i < 100'000; ++i) compare_pairs.emplace_back(known_systems[pick(rng)], known_systems[pick(rng)]);
  // Pairs inside the largest high-sec space: origins spread over the high-sec systems, targets
  // among what each reaches through high-sec.
  std::vector<std::int64_t> highsec;
  (void)db->each("SELECT id FROM systems WHERE security >= 0.45 ORDER BY id", [&](const core::Row& row) {
    if (auto id = row.i64(0); id && graph.contains(*id)) highsec.push_back(*id);
  });
  std::vector<std::int64_t> best_space;
  // Tries at most the first 400 high-sec systems as origins and keeps the largest set reached. On
  // equal sizes the earlier one stays.
  for (std::size_t i = 0; i < highsec.size() && i < 400; ++i) {
    auto reach = app::highsec_jumps_from(highsec[i], app::NO_JUMP_LIMIT);
    if (reach.size() > best_space.size()) {
      best_space.clear();
      for (auto [id, jumps] : reach) best_space.push_back(id);
      // Sorted so that a drawn index means the same system whatever order the reach was listed in.
      std::sort(best_space.begin(), best_space.end());
    }
  }
  // With fewer than two systems highsec_pairs stays empty, and the benchmarks that loop over it
  // take no samples from it.
  if (best_space.size() >= 2) {
    std::uniform_int_distribution<std::size_t> pick_hs(0, best_space.size() - 1);
    for (int i = 0; i < 10'000; ++i) highsec_pairs.emplace_back(best_space[pick_hs(rng)], best_space[pick_hs(rng)]);
  }
  std::uniform_int_distribution<std::size_t> pick_name(0, names.size() - 1);
  for (int i = 0; i < 2'000; ++i) {
    const std::string& n = names[pick_name(rng)];
    // Cuts 3 to 6 bytes, or the whole name if it is shorter. A 9-byte name with length 4 has 9 - 4
    // + 1 = 6 possible starts, 0 to 5, so queries hit the middle and end of names as well as the
    // beginning.
    std::size_t len = std::min<std::size_t>(n.size(), 3 + rng() % 4);
    std::size_t start = n.size() > len ? rng() % (n.size() - len + 1) : 0;
    queries.push_back(n.substr(start, len));
  }
  return true;
}

// route_between over the 100,000 pairs, one call after the other; then each route checked
// against the one-sided search's.
void BM_route_between(benchmark::State& state) {
  for (auto _ : state) {
    // Cleared each pass, so the percentiles and counts describe the last pass alone.
    route_us.us.clear();
    // Routes are kept and checked in a second loop, so the one-sided search doesn't run between
    // timed calls and disturb the processor caches.
    std::vector<std::vector<domain::RouteStop>> routes(compare_pairs.size());
    for (std::size_t k = 0; k < compare_pairs.size(); ++k) {
      auto [a, b] = compare_pairs[k];
      route_us.us.push_back(time_us([&] { routes[k] = app::route_between(a, b); }));
    }
    route_found = routes_identical = 0;
    for (std::size_t k = 0; k < compare_pairs.size(); ++k) {
      auto [a, b] = compare_pairs[k];
      std::vector<std::int64_t> ids;
      for (const auto& stop : routes[k]) ids.push_back(stop.id);
      auto want = test::one_sided_route(full_graph, a, b);
      route_found += !ids.empty();
      // When the one-sided search finds no route, an empty answer counts as identical. Otherwise
      // the ids must match stop by stop; another route of equal length doesn't.
      routes_identical += want ? ids == *want : ids.empty();
    }
  }
}

// Times both searches on the same in-memory graph, without the app layer, so their figures differ
// by the algorithm alone.
void BM_shortest_route_compared(benchmark::State& state) {
  for (auto _ : state) {
    domain_route_us.us.clear();
    one_sided_us.us.clear();
    routes_differing = highsec_differing = compared_routes = 0;
    auto compare = [&](std::int64_t a, std::int64_t b) {
      std::optional<std::vector<std::int64_t>> now, before;
      domain_route_us.us.push_back(time_us([&] { now = domain::shortest_route(full_graph, a, b); }));
      one_sided_us.us.push_back(time_us([&] { before = test::one_sided_route(full_graph, a, b); }));
      // Compares optionals: two missing routes are equal, one missing route is a difference, and
      // two found routes must have the same ids in the same order.
      routes_differing += now != before;
      auto hs_before = test::one_sided_route(highsec_graph, a, b);
      auto hs_now = domain::highsec_jumps(highsec_graph, a, b);
      // A route lists its systems including both ends, so jumps are one fewer: 5 systems make 4
      // jumps. No route must match an empty count. The high-sec searches are checked here but not
      // timed.
      highsec_differing += hs_now != (hs_before ? std::optional<std::uint32_t>(hs_before->size() - 1) : std::nullopt);
      ++compared_routes;
    };
    for (auto [a, b] : compare_pairs) compare(a, b);
    for (auto [a, b] : highsec_pairs) compare(a, b);
  }
}

void BM_highsec_jumps(benchmark::State& state) {
  for (auto _ : state) {
    highsec_us.us.clear();
    highsec_found = 0;
    for (auto [a, b] : pairs) {
      // Adding to the count inside the timed call also uses the result, so the compiler can't drop
      // the search.
      highsec_us.us.push_back(time_us([&] { highsec_found += app::highsec_jumps(a, b).has_value(); }));
    }
  }
}

// Both ends of each pair were reached from one origin through high-sec, so these calls measure
// searches that find their target, while the random pairs of BM_highsec_jumps may have no high-sec
// route.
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
    // Each iteration adds a single sample, so the list isn't cleared here; clearing it would leave
    // only the last of the 20.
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
      // The indexed search runs outside the timer, and its answer must equal the SQL's in ids,
      // names and order.
      search_differing += sql != app::search_market_types(q, 15);
    }
  }
}

void BM_search_market_types_cold(benchmark::State& state) {
  for (auto _ : state) {
    // Dropped before each sample and outside the timer, so every sample pays for building the
    // index again.
    app::forget_market_type_index();
    search_cold_us.us.push_back(time_us([&] { benchmark::DoNotOptimize(app::search_market_types(queries[0], 15)); }));
  }
}

void BM_route_cold(benchmark::State& state) {
  for (auto _ : state) {
    // The timed call after this loads the graph again, so the benchmarks that follow start with a
    // kept graph.
    app::forget_gate_graph();
    cold_us.us.push_back(
        time_us([&] { benchmark::DoNotOptimize(app::route_between(pairs[0].first, pairs[0].second)); }));
  }
}

BENCHMARK(BM_route_cold)->Iterations(5)->Unit(benchmark::kMillisecond);
// One iteration is enough where a pass already makes thousands of timed calls; the cold benchmarks
// and BM_jumps_from_many get one sample per iteration and so ask for more.
BENCHMARK(BM_route_between)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_shortest_route_compared)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_highsec_jumps)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_highsec_jumps_joined)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_jumps_from_many)->Iterations(20)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_search_market_types)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_search_market_types_sql)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_search_market_types_cold)->Iterations(5)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  if (!bench::ensure_map_universe("kestrin-readmodel-bench")) return 1;
  const auto db = core::universe_db_path();
  if (!prepare()) {
    std::fprintf(stderr, "no systems or types in %s\n", db.c_str());
    return 1;
  }
  // Comes after prepare() and before any benchmark, so the extra file checks of an unsettled
  // universe.db don't enter the samples.
  const double waited_s = wait_until_settled(db);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  std::printf("waited %.1f s for universe.db to settle\n", waited_s);
  std::printf(
      "known-space systems %zu, route pairs %zu (routes found %zu), high-sec pairs %zu (found %zu), queries %zu\n",
      known_systems.size(), compare_pairs.size(), route_found, pairs.size(), highsec_found, queries.size());
  std::printf("figure readmodel_route_between_p50 %.1f us\n", route_us.pct(0.50));
  std::printf("figure readmodel_route_between_p99 %.1f us\n", route_us.pct(0.99));
  std::printf("figure readmodel_route_between_identical %zu of %zu routes\n", routes_identical, compare_pairs.size());
  std::printf("routes compared with the one-sided search: %zu (100,000 random pairs and the high-sec pairs)\n",
              compared_routes);
  std::printf("figure readmodel_routes_differing %zu routes\n", routes_differing);
  std::printf("figure readmodel_highsec_jumps_differing %zu counts\n", highsec_differing);
  std::printf("figure readmodel_shortest_route_p50 %.1f us\n", domain_route_us.pct(0.50));
  std::printf("figure readmodel_shortest_route_p99 %.1f us\n", domain_route_us.pct(0.99));
  std::printf("figure readmodel_shortest_route_one_sided_p50 %.1f us\n", one_sided_us.pct(0.50));
  std::printf("figure readmodel_shortest_route_one_sided_p99 %.1f us\n", one_sided_us.pct(0.99));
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
  // Samples are in microseconds, so dividing by 1000 gives milliseconds: 2,500 us prints as 2.50
  // ms.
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
