// Hauling: the cached history averages of a region read from 20,000 time-limited cache rows
// of 400-day histories, and the evaluation of 1,000 candidates at four source hubs.
#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "app/readmodel/readmodel_history.hpp"
#include "core/cache.hpp"
#include "domain/haul.hpp"
#include "domain/hubs.hpp"
#include "support/test_env.hpp"

namespace {

using namespace kestrin;
using Clock = std::chrono::steady_clock;

constexpr int ROWS = 20'000;
constexpr int DAYS = 400;

// Google Benchmark calls the registered functions with nothing but their state, so main passes
// them the cache through this pointer. It must be set before the benchmarks run, and it points at
// a local of main that outlives them.
core::StaticCache* g_cache = nullptr;

void seed(const core::StaticCache& cache) {
  std::vector<std::pair<std::string, nlohmann::json>> entries;
  entries.reserve(ROWS);
  for (int t = 0; t < ROWS; ++t) {
    nlohmann::json days = nlohmann::json::array();
    // Month and day both cycle with d, and the day stops at 28, so the date is valid in any month:
    // d = 30 gives 2025-07-03. Adding t to the cycles makes neighbouring types differ, with
    // averages from 100 to 149.
    for (int d = 0; d < DAYS; ++d)
      days.push_back({{"date", fmt::format("2025-{:02}-{:02}", 1 + d % 12, 1 + d % 28)},
                      {"average", 100.0 + (t + d) % 50},
                      {"highest", 120.0},
                      {"lowest", 90.0},
                      {"order_count", 40},
                      {"volume", 1000 + (t * 7 + d) % 300}});
    entries.emplace_back(fmt::format("history:{}", 10'000 + t), std::move(days));
  }
  core::ttl_put_many(cache, entries, 43200);
}

// The prices cycle with different periods, so their combinations vary along the list: i = 100 buys
// at 103, with a best bid of 121, a lowest ask of 159 and an average of 134.
std::vector<domain::HaulCandidate> candidates() {
  std::vector<domain::HaulCandidate> out;
  for (int i = 0; i < 1000; ++i) {
    domain::HaulCandidate c;
    c.name = fmt::format("Type {}", i);
    c.type_id = 10'000 + i;
    c.volume_m3 = 0.01 * (1 + i % 500);
    c.buy_price = 100.0 + i % 97;
    c.available = 10.0 + i % 1000;
    c.best_bid = 110.0 + i % 89;
    c.lowest_ask = 130.0 + i % 71;
    c.avg_price = 125.0 + i % 13;
    c.avg_volume = 50.0 + i;
    out.push_back(std::move(c));
  }
  return out;
}

// Makes 4 x 1,000 calls and counts those that give a result. The count shows whether a change
// altered the outcome as well as the speed.
std::size_t evaluate_all(const std::vector<domain::HaulCandidate>& cs) {
  std::size_t rows = 0;
  for (int hub = 0; hub < 4; ++hub) {
    // Only the last term depends on the hub: 5, 9, 13 and 17.
    const domain::CourierTerms terms{1.1e6, 18000, 1.5e9, 5 + hub * 4};
    for (const auto& c : cs)
      if (domain::evaluate_haul(c, 1.5, 3.375, terms, 0.1, 0.05)) ++rows;
  }
  return rows;
}

void BM_cached_history_averages(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(app::cached_history_averages(*g_cache, domain::TRADE_HUBS[0]));
}
BENCHMARK(BM_cached_history_averages)->Iterations(3)->Unit(benchmark::kMillisecond);

void BM_evaluate_haul_4000(benchmark::State& state) {
  // Built before the timed loop, so that making the candidates isn't measured.
  const auto cs = candidates();
  for (auto _ : state) benchmark::DoNotOptimize(evaluate_all(cs));
}
BENCHMARK(BM_evaluate_haul_4000)->Unit(benchmark::kMicrosecond);

// Keeps the shortest run, the one least disturbed by other work on the machine. What f computes
// must leave through its captures, and with no runs the starting value of 1e9 comes back.
template <class F>
double best_secs(int runs, F&& f) {
  double best = 1e9;
  for (int i = 0; i < runs; ++i) {
    auto start = Clock::now();
    f();
    best = std::min(best, std::chrono::duration<double>(Clock::now() - start).count());
  }
  return best;
}

}  // namespace

int main(int argc, char** argv) {
  // Declared before the cache, so it is destroyed after it and the folder outlasts the open
  // database.
  test::TempDir dir{"haul-bench"};
  auto cache = core::static_cache_at(dir / "cache.db");
  g_cache = &cache;
  seed(cache);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();

  std::size_t found = 0;
  const double history =
      best_secs(3, [&] { found = app::cached_history_averages(cache, domain::TRADE_HUBS[0]).size(); });
  const auto cs = candidates();
  std::size_t rows = 0;
  const double evaluate = best_secs(20, [&] { rows = evaluate_all(cs); });
  std::printf("figure haul_cached_history_averages %.3f s\n", history);
  std::printf("figure haul_cached_history_types %zu types\n", found);
  std::printf("figure haul_evaluate_4000 %.3f ms\n", evaluate * 1000.0);
  std::printf("figure haul_evaluate_rows %zu rows\n", rows);
  return 0;
}
