// Import of a synthetic full-size static data archive: the star map, type, agent and planet
// readers and their writers into a fresh universe.db, against the floor of only decompressing
// the members they read (as often as they read them: "types.jsonl" twice).
//
// Then, once, what the whole import as the sync runs it keeps of each member, against the bound
// each member is held to, and of all members together, against the bound of the import.
//
// The archive is generated once (in a child process, so its memory is not counted) and kept
// at $KESTRIN_BENCH_SDE, else in the temporary folder.
#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <zip.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <expected>
#include <filesystem>
#include <limits>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "core/sde/sde_archive.hpp"
#include "core/sde/sde_map.hpp"
#include "core/sde/sde_planets.hpp"
#include "core/sde/sde_sync.hpp"
#include "core/sde/sde_types.hpp"
#include "fixtures/sde_archive.hpp"
#include "sde_gen.hpp"
#include "support/answer_bombs.hpp"
#include "support/test_env.hpp"

namespace {

using Clock = std::chrono::steady_clock;

// The names are looked up exactly as written here, and one that is absent ends the floor run with
// an error. The list has to follow what run_import reads: a reader that opens another member, or
// the same one again, needs an entry here, or the ratio printed at the end compares unequal work.
const std::vector<std::string> IMPORT_READS = {"mapRegions.jsonl",      "mapConstellations.jsonl",
                                               "mapSolarSystems.jsonl", "mapStargates.jsonl",
                                               "types.jsonl",           "typeDogma.jsonl",
                                               "types.jsonl",           "npcStations.jsonl",
                                               "agentTypes.jsonl",      "npcCorporationDivisions.jsonl",
                                               "factions.jsonl",        "npcCorporations.jsonl",
                                               "npcCharacters.jsonl",   "mapPlanets.jsonl"};

// Infinity stands for "no run finished": any real time is smaller, so the first run replaces it,
// and main refuses to print figures while it is still there.
double best_floor = std::numeric_limits<double>::infinity();
double best_import = std::numeric_limits<double>::infinity();
std::uint64_t floor_bytes = 0;
// Zero means the value was not taken yet; BM_sde_import fills it on its first call.
long rss_before_import_kib = 0;
std::string counts;

// A variable that is unset or set to empty text falls back to the temporary folder.
std::filesystem::path archive_path() {
  if (const char* p = std::getenv("KESTRIN_BENCH_SDE"); p && *p) return p;
  return std::filesystem::temp_directory_path() / "kestrin-bench-sde-v2.zip";
}

// The figure is the high-water mark of the whole process, in KiB on Linux. It doesn't fall when
// memory is freed, so the moment of the call decides which work it covers.
long max_rss_kib() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return u.ru_maxrss;
}

void BM_sde_decompress_floor(benchmark::State& state) {
  // The buffer is allocated once outside the loop, so the timed part has no allocation of its own
  // for it.
  std::vector<char> buf(kestrin::core::SdeMemberLines::BUFFER_SIZE);
  for (auto _ : state) {
    // The clock starts before the archive is opened because run_import opens it inside its timed
    // part too.
    auto t0 = Clock::now();
    auto zip = kestrin::core::SdeArchive::open(archive_path());
    if (!zip) {
      // SkipWithError only marks the run as failed, so the function has to return by itself.
      // best_floor then stays as it was.
      state.SkipWithError(zip.error().c_str());
      return;
    }
    std::uint64_t bytes = 0;
    for (const auto& name : IMPORT_READS) {
      zip_file_t* f = zip_fopen(zip->raw(), name.c_str(), 0);
      if (f == nullptr) {
        state.SkipWithError(("missing " + name).c_str());
        return;
      }
      // The decompressed bytes are counted and then overwritten by the next read, so nothing is
      // parsed or kept.
      zip_int64_t n;
      while ((n = zip_fread(f, buf.data(), buf.size())) > 0) bytes += static_cast<std::uint64_t>(n);
      zip_fclose(f);
    }
    double secs = std::chrono::duration<double>(Clock::now() - t0).count();
    state.SetIterationTime(secs);
    best_floor = std::min(best_floor, secs);
    floor_bytes = bytes;
  }
}

// Seconds of each phase of the best import run.
struct Phases {
  // run_import fills the fields in this order, one lap each. Opening the archive counts towards
  // read_map.
  double read_map = 0, read_wormholes = 0, read_market_types = 0, read_agents = 0, read_planets = 0, write_planets = 0,
         write_map = 0;
};
Phases best_phases;

