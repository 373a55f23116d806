#pragma once
// Shared pieces of the benchmark programs: the synthetic archive's path, the import of its star
// map and types into a universe.db, a spread of timings and a timer.
#include <algorithm>
#include <chrono>
#include <cstddef>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

namespace kestrin::bench {

// $KESTRIN_BENCH_SDE, else kestrin-bench-sde-v2.zip in the temporary folder.
std::filesystem::path bench_archive_path();

// A home folder `name` in the temporary folder (VARNHOLT_HOME points there) whose universe.db
// holds the star map, wormhole and market types and agents of the synthetic archive, generated
// and imported when missing (again with KESTRIN_BENCH_REIMPORT set). False, with a line on
// standard error, when that fails.
bool ensure_map_universe(const std::string& name);

// The whole synthetic archive imported into the current home's universe.db (in a child process,
// so the import's memory doesn't count in the caller's peak), then `names_sql` run on it to give
// the types the names a scan keys on; kept when already there unless KESTRIN_BENCH_REIMPORT is
// set. False when any step fails.
bool ensure_named_universe(const char* names_sql);

// The names of the star map's high-security systems that have stargates, sorted (the gank
// watch's centres); empty, with a line on standard error, when the map can't be read or has none.
std::vector<std::string> highsec_centres();

// Timings of one kind, in whatever unit the caller stores.
struct Spread {
  std::vector<double> us;
  double pct(double p) {
    if (us.empty()) return 0;
    std::sort(us.begin(), us.end());
    return us[std::min(us.size() - 1, static_cast<std::size_t>(p * static_cast<double>(us.size())))];
  }
  double mean() const {
    double sum = 0;
    for (double v : us) sum += v;
    return us.empty() ? 0 : sum / static_cast<double>(us.size());
  }
};

// Microseconds that f takes.
template <class F>
double time_us(F&& f) {
  const auto t0 = std::chrono::steady_clock::now();
  std::forward<F>(f)();
  return std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - t0).count();
}

}  // namespace kestrin::bench
