/*
 * Holds the table and index definitions of universe.db and opens or builds that file in two ways.
 * open_universe_db works on the file in place and runs the whole batch in one transaction, while
 * FreshUniverseDb fills a sibling file and swaps it in by rename. The second way runs create(),
 * then inserts through db(), then install(), and the destructor deletes a file that was not
 * installed. Both draw on one SQL text, which each_schema_statement cuts at semicolons so that
 * tables and secondary indexes can be made at different times.
 */
#include "core/sde/sde_schema.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <string>

#include <system_error>

#include "core/config.hpp"
#include "platform/file_fault.hpp"

namespace kestrin::core {

// The text is also taken apart by string search, so its spelling matters: no semicolon inside a
// statement, secondary indexes written as CREATE INDEX (a CREATE UNIQUE INDEX would be sorted with
// the tables), and " ON table (" with exactly those spaces. IF NOT EXISTS leaves an existing table
// as it is, so a changed column list doesn't reach files made earlier. Tables without a primary
// key, such as bp_materials and reprocess, keep repeated rows.
const std::string_view UNIVERSE_SCHEMA_SQL = R"sql(
CREATE TABLE IF NOT EXISTS meta (key TEXT PRIMARY KEY, value TEXT NOT NULL);
CREATE TABLE IF NOT EXISTS regions (id INTEGER PRIMARY KEY, name TEXT NOT NULL);
CREATE TABLE IF NOT EXISTS systems (id INTEGER PRIMARY KEY, name TEXT NOT NULL, constellation_id INTEGER NOT NULL, region_id INTEGER NOT NULL, security REAL NOT NULL, wh_class INTEGER);
CREATE TABLE IF NOT EXISTS gates (a INTEGER NOT NULL, b INTEGER NOT NULL, PRIMARY KEY (a, b));
CREATE TABLE IF NOT EXISTS wh_types (code TEXT PRIMARY KEY, type_id INTEGER NOT NULL, target_class INTEGER, lifetime_min REAL, total_mass REAL, jump_mass REAL, regen REAL);
CREATE TABLE IF NOT EXISTS market_types (id INTEGER PRIMARY KEY, name TEXT NOT NULL, group_id INTEGER, volume REAL);
CREATE INDEX IF NOT EXISTS market_types_name ON market_types (name COLLATE NOCASE);
CREATE TABLE IF NOT EXISTS agents (id INTEGER PRIMARY KEY, name TEXT NOT NULL, level INTEGER NOT NULL, agent_type TEXT NOT NULL, division TEXT NOT NULL, locator INTEGER NOT NULL, corp_id INTEGER NOT NULL, corp_name TEXT NOT NULL, faction_id INTEGER NOT NULL, faction_name TEXT NOT NULL, pirate INTEGER NOT NULL, station_id INTEGER NOT NULL, system_id INTEGER NOT NULL);
CREATE INDEX IF NOT EXISTS agents_system ON agents (system_id);
CREATE INDEX IF NOT EXISTS agents_station ON agents (station_id);
CREATE TABLE IF NOT EXISTS type_info (id INTEGER PRIMARY KEY, name TEXT NOT NULL, group_id INTEGER NOT NULL, group_name TEXT NOT NULL, category_id INTEGER NOT NULL, category_name TEXT NOT NULL, meta_group INTEGER, portion INTEGER NOT NULL, volume REAL NOT NULL, market INTEGER NOT NULL);
CREATE TABLE IF NOT EXISTS bp_activity (bp_id INTEGER NOT NULL, activity TEXT NOT NULL, time INTEGER NOT NULL, product_id INTEGER, product_qty INTEGER, PRIMARY KEY (bp_id, activity));
CREATE INDEX IF NOT EXISTS bp_activity_product ON bp_activity (product_id);
CREATE TABLE IF NOT EXISTS bp_materials (bp_id INTEGER NOT NULL, material_id INTEGER NOT NULL, qty INTEGER NOT NULL);
CREATE INDEX IF NOT EXISTS bp_materials_bp ON bp_materials (bp_id);
CREATE TABLE IF NOT EXISTS bp_skills (bp_id INTEGER NOT NULL, skill_id INTEGER NOT NULL, level INTEGER NOT NULL);
CREATE TABLE IF NOT EXISTS inv_activity (bp_id INTEGER NOT NULL, product_bp INTEGER NOT NULL, runs INTEGER NOT NULL, probability REAL NOT NULL, time INTEGER NOT NULL, PRIMARY KEY (bp_id, product_bp));
CREATE INDEX IF NOT EXISTS inv_activity_product ON inv_activity (product_bp);
CREATE TABLE IF NOT EXISTS inv_materials (bp_id INTEGER NOT NULL, material_id INTEGER NOT NULL, qty INTEGER NOT NULL);
CREATE TABLE IF NOT EXISTS inv_skills (bp_id INTEGER NOT NULL, skill_id INTEGER NOT NULL, level INTEGER NOT NULL);
CREATE TABLE IF NOT EXISTS dogma_attrs (id INTEGER PRIMARY KEY, name TEXT NOT NULL, default_value REAL NOT NULL, stackable INTEGER NOT NULL, high_is_good INTEGER NOT NULL);
CREATE TABLE IF NOT EXISTS dogma_effects (id INTEGER PRIMARY KEY, name TEXT NOT NULL, category INTEGER NOT NULL, modifiers TEXT NOT NULL);
CREATE TABLE IF NOT EXISTS type_attrs (type_id INTEGER NOT NULL, attr_id INTEGER NOT NULL, value REAL NOT NULL, PRIMARY KEY (type_id, attr_id));
CREATE TABLE IF NOT EXISTS type_effects (type_id INTEGER NOT NULL, effect_id INTEGER NOT NULL, is_default INTEGER NOT NULL, PRIMARY KEY (type_id, effect_id));
CREATE TABLE IF NOT EXISTS reprocess (type_id INTEGER NOT NULL, material_id INTEGER NOT NULL, qty INTEGER NOT NULL);
CREATE INDEX IF NOT EXISTS reprocess_type ON reprocess (type_id);
CREATE TABLE IF NOT EXISTS npc_stations (id INTEGER PRIMARY KEY, system_id INTEGER NOT NULL, owner_id INTEGER NOT NULL, operation TEXT NOT NULL, reprocess_eff REAL NOT NULL, reprocess_take REAL NOT NULL, factory INTEGER NOT NULL, lab INTEGER NOT NULL);
CREATE TABLE IF NOT EXISTS pi_schematics (id INTEGER PRIMARY KEY, name TEXT NOT NULL, cycle INTEGER NOT NULL, output_id INTEGER NOT NULL, output_qty INTEGER NOT NULL);
CREATE TABLE IF NOT EXISTS pi_inputs (schematic_id INTEGER NOT NULL, type_id INTEGER NOT NULL, qty INTEGER NOT NULL);
CREATE TABLE IF NOT EXISTS pi_pins (schematic_id INTEGER NOT NULL, pin_id INTEGER NOT NULL, pin_name TEXT NOT NULL);
CREATE TABLE IF NOT EXISTS planets (id INTEGER PRIMARY KEY, system_id INTEGER NOT NULL, type_id INTEGER NOT NULL, celestial_index INTEGER NOT NULL);
CREATE INDEX IF NOT EXISTS planets_system ON planets (system_id);
)sql";

