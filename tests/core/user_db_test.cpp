/*
 * Tests how the user database file is created, migrated, refused and read, and how its settings
 * and JSON values are parsed. Tests that need an older file build it with make_db_at, close it,
 * and let open_user_db or read_user_db bring it forward. They look at a file before or after that
 * through plain Db::open, which leaves the schema alone. File tests work in temporary directories
 * of their own, so no rows carry over between them. The JSON tests touch no file: they measure
 * what a text costs with an unlimited budget and then compare that cost with tighter limits and
 * computed bounds.
 */
#include "core/user_db.hpp"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include "domain/json_read.hpp"
#include "support/answer_bombs.hpp"
#include "support/child_process.hpp"
#include "support/test_env.hpp"

namespace kestrin::core {
namespace {
using nlohmann::json;

// Builds a database at an older schema version the way open_user_db would have left it.
void make_db_at(const std::filesystem::path& path, int version) {
  // Db::open runs no migrations, so the file stays at the version where the loop below stops.
  // Opening it through open_user_db here would bring it to the current schema at once.
  auto db = Db::open(path);
  // A fatal assertion leaves only this helper, not the test that called it. It also needs a
  // function returning void, which is why the helper hands nothing back.
  ASSERT_TRUE(db) << db.error();
  // Versions count from 1 while the list counts from 0, so version n is reached by entry n - 1.
  // For version 4 the entries 0 to 3 run in order. The version must not exceed the number of
  // migrations.
  for (int n = 1; n <= version; ++n) {
    std::string_view text = user_db_migrations()[static_cast<std::size_t>(n - 1)];
    std::string sql = text.find("BEGIN;") != std::string_view::npos
                          ? std::string(text)
                          : fmt::format("BEGIN IMMEDIATE; {}; PRAGMA user_version = {}; COMMIT;", text, n);
    ASSERT_TRUE(db->exec(sql)) << n;
  }
}

// Reads the version through Db::open so that looking at a file doesn't migrate it; through
// open_user_db an older file would report the current version. The path must name a file that can
// be opened, and -1 stands for a query that gave no value.
std::int64_t version_of(const std::filesystem::path& path) {
  auto db = Db::open(path);
  return db->query_i64("PRAGMA user_version")->value_or(-1);
}

// "name type notnull default pk" per column.
std::vector<std::string> columns(Db& db, const std::string& table) {
  std::vector<std::string> out;
  auto r = db.each(
      "SELECT name, type, \"notnull\", COALESCE(dflt_value, ''), pk FROM pragma_table_info(?1)",
      [&](const Row& row) {
        // A column without a default leaves two blanks in a row: "date TEXT 1  0" is NOT NULL, no
        // default, outside the key. In "amount REAL 1 0 0" the middle 0 is the default.
        out.push_back(*row.text(0) + " " + *row.text(1) + " " + std::to_string(*row.i64(2)) + " " + *row.text(3) + " " +
                      std::to_string(*row.i64(4)));
      },
      table);
  // EXPECT rather than ASSERT, since a fatal assertion can't be used in a function that returns a
  // value. After an error the list is short or empty and the caller's comparison fails too.
  EXPECT_TRUE(r) << r.error();
  return out;
}

using Cols = std::vector<std::string>;

TEST(UserDb, FreshFileGetsTheWholeSchemaInOneOpen) {
  test::TempDir dir;
  // Neither folder exists yet, so the open has to create the parents as well as the file.
  auto path = dir / "deep" / "folder" / "kestrin.db";
  auto db = open_user_db(path);
  ASSERT_TRUE(db) << db.error();
  EXPECT_EQ(*db->query_i64("PRAGMA user_version"), USER_DB_VERSION);
  EXPECT_EQ(*db->query_text("PRAGMA journal_mode"), "wal");

  std::vector<std::string> tables;
  ASSERT_TRUE(db->each("SELECT name FROM sqlite_master WHERE type = 'table' ORDER BY name",
                       [&](const Row& row) { tables.push_back(*row.text(0)); }));
  // sqlite_sequence is made by SQLite itself as soon as a table uses AUTOINCREMENT, so it belongs
  // in the list although no migration needs to create it. A migration that adds a table must add
  // its name here in sorted order.
  EXPECT_EQ(tables,
            (std::vector<std::string>{"dscans", "gank_kills", "gank_kills_added", "industry_jobs", "journal", "jumps",
                                      "market_history", "mining_checks", "mining_ledger", "mining_ticks", "networth",
                                      "pi_daily", "settings", "signatures", "skill_plans", "sqlite_sequence",
                                      "table_versions", "transactions", "wh_links"}));
  std::vector<std::string> indexes;
  // Indexes that SQLite makes for primary keys and UNIQUE constraints have a NULL sql in
  // sqlite_master. The filter drops them and leaves those created by a CREATE INDEX statement.
  ASSERT_TRUE(
      db->each("SELECT name || ' ' || tbl_name FROM sqlite_master WHERE type = 'index' AND sql IS NOT NULL "
               "ORDER BY name",
               [&](const Row& row) { indexes.push_back(*row.text(0)); }));
  EXPECT_EQ(indexes, (std::vector<std::string>{"dscans_system dscans", "gank_kills_added_seq gank_kills_added",
                                               "gank_kills_system gank_kills", "gank_kills_time gank_kills",
                                               "industry_jobs_product industry_jobs", "journal_char_date journal",
                                               "journal_date journal", "jumps_char_ts jumps",
                                               "mining_ticks_ts mining_ticks", "tx_char_date transactions",
                                               "tx_date transactions", "tx_type_date transactions"}));
  // Returns the columns in index order, because (character_id, date) and (date, character_id)
  // serve different queries. A missing index yields an empty list, which then fails the
  // comparison.
  auto index_columns = [&](const std::string& index) {
    std::vector<std::string> out;
    db->each(
        "SELECT name FROM pragma_index_info(?1) ORDER BY seqno", [&](const Row& r) { out.push_back(*r.text(0)); },
        index);
    return out;
  };
  EXPECT_EQ(index_columns("journal_char_date"), (std::vector<std::string>{"character_id", "date"}));
  EXPECT_EQ(index_columns("tx_char_date"), (std::vector<std::string>{"character_id", "date"}));
  // The columns after date, character_id and id are there to be read, not searched: with them in
  // the index, the journal query in PageReadsWalkTheirIndexesWithoutSorting never has to visit the
  // table.
  EXPECT_EQ(index_columns("journal_date"), (std::vector<std::string>{"date", "character_id", "id", "ref_type", "amount",
                                                                     "first_party_id", "second_party_id"}));
  EXPECT_EQ(index_columns("tx_date"), (std::vector<std::string>{"date", "character_id", "transaction_id", "type_id",
                                                                "quantity", "unit_price", "is_buy"}));
  EXPECT_EQ(index_columns("tx_type_date"), (std::vector<std::string>{"type_id", "date"}));
  EXPECT_EQ(index_columns("gank_kills_added_seq"), (std::vector<std::string>{"seq"}));
  EXPECT_EQ(index_columns("jumps_char_ts"), (std::vector<std::string>{"character_id", "ts"}));
  EXPECT_EQ(index_columns("mining_ticks_ts"), (std::vector<std::string>{"ts"}));
  EXPECT_EQ(index_columns("gank_kills_system"), (std::vector<std::string>{"system_id"}));
  EXPECT_EQ(index_columns("gank_kills_time"), (std::vector<std::string>{"time"}));
  EXPECT_EQ(index_columns("industry_jobs_product"), (std::vector<std::string>{"product_type_id"}));
  EXPECT_EQ(index_columns("dscans_system"), (std::vector<std::string>{"system_id", "at"}));

  // The last number is the column's place in the primary key, counted from 1, with 0 for columns
  // outside it. In journal, id has 2 and character_id has 1, so the key is (character_id, id).
  // SQLite reports NOT NULL only where it was declared, which is why settings.key shows 0 although
  // it is the key.
  const std::map<std::string, Cols> schema = {
      {"journal",
       {"id INTEGER 1  2", "character_id INTEGER 1  1", "date TEXT 1  0", "ref_type TEXT 1  0", "amount REAL 1 0 0",
        "balance REAL 0  0", "first_party_id INTEGER 0  0", "second_party_id INTEGER 0  0", "description TEXT 0  0"}},
      {"transactions",
       {"transaction_id INTEGER 1  2", "character_id INTEGER 1  1", "date TEXT 1  0", "type_id INTEGER 1  0",
        "quantity INTEGER 1  0", "unit_price REAL 1  0", "is_buy INTEGER 1  0", "location_id INTEGER 0  0",
        "client_id INTEGER 0  0"}},
      {"networth",
       {"date TEXT 1  1", "character_id INTEGER 1  2", "wallet REAL 1 0 0", "assets REAL 1 0 0",
        "sell_orders REAL 1 0 0", "buy_escrow REAL 1 0 0"}},
      {"skill_plans",
       {"id INTEGER 1  1", "character_id INTEGER 1  0", "name TEXT 1  0", "template TEXT 0  0", "items TEXT 1  0",
        "updated TEXT 1 datetime('now') 0"}},
      {"settings", {"key TEXT 0  1", "value TEXT 1  0"}},
      {"wh_links",
       {"a INTEGER 1  1", "b INTEGER 1  2", "kind TEXT 1  0", "first_seen REAL 1  0", "last_seen REAL 1  0",
        "character_id INTEGER 1 0 0", "eol_at REAL 0  0", "mass_crit INTEGER 1 0 0", "note TEXT 1 '' 0",
        "code TEXT 1 '' 0", "sig_a TEXT 1 '' 0", "sig_b TEXT 1 '' 0", "life REAL 1 86400 0"}},
      {"jumps",
       {"ts REAL 1  0", "character_id INTEGER 1  0", "from_id INTEGER 1  0", "to_id INTEGER 1  0", "kind TEXT 1  0",
        "ship_type_id INTEGER 1 0 0"}},
      {"signatures",
       {"system_id INTEGER 1  1", "sig_id TEXT 1  2", "grp TEXT 1 '' 0", "name TEXT 1 '' 0", "signal REAL 1 0 0",
        "code TEXT 1 '' 0", "note TEXT 1 '' 0", "first_seen REAL 1  0", "pasted_at REAL 1  0"}},
      {"market_history",
       {"region_id INTEGER 1  1", "type_id INTEGER 1  2", "date TEXT 1  3", "average REAL 1  0", "highest REAL 0  0",
        "lowest REAL 0  0", "volume INTEGER 0  0", "order_count INTEGER 0  0"}},
      {"mining_ledger",
       {"character_id INTEGER 1  1", "date TEXT 1  2", "type_id INTEGER 1  3", "solar_system_id INTEGER 1  4",
        "quantity INTEGER 1  0"}},
      {"mining_ticks",
       {"ts REAL 1  0", "character_id INTEGER 1  0", "type_id INTEGER 1  0", "solar_system_id INTEGER 1  0",
        "quantity INTEGER 1  0", "span REAL 1  0"}},
      {"mining_checks", {"character_id INTEGER 0  1", "checked_at REAL 1  0"}},
      {"gank_kills",
       {"killmail_id INTEGER 0  1", "time TEXT 1  0", "system_id INTEGER 1  0", "value REAL 1 0 0",
        "attackers TEXT 1  0"}},
      {"industry_jobs",
       {"job_id INTEGER 0  1", "character_id INTEGER 1  0", "activity INTEGER 1  0", "blueprint_type_id INTEGER 1  0",
        "product_type_id INTEGER 0  0", "runs INTEGER 1  0", "units INTEGER 1  0", "cost REAL 1 0 0",
        "material_cost REAL 1 0 0", "facility_id INTEGER 0  0", "start_date TEXT 1  0", "end_date TEXT 1  0",
        "status TEXT 1  0"}},
      {"pi_daily",
       {"date TEXT 1  1", "character_id INTEGER 1  2", "planet_id INTEGER 1  3", "product_id INTEGER 1  4",
        "units REAL 1 0 0", "value REAL 1 0 0"}},
      {"dscans", {"id INTEGER 1  1", "system_id INTEGER 1  0", "at REAL 1  0", "text TEXT 1  0"}},
      {"table_versions", {"name TEXT 0  1", "version INTEGER 1 0 0", "mark TEXT 1 '' 0"}},
      {"gank_kills_added", {"killmail_id INTEGER 0  1", "seq INTEGER 1  0"}},
  };
  // The map covers each table listed above except sqlite_sequence, whose layout belongs to SQLite.
  for (const auto& [table, cols] : schema) EXPECT_EQ(columns(*db, table), cols) << table;

  // Two tables never reuse ids; journal ids repeat across pilots.
  auto autoinc =
      db->query_i64("SELECT COUNT(*) FROM sqlite_master WHERE type = 'table' AND sql LIKE '%AUTOINCREMENT%'");
  // The first star takes the result out of the expected, the second takes the value out of the
  // optional row. The same pair appears in the queries below.
  EXPECT_EQ(**autoinc, 2);
  ASSERT_TRUE(
      db->run("INSERT INTO journal (id, character_id, date, ref_type) VALUES (1, 10, 'd', 'r'), (1, 11, 'd', 'r')"));
  ASSERT_TRUE(db->run("INSERT INTO dscans (system_id, at, text) VALUES (1, 2.0, 'x')"));
  // dscans numbers its own rows, so its first one gets 1 even though this connection has just put
  // two rows into journal.
  EXPECT_EQ(db->last_insert_rowid(), 1);
}

TEST(UserDb, OlderFilesMigrateWithTheirRowsIntact) {
  test::TempDir dir;
  auto path = dir / "kestrin.db";
  // Version 1 is the longest way to the current schema: every later migration runs over the rows
  // inserted next.
  make_db_at(path, 1);
  {
    auto db = Db::open(path);
    // The values go in by position and so follow the column order of the version 1 tables. Between
    // them the rows hold NULLs in the optional columns, a negative amount and two pilots.
    ASSERT_TRUE(db->exec(
        "INSERT INTO journal VALUES (7, 90000001, '2026-01-02T03:04:05Z', 'bounty_prizes', 1.5, 10.25, 1000125, NULL, "
        "'Bounty');"
        "INSERT INTO journal VALUES (8, 90000002, '2026-01-03', 'market_transaction', -2, NULL, NULL, 5, NULL);"
        "INSERT INTO transactions VALUES (5, 90000001, '2026-01-02', 34, 100, 4.5, 1, 60003760, 12345);"
        "INSERT INTO transactions VALUES (6, 90000002, '2026-01-04', 35, 1, 9.75, 0, NULL, NULL);"
        "INSERT INTO settings VALUES ('market_hub', '{\"station_id\":60003760}');"));
  }
  // Folds the whole table into one string, so rows before and after can be compared at once.
  // Joining anything with NULL gives NULL, and group_concat skips NULLs, so without COALESCE
  // journal row 7, which has no second_party_id, would drop out of the comparison unnoticed.
  // Columns are named one by one so that the text doesn't depend on their order in a rebuilt
  // table.
  const std::string journal_rows =
      "SELECT group_concat(id || '|' || character_id || '|' || date || '|' || ref_type || '|' || amount || '|' || "
      "COALESCE(balance, 'null') || '|' || COALESCE(first_party_id, 'null') || '|' || COALESCE(second_party_id, "
      "'null') || '|' || COALESCE(description, 'null'), ';') FROM (SELECT * FROM journal ORDER BY id)";
  const std::string tx_rows =
      "SELECT group_concat(transaction_id || '|' || character_id || '|' || date || '|' || type_id || '|' || quantity "
      "|| '|' || unit_price || '|' || is_buy || '|' || COALESCE(location_id, 'null') || '|' || COALESCE(client_id, "
      "'null'), ';') FROM (SELECT * FROM transactions ORDER BY transaction_id)";
  std::string journal_before, tx_before;
  {
    // The snapshot must come from a plain open: open_user_db would migrate first, and the test
    // would compare the new tables with themselves.
    auto db = Db::open(path);
    journal_before = **db->query_text(journal_rows);
    tx_before = **db->query_text(tx_rows);
  }
  auto db = open_user_db(path);
  ASSERT_TRUE(db) << db.error();
  EXPECT_EQ(*db->query_i64("PRAGMA user_version"), USER_DB_VERSION);
  EXPECT_EQ(**db->query_text(journal_rows), journal_before);
  EXPECT_EQ(**db->query_text(tx_rows), tx_before);
  EXPECT_EQ(**db->query_text("SELECT value FROM settings WHERE key = 'market_hub'"), "{\"station_id\":60003760}");
  // The rebuilt tables are keyed per pilot now.
  EXPECT_TRUE(db->run("INSERT INTO journal (id, character_id, date, ref_type) VALUES (7, 90000002, 'd', 'r')"));
  // Pilot 90000001 has held id 7 since before the migration, so this pair breaks the primary key,
  // while the same id for the other pilot went in just above.
  EXPECT_FALSE(db->run("INSERT INTO journal (id, character_id, date, ref_type) VALUES (7, 90000001, 'd', 'r')"));
}

TEST(UserDb, TableVersionsMoveWithEveryChangeOfTheirOwnTableOnly) {
  test::TempDir dir;
  auto path = dir / "kestrin.db";
  // Both rows are stored at version 11, before the migrations that follow it. The counters still
  // read 0 afterwards, so they count changes made from then on, not rows already present.
  make_db_at(path, 11);
  {
    auto db = Db::open(path);
    ASSERT_TRUE(db->exec(
        "INSERT INTO gank_kills VALUES (5, '2026-03-01T00:00:00Z', 30000142, 1, '[]');"
        "INSERT INTO journal VALUES (7, 90000001, '2026-01-02T03:04:05Z', 'bounty_prizes', 1.5, NULL, NULL, NULL, "
        "NULL)"));
  }
  auto db = open_user_db(path);
  ASSERT_TRUE(db) << db.error();
  // Joins name, version and mark with nothing between the last two. A removed counter of 1 with
  // the mark 2026-03-01T00:00:00Z therefore reads "12026-03-01T00:00:00Z". Each entry ends in a
  // blank, and so do the expected texts.
  auto versions = [&] {
    std::string out;
    db->each("SELECT name || '=' || version || mark FROM table_versions ORDER BY name",
             [&](const Row& r) { out += *r.text(0) + " "; });
    return out;
  };
  // The kills stored before are there to be read in full (version 0).
  EXPECT_EQ(**db->query_text("SELECT group_concat(killmail_id || ':' || seq) FROM gank_kills_added"), "5:0");
  EXPECT_EQ(
      versions(),
      "gank_kills=0 gank_kills_removed=0 industry_jobs=0 journal=0 market_history=0 mining_checks=0 mining_ledger=0 mining_ticks=0 networth=0 pi_daily=0 transactions=0 ");

  struct Case {
    const char* sql;
    const char* after;
  };
  // The cases run in order on one database, so each text holds the totals of all cases up to it.
  // Counters move per row, not per statement: the UPDATE touches journal rows 7 and 8 and the
  // DELETE removes one, taking journal from 1 to 4. A REPLACE over an existing row adds 1, not 2,
  // so two writes of the same market_history row give 2. Inserting or moving a case changes every
  // text after it.
  const Case cases[] = {
      {"INSERT INTO journal (id, character_id, date, ref_type) VALUES (8, 1, 'd', 'r')",
       "gank_kills=0 gank_kills_removed=0 industry_jobs=0 journal=1 market_history=0 mining_checks=0 mining_ledger=0 mining_ticks=0 networth=0 pi_daily=0 transactions=0 "},
      // Nothing stored, nothing moved.
      {"INSERT OR IGNORE INTO journal (id, character_id, date, ref_type) VALUES (8, 1, 'd', 'r')",
       "gank_kills=0 gank_kills_removed=0 industry_jobs=0 journal=1 market_history=0 mining_checks=0 mining_ledger=0 mining_ticks=0 networth=0 pi_daily=0 transactions=0 "},
      {"UPDATE journal SET amount = 2; DELETE FROM journal WHERE id = 8",
       "gank_kills=0 gank_kills_removed=0 industry_jobs=0 journal=4 market_history=0 mining_checks=0 mining_ledger=0 mining_ticks=0 networth=0 pi_daily=0 transactions=0 "},
      {"INSERT INTO transactions VALUES (1, 1, 'd', 34, 1, 1.0, 1, NULL, NULL);"
       "INSERT OR REPLACE INTO networth VALUES ('d', 1, 1, 1, 1, 1);"
       "INSERT INTO industry_jobs VALUES (1, 1, 1, 1, 2, 1, 1, 0, 0, NULL, 'd', 'd', 'ready');"
       "INSERT INTO pi_daily VALUES ('d', 1, 2, 3, 1, 1)",
       "gank_kills=0 gank_kills_removed=0 industry_jobs=1 journal=4 market_history=0 mining_checks=0 mining_ledger=0 mining_ticks=0 networth=1 pi_daily=1 transactions=1 "},
      {"INSERT INTO settings VALUES ('k', '1'); INSERT INTO jumps VALUES (1, 1, 1, 2, 'gate', 0)",
       "gank_kills=0 gank_kills_removed=0 industry_jobs=1 journal=4 market_history=0 mining_checks=0 mining_ledger=0 mining_ticks=0 networth=1 pi_daily=1 transactions=1 "},
      // The price history and the mining tables, each on its own.
      {"INSERT OR REPLACE INTO market_history VALUES (1, 44992, 'd', 1, NULL, NULL, 1, 1);"
       "INSERT OR REPLACE INTO market_history VALUES (1, 44992, 'd', 2, NULL, NULL, 1, 1);"
       "INSERT INTO mining_ledger VALUES (1, 'd', 1230, 30000142, 5);"
       "INSERT INTO mining_ticks VALUES (1.0, 1, 1230, 30000142, 5, 60); DELETE FROM mining_ticks;"
       "INSERT OR REPLACE INTO mining_checks VALUES (1, 2.0)",
       "gank_kills=0 gank_kills_removed=0 industry_jobs=1 journal=4 market_history=2 mining_checks=1 mining_ledger=1 "
       "mining_ticks=2 networth=1 pi_daily=1 transactions=1 "},
      // A new kill is logged with the version it came in at; a deleted one leaves the log and
      // marks the latest time deleted.
      {"INSERT INTO gank_kills VALUES (3, '2026-03-02T00:00:00Z', 30000142, 1, '[]')",
       "gank_kills=1 gank_kills_removed=0 industry_jobs=1 journal=4 market_history=2 mining_checks=1 mining_ledger=1 mining_ticks=2 networth=1 pi_daily=1 transactions=1 "},
      {"DELETE FROM gank_kills WHERE killmail_id = 5",
       "gank_kills=2 gank_kills_removed=12026-03-01T00:00:00Z industry_jobs=1 journal=4 market_history=2 mining_checks=1 mining_ledger=1 mining_ticks=2 networth=1 pi_daily=1 "
       "transactions=1 "},
  };
  for (const auto& c : cases) {
    // Stops at the first SQL that fails, because the totals expected of the later cases would all
    // be off.
    ASSERT_TRUE(db->exec(c.sql)) << c.sql;
    EXPECT_EQ(versions(), c.after) << c.sql;
  }
  // Kill 5 has left the log with its row. Kill 3 keeps 1, the gank_kills version its insert
  // produced, although the delete has since moved that counter to 2.
  EXPECT_EQ(**db->query_text("SELECT group_concat(killmail_id || ':' || seq) FROM gank_kills_added"), "3:1");
}

TEST(UserDb, PageReadsWalkTheirIndexesWithoutSorting) {
  test::TempDir dir;
  auto db = open_user_db(dir / "kestrin.db");
  ASSERT_TRUE(db) << db.error();
  // EXPLAIN QUERY PLAN describes the query without running it, and its fourth column holds the
  // readable step. A sort would show up as a further step using a temporary B-tree, so an exact
  // match with a single step also proves that none is needed.
  auto plan = [&](const std::string& sql) {
    std::string out;
    db->each("EXPLAIN QUERY PLAN " + sql, [&](const Row& r) { out += *r.text(3) + "; "; });
    return out;
  };
  // The ORDER BY follows the first three columns of journal_date, and every column read is in that
  // index. Selecting one more, such as balance, would lose the word COVERING and cost a table
  // lookup per row.
  EXPECT_EQ(plan("SELECT date, character_id, ref_type, amount, COALESCE(first_party_id, 0), "
                 "COALESCE(second_party_id, 0) FROM journal ORDER BY date, character_id, id"),
            "SCAN journal USING COVERING INDEX journal_date; ");
  EXPECT_EQ(plan("SELECT date, character_id, type_id, quantity, unit_price, is_buy FROM transactions ORDER BY date, "
                 "character_id, transaction_id"),
            "SCAN transactions USING COVERING INDEX tx_date; ");
  // One type's trades (the PLEX advice) are found by their type.
  EXPECT_EQ(plan("SELECT date, type_id, quantity, unit_price, is_buy FROM transactions WHERE type_id = 44992 ORDER BY "
                 "date"),
            "SEARCH transactions USING INDEX tx_type_date (type_id=?); ");
  // The index keeps equal system ids next to each other, so each group is counted in one pass
  // without a temporary table.
  EXPECT_EQ(plan("SELECT system_id, COUNT(*) FROM gank_kills GROUP BY system_id"),
            "SCAN gank_kills USING COVERING INDEX gank_kills_system; ");
}

TEST(UserDb, LinksGetTheNewColumnDefaults) {
  test::TempDir dir;
  auto path = dir / "kestrin.db";
  // Version 4 is the last one before life was added to wh_links, so the insert below can only name
  // columns that already existed.
  make_db_at(path, 4);
  {
    auto db = Db::open(path);
    ASSERT_TRUE(db->exec("INSERT INTO wh_links (a, b, kind, first_seen, last_seen) VALUES (1, 2, 'K162', 1.0, 2.0)"));
  }
  auto db = open_user_db(path);
  ASSERT_TRUE(db) << db.error();
  // code, sig_a and sig_b are empty, which leaves just the three bars. The default 86400 sits in a
  // REAL column and therefore turns into "86400.0" as text.
  EXPECT_EQ(**db->query_text("SELECT code || '|' || sig_a || '|' || sig_b || '|' || life FROM wh_links"), "|||86400.0");
}

TEST(UserDb, AFailedMigrationIsReportedAndRetriedByTheNextOpen) {
  test::TempDir dir;
  auto path = dir / "kestrin.db";
  make_db_at(path, 2);
  {
    auto db = Db::open(path);
    // Takes the name of a table that a later migration creates, so that migration fails on its
    // CREATE TABLE.
    ASSERT_TRUE(db->exec("CREATE TABLE jumps (x)"));
  }
  auto failed = open_user_db(path);
  ASSERT_FALSE(failed);
  EXPECT_NE(failed.error().find("already exists"), std::string::npos) << failed.error();
  // The version number is part of the migration's transaction, so it stays at 2 when the migration
  // is rolled back. That is what makes the next open try the same step again.
  EXPECT_EQ(version_of(path), 2);
  {
    auto db = Db::open(path);
    // wh_links must be missing as well. If it had been left behind, the retry would fail on that
    // table even after jumps is dropped.
    EXPECT_FALSE(**db->query_i64("SELECT COUNT(*) FROM sqlite_master WHERE name = 'wh_links'"));
    ASSERT_TRUE(db->exec("DROP TABLE jumps"));
  }
  auto db = open_user_db(path);
  ASSERT_TRUE(db) << db.error();
  EXPECT_EQ(version_of(path), USER_DB_VERSION);
}

TEST(UserDb, AFileOfANewerBuildIsRefusedAndLeftAsItIs) {
  test::TempDir dir;
  auto path = dir / "kestrin.db";
  // Asking about a file that isn't there gives no refusal, and the next check makes sure that the
  // question didn't create it.
  EXPECT_EQ(newer_user_db(path), std::nullopt);
  EXPECT_FALSE(std::filesystem::exists(path));
  {
    // WAL mode is recorded in the database file itself. Starting without it means that an open
    // which switches the mode before checking the version would change the bytes compared at the
    // end.
    auto db = Db::open(path, DbOpenOptions{.wal = false});
    ASSERT_TRUE(db->exec(
        fmt::format("CREATE TABLE settings (key TEXT PRIMARY KEY, value TEXT NOT NULL); PRAGMA user_version = {}",
                    USER_DB_VERSION + 1)));
  }
  // Read after the block above has closed its connection, so the bytes hold everything that was
  // committed.
  const std::string before = test::read_file(path);
  const std::string refusal = fmt::format(
      "The user database was written by a newer Varnholt (schema {}; this build knows {}). Install that "
      "version again or restore a backup; the file was left as it is.",
      USER_DB_VERSION + 1, USER_DB_VERSION);
  auto db = open_user_db(path);
  ASSERT_FALSE(db);
  EXPECT_EQ(db.error(), refusal);
  // Writing a setting meets the same refusal, so no path used here can alter the file.
  EXPECT_FALSE(set_setting(path, "k", 1));
  EXPECT_EQ(newer_user_db(path), refusal);
  EXPECT_EQ(test::read_file(path), before);  // not even switched to WAL
}

// Readers that run on every page read on the thread's read-only connection, but only a file at
// exactly this build's schema: a missing or older file is set up first, a newer one refused.
TEST(UserDb, ReadsGoThroughTheOpenerUntilTheFileIsAtThisSchema) {
  struct Case {
    const char* what;
    int version;  // -1: no file; above USER_DB_VERSION: a newer build's
    bool readable;
  };
  // Version 3 has no life column in wh_links, so the older case passes only if the migrations ran
  // before the callback. USER_DB_VERSION + 1 is the lowest version that must be refused.
  for (const Case& c : {Case{"missing", -1, true}, Case{"older", 3, true}, Case{"newer", USER_DB_VERSION + 1, false},
                        Case{"this build's", USER_DB_VERSION, true}}) {
    test::TempDir dir;
    auto path = dir / "kestrin.db";
    // The newer file carries only a version number and no tables, so the refusal has to come from
    // that number alone. With -1 neither branch runs and the path stays empty.
    if (c.version > USER_DB_VERSION) {
      auto db = Db::open(path, DbOpenOptions{.wal = false});
      ASSERT_TRUE(db->exec(fmt::format("PRAGMA user_version = {}", c.version)));
    } else if (c.version >= 0) {
      make_db_at(path, c.version);
    }
    // Tells a refusal before the callback apart from a query failing inside it: for the newer file
    // the callback must not run at all.
    bool ran = false;
    // life came with migration 5: an older file is migrated before it is read.
    auto read = read_user_db(path, [&](Db& db) -> DbResult<void> {
      ran = true;
      auto life = db.query_i64("SELECT COUNT(life) FROM wh_links");
      if (!life) return std::unexpected(life.error());
      return {};
    });
    // error() may be called only on a result without a value, hence the test before it is put into
    // the message.
    EXPECT_EQ(read.has_value(), c.readable) << c.what << ": " << (read ? "" : read.error());
    EXPECT_EQ(ran, c.readable) << c.what;
    // Files that can be read end at the current schema, whether they were missing, older or
    // already there. The refused one keeps its number.
    EXPECT_EQ(version_of(path), c.readable ? USER_DB_VERSION : c.version) << c.what;
    if (!c.readable) {
      EXPECT_EQ(read.error(), newer_user_db_text(c.version));
    }
  }
  // A file at this schema: each read sees what was committed before it, on a connection that
  // can't write.
  test::TempDir dir;
  auto path = dir / "kestrin.db";
  ASSERT_TRUE(set_setting(path, "k", 1));
  // The second round matters most: a connection that held on to the snapshot of its first read
  // would still give 1.
  for (int value : {1, 2}) {
    ASSERT_TRUE(set_setting(path, "k", value));
    std::optional<std::string> seen;
    ASSERT_TRUE(read_user_db(path, [&](Db& db) -> DbResult<void> {
      // Turns a query error into an empty optional, so that a failed read shows up as a mismatch
      // in the comparison below.
      seen = db.query_text("SELECT value FROM settings WHERE key = 'k'").value_or(std::nullopt);
      EXPECT_FALSE(db.exec("DELETE FROM settings"));
      return {};
    }));
    // Settings are stored as JSON text, and for a whole number that is the same as its decimal
    // digits.
    EXPECT_EQ(seen, std::to_string(value));
  }
}

// The role a child process runs: it opens the file and answers "ok" or the error text. The name
// must be the same as the one given to ChildProcess in the test below.
const test::ChildRoleEntry opener{"user-db-open", [](const nlohmann::json& a) {
                                    auto db = open_user_db(a.at("path").get<std::string>());
                                    return db ? std::string("ok") : db.error();
                                  }};

TEST(UserDb, ProgramsOpeningANewFileTogetherBothSucceed) {
  // The version check is repeated inside each migration's transaction, so a second program
  // never applies a migration the first one already ran.
  for (int round = 0; round < 8; ++round) {
    // Each round needs a new directory, since the programs can race to create the schema only
    // while the file doesn't exist.
    test::TempDir dir;
    auto path = dir / "kestrin.db";
    std::vector<std::unique_ptr<test::ChildProcess>> children;
    for (int i = 0; i < 3; ++i) {
      // All three children are created before the first wait, so that their opens can overlap.
      // Waiting inside this loop would run them one after the other and test nothing shared.
      children.push_back(std::make_unique<test::ChildProcess>("user-db-open", nlohmann::json{{"path", path.string()}}));
    }
    for (auto& child : children) EXPECT_EQ(child->wait(), "ok");
    EXPECT_EQ(version_of(path), USER_DB_VERSION);
  }
}

TEST(Settings, StoreJsonValuesByKey) {
  test::TempDir dir;
  auto path = dir / "kestrin.db";
  // Two layers to tell apart: the outer result says whether the read worked, the inner one whether
  // the key exists. A key that was never set is a successful read without a value.
  auto missing = get_setting(path, "never");
  ASSERT_TRUE(missing) << missing.error();
  EXPECT_FALSE(*missing);

  ASSERT_TRUE(set_setting(path, "hub", json("Jita IV")));
  {
    auto db = open_user_db(path);
    // The stored text is JSON, so a string keeps its quotes in the table.
    EXPECT_EQ(**db->query_text("SELECT value FROM settings WHERE key = 'hub'"), "\"Jita IV\"");
  }
  EXPECT_EQ(**get_setting(path, "hub"), json("Jita IV"));

  json obj = {{"b", {1, -2, 2.5}}, {"a", nullptr}};
  ASSERT_TRUE(set_setting(path, "obj", obj));
  // The second write replaces the whole value rather than merging the two objects: one row
  // remains, without the members a and b.
  ASSERT_TRUE(set_setting(path, "obj", json{{"station_id", 60003760}}));
  {
    auto db = open_user_db(path);
    EXPECT_EQ(**db->query_i64("SELECT COUNT(*) FROM settings WHERE key = 'obj'"), 1);
    EXPECT_EQ(**db->query_text("SELECT value FROM settings WHERE key = 'obj'"), "{\"station_id\":60003760}");
    // Puts in text that isn't JSON, which set_setting can't do. Reading it back counts as no
    // value, not as an error, so one damaged entry doesn't fail its reader.
    ASSERT_TRUE(db->run("INSERT INTO settings VALUES ('hand', 'not json')"));
  }
  auto hand = get_setting(path, "hand");
  ASSERT_TRUE(hand);
  EXPECT_FALSE(*hand);
}

TEST(ParseJsonValue, OneValueWithBlanksAroundAndLimitedNesting) {
  EXPECT_EQ(*parse_json_value(" \t\r\n{\"a\": [1, 2]} \n"), (json{{"a", {1, 2}}}));
  auto trailing = parse_json_value("{} x");
  ASSERT_FALSE(trailing);
  EXPECT_NE(trailing.error().find("trailing characters"), std::string::npos) << trailing.error();
  EXPECT_FALSE(parse_json_value(""));
  EXPECT_FALSE(parse_json_value("{} {}"));
  // The byte c3 opens a two-byte UTF-8 sequence, but 28 is a plain bracket and no continuation
  // byte, so the string is not valid UTF-8.
  EXPECT_FALSE(parse_json_value("\"\xc3\x28\""));

  // nested(2) gives "[[]]". A depth of 128 is the last one accepted and 129 the first refused.
  auto nested = [](int depth) { return std::string(depth, '[') + std::string(depth, ']'); };
  EXPECT_TRUE(parse_json_value(nested(128)));
  auto deep = parse_json_value(nested(129));
  ASSERT_FALSE(deep);
  EXPECT_EQ(deep.error(), "recursion limit exceeded");
  // Must come back as an error instead of using up the stack with one call per bracket.
  EXPECT_FALSE(parse_json_value(std::string(100000, '[')));

  // Number kinds: unsigned, signed (negative), float; 3.0 is not an integer.
  EXPECT_TRUE(parse_json_value("18446744073709551615")->is_number_unsigned());
  EXPECT_TRUE(parse_json_value("-5")->is_number_integer());
  // is_number_integer is true for signed and unsigned numbers alike in nlohmann::json, so this
  // second check is what shows that -5 was stored as signed.
  EXPECT_FALSE(parse_json_value("-5")->is_number_unsigned());
  EXPECT_TRUE(parse_json_value("3.0")->is_number_float());
}

TEST(ParseJsonValue, ATreePastItsBudgetIsRefusedAsItIsRead) {
  using domain::JsonTreeBudget;
  // The first element stands outside the loop so that each pass can put a comma in front of its
  // own. Both texts end up with 50,000 entries, from k0 to k49999 in the object.
  std::string numbers = "[0";
  std::string members = "{\"k0\":{}";
  for (int i = 1; i < 50'000; ++i) {
    numbers += ",0";
    members += fmt::format(",\"k{}\":{{}}", i);
  }
  numbers += ']';
  members += '}';
  const std::string strings = "[\"" + std::string(100'000, 'x') + "\",\"short\"]";
  const std::string orders = R"([{"order_id":6512345678,"type_id":34,"price":5.01,"is_buy_order":false,)"
                             R"("volume_remain":250000,"issued":"2026-08-18T11:52:30Z","range":"region"}])";
  for (const std::string& text : {test::empty_objects(150'001), numbers, members, strings, orders}) {
    // A budget of SIZE_MAX refuses none of these texts, so spent() afterwards is the full cost of
    // the tree. The limits below are built from it: a text that costs 1000 must pass with 1000 and
    // fail with 999.
    JsonTreeBudget open(SIZE_MAX);
    auto whole = parse_json_value(text, open);
    ASSERT_TRUE(whole.has_value()) << whole.error();
    // Counting must not change the outcome: the tree equals the one read without a budget.
    EXPECT_EQ(*whole, *parse_json_value(text));
    // Within its count the same text is read; one byte less and it is refused, as nesting is.
    JsonTreeBudget exact(open.spent());
    EXPECT_TRUE(parse_json_value(text, exact).has_value());
    JsonTreeBudget short_of_it(open.spent() - 1);
    auto refused = parse_json_value(text, short_of_it);
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error(), domain::JSON_TOO_BIG);
  }
  // The count is never less than the blocks the tree is made of: each empty object's slot and
  // map, each member's name, value and tree links, a long string's text.
  JsonTreeBudget objects(SIZE_MAX), keyed(SIZE_MAX), texts(SIZE_MAX);
  ASSERT_TRUE(parse_json_value(test::empty_objects(150'001), objects));
  // A list of 50,000 empty objects takes 100,000 bytes of braces, 49,999 commas and two brackets,
  // 150,001 in all. Each object needs at least its slot in the array and a map of its own.
  EXPECT_GE(objects.spent(), 50'000 * (sizeof(json) + sizeof(json::object_t)));
  ASSERT_TRUE(parse_json_value(members, keyed));
  // The lower bound per member is three tree pointers, the name's string, the value and the empty
  // map that value holds.
  EXPECT_GE(keyed.spent(), 50'000 * (3 * sizeof(void*) + sizeof(std::string) + sizeof(json) + sizeof(json::object_t)));
  ASSERT_TRUE(parse_json_value(strings, texts));
  // The long text alone is 100,000 bytes, and each of the two strings adds a string object.
  EXPECT_GE(texts.spent(), 100'000u + 2 * sizeof(std::string));
  // A text that is too deep is still refused for its depth.
  JsonTreeBudget ample(SIZE_MAX);
  // 200 levels are over the limit of 128 while the budget can't run out, so depth is the only
  // possible reason to refuse.
  auto deep = parse_json_value(std::string(200, '[') + std::string(200, ']'), ample);
  ASSERT_FALSE(deep.has_value());
  EXPECT_EQ(deep.error(), domain::JSON_TOO_DEEP);
}

TEST(ParseJsonValue, NoTextCountsMoreThanItsMostPerByte) {
  // The densest texts the count knows: lists of empty containers and scalars, and chains of
  // nested containers as deep as the reader allows, side by side.
  const auto list = [](std::string_view item, int count) {
    std::string text = "[";
    for (int i = 0; i < count; ++i) text += (i ? "," : "") + std::string(item);
    return text + "]";
  };
  // Repeats the opening and closing parts depth times around inner: with "[{\"\":", "[]", "}]" and
  // 1 it gives [{"":[]}]. The closing part has to mirror the opening one, or the text isn't JSON.
  const auto chain = [](std::string_view open, std::string_view inner, std::string_view close, int depth) {
    std::string text;
    for (int i = 0; i < depth; ++i) text += open;
    text += inner;
    for (int i = 0; i < depth; ++i) text += close;
    return text;
  };
  // The chains stay within the 128 levels once the list around them is counted: 126 brackets and
  // the list make 127, 125 around an empty object make 127 too, and 62 pairs around an empty array
  // make 126. Raising a depth by more than two makes the reader refuse the text.
  const std::string texts[] = {
      "{}",
      "[]",
      "\"\"",
      "0",
      "[[]]",
      "[{}]",
      list("{}", 10'000),
      list("[]", 10'000),
      list("\"\"", 10'000),
      list("0", 10'000),
      list(chain("[", "", "]", 126), 200),
      list(chain("[", "{}", "]", 125), 200),
      list(chain("{\"\":", "{}", "}", 125), 200),
      list(chain("[{\"\":", "[]", "}]", 62), 200),
  };
  for (const auto& text : texts) {
    domain::JsonTreeBudget open(SIZE_MAX);
    // The text must be read to its end, or spent() would cover only part of the tree and the bound
    // would hold for no good reason. Only the first 40 bytes go into the message, as some texts
    // are tens of thousands long.
    ASSERT_TRUE(parse_json_value(text, open)) << text.substr(0, 40);
    // The bound is worked out from the length alone. The one-byte text "0" puts the whole cost of
    // a tree on a single byte, while the long lists show the cost per repeated item.
    EXPECT_LE(open.spent(), domain::json_tree_bytes_at_most(text.size())) << text.substr(0, 40);
  }
}

}  // namespace
}  // namespace kestrin::core
