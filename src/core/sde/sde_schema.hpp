#pragma once
// universe.db: the imported static data. One home for its format: how it is opened, its
// tables and indexes, and the meta keys (build, schema, checked_at).
#include <filesystem>
#include <initializer_list>
#include <optional>
#include <string_view>

#include "core/db.hpp"

namespace kestrin::core {

// One open connection to universe.db. Opened per operation, closed when it ends.
using UniverseDb = Db;

inline constexpr int UNIVERSE_SCHEMA_VERSION = 9;
inline constexpr std::string_view UNIVERSE_SCHEMA_TEXT = "9";

// Inserts every item of list through one statement prepared from sql, bind_row(stmt, item)
// binding and running it per row. The first error ends it; inside a transaction that rolls
// back, so every table keeps its previous rows.
template <class List, class Bind>
DbResult<void> insert_all(UniverseDb& db, std::string_view sql, const List& list, Bind&& bind_row) {
  auto st = db.prepare(sql);
  if (!st) return std::unexpected(st.error());
  for (const auto& item : list) {
    if (auto r = bind_row(**st, item); !r) return r;
  }
  return {};
}

// The batch that creates every table and index when missing (harmless on an existing file).
extern const std::string_view UNIVERSE_SCHEMA_SQL;

// The path of universe.db: the data folder of the configuration joined with "universe.db".
std::filesystem::path universe_db_path();

// Opens universe.db for the import and the meta access: creates the folder, opens with a
// 5-second busy wait and the default rollback journal, and runs the schema batch.
DbResult<UniverseDb> open_universe_db(const std::filesystem::path& path);

// A new universe.db that the import builds beside the file at `path` (a name of its own, so
// nothing opens it while it is written): no journal and no syncs while it is filled (a failure
// throws it away), a larger page cache, and the tables without their secondary indexes, which
// install() makes after the inserts. install() then syncs the file and renames it over `path`
// while no other connection writes the old file, so readers see the old file or the new one
// whole. A file that was not installed is removed when this goes away.
class FreshUniverseDb {
 public:
  static DbResult<FreshUniverseDb> create(const std::filesystem::path& path);
  FreshUniverseDb(FreshUniverseDb&& other) noexcept;
  FreshUniverseDb& operator=(FreshUniverseDb&&) = delete;
  ~FreshUniverseDb();

  UniverseDb& db() { return *db_; }
  DbResult<void> install();

 private:
  FreshUniverseDb(std::filesystem::path target, std::filesystem::path fresh, UniverseDb db);
  std::filesystem::path target_;
  std::filesystem::path fresh_;
  std::optional<UniverseDb> db_;
  bool installed_ = false;
};

// Makes the secondary indexes of these tables that are missing (a FreshUniverseDb's tables are
// made without them): the import makes each table's indexes once its rows are in.
DbResult<void> create_universe_indexes(UniverseDb& db, std::initializer_list<std::string_view> tables);

// The per-query open of universe_db_path() used by the read model: same open, no folder,
// no schema batch. Callers turn an error into their own empty result.
DbResult<UniverseDb> open_universe_plain();

// One execution of a statement prepared once by the caller: binds ?1, ?2, ... and steps it to
// its end. The import writers use it for every row.
template <class... A>
DbResult<void> run_prepared(Stmt& st, const A&... args) {
  if (auto b = st.bind_all(args...); !b) return b;
  while (true) {
    auto more = st.step();
    if (!more) {
      st.reset();
      return std::unexpected(more.error());
    }
    if (!*more) break;
  }
  st.reset();
  return {};
}

}  // namespace kestrin::core
