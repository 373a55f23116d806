// The whole static data import of a synthetic full-size archive, as the sync runs it after the
// download: every reader (map, wormholes, market types, agents, industry, planets) and every
// writer in one transaction into a fresh universe.db. Against two floors, both measured in
// the same run: decompressing every member as often as the import reads it (once each now),
// and decompressing each member once.
//
// The archive is generated once (in a child process) and kept at $KESTRIN_BENCH_SDE, else in
// the temporary folder. The import's peak memory is measured in a child process of its own.
#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zip.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <limits>
#include <set>
#include <string>
#include <vector>

#include "core/config.hpp"
#include "core/endpoints.hpp"
#include "core/sde/sde_archive.hpp"
#include "core/sde/sde_sync.hpp"
#include "fakes/fake_server.hpp"
#include "sde_gen.hpp"
#include "support/test_env.hpp"

namespace {

using Clock = std::chrono::steady_clock;

// Every member read, as often as the import reads it: once each, those that several readers
// use ("types.jsonl", "typeDogma.jsonl", "npcStations.jsonl") parsed once for all of them.
const std::vector<std::string> IMPORT_READS = {
    // star map
    "mapRegions.jsonl", "mapConstellations.jsonl", "mapSolarSystems.jsonl", "mapStargates.jsonl",
    // wormholes, market types and the industry type catalogue
    "types.jsonl", "typeDogma.jsonl",
    // agents and the industry stations
    "npcStations.jsonl", "agentTypes.jsonl", "npcCorporationDivisions.jsonl", "factions.jsonl", "npcCorporations.jsonl",
    "npcCharacters.jsonl",
    // the rest of the industry read
    "categories.jsonl", "groups.jsonl", "planetSchematics.jsonl", "blueprints.jsonl", "dogmaAttributes.jsonl",
    "dogmaEffects.jsonl", "typeMaterials.jsonl", "stationOperations.jsonl",
    // planets
    "mapPlanets.jsonl"};

double best_floor = std::numeric_limits<double>::infinity();
double best_floor_once = std::numeric_limits<double>::infinity();
double best_import = std::numeric_limits<double>::infinity();
double best_sync = std::numeric_limits<double>::infinity();
std::uint64_t floor_bytes = 0;
std::uint64_t floor_once_bytes = 0;

std::filesystem::path archive_path() {
  if (const char* p = std::getenv("KESTRIN_BENCH_SDE"); p && *p) return p;
  return std::filesystem::temp_directory_path() / "kestrin-bench-sde-v2.zip";
}

// Seconds to decompress the members; false on a missing member.
bool decompress(const std::vector<std::string>& members, double& secs, std::uint64_t& bytes) {
  std::vector<char> buf(kestrin::core::SdeMemberLines::BUFFER_SIZE);
  auto t0 = Clock::now();
  auto zip = kestrin::core::SdeArchive::open(archive_path());
  if (!zip) return false;
  bytes = 0;
  for (const auto& name : members) {
    zip_file_t* f = zip_fopen(zip->raw(), name.c_str(), 0);
    if (f == nullptr) return false;
    zip_int64_t n;
    while ((n = zip_fread(f, buf.data(), buf.size())) > 0) bytes += static_cast<std::uint64_t>(n);
    zip_fclose(f);
  }
  secs = std::chrono::duration<double>(Clock::now() - t0).count();
  return true;
}

void BM_sde_full_floor(benchmark::State& state) {
  for (auto _ : state) {
    double secs = 0;
    if (!decompress(IMPORT_READS, secs, floor_bytes)) {
      state.SkipWithError("a member is missing");
      return;
    }
    state.SetIterationTime(secs);
    best_floor = std::min(best_floor, secs);
  }
}

void BM_sde_full_floor_once(benchmark::State& state) {
  const std::set<std::string> once(IMPORT_READS.begin(), IMPORT_READS.end());
  const std::vector<std::string> members(once.begin(), once.end());
  for (auto _ : state) {
    double secs = 0;
    if (!decompress(members, secs, floor_once_bytes)) {
      state.SkipWithError("a member is missing");
      return;
    }
    state.SetIterationTime(secs);
    best_floor_once = std::min(best_floor_once, secs);
  }
}

void BM_sde_full_import(benchmark::State& state) {
  for (auto _ : state) {
    kestrin::test::TempDir dir("kestrin-bench");
    auto t0 = Clock::now();
    auto r = kestrin::core::import_sde_archive(archive_path(), dir / "universe.db", 3104000);
    double secs = std::chrono::duration<double>(Clock::now() - t0).count();
    if (!r) {
      state.SkipWithError(r.error().c_str());
      return;
    }
    state.SetIterationTime(secs);
    best_import = std::min(best_import, secs);
  }
}

// The forced sync from a local fake static-data site: pointer, download to the temporary
// file, import and checked_at. The home folder is a temporary one (set up in main).
void BM_sde_full_sync(benchmark::State& state) {
  kestrin::test::FakeServer site;
  site.on("GET", "/static-data/tranquility/latest.jsonl",
          kestrin::test::FakeReply::text("{\"_key\":\"sde\",\"buildNumber\":3104000}\n"));
  kestrin::test::FakeReply zip;
  zip.body = kestrin::test::read_file(archive_path());
  zip.content_type = "application/zip";
  site.on("GET", "/static-data/tranquility/eve-online-static-data-3104000-jsonl.zip", zip);
  kestrin::test::ScopedEndpoints endpoints({{"sde", site.url() + "/static-data"}});
  for (auto _ : state) {
    auto t0 = Clock::now();
    auto r = kestrin::core::sync_sde(true, nullptr);
    double secs = std::chrono::duration<double>(Clock::now() - t0).count();
    if (!r || r->failure) {
      state.SkipWithError(!r ? r.error().c_str() : r->failure->c_str());
      return;
    }
    state.SetIterationTime(secs);
    best_sync = std::min(best_sync, secs);
  }
}

BENCHMARK(BM_sde_full_floor)->Iterations(1)->Repetitions(3)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_sde_full_floor_once)->Iterations(1)->Repetitions(3)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_sde_full_import)->Iterations(1)->Repetitions(3)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_sde_full_sync)->Iterations(1)->Repetitions(3)->UseManualTime()->Unit(benchmark::kMillisecond);

