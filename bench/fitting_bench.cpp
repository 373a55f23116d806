// The fit calculator on a synthetic dogma set of real-world size (50,000 types, about 1,000,000
// type attribute rows, 500 skills with required-skill bonuses, 4,000 modules):
//
// - the first load of the dogma tables in a process (load_dogma_tables), in a child process of
//   its own: wall time and peak resident memory, with the child's memory before the load;
// - fit_stats with the tables loaded, "All skills V", for a 25-module fit with loaded weapons and
//   5 drone lines: the whole call (kept-tables check, paste, engine, HTML) per fit, median and
//   p99, and the computation alone (resolve the names, engine, statistics).
#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "app/fitting/fitting.hpp"
#include "app/fitting/fitting_page.hpp"
#include "bench_kit.hpp"
#include "core/sde/sde_schema.hpp"
#include "domain/fitstats.hpp"
#include "platform/env.hpp"
#include "sde_gen.hpp"

namespace {

using Clock = std::chrono::steady_clock;
using namespace kestrin;

std::filesystem::path dogma_path() {
  if (const char* p = std::getenv("KESTRIN_BENCH_DOGMA"); p && *p) return p;
  return std::filesystem::temp_directory_path() / "kestrin-bench-dogma-v2.db";
}

struct ColdLoad {
  double wall_s = -1;
  long peak_kib = -1;
  long before_kib = -1;
};

long self_peak_kib() {
  rusage u{};
  ::getrusage(RUSAGE_SELF, &u);
  return u.ru_maxrss;
}

// One load in a child process: its wall time and the child's peak memory before and after.
ColdLoad cold_load() {
  int fds[2];
  if (::pipe(fds) != 0) return {};
  pid_t pid = ::fork();
  if (pid < 0) return {};
  if (pid == 0) {
    ::close(fds[0]);
    double out[2] = {static_cast<double>(self_peak_kib()), -1};
    const auto t0 = Clock::now();
    auto tables = app::load_dogma_tables(dogma_path());
    out[1] = std::chrono::duration<double>(Clock::now() - t0).count();
    if (!tables) std::fprintf(stderr, "load failed: %s\n", tables.error().c_str());
    (void)!::write(fds[1], out, sizeof out);
    ::_exit(tables ? 0 : 1);
  }
  ::close(fds[1]);
  double got[2] = {-1, -1};
  const bool read_ok = ::read(fds[0], got, sizeof got) == static_cast<ssize_t>(sizeof got);
  ::close(fds[0]);
  int status = 0;
  rusage usage{};
  if (::wait4(pid, &status, 0, &usage) < 0 || !WIFEXITED(status) || WEXITSTATUS(status) != 0 || !read_ok) return {};
  return ColdLoad{got[1], usage.ru_maxrss, static_cast<long>(got[0])};
}

std::string fit_text;
bench::Spread whole_us, compute_us;
std::string sample;

void BM_fit_stats_warm(benchmark::State& state) {
  for (auto _ : state) {
    whole_us.us.clear();
    for (int i = 0; i < 2000; ++i) {
      std::expected<std::string, std::string> html;
      whole_us.us.push_back(bench::time_us([&] { html = app::fit_stats(fit_text, "all5"); }));
      benchmark::DoNotOptimize(html);
      if (i == 0) sample = html ? *html : "error: " + html.error();
    }
  }
}

void BM_fit_compute(benchmark::State& state) {
  const auto data = app::dogma_data();
  const domain::DogmaTables& tables = **data;
  const auto skills = domain::all_skills_at_v(tables);
  for (auto _ : state) {
    compute_us.us.clear();
    for (int i = 0; i < 2000; ++i) {
      compute_us.us.push_back(bench::time_us([&] {
        auto fit = domain::resolve_fit(tables, fit_text);
        benchmark::DoNotOptimize(domain::compute_fit_stats(tables, *fit, skills));
      }));
    }
  }
}

BENCHMARK(BM_fit_stats_warm)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_fit_compute)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  const auto path = dogma_path();
  if (!bench::ensure_dogma_universe(path)) {
    std::fprintf(stderr, "could not generate %s\n", path.c_str());
    return 1;
  }
  // Measured before this process loads anything, so the children start small.
  std::vector<ColdLoad> loads;
  for (int i = 0; i < 3; ++i) loads.push_back(cold_load());
  for (const auto& l : loads) {
    if (l.wall_s < 0) return 1;
  }
  std::sort(loads.begin(), loads.end(), [](const ColdLoad& a, const ColdLoad& b) { return a.wall_s < b.wall_s; });

  // The calculator reads universe.db from the data folder of its home.
  const auto home = std::filesystem::temp_directory_path() / "kestrin-fitting-bench";
  std::filesystem::create_directories(home);
  platform::env_set("VARNHOLT_HOME", home.string());
  const auto db = core::universe_db_path();
  std::filesystem::create_directories(db.parent_path());
  std::error_code ec;
  std::filesystem::remove(db, ec);
  std::filesystem::create_symlink(path, db);
  fit_text = bench::dogma_bench_fit();
  if (auto first = app::fit_stats(fit_text, "all5"); !first) {
    std::fprintf(stderr, "fit_stats failed: %s\n", first.error().c_str());
    return 1;
  }
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();

  const auto data = app::dogma_data();
  const auto fit = domain::resolve_fit(**data, fit_text);
  std::printf("dogma set %s: %.1f MiB; fit of %zu modules, %zu drones, %zu names not found\n", path.c_str(),
              static_cast<double>(std::filesystem::file_size(path)) / (1024.0 * 1024.0), fit->input.modules.size(),
              fit->input.drones.size(), fit->not_recognised.size());
  const auto dps = sample.find(" DPS</b>");
  std::printf("fit result: %s\n",
              dps == std::string::npos ? "no damage" : sample.substr(sample.rfind("<b>", dps), 32).c_str());
  const ColdLoad& median = loads[1];
  long peak = 0;
  for (const auto& l : loads) peak = std::max(peak, l.peak_kib);
  std::printf("figure fitting_load_dogma_tables_wall %.3f s\n", median.wall_s);
  std::printf("figure fitting_load_dogma_tables_peak_rss %.0f MiB\n", static_cast<double>(peak) / 1024.0);
  std::printf("figure fitting_load_dogma_tables_rss_before %.0f MiB\n",
              static_cast<double>(median.before_kib) / 1024.0);
  std::printf("figure fitting_fit_stats_p50 %.1f us\n", whole_us.pct(0.50));
  std::printf("figure fitting_fit_stats_p99 %.1f us\n", whole_us.pct(0.99));
  std::printf("figure fitting_fit_compute_p50 %.1f us\n", compute_us.pct(0.50));
  std::printf("figure fitting_fit_compute_p99 %.1f us\n", compute_us.pct(0.99));
  return 0;
}
