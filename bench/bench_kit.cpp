/*
 * Prepares the universe.db that a benchmark reads and picks start systems from the loaded map. The
 * light path imports only the map, market types and agents in this process, while the full path
 * imports the whole archive in a forked child. Both keep a database that already exists and share
 * one generated archive. The light path also sets the home folder, on which the database path
 * depends, so a caller of the full path must have set its home beforehand.
 */
#include "bench_kit.hpp"

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "app/universe/star_map.hpp"
#include "core/config.hpp"
#include "core/sde/sde_archive.hpp"
#include "core/sde/sde_map.hpp"
#include "core/sde/sde_schema.hpp"
#include "core/sde/sde_sync.hpp"
#include "core/sde/sde_types.hpp"
#include "platform/env.hpp"
#include "sde_gen.hpp"

namespace kestrin::bench {

std::filesystem::path bench_archive_path() {
  // An empty variable counts as unset here, whereas KESTRIN_BENCH_REIMPORT counts as set even when
  // it is empty.
  if (const char* p = std::getenv("KESTRIN_BENCH_SDE"); p && *p) return p;
  return std::filesystem::temp_directory_path() / "kestrin-bench-sde-v2.zip";
}

namespace {

bool import_map_universe(const std::filesystem::path& archive, const std::filesystem::path& db) {
  auto zip = core::SdeArchive::open(archive);
  if (!zip) return false;
  auto map = core::read_sde_map(*zip);
  auto wormholes = core::read_sde_wormholes(*zip);
  auto market = core::read_sde_market_types(*zip);
  auto agents = core::read_sde_agents(*zip);
  // All four parts must be read before anything is written, so an unreadable archive never reaches
  // the database.
  if (!map || !wormholes || !market || !agents) return false;
  return core::write_sde_map(db, 3104000, *map, *wormholes, *market, *agents).has_value();
}

}  // namespace

bool ensure_map_universe(const std::string& name) {
  const auto home = std::filesystem::temp_directory_path() / name;
  std::filesystem::create_directories(home);
  platform::env_set("VARNHOLT_HOME", home.string());
  const auto archive = bench_archive_path();
  if (!ensure_sde_archive(archive)) {
    std::fprintf(stderr, "could not generate %s\n", archive.c_str());
    return false;
  }
  const auto db = core::universe_db_path();
  if (!std::filesystem::exists(db) || std::getenv("KESTRIN_BENCH_REIMPORT") != nullptr) {
    std::filesystem::create_directories(db.parent_path());
    if (!import_map_universe(archive, db)) {
      std::fprintf(stderr, "could not import %s into %s\n", archive.c_str(), db.c_str());
      return false;
    }
  }
  return true;
}

bool ensure_named_universe(const char* names_sql) {
  const auto db = core::universe_db_path();
  if (std::filesystem::exists(db) && std::getenv("KESTRIN_BENCH_REIMPORT") == nullptr) return true;
  const auto archive = bench_archive_path();
  if (!ensure_sde_archive(archive)) return false;
  const pid_t pid = ::fork();
  if (pid < 0) return false;
  // The child leaves through _exit on every path, so the parent's exit handlers and copied stdio
  // buffers don't run or flush twice. Status 1 means that the import failed, 2 that opening the
  // database or running names_sql did.
  if (pid == 0) {
    std::filesystem::remove(db);
    std::filesystem::create_directories(db.parent_path());
    auto imported = core::import_sde_archive(archive, db, 3104000);
    if (!imported) {
      std::fprintf(stderr, "import: %s\n", imported.error().c_str());
      ::_exit(1);
    }
    auto conn = core::open_universe_db(db);
    if (!conn || !conn->exec(names_sql)) ::_exit(2);
    ::_exit(0);
  }
  int status = 0;
  // A child killed by a signal, for instance for want of memory, fails WIFEXITED and so counts as
  // a failure too.
  return ::waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

std::vector<std::string> highsec_centres() {
  const auto map = app::star_map();
  if (!map) {
    std::fprintf(stderr, "no star map\n");
    return {};
  }
  std::vector<std::string> names;
  for (const auto& [id, s] : map->systems) {
    // 0.45 is the lowest security that rounds to 0.5. Systems without an entry in neighbours are
    // left out, as no route could start there.
    if (s.security >= 0.45 && map->neighbours.contains(id)) names.push_back(s.name);
  }
  std::sort(names.begin(), names.end());
  if (names.empty()) std::fprintf(stderr, "no high-security systems\n");
  return names;
}

}  // namespace kestrin::bench
