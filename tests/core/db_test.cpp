/*
 * Checks the database wrapper against SQLite files, each test opening its own in a temporary
 * directory declared before the handle, so that the handle is closed first. Rows written by exec
 * or run are read back through typed column readers and single-value queries. The cases cover type
 * strictness, text validity, rollback and commit, error text, WAL mode and file permissions.
 */
#include "core/db.hpp"

#include <gtest/gtest.h>

#include "support/test_env.hpp"

namespace kestrin::core {
namespace {

TEST(Db, ColumnReadersFollowTheTypeRules) {
  test::TempDir dir;
  auto db = Db::open(dir / "t.db");
  ASSERT_TRUE(db) << db.error();
  // The columns have no declared type, so 3.0 stays a real; an INTEGER column would have turned it
  // into the integer 3.
  ASSERT_TRUE(db->exec("CREATE TABLE t(a, b, c); INSERT INTO t VALUES (3, 2.5, 'x'), (3.0, NULL, X'FF');"));
  std::vector<std::string> seen;
  auto r = db->each("SELECT a, b, c FROM t ORDER BY rowid", [&](const Row& row) {
    seen.push_back(row.i64(0) ? "i" : "!i");
    seen.push_back(row.f64(0) ? "f" : "!f");
    seen.push_back(row.f64(1) ? "f" : "!f");
    seen.push_back(row.opt_f64(1) ? "of" : "!of");
    seen.push_back(row.text(2) ? "t" : "!t");
  });
  ASSERT_TRUE(r) << r.error();
  // Row 1: integer, real, text. Row 2: a real 3.0 is no integer; NULL needs opt_; a blob is no text.
  EXPECT_EQ(seen, (std::vector<std::string>{"i", "f", "f", "of", "t", "!i", "f", "!f", "of", "!t"}));
}

TEST(Db, InvalidUtf8TextIsRefused) {
  test::TempDir dir;
  auto db = Db::open(dir / "t.db");
  ASSERT_TRUE(db);
  // C3 opens a two-byte UTF-8 sequence, but 28 is no continuation byte; the cast relabels the
  // bytes without checking them.
  ASSERT_TRUE(db->exec("CREATE TABLE t(c TEXT); INSERT INTO t VALUES (CAST(X'C328' AS TEXT));"));
  auto v = db->query_text("SELECT c FROM t");
  EXPECT_FALSE(v);
}

TEST(Db, TransactionRollsBackUnlessCommitted) {
  test::TempDir dir;
  auto db = Db::open(dir / "t.db");
  ASSERT_TRUE(db);
  ASSERT_TRUE(db->exec("CREATE TABLE t(v INTEGER)"));
  {
    // Leaving this block without a commit destroys tx, which has to undo the insert.
    auto tx = Transaction::begin(*db);
    ASSERT_TRUE(tx);
    ASSERT_TRUE(db->run("INSERT INTO t VALUES (?1)", 1));
  }
  EXPECT_EQ(*db->query_i64("SELECT COUNT(*) FROM t"), 0);
  {
    auto tx = Transaction::begin(*db);
    // The empty optional must bind as NULL, which the IS NULL count of 1 confirms.
    ASSERT_TRUE(db->run("INSERT INTO t VALUES (?1), (?2)", 1, std::optional<std::int64_t>()));
    ASSERT_TRUE(tx->commit());
  }
  EXPECT_EQ(*db->query_i64("SELECT COUNT(*) FROM t"), 2);
  EXPECT_EQ(*db->query_i64("SELECT COUNT(*) FROM t WHERE v IS NULL"), 1);
  auto bad = db->run("INSERT INTO missing VALUES (1)");
  ASSERT_FALSE(bad);
  EXPECT_NE(bad.error().find("no such table"), std::string::npos);
  EXPECT_EQ(*db->query_text("PRAGMA journal_mode"), "wal");
}

}  // namespace
}  // namespace kestrin::core

namespace kestrin::core {
namespace {

TEST(Db, ANewDatabaseAndItsJournalAreTheOwnersOnly) {
  test::TempDir dir;
  auto db = Db::open(dir / "t.db", DbOpenOptions{.busy_timeout_ms = 1000, .wal = true, .read_only = false});
  ASSERT_TRUE(db) << db.error();
  ASSERT_TRUE(db->exec("CREATE TABLE t(a); INSERT INTO t VALUES (1);"));
  auto mode = [](const std::filesystem::path& p) {
    return static_cast<int>(std::filesystem::status(p).permissions() & std::filesystem::perms::all);
  };
  // Read while db is still open, because closing the last connection normally deletes the -wal
  // file.
  EXPECT_EQ(mode(dir / "t.db"), 0600);
  EXPECT_EQ(mode(dir / "t.db-wal"), 0600);
}

}  // namespace
}  // namespace kestrin::core