namespace {

// Shared by the in-place, fresh and plain opens, so they agree on locking. WAL stays off because
// install() replaces the file by rename, and a WAL file lying beside it would belong to the old
// database.
DbOpenOptions universe_open_options() {
  DbOpenOptions o;
  o.busy_timeout_ms = 5000;
  o.wal = false;
  o.extended_result_codes = true;
  return o;
}

}  // namespace

std::filesystem::path universe_db_path() { return config().data_dir / "universe.db"; }

DbResult<UniverseDb> open_universe_db(const std::filesystem::path& path) {
  if (path.has_parent_path()) {
    std::error_code ec;
    std::filesystem::create_directories(path.parent_path(), ec);  // a failure shows at the open
  }
  auto db = Db::open(path, universe_open_options());
  if (!db) return std::unexpected(db.error());
  // The whole schema in one transaction: a new file is written and synced once, not once a
  // table; an existing one is only read.
  if (auto r = db->exec("BEGIN"); !r) return std::unexpected(r.error());
  auto created = db->exec(UNIVERSE_SCHEMA_SQL);
  // COMMIT runs only when the whole batch succeeded. If either fails, created holds that error,
  // and the ROLLBACK result is dropped so that the caller gets the first cause.
  if (created) created = db->exec("COMMIT");
  if (!created) {
    (void)db->exec("ROLLBACK");
    return std::unexpected(created.error());
  }
  return db;
}

