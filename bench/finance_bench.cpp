// The wallet archive's analyses over large synthetic kestrin.db files: networth_overview and
// trade_results over 100,000 and 500,000 transactions and as many journal rows (20 pilots,
// 2,000 types, two years), and plex_advice over 2,000 days of PLEX history. A cold figure is
// the median of five whole calls (database reads included), each right after a commit to the
// wallet tables so that nothing kept from an earlier call is used; a warm figure is a call
// while nothing changed.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "app/readmodel/readmodel_wallet.hpp"
#include "bench_kit.hpp"
#include "core/user_db.hpp"
#include "domain/dates.hpp"
#include "domain/plex.hpp"
#include "history_kit.hpp"
#include "support/test_env.hpp"

namespace {

using namespace kestrin;

struct Archive {
  bench::WalletShape shape;
  std::filesystem::path path;
  std::vector<domain::FinancePilot> pilots;
  bench::Spread overview_ms, trades_ms, both_ms, overview_warm_us, trades_warm_us;
};

std::vector<Archive> archives;
std::vector<domain::PriceHistoryPoint> plex_history;
bench::Spread plex_ms;

template <class F>
double time_ms(F&& f) {
  return bench::time_us(std::forward<F>(f)) / 1000.0;
}

// A commit that changes no figure but is a new state of the wallet tables (an update that
// leaves a row as it was is no change at all to SQLite).
void touch_wallet(const Archive& a) {
  auto db = core::open_user_db(a.path);
  if (!db || !db->exec("UPDATE journal SET description = CASE WHEN description IS NULL THEN '' END "
                       "WHERE rowid = (SELECT MIN(rowid) FROM journal)")) {
    throw std::runtime_error("couldn't touch the journal");
  }
}

std::string since(const Archive& a) { return domain::shift_date(a.shape.today, -30); }

void overview(const Archive& a) {
  auto s = app::networth_overview(a.path, a.pilots, a.shape.today);
  if (!s) throw std::runtime_error(s.error());
  benchmark::DoNotOptimize(s);
}

void trades(const Archive& a) {
  auto r = app::trade_results(a.path, since(a));
  if (!r) throw std::runtime_error(r.error());
  benchmark::DoNotOptimize(r);
}

void BM_networth_overview(benchmark::State& state) {
  Archive& a = archives[static_cast<std::size_t>(state.range(0))];
  for (auto _ : state) {
    state.PauseTiming();
    touch_wallet(a);
    state.ResumeTiming();
    a.overview_ms.us.push_back(time_ms([&] { overview(a); }));
  }
  for (int i = 0; i < 200; ++i) a.overview_warm_us.us.push_back(bench::time_us([&] { overview(a); }));
}

void BM_trade_results(benchmark::State& state) {
  Archive& a = archives[static_cast<std::size_t>(state.range(0))];
  for (auto _ : state) {
    state.PauseTiming();
    touch_wallet(a);
    state.ResumeTiming();
    a.trades_ms.us.push_back(time_ms([&] { trades(a); }));
  }
  for (int i = 0; i < 200; ++i) a.trades_warm_us.us.push_back(bench::time_us([&] { trades(a); }));
}

// What a finance sync leaves to the pages: both analyses after one commit.
void BM_overview_and_trades(benchmark::State& state) {
  Archive& a = archives[static_cast<std::size_t>(state.range(0))];
  for (auto _ : state) {
    state.PauseTiming();
    touch_wallet(a);
    state.ResumeTiming();
    a.both_ms.us.push_back(time_ms([&] {
      overview(a);
      trades(a);
    }));
  }
}

void BM_plex_advice(benchmark::State& state) {
  for (auto _ : state) {
    plex_ms.us.push_back(time_ms([] { benchmark::DoNotOptimize(domain::plex_advice(plex_history, 1.5, 3.375, {})); }));
  }
}

BENCHMARK(BM_networth_overview)->Arg(0)->Arg(1)->Iterations(5)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_trade_results)->Arg(0)->Arg(1)->Iterations(5)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_overview_and_trades)->Arg(0)->Arg(1)->Iterations(5)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_plex_advice)->Iterations(50)->Unit(benchmark::kMillisecond);

void make_plex_history() {
  std::mt19937_64 rng(7);
  std::normal_distribution<double> step(0.0, 0.01);
  double price = 3e6;
  for (int d = 0; d < 2'000; ++d) {
    price *= 1.0 + step(rng) + 0.02 * std::sin(d / 40.0) / 40.0;
    plex_history.push_back({domain::shift_date("2021-01-01", d), price});
  }
}

std::string rows_name(const Archive& a) { return std::to_string(a.shape.rows / 1000) + "k"; }

}  // namespace

int main(int argc, char** argv) {
  test::TempDir home("kestrin-finance-bench-home");
  test::ScopedEnv home_env("VARNHOLT_HOME", home.path().string());
  test::ScopedEnv endpoints_env("VARNHOLT_ENDPOINTS", test::endpoints_text({}));
  // The archives are kept between runs (KESTRIN_BENCH_REBUILD=1 builds them again).
  const auto kept = std::filesystem::temp_directory_path() / "kestrin-finance-bench";
  std::filesystem::create_directories(kept);
  const bool rebuild = [] {
    const char* v = std::getenv("KESTRIN_BENCH_REBUILD");
    return v && std::string(v) == "1";
  }();
  for (int rows : {100'000, 500'000}) {
    Archive a;
    a.shape.rows = rows;
    a.path = kept / ("archive-" + std::to_string(rows / 1000) + "k.db");
    a.pilots = bench::wallet_pilots(a.shape);
    if (rebuild) {
      for (const char* suffix : {"", "-wal", "-shm"}) std::filesystem::remove(a.path.string() + suffix);
    }
    const double built = time_ms([&] { bench::ensure_wallet_archive(a.path, a.shape); });
    std::printf("archive of %d transactions and %d journal rows ready in %.0f ms\n", rows, rows, built);
    archives.push_back(std::move(a));
  }
  make_plex_history();

  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();

  for (auto& a : archives) {
    const std::string n = rows_name(a);
    std::printf("figure finance_networth_overview_%s %.0f ms\n", n.c_str(), a.overview_ms.pct(0.5));
    std::printf("figure finance_trade_results_%s %.0f ms\n", n.c_str(), a.trades_ms.pct(0.5));
    std::printf("figure finance_overview_and_trades_%s %.0f ms\n", n.c_str(), a.both_ms.pct(0.5));
    std::printf("figure finance_networth_overview_warm_%s %.1f us\n", n.c_str(), a.overview_warm_us.pct(0.5));
    std::printf("figure finance_trade_results_warm_%s %.1f us\n", n.c_str(), a.trades_warm_us.pct(0.5));
  }
  // Growth from 100,000 to 500,000 rows: 5 is linear.
  auto growth = [](double big, double small) { return small > 0 ? big / small : 0.0; };
  std::printf("figure finance_networth_overview_growth_500k_per_100k %.2f x\n",
              growth(archives[1].overview_ms.pct(0.5), archives[0].overview_ms.pct(0.5)));
  std::printf("figure finance_trade_results_growth_500k_per_100k %.2f x\n",
              growth(archives[1].trades_ms.pct(0.5), archives[0].trades_ms.pct(0.5)));
  std::printf("figure plex_advice_2000_days %.2f ms\n", plex_ms.pct(0.5));
  return 0;
}
