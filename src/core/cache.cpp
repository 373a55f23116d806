#include "core/cache.hpp"

#include "core/clock.hpp"
#include "core/config.hpp"
#include "core/user_db.hpp"

namespace kestrin::core {
namespace fs = std::filesystem;
using nlohmann::json;

namespace {

constexpr std::string_view SCHEMA =
    "PRAGMA journal_mode=WAL;\n"
    "CREATE TABLE IF NOT EXISTS static (key TEXT PRIMARY KEY, body TEXT NOT NULL, fetched_at REAL NOT NULL);\n"
    "CREATE TABLE IF NOT EXISTS meta (key TEXT PRIMARY KEY, value TEXT NOT NULL);\n"
    "CREATE TABLE IF NOT EXISTS ttl (key TEXT PRIMARY KEY, body TEXT NOT NULL, expires REAL NOT NULL);\n";

json parsed_or_null(std::string_view body) {
  auto v = parse_json_value(body);
  return v ? std::move(*v) : json(nullptr);
}

}  // namespace

StaticCache open_static_cache() { return static_cache_at(config().static_cache_path); }

StaticCache static_cache_at(const fs::path& path) {
  if (path.has_parent_path()) {
    std::error_code ec;
    fs::create_directories(path.parent_path(), ec);
  }
  if (auto db = open_cache_connection(path)) (void)db->exec(SCHEMA);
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
  const double expires = now_unix_secs() + lifetime_secs;
  for (const auto& [key, value] : entries) {
    auto body = compact_json(value);
    if (!body) return std::unexpected(body.error());
    if (auto r = db->run("INSERT OR REPLACE INTO ttl VALUES (?1, ?2, ?3)", key, *body, expires); !r) return r;
  }
  return tx->commit();
}

DbResult<std::optional<json>> ttl_get(const StaticCache& cache, std::string_view key) {
  auto db = open_cache_connection(cache.path);
  if (!db) return std::unexpected(db.error());
  std::optional<json> out;
  double now = now_unix_secs();
  auto r = db->each(
      "SELECT body, expires FROM ttl WHERE key = ?1",
      [&](const Row& row) -> DbResult<void> {
        auto body = row.text(0);
        if (!body) return std::unexpected(body.error());
        auto expires = row.f64(1);
        if (!expires) return std::unexpected(expires.error());
        if (*expires > now) out = parsed_or_null(*body);
        return {};
      },
      key);
  if (!r) return std::unexpected(r.error());
  return out;
}

std::map<std::string, json> static_get_many(const StaticCache& cache, const std::vector<std::string>& keys) {
  std::map<std::string, json> out;
  if (keys.empty()) return out;
  auto db = open_cache_connection(cache.path);
  if (!db) return out;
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
    DbResult<void> r = body ? db->run("INSERT OR REPLACE INTO static VALUES (?1, ?2, ?3)", key, *body, now_unix_secs())
                            : DbResult<void>(std::unexpected(body.error()));
    if (!r) {
      (void)tx->commit();
      return r;
    }
  }
  return tx->commit();
}

}  // namespace kestrin::core