namespace {

// Each statement of the schema batch, in batch order.
template <class F>
void each_schema_statement(F f) {
  std::string_view rest = UNIVERSE_SCHEMA_SQL;
  while (!rest.empty()) {
    const auto end = rest.find(';');
    // The piece keeps its semicolon. After the last statement only a newline is left; find gives
    // npos, the whole rest is taken and the loop ends.
    std::string_view statement = rest.substr(0, end == std::string_view::npos ? rest.size() : end + 1);
    rest.remove_prefix(statement.size());
    // Callers test how a statement starts, so the newline left over from the previous one has to
    // go first; a piece of nothing but white space is skipped.
    const auto start = statement.find_first_not_of(" \t\r\n");
    if (start == std::string_view::npos) continue;
    statement.remove_prefix(start);
    f(statement);
  }
}

// The statements of the schema batch: the tables (with their primary keys) or the secondary
// indexes, in batch order.
std::string schema_part(bool indexes) {
  std::string out;
  each_schema_statement([&](std::string_view statement) {
    // With indexes false, a CREATE TABLE compares false with false and is kept; with indexes true,
    // only the CREATE INDEX statements are.
    if (statement.starts_with("CREATE INDEX") == indexes) out.append(statement).append("\n");
  });
  return out;
}

// Takes the error number as an argument because calls made between the failure and the report,
// such as close, may change errno.
DbResult<void> failed(const std::string& what, int err) {
  return std::unexpected(fmt::format("{}: {}", what, std::strerror(err)));
}

// Removes new files of imports that stopped before they were installed (a day old).
void remove_stale_fresh_files(const std::filesystem::path& target) {
  std::error_code ec;
  const auto dir = target.has_parent_path() ? target.parent_path() : std::filesystem::path(".");
  // Must match the name create() gives its file: for universe.db the prefix is "universe.db.new-",
  // followed by a process id.
  const std::string prefix = target.filename().string() + ".new-";
  const auto now = std::filesystem::file_time_type::clock::now();
  // A folder that can't be read gives an end iterator through ec, so nothing is removed and
  // create() carries on.
  for (const auto& entry : std::filesystem::directory_iterator(dir, ec)) {
    const std::string name = entry.path().filename().string();
    if (!name.starts_with(prefix)) continue;
    std::error_code e;
    const auto at = entry.last_write_time(e);
    // The age limit spares a file another running import is still filling. A file whose time can't
    // be read is left alone.
    if (!e && now - at > std::chrono::hours(24)) std::filesystem::remove(entry.path(), e);
  }
}

}  // namespace

FreshUniverseDb::FreshUniverseDb(std::filesystem::path target, std::filesystem::path fresh, UniverseDb db)
    : target_(std::move(target)), fresh_(std::move(fresh)), db_(std::move(db)) {}

FreshUniverseDb::FreshUniverseDb(FreshUniverseDb&& other) noexcept
    : target_(std::move(other.target_)),
      fresh_(std::move(other.fresh_)),
      db_(std::move(other.db_)),
      installed_(other.installed_) {
  // A moved-from optional still holds a value, so it is emptied here. Together with the flag
  // below, this keeps the source's destructor from deleting the file that the new object now owns.
  other.db_.reset();
  other.installed_ = true;  // nothing left to remove
}

FreshUniverseDb::~FreshUniverseDb() {
  // The connection is closed before its file is removed.
  db_.reset();
  if (installed_) return;
  std::error_code ec;
  std::filesystem::remove(fresh_, ec);
}

DbResult<FreshUniverseDb> FreshUniverseDb::create(const std::filesystem::path& path) {
  if (path.has_parent_path()) {
    std::error_code ec;
    std::filesystem::create_directories(path.parent_path(), ec);  // a failure shows at the open
  }
  remove_stale_fresh_files(path);
  std::filesystem::path fresh = path;
  // += appends to the file name where /= would add a folder level: process 4242 gets
  // "universe.db.new-4242". Staying in the target's folder keeps both names on one file system,
  // which rename needs.
  fresh += fmt::format(".new-{}", ::getpid());
  std::error_code ec;
  // An earlier process with the same id may have left this file, and its old tables and rows would
  // otherwise be opened and kept.
  std::filesystem::remove(fresh, ec);
  auto db = Db::open(fresh, universe_open_options());
  if (!db) return std::unexpected(db.error());
  // From here on out owns the file, so each early return below closes and deletes it.
  FreshUniverseDb out(path, std::move(fresh), std::move(*db));
  // 64 MiB of pages (the default is 2 MiB): the tables are filled in key order, the indexes
  // made last, so little is written twice.
  for (std::string_view pragma : {"PRAGMA journal_mode = OFF", "PRAGMA synchronous = OFF", "PRAGMA cache_size = -65536",
                                  "PRAGMA locking_mode = EXCLUSIVE"}) {
    if (auto r = out.db().exec(pragma); !r) return std::unexpected(r.error());
  }
  if (auto r = out.db().exec(schema_part(false)); !r) return std::unexpected(r.error());
  return out;
}

