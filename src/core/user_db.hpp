#pragma once
// The user database kestrin.db: opening, the schema migrations and the settings table.
//
// Every operation opens its own connection with open_user_db and drops it when done; reads of a
// setting, and the reads that pages make on every view (read_user_db), go through the calling
// thread's read-only connection kept in user_db_state while the file is set up.
#include <nlohmann/json.hpp>

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/db.hpp"
#include "domain/json_read.hpp"

namespace kestrin::core {

// One open, configured and migrated connection to the user database.
using UserDb = Db;

// The migrations in order; entry n (from 1) brings the schema to version n.
const std::vector<std::string_view>& user_db_migrations();
inline constexpr int USER_DB_VERSION = 13;

// Held while an opener reads the schema version and runs pending migrations.
inline std::mutex MIGRATION_LOCK;

// Config's user_db_path.
std::filesystem::path user_db_path();

// Creates the folder, opens (flags 0x8046), busy timeout 30 s, WAL, and migrates. A file whose
// schema is above USER_DB_VERSION is refused with newer_user_db_text and left untouched.
DbResult<UserDb> open_user_db(const std::filesystem::path& path);

// Runs `read` on a connection for reading only: the calling thread's own read-only one while the
// file is migrated to exactly this build's schema, else one of open_user_db (which sets a new
// file up, migrates an older one and refuses a newer one). The opener's error when there is
// none, else what `read` gives. `read` must not write, nor keep the connection.
DbResult<void> read_user_db(const std::filesystem::path& path, const std::function<DbResult<void>(Db&)>& read);

// The refusal of a user database written by a newer build (schema `version`).
std::string newer_user_db_text(std::int64_t version);
// The refusal when the user database at the path was written by a newer build, read without
// writing anything; nothing for a missing file or one this build can open.
std::optional<std::string> newer_user_db(const std::filesystem::path& path);

// The JSON value stored under key, or nothing (also for a stored text that doesn't parse).
DbResult<std::optional<nlohmann::json>> get_setting(const std::filesystem::path& db_path, std::string_view key);
// The same on a connection already open (a reader that needs several things of the file).
DbResult<std::optional<nlohmann::json>> get_setting(UserDb& db, std::string_view key);
// The value stored under key, parsed once per stored text (the pages read a few settings on
// every request): nullptr when absent or not JSON; the error when the file can't be read.
DbResult<std::shared_ptr<const nlohmann::json>> shared_setting(const std::filesystem::path& db_path,
                                                               std::string_view key);
// Stores value's compact JSON text under key, replacing any earlier value.
DbResult<void> set_setting(const std::filesystem::path& db_path, std::string_view key, const nlohmann::json& value);

// The one parse of JSON text (domain/json_read): exactly one value, nesting at most 128 arrays or
// objects deep.
using domain::JSON_MAX_DEPTH;
using domain::parse_json_value;

// Compact JSON text of a value (members in key order); an error for text that isn't UTF-8.
std::expected<std::string, std::string> compact_json(const nlohmann::json& value);

}  // namespace kestrin::core