// Reads and writes in the order of the phases and stops at the first error. The results of all
// five readers stay alive until the function returns, so the peak memory measured afterwards
// covers them together.
std::expected<Phases, std::string> run_import(const std::filesystem::path& db) {
  using namespace kestrin::core;
  Phases p;
  // The lambda keeps its own start time and moves it on at each call, so a lap is the time since
  // the previous one. Calls 1.0 s and 1.4 s after the start store 1.0 and 0.4.
  auto lap = [t = Clock::now()](double& into) mutable {
    auto now = Clock::now();
    into = std::chrono::duration<double>(now - t).count();
    t = now;
  };
  auto zip = SdeArchive::open(archive_path());
  if (!zip) return std::unexpected(zip.error());
  auto map = read_sde_map(*zip);
  if (!map) return std::unexpected(map.error());
  lap(p.read_map);
  auto wormholes = read_sde_wormholes(*zip);
  if (!wormholes) return std::unexpected(wormholes.error());
  lap(p.read_wormholes);
  auto market = read_sde_market_types(*zip);
  if (!market) return std::unexpected(market.error());
  lap(p.read_market_types);
  auto agents = read_sde_agents(*zip);
  if (!agents) return std::unexpected(agents.error());
  lap(p.read_agents);
  auto planets = read_sde_planets(*zip);
  if (!planets) return std::unexpected(planets.error());
  lap(p.read_planets);
  if (auto r = write_sde_planets(db, *planets); !r) return std::unexpected(r.error());
  lap(p.write_planets);
  if (auto r = write_sde_map(db, 3104000, *map, *wormholes, *market, *agents); !r) return std::unexpected(r.error());
  lap(p.write_map);
  // The row counts are the same for the same archive, so one successful run fills them. The
  // formatting comes after the last lap: it is in the wall time of that run but in none of its
  // phases.
  if (counts.empty()) {
    counts = fmt::format("regions {} systems {} gate pairs {} wormhole types {} market types {} agents {} planets {}",
                         map->regions.size(), map->systems.size(), map->gates.size(), wormholes->size(), market->size(),
                         agents->size(), planets->size());
  }
  return p;
}

void BM_sde_import(benchmark::State& state) {
  // Taken on the first call only. The peak doesn't fall, so a value read in a later repetition
  // would already contain an earlier import.
  if (rss_before_import_kib == 0) rss_before_import_kib = max_rss_kib();
  for (auto _ : state) {
    // Each pass gets a new folder, so the writers start without a database. The folder is made
    // before the clock starts and removed after the time is taken.
    kestrin::test::TempDir dir("kestrin-bench");
    auto t0 = Clock::now();
    auto r = run_import(dir / "universe.db");
    double secs = std::chrono::duration<double>(Clock::now() - t0).count();
    if (!r) {
      state.SkipWithError(r.error().c_str());
      return;
    }
    state.SetIterationTime(secs);
    // Time and phases are replaced together, so the printed phases belong to the run whose wall
    // time is printed.
    if (secs < best_import) {
      best_import = secs;
      best_phases = *r;
    }
  }
}

// Seconds (best of three) to read a member of one line simdjson refuses for its integer beyond
// 64 bits, the rest 1 MiB of empty objects (about 350,000), so the JSON library reads it.
double refused_line_seconds() {
  using namespace kestrin::core;
  kestrin::test::TempDir dir("kestrin-bench");
  // The key is 2^64, one more than the largest unsigned 64-bit integer, 18446744073709551615.
  const std::string line = "{\"_key\":18446744073709551616,\"a\":" + kestrin::test::empty_objects(1u << 20) + "}\n";
  kestrin::test::SdeArchiveBuilder().text("m.jsonl", line).write(dir / "line.zip");
  auto zip = SdeArchive::open(dir / "line.zip");
  // A negative result means failure. A steady clock can't give a negative duration, so main can
  // tell the two apart.
  if (!zip) return -1;
  double best = std::numeric_limits<double>::infinity();
  for (int i = 0; i < 3; ++i) {
    auto t0 = Clock::now();
    auto got = sde_jsonl_member(*zip, "m.jsonl");
    if (!got) return -1;
    // The time is taken while the parsed value is still alive, so freeing it is not counted.
    best = std::min(best, std::chrono::duration<double>(Clock::now() - t0).count());
  }
  return best;
}

// What the sync's import keeps of each member (the most of its reads), or nothing when the
// import failed.
std::optional<std::map<std::string, std::size_t>> member_kept_bytes() {
  using namespace kestrin::core;
  // The lock lets the callback be run from several threads at once; map and mutex are declared
  // before the hook, so they outlive it.
  std::mutex mutex;
  std::map<std::string, std::size_t> kept;
  ScopedSdeMemberKept tell([&](std::string_view member, std::size_t bytes) {
    std::lock_guard lock(mutex);
    // The first report of a member creates its entry as 0, and max then keeps the largest. Reports
    // of 5 and then 3 leave 5.
    auto& k = kept[std::string(member)];
    k = std::max(k, bytes);
  });
  kestrin::test::TempDir dir("kestrin-bench");
  if (!import_sde_archive(archive_path(), dir / "universe.db", 3104000)) return std::nullopt;
  return kept;
}

