// The wallet archive's analyses over a large synthetic kestrin.db: networth_overview and
// trade_results over 500,000 transactions and 500,000 journal rows (20 pilots, 2,000 types,
// two years), and plex_advice over 2,000 days of PLEX history. Each figure is the median of its
// runs, the whole call (database reads included).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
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
#include "support/test_env.hpp"

namespace {

using namespace kestrin;

constexpr int ROWS = 500'000;
constexpr int PILOTS = 20;
constexpr int TYPES = 2'000;
constexpr int DAYS = 730;
constexpr const char* TODAY = "2026-03-31";

std::filesystem::path db_path;
std::vector<domain::FinancePilot> pilots;
std::vector<domain::PriceHistoryPoint> plex_history;
bench::Spread overview_ms, trades_ms, plex_ms;

template <class F>
double time_ms(F&& f) {
  return bench::time_us(std::forward<F>(f)) / 1000.0;
}

std::string stamp(int day, int second) {
  return domain::shift_date(TODAY, day - DAYS + 1) + "T" + domain::utc_stamp(second).substr(11);
}

void build_archive() {
  std::mt19937_64 rng(7);
  for (int p = 0; p < PILOTS; ++p) pilots.push_back({"Pilot " + std::to_string(p), 90000000 + p, ""});
  std::normal_distribution<double> step(0.0, 0.01);
  double price = 3e6;
  for (int d = 0; d < 2'000; ++d) {
    price *= 1.0 + step(rng) + 0.02 * std::sin(d / 40.0) / 40.0;
    plex_history.push_back({domain::shift_date("2021-01-01", d), price});
  }

  auto db = core::open_user_db(db_path);
  if (!db) throw std::runtime_error(db.error());
  if (db->query_i64("SELECT count(*) FROM journal").value_or(0).value_or(0) == ROWS) return;  // kept from a run before
  auto tx = core::Transaction::begin(*db);
  if (!tx) throw std::runtime_error(tx.error());
  for (int i = 0; i < ROWS; ++i) {
    const int day = static_cast<int>(static_cast<std::int64_t>(i) * DAYS / ROWS);
    const std::int64_t pilot = 90000000 + static_cast<std::int64_t>(rng() % PILOTS);
    const std::int64_t type = 34 + static_cast<std::int64_t>(rng() % TYPES);
    const bool buy = rng() % 2 == 0;
    const double price = 100.0 + static_cast<double>(rng() % 10'000);
    (void)db->run("INSERT INTO transactions VALUES (?1,?2,?3,?4,?5,?6,?7,NULL,NULL)", static_cast<std::int64_t>(i),
                  pilot, stamp(day, static_cast<int>(rng() % 86400)), type, static_cast<std::int64_t>(1 + rng() % 100),
                  buy ? price : price * 1.1, buy);
  }
  static constexpr const char* REFS[] = {"brokers_fee",   "transaction_tax", "bounty_prizes", "agent_mission_reward",
                                         "market_escrow", "player_donation", "insurance",     "market_transaction"};
  for (int i = 0; i < ROWS; ++i) {
    const int day = static_cast<int>(static_cast<std::int64_t>(i) * DAYS / ROWS);
    const std::int64_t pilot = 90000000 + static_cast<std::int64_t>(rng() % PILOTS);
    const char* ref = REFS[rng() % 8];
    const double amount = static_cast<double>(rng() % 2'000'000) - 1'000'000.0;
    (void)db->run("INSERT INTO journal VALUES (?1,?2,?3,?4,?5,NULL,?6,?7,NULL)", static_cast<std::int64_t>(i), pilot,
                  stamp(day, static_cast<int>(rng() % 86400)), ref, amount,
                  static_cast<std::int64_t>(90000000 + rng() % (2 * PILOTS)), pilot);
  }
  for (int day = 0; day < DAYS; ++day) {
    for (int p = 0; p < PILOTS; ++p) {
      (void)db->run("INSERT INTO networth VALUES (?1,?2,?3,?4,?5,?6)", domain::shift_date(TODAY, day - DAYS + 1),
                    static_cast<std::int64_t>(90000000 + p), 1e9, 2e9, 3e8, 1e8);
    }
  }
  for (int j = 0; j < 5'000; ++j) {
    (void)db->run(
        "INSERT INTO industry_jobs VALUES (?1, 90000000, 1, 1, ?2, 1, 10, 1000, 5000, NULL, ?3, ?3, 'delivered')",
        static_cast<std::int64_t>(j), static_cast<std::int64_t>(34 + rng() % TYPES),
        stamp(static_cast<int>(rng() % DAYS), 0));
  }
  if (auto r = tx->commit(); !r) throw std::runtime_error(r.error());
}

void BM_networth_overview(benchmark::State& state) {
  for (auto _ : state) {
    overview_ms.us.push_back(time_ms([] {
      auto s = app::networth_overview(db_path, pilots, TODAY);
      if (!s) throw std::runtime_error(s.error());
      benchmark::DoNotOptimize(s);
    }));
  }
}

void BM_trade_results(benchmark::State& state) {
  for (auto _ : state) {
    trades_ms.us.push_back(time_ms([] {
      auto r = app::trade_results(db_path, domain::shift_date(TODAY, -30));
      if (!r) throw std::runtime_error(r.error());
      benchmark::DoNotOptimize(r);
    }));
  }
}

void BM_plex_advice(benchmark::State& state) {
  for (auto _ : state) {
    plex_ms.us.push_back(time_ms([] { benchmark::DoNotOptimize(domain::plex_advice(plex_history, 1.5, 3.375, {})); }));
  }
}

BENCHMARK(BM_networth_overview)->Iterations(5)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_trade_results)->Iterations(5)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_plex_advice)->Iterations(50)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  test::TempDir home("kestrin-finance-bench-home");
  test::ScopedEnv home_env("VARNHOLT_HOME", home.path().string());
  test::ScopedEnv endpoints_env("VARNHOLT_ENDPOINTS", test::endpoints_text({}));
  // The archive is kept between runs (KESTRIN_BENCH_REBUILD=1 builds it again).
  const auto kept = std::filesystem::temp_directory_path() / "kestrin-finance-bench";
  std::filesystem::create_directories(kept);
  db_path = kept / "archive.db";
  if (const char* rebuild = std::getenv("KESTRIN_BENCH_REBUILD"); rebuild && std::string(rebuild) == "1") {
    for (const char* suffix : {"", "-wal", "-shm"}) std::filesystem::remove(db_path.string() + suffix);
  }
  auto built = time_ms(build_archive);
  std::printf("archive of %d transactions and %d journal rows built in %.0f ms\n", ROWS, ROWS, built);

  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();

  std::printf("figure finance_networth_overview_500k %.0f ms\n", overview_ms.pct(0.5));
  std::printf("figure finance_trade_results_500k %.0f ms\n", trades_ms.pct(0.5));
  std::printf("figure plex_advice_2000_days %.2f ms\n", plex_ms.pct(0.5));
  return 0;
}
