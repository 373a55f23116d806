/*
 * Opens universe.db in its two ways and inspects the result through SQLite's own catalogue.
 * open_universe_db makes missing folders, tables and indexes and leaves a finished file as it is;
 * open_universe_plain makes at most an empty file. The second test works on the file in the
 * configured data folder, so it removes it before and after.
 */
#include "core/sde/sde_schema.hpp"

#include <gtest/gtest.h>

#include "core/config.hpp"
#include "support/test_env.hpp"

namespace kestrin::core {
namespace {

// Names that begin with sqlite_ belong to SQLite itself, such as the automatic indexes behind
// unique keys, and would upset the counts.
std::int64_t count_of(Db& db, const char* type) {
  return db
      .query_i64("SELECT COUNT(*) FROM sqlite_master WHERE type = ?1 AND name NOT LIKE 'sqlite_%'", std::string(type))
      ->value_or(-1);
}

TEST(UniverseDb, OpenCreatesFolderTablesAndIndexesWithRollbackJournal) {
  test::TempDir dir;
  auto path = dir.path() / "new" / "deeper" / "universe.db";
  {
    auto db = open_universe_db(path);
    ASSERT_TRUE(db) << db.error();
    EXPECT_EQ(count_of(*db, "table"), 24);
    EXPECT_EQ(count_of(*db, "index"), 8);
    EXPECT_EQ(*db->query_text("PRAGMA journal_mode"), "delete");
    EXPECT_EQ(*db->query_i64("PRAGMA busy_timeout"), 5000);
    auto cols = db->query_text(
        "SELECT group_concat(name, ',') FROM (SELECT name FROM pragma_table_info('systems') ORDER BY cid)");
    EXPECT_EQ(*cols, "id,name,constellation_id,region_id,security,wh_class");
    ASSERT_TRUE(db->run("INSERT INTO meta VALUES ('build', '3100000')"));
  }
  // Each call opens the file anew, so the two calls compare the schema across a reopen.
  auto master = [&] {
    auto db = open_universe_db(path);
    EXPECT_TRUE(db);
    return db->query_text("SELECT group_concat(sql, ';') FROM (SELECT sql FROM sqlite_master ORDER BY name)")->value();
  };
  std::string before = master();
  // A second open of a schema-9 file changes nothing.
  EXPECT_EQ(master(), before);
  auto db = open_universe_db(path);
  EXPECT_EQ(*db->query_text("SELECT value FROM meta WHERE key = 'build'"), "3100000");
}

TEST(UniverseDb, PlainOpenUsesTheDataFolderWithoutTheSchema) {
  EXPECT_EQ(universe_db_path(), config().data_dir / "universe.db");
  std::error_code ec;
  std::filesystem::remove(universe_db_path(), ec);
  {
    auto plain = open_universe_plain();
    ASSERT_TRUE(plain) << plain.error();
    EXPECT_EQ(count_of(*plain, "table"), 0);
    EXPECT_EQ(*plain->query_i64("PRAGMA busy_timeout"), 5000);
    // A read-model query on the empty file fails, and callers turn that into nothing.
    EXPECT_FALSE(plain->query_i64("SELECT COUNT(*) FROM systems"));
  }
  // The import's open then adds the tables to the file the plain open created.
  auto db = open_universe_db(universe_db_path());
  ASSERT_TRUE(db);
  EXPECT_EQ(count_of(*db, "table"), 24);
  // The query succeeds with no row, which shows that meta exists but holds no build yet.
  EXPECT_EQ(*db->query_text("SELECT value FROM meta WHERE key = 'build'"), std::nullopt);
  std::filesystem::remove(universe_db_path(), ec);
}

}  // namespace
}  // namespace kestrin::core