// Call it once, after the last insert: it closes the connection, and db() has nothing to return
// afterwards, even when a later step fails. On an error before the rename the target keeps its
// content and the destructor removes the new file.
DbResult<void> FreshUniverseDb::install() {
  // Indexes already made by create_universe_indexes are passed over by IF NOT EXISTS.
  if (auto r = db().exec(schema_part(true)); !r) return r;
  db_.reset();  // closed: everything is in the file
  {
    // SQLite synced nothing while synchronous was OFF, so the data must reach the disk before the
    // rename makes it the live file. A read-only descriptor is enough for fsync.
    const int fd = ::open(fresh_.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return failed("universe.db can't be synced", errno);
    const int fault = platform::file_injected_fault(platform::FileOp::sync);
    const int rc = fault ? -1 : ::fsync(fd);
    // Saved before close, which may overwrite errno. An injected fault takes the place of the
    // error number, and fsync is then not called.
    const int err = fault ? fault : errno;
    ::close(fd);
    if (rc != 0) return failed("universe.db can't be synced", err);
  }
  // While the old file is locked for writing, no other connection is inside a write of it, so
  // no journal of the old file is left to be played back onto the new one; a journal left by a
  // writer that died is played back by taking the lock.
  std::optional<Db> old;
  if (std::error_code ec; std::filesystem::exists(target_, ec)) {
    auto opened = Db::open(target_, universe_open_options());
    if (!opened) return std::unexpected(opened.error());
    old.emplace(std::move(*opened));
    // A file someone switched to WAL goes back to the rollback journal first, so that no WAL or
    // shared-memory file of the old file is left beside the new one (that needs every other
    // connection closed; else the import fails and the old file stays).
    auto mode = old->query_text("PRAGMA journal_mode");
    if (!mode) return std::unexpected(mode.error());
    if (*mode == std::optional<std::string>("wal")) {
      auto back = old->query_text("PRAGMA journal_mode = DELETE");
      if (!back) return std::unexpected(back.error());
      if (*back != std::optional<std::string>("delete")) return std::unexpected(std::string("database is locked"));
    }
    // Waits up to the 5-second busy timeout for other connections. old is declared outside this
    // block so that the lock lasts across the rename.
    if (auto r = old->exec("BEGIN EXCLUSIVE"); !r) return r;
  }
  if (const int fault = platform::file_injected_fault(platform::FileOp::rename); fault != 0) {
    return failed("universe.db can't be replaced", fault);
  }
  if (::rename(fresh_.c_str(), target_.c_str()) != 0) return failed("universe.db can't be replaced", errno);
  // Set right after the rename, since the fresh name no longer exists and the destructor has
  // nothing to remove.
  installed_ = true;
  // Nothing was written in this transaction; ending it only releases the lock on the replaced
  // file.
  if (old) (void)old->exec("ROLLBACK");
  old.reset();
  const auto dir = target_.has_parent_path() ? target_.parent_path() : std::filesystem::path(".");
  // Syncing the folder makes the rename itself durable. Its failure is not reported because the
  // new file is already in place.
  if (const int dfd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); dfd >= 0) {
    ::fsync(dfd);
    ::close(dfd);
  }
  return {};
}

DbResult<void> create_universe_indexes(UniverseDb& db, std::initializer_list<std::string_view> tables) {
  std::string sql;
  each_schema_statement([&](std::string_view statement) {
    if (!statement.starts_with("CREATE INDEX")) return;
    for (std::string_view table : tables) {
      // The leading space and the bracket make the name match whole: "activity" doesn't match " ON
      // bp_activity (". A name without indexes adds nothing, and one listed twice only repeats a
      // harmless statement.
      if (statement.find(fmt::format(" ON {} (", table)) != std::string_view::npos) sql.append(statement).append("\n");
    }
  });
  if (sql.empty()) return {};
  return db.exec(sql);
}

DbResult<UniverseDb> open_universe_plain() { return Db::open(universe_db_path(), universe_open_options()); }

}  // namespace kestrin::core
