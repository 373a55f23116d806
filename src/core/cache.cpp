/*
 * Keeps JSON texts in a SQLite file, in one table without expiry and one whose rows carry an
 * absolute expiry time. Operations open their own connection from the handle's path, so
 * static_cache_at has to have made the tables first. Expiring rows are read straight from the file
 * or through KEPT_TTL_ROWS, which holds rows in this process; both ways compare the expiry with
 * the clock at each call. An expired row stays in the file until a put of the same key replaces
 * it.
 */
#include "core/cache.hpp"

#include <sys/stat.h>

#include <limits>
#include <memory>
#include <mutex>
#include <set>
#include <tuple>

#include "core/clock.hpp"
#include "core/config.hpp"
#include "core/user_db.hpp"
#include "core/user_db_state.hpp"

namespace kestrin::core {
namespace fs = std::filesystem;
using nlohmann::json;

namespace {

// WAL mode is recorded in the database file, so connections opened later with wal = false still
// work in it.
constexpr std::string_view SCHEMA =
    "PRAGMA journal_mode=WAL;\n"
    "CREATE TABLE IF NOT EXISTS static (key TEXT PRIMARY KEY, body TEXT NOT NULL, fetched_at REAL NOT NULL);\n"
    "CREATE TABLE IF NOT EXISTS meta (key TEXT PRIMARY KEY, value TEXT NOT NULL);\n"
    "CREATE TABLE IF NOT EXISTS ttl (key TEXT PRIMARY KEY, body TEXT NOT NULL, expires REAL NOT NULL);\n";

// A body that doesn't parse counts as a stored null, not as a miss.
json parsed_or_null(std::string_view body) {
  auto v = parse_json_value(body);
  return v ? std::move(*v) : json(nullptr);
}

}  // namespace

StaticCache open_static_cache() { return static_cache_at(config().static_cache_path); }

namespace {

// Files this process has already given the tables, by path and identity: opening the cache
// happens on many page requests, and the schema needs writing only once per file.
std::mutex SCHEMA_MUTEX;
// Device and inode are part of the entry so that another file put under the same path normally
// gets its tables too.
std::set<std::tuple<std::string, dev_t, ino_t>> WITH_SCHEMA;

std::optional<std::tuple<std::string, dev_t, ino_t>> file_identity(const fs::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  return std::tuple{path.native(), st.st_dev, st.st_ino};
}

}  // namespace

// The lock isn't held while the schema runs, so two threads may both run it; IF NOT EXISTS makes
// the second run harmless.
StaticCache static_cache_at(const fs::path& path) {
  if (auto id = file_identity(path)) {
    std::lock_guard lock(SCHEMA_MUTEX);
    if (WITH_SCHEMA.contains(*id)) return StaticCache{path};
  }
  if (path.has_parent_path()) {
    std::error_code ec;
    fs::create_directories(path.parent_path(), ec);
  }
  auto db = open_cache_connection(path);
  if (db && db->exec(SCHEMA)) {
    // The identity is read again because the file may not have existed until the open above
    // created it.
    if (auto id = file_identity(path)) {
      std::lock_guard lock(SCHEMA_MUTEX);
      // Bounds the set; forgetting a file costs only one more run of the schema.
      if (WITH_SCHEMA.size() > 64) WITH_SCHEMA.clear();
      WITH_SCHEMA.insert(*id);
    }
  }
  return StaticCache{path};
}

DbResult<Db> open_cache_connection(const fs::path& path) {
  return Db::open(path, DbOpenOptions{.busy_timeout_ms = 30'000, .wal = false, .read_only = false});
}

DbResult<void> ttl_put(const StaticCache& cache, std::string_view key, const json& value, double lifetime_secs) {
  auto body = compact_json(value);
  if (!body) return std::unexpected(body.error());
  auto db = open_cache_connection(cache.path);
  if (!db) return std::unexpected(db.error());
  return db->run("INSERT OR REPLACE INTO ttl VALUES (?1, ?2, ?3)", key, *body, now_unix_secs() + lifetime_secs);
}

DbResult<void> ttl_put_many(const StaticCache& cache, const std::vector<std::pair<std::string, json>>& entries,
                            double lifetime_secs) {
  if (entries.empty()) return {};
  auto db = open_cache_connection(cache.path);
  if (!db) return std::unexpected(db.error());
  auto tx = Transaction::begin(*db);
  if (!tx) return std::unexpected(tx.error());
  // Taken once before the loop, so all the entries expire at the same moment.
  const double expires = now_unix_secs() + lifetime_secs;
  for (const auto& [key, value] : entries) {
    auto body = compact_json(value);
    // Returns without reaching the commit, unlike static_put, which commits the rows before the
    // failure.
    if (!body) return std::unexpected(body.error());
    if (auto r = db->run("INSERT OR REPLACE INTO ttl VALUES (?1, ?2, ?3)", key, *body, expires); !r) return r;
  }
  return tx->commit();
}

namespace {

// A ttl row as stored: no value and an endless life when the key has no row.
struct TtlRow {
  std::optional<json> value;
  double expires = std::numeric_limits<double>::infinity();
};

DbResult<TtlRow> read_ttl_row(const StaticCache& cache, std::string_view key) {
  auto db = open_cache_connection(cache.path);
  if (!db) return std::unexpected(db.error());
  TtlRow out;
  auto r = db->each(
      "SELECT body, expires FROM ttl WHERE key = ?1",
      [&](const Row& row) -> DbResult<void> {
        auto body = row.text(0);
        if (!body) return std::unexpected(body.error());
        auto expires = row.f64(1);
        if (!expires) return std::unexpected(expires.error());
        out.value = parsed_or_null(*body);
        out.expires = *expires;
        return {};
      },
      key);
  if (!r) return std::unexpected(r.error());
  return out;
}

// The expiry moment itself is already too late: a row put at 1000 for 60 seconds is given at
// 1059.9 and refused at 1060.
std::optional<json> fresh(const TtlRow& row, double now) {
  if (!row.value || row.expires <= now) return std::nullopt;
  return row.value;
}

// Holds whole rows, not verdicts on freshness, and also the finding that a key has no row, so
// repeated misses needn't open the file.
core::KeptPerUserDbState<TtlRow> KEPT_TTL_ROWS;

}  // namespace

DbResult<std::optional<json>> ttl_get(const StaticCache& cache, std::string_view key) {
  auto row = read_ttl_row(cache, key);
  if (!row) return std::unexpected(row.error());
  return fresh(*row, now_unix_secs());
}

DbResult<std::optional<json>> ttl_get_kept(const StaticCache& cache, std::string_view key) {
  const std::string args(key);
  auto found = KEPT_TTL_ROWS.find(cache.path, args);
  if (found.value) return fresh(*found.value, now_unix_secs());
  auto row = read_ttl_row(cache, key);
  if (!row) return std::unexpected(row.error());
  // The state comes from the find made before the row was read. Were it taken afterwards, a commit
  // in between could file an old row under the newer state.
  if (found.state) KEPT_TTL_ROWS.keep(cache.path, *found.state, args, std::make_shared<const TtlRow>(*row));
  return fresh(*row, now_unix_secs());
}

DbResult<std::shared_ptr<const json>> ttl_get_shared(const StaticCache& cache, std::string_view key) {
  const std::string args(key);
  auto found = KEPT_TTL_ROWS.find(cache.path, args);
  std::shared_ptr<const TtlRow> row = found.value;
  if (!row) {
    auto read = read_ttl_row(cache, key);
    if (!read) return std::unexpected(read.error());
    row = std::make_shared<const TtlRow>(std::move(*read));
    if (found.state) KEPT_TTL_ROWS.keep(cache.path, *found.state, args, row);
  }
  // nullptr stands for an absent or expired row; a stored JSON null comes back as a pointer to a
  // null value.
  if (!row->value || row->expires <= now_unix_secs()) return nullptr;
  // Points at the value but shares ownership of the whole row, so the value outlives its place in
  // KEPT_TTL_ROWS while a caller holds it.
  return std::shared_ptr<const json>(row, &*row->value);
}

std::map<std::string, json> static_get_many(const StaticCache& cache, const std::vector<std::string>& keys) {
  std::map<std::string, json> out;
  if (keys.empty()) return out;
  auto db = open_cache_connection(cache.path);
  if (!db) return out;
  // 1,200 keys make statements of 500, 500 and 200; a statement that can't be prepared or bound
  // loses only its own keys.
  for (std::size_t start = 0; start < keys.size(); start += STATIC_CACHE_CHUNK) {
    std::size_t n = std::min(STATIC_CACHE_CHUNK, keys.size() - start);
    std::string sql = "SELECT key, body FROM static WHERE key IN (";
    for (std::size_t i = 0; i < n; ++i) sql += i == 0 ? "?" : ",?";
    sql += ")";
    // Built per chunk size, so not worth keeping in the connection's statement cache.
    sqlite3_stmt* raw = nullptr;
    if (sqlite3_prepare_v2(db->raw(), sql.c_str(), static_cast<int>(sql.size()), &raw, nullptr) != SQLITE_OK) {
      sqlite3_finalize(raw);
      continue;
    }
    Stmt st(raw);
    bool bound = true;
    for (std::size_t i = 0; i < n && bound; ++i) bound = st.bind(static_cast<int>(i + 1), keys[start + i]).has_value();
    if (!bound) continue;
    while (true) {
      auto more = st.step();
      // A fault ends this chunk just as the last row does, keeping the rows already read.
      if (!more || !*more) break;
      Row row = st.row();
      auto key = row.text(0);
      auto body = row.text(1);
      if (!key || !body) break;
      out[*key] = parsed_or_null(*body);
    }
  }
  return out;
}

DbResult<void> static_put(const StaticCache& cache, const std::vector<std::pair<std::string, json>>& entries) {
  auto db = open_cache_connection(cache.path);
  if (!db) return std::unexpected(db.error());
  // One commit for the lot (a commit per row costs a disk write each); a failing row ends the
  // transaction with the rows before it.
  auto tx = Transaction::begin(*db);
  if (!tx) return std::unexpected(tx.error());
  for (const auto& [key, value] : entries) {
    auto body = compact_json(value);
    // A value that can't be written as JSON becomes the same kind of failure as a refused insert,
    // so both leave through the one exit below.
    DbResult<void> r = body ? db->run("INSERT OR REPLACE INTO static VALUES (?1, ?2, ?3)", key, *body, now_unix_secs())
                            : DbResult<void>(std::unexpected(body.error()));
    // The result of this commit is dropped, so the caller gets the error that stopped the loop.
    if (!r) {
      (void)tx->commit();
      return r;
    }
  }
  return tx->commit();
}

}  // namespace kestrin::core