// One import in a child process; its peak resident memory in KiB (-1 on failure).
long import_peak_rss_kib() {
  pid_t pid = ::fork();
  if (pid < 0) return -1;
  if (pid == 0) {
    kestrin::test::TempDir dir("kestrin-bench");
    auto r = kestrin::core::import_sde_archive(archive_path(), dir / "universe.db", 3104000);
    ::_exit(r ? 0 : 1);
  }
  int status = 0;
  rusage usage{};
  if (::wait4(pid, &status, 0, &usage) < 0 || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return -1;
  return usage.ru_maxrss;
}

}  // namespace

int main(int argc, char** argv) {
  auto path = archive_path();
  if (!kestrin::bench::ensure_sde_archive(path)) {
    std::fprintf(stderr, "could not generate %s\n", path.c_str());
    return 1;
  }
  // Measured before anything else runs in this process, so the child starts small.
  const long peak_kib = import_peak_rss_kib();
  // The sync's home folder, contact and endpoint table: nothing here reaches another host.
  kestrin::test::TempDir home("kestrin-bench-home");
  kestrin::test::ScopedEnv home_env("VARNHOLT_HOME", home.path().string());
  kestrin::test::ScopedEnv contact_env("EVE_CONTACT", "bench@example.org");
  kestrin::test::ScopedEnv endpoints_env("VARNHOLT_ENDPOINTS", kestrin::test::endpoints_text({}));
  if (auto r = kestrin::core::load_endpoints(); !r) {
    std::fprintf(stderr, "%s\n", r.error().c_str());
    return 1;
  }
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  if (best_import == std::numeric_limits<double>::infinity() || best_floor == std::numeric_limits<double>::infinity() ||
      peak_kib < 0) {
    return 1;
  }
  std::printf("figure sde_archive_size %.1f MiB\n",
              static_cast<double>(std::filesystem::file_size(path)) / (1024.0 * 1024.0));
  std::printf("figure sde_full_members_bytes %.1f MiB\n", static_cast<double>(floor_bytes) / (1024.0 * 1024.0));
  std::printf("figure sde_full_members_once_bytes %.1f MiB\n",
              static_cast<double>(floor_once_bytes) / (1024.0 * 1024.0));
  std::printf("figure sde_full_import_wall %.2f s\n", best_import);
  std::printf("figure sde_full_floor %.2f s\n", best_floor);
  std::printf("figure sde_full_floor_once %.2f s\n", best_floor_once);
  std::printf("figure sde_full_floor_ratio %.1f x\n", best_import / best_floor);
  std::printf("figure sde_full_floor_once_ratio %.1f x\n", best_import / best_floor_once);
  std::printf("figure sde_full_import_peak_rss %.0f MiB\n", static_cast<double>(peak_kib) / 1024.0);
  if (best_sync != std::numeric_limits<double>::infinity())
    std::printf("figure sde_full_sync_wall %.2f s\n", best_sync);
  return 0;
}