// One pass per call and three calls, with the best of them kept in the globals above.
// UseManualTime makes the benchmark report what SetIterationTime was given. The floor is
// registered first, so its memory is already in the figure taken before the import.
BENCHMARK(BM_sde_decompress_floor)->Iterations(1)->Repetitions(3)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_sde_import)->Iterations(1)->Repetitions(3)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  auto path = archive_path();
  if (!kestrin::bench::ensure_sde_archive(path)) {
    std::fprintf(stderr, "could not generate %s\n", path.c_str());
    return 1;
  }
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  // Either value is still infinite when its benchmark failed each time or was filtered out on the
  // command line; the ratio below needs both.
  if (best_import == std::numeric_limits<double>::infinity() || best_floor == std::numeric_limits<double>::infinity()) {
    return 1;
  }
  std::printf("figure sde_archive_size %.1f MiB\n",
              static_cast<double>(std::filesystem::file_size(path)) / (1024.0 * 1024.0));
  std::printf("figure sde_import_members_bytes %.1f MiB\n", static_cast<double>(floor_bytes) / (1024.0 * 1024.0));
  std::printf("rows: %s\n", counts.c_str());
  const auto& p = best_phases;
  // The first element spells out std::pair, which fixes the type that the braced ones after it are
  // converted to.
  for (auto [name, v] : {std::pair{"read_map", p.read_map},
                         {"read_wormholes", p.read_wormholes},
                         {"read_market_types", p.read_market_types},
                         {"read_agents", p.read_agents},
                         {"read_planets", p.read_planets},
                         {"write_planets", p.write_planets},
                         {"write_map", p.write_map}}) {
    std::printf("figure sde_import_%s %.2f s\n", name, v);
  }
  std::printf("figure sde_import_wall %.2f s\n", best_import);
  std::printf("figure sde_import_floor %.2f s\n", best_floor);
  std::printf("figure sde_import_floor_ratio %.1f x\n", best_import / best_floor);
  std::printf("figure sde_import_rss_before %.0f MiB\n", static_cast<double>(rss_before_import_kib) / 1024.0);
  // This has to be read before the two measurements below, since their own memory could raise the
  // peak.
  std::printf("figure sde_import_peak_rss %.0f MiB\n", static_cast<double>(max_rss_kib()) / 1024.0);
  const double refused = refused_line_seconds();
  if (refused < 0) return 1;
  std::printf("figure sde_refused_line_read %.0f ms\n", refused * 1000.0);
  const auto kept = member_kept_bytes();
  // An empty map counts as a failure too: there would be no largest member, and the ratios below
  // would divide by zero.
  if (!kept || kept->empty()) return 1;
  constexpr double MiB = 1024.0 * 1024.0;
  std::pair<std::string, std::size_t> largest;
  std::size_t total = 0;
  for (const auto& [member, bytes] : *kept) {
    std::printf("kept: %s %.1f MiB\n", member.c_str(), static_cast<double>(bytes) / MiB);
    // The map runs in name order and the comparison is strict, so the first name wins among
    // members of equal size.
    if (bytes > largest.second) largest = {member, bytes};
    total += bytes;
  }
  const auto bound = static_cast<double>(kestrin::core::SDE_MEMBER_KEPT_MAX_BYTES);
  std::printf("largest kept member: %s\n", largest.first.c_str());
  std::printf("figure sde_member_kept_largest %.1f MiB\n", static_cast<double>(largest.second) / MiB);
  std::printf("figure sde_member_kept_bound %.0f MiB\n", bound / MiB);
  // The ratio is the headroom: a bound of 512 MiB over a largest member of 128 MiB would print
  // 4.0, and a value under 1 would mean the bound is exceeded.
  std::printf("figure sde_member_kept_bound_ratio %.1f x\n", bound / static_cast<double>(largest.second));
  // Every member is read once in the import, so the sum is what the import keeps in all.
  const auto import_bound = static_cast<double>(kestrin::core::SDE_IMPORT_KEPT_MAX_BYTES);
  std::printf("figure sde_import_kept_total %.1f MiB\n", static_cast<double>(total) / MiB);
  std::printf("figure sde_import_kept_bound %.0f MiB\n", import_bound / MiB);
  std::printf("figure sde_import_kept_bound_ratio %.1f x\n", import_bound / static_cast<double>(total));
  return 0;
}
