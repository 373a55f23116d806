#pragma once
// The static cache static_cache.db: a permanent table of answers that never change (static ESI
// answers, names of ids) and a table of answers kept for a lifetime the caller chooses.
// Shared by both programs through the file; every operation opens its own connection.
#include <nlohmann/json.hpp>

#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/db.hpp"
#include "core/esi/esi.hpp"

namespace kestrin::core {

// A handle on the cache file: only its path. Cheap to make and to copy.
struct StaticCache {
  std::filesystem::path path;
};

// Keys looked up per statement in static_get_many (inside SQLite's parameter limit).
inline constexpr std::size_t STATIC_CACHE_CHUNK = 500;

// static_cache_at of Config's static_cache_path.
StaticCache open_static_cache();
// Creates the folder and the tables (errors ignored: the operations report their own).
StaticCache static_cache_at(const std::filesystem::path& path);
// Flags 0x8046 and a busy timeout of 30 s; no journal mode of its own.
DbResult<Db> open_cache_connection(const std::filesystem::path& path);

DbResult<void> ttl_put(const StaticCache& cache, std::string_view key, const nlohmann::json& value,
                       double lifetime_secs);
// Stores every entry with one lifetime in one transaction (one write to disk for them all).
DbResult<void> ttl_put_many(const StaticCache& cache,
                            const std::vector<std::pair<std::string, nlohmann::json>>& entries, double lifetime_secs);
// The value while it is fresh (JSON null for a body that doesn't parse); nothing once expired.
DbResult<std::optional<nlohmann::json>> ttl_get(const StaticCache& cache, std::string_view key);
// ttl_get for values read on every page: the row read last time is answered from memory while
// nothing was committed to the cache file since (by this or another program) and it is still
// fresh. Same answers as ttl_get.
DbResult<std::optional<nlohmann::json>> ttl_get_kept(const StaticCache& cache, std::string_view key);
// ttl_get_kept without copying the value out: the kept value itself (the same object while the
// row read is), nullptr when ttl_get gives nothing.
DbResult<std::shared_ptr<const nlohmann::json>> ttl_get_shared(const StaticCache& cache, std::string_view key);

// The stored values of the keys that have a row; never fails (faults read as misses).
std::map<std::string, nlohmann::json> static_get_many(const StaticCache& cache, const std::vector<std::string>& keys);
// Writes the entries in order in one transaction; stops at the first failure, keeping the
// entries written before it.
DbResult<void> static_put(const StaticCache& cache, const std::vector<std::pair<std::string, nlohmann::json>>& entries);

// A static ESI answer from the permanent table, else fetched through the client and stored.
EsiResult<nlohmann::json> cached_static_get(const StaticCache& cache, const EsiClient& client, std::string_view path);
// Names of ids (1 .. 999,999,999,999) from the cache, the rest from ESI and stored; never fails.
NameMap resolve_names_cached(const StaticCache& cache, const EsiClient& client, const std::vector<std::int64_t>& ids);

}  // namespace kestrin::core
