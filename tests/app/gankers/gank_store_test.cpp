// Gank watch storage: the State setting and the gank_kills rows.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <set>
#include <tuple>

#include "app/gankers/gank_store.hpp"
#include "core/db.hpp"
#include "core/user_db.hpp"
#include "domain/dates.hpp"

namespace kestrin::app {
namespace {

// Both tables are emptied before each test, through a database opened anew, because the tests
// share one file and one of them deletes it.
class GankStoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto db = core::open_user_db(core::user_db_path());
    ASSERT_TRUE(db);
    ASSERT_TRUE(db->exec("DELETE FROM settings; DELETE FROM gank_kills"));
  }
  // Writes the text as it stands, past store_gank_state, so the loader can be given records that
  // function wouldn't write.
  static void put_state_text(const std::string& text) {
    auto db = core::open_user_db(core::user_db_path());
    ASSERT_TRUE(db);
    ASSERT_TRUE(db->run("INSERT OR REPLACE INTO settings (key, value) VALUES (?1, ?2)", GANK_STATE_KEY, text));
  }
};

TEST_F(GankStoreTest, StateLoadsWithDefaultsAndFallsBack) {
  EXPECT_EQ(load_gank_state(), State{});
  // An unknown key is passed over and the missing ones take their defaults. A float for seq, as in
  // the next text, costs the whole record instead.
  put_state_text(R"({"seq": 42, "foo": 1})");
  EXPECT_EQ(load_gank_state().seq, 42);
  put_state_text(R"({"seq": 42.0})");
  EXPECT_EQ(load_gank_state(), State{});
  put_state_text("not json");
  EXPECT_EQ(load_gank_state(), State{});

  State s;
  s.seq = 9;
  s.applied["5"] = {1, 2};
  store_gank_state(s);
  EXPECT_EQ(load_gank_state(), s);
}

// The two readers differ here: read_gank_state reports the failure, while load_gank_state turns it
// into the defaults, which a writer would then store over the real State.
TEST_F(GankStoreTest, DatabaseErrorIsNoDefaultForWriters) {
  State s;
  s.seq = 9;
  store_gank_state(s);
  // A file that is no database: a writer must not take the defaults for the real State.
  const auto path = core::user_db_path();
  // The -wal and -shm files belong to the old SQLite database and go with it, leaving nothing of
  // it beside the new file. The 4,096 x's written next have no SQLite header.
  for (const char* tail : {"", "-wal", "-shm"}) std::filesystem::remove(path.string() + tail);
  {
    std::ofstream garbage(path, std::ios::binary);
    garbage << std::string(4096, 'x');
  }
  EXPECT_FALSE(read_gank_state().has_value());
  EXPECT_EQ(load_gank_state(), State{});
  // Without this the next test's SetUp would meet the garbage file and fail to open the database.
  std::filesystem::remove(path);
}

TEST_F(GankStoreTest, KillsStoredOnceAndReadBySinceAndSystem) {
  Killmail k{1, "2026-03-01T10:00:00Z", 30002768, 1.5e8, {{90, 98, 99}, {91, 98, 0}}};
  EXPECT_EQ(store_gank_kills({k}), 1u);
  // The same id with another value counts as 0 stored, and the first row stays: the read below
  // still finds 1.5e8.
  Killmail changed = k;
  changed.value = 1.0;
  EXPECT_EQ(store_gank_kills({changed}), 0u);
  // Each of these misses the later read by one condition: kill 2 is a second too early, kill 3 is
  // in another system.
  EXPECT_EQ(
      store_gank_kills({{2, "2026-03-01T09:59:59Z", 30002768, 0, {}}, {3, "2026-03-01T11:00:00Z", 30000142, 0, {}}}),
      2u);
  {
    auto db = core::open_user_db(core::user_db_path());
    ASSERT_TRUE(db);
    auto text = db->query_text("SELECT attackers FROM gank_kills WHERE killmail_id = 1");
    ASSERT_TRUE(text && *text);
    EXPECT_EQ(
        **text,
        R"([{"character_id":90,"corporation_id":98,"alliance_id":99},{"character_id":91,"corporation_id":98,"alliance_id":0}])");
    EXPECT_EQ(db->query_text("SELECT attackers FROM gank_kills WHERE killmail_id = 2").value(), "[]");
    ASSERT_TRUE(db->run("INSERT INTO gank_kills VALUES (4, '2026-03-01T12:00:00Z', 30002768, 7, 'garbage')"));
  }
  // The start time is inclusive, as kill 1 has exactly that time. Kill 4 comes too, its unreadable
  // attackers read as none.
  auto rows = load_recent_gank_kills("2026-03-01T10:00:00Z", {30002768});
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].killmail_id == 1 ? rows[0] : rows[1], k);
  const auto& bad = rows[0].killmail_id == 4 ? rows[0] : rows[1];
  EXPECT_EQ(bad.killmail_id, 4);
  EXPECT_EQ(bad.value, 7.0);
  EXPECT_TRUE(bad.attackers.empty());
  // An empty set of systems matches no kill, rather than leaving the system unfiltered.
  EXPECT_TRUE(load_recent_gank_kills("2026-01-01T00:00:00Z", {}).empty());
}

TEST_F(GankStoreTest, KillsComeByTimeThenId) {
  // 2,400 rows whose ids run against their times, two ids to each time; 2,000 in one system.
  {
    auto db = core::open_user_db(core::user_db_path());
    ASSERT_TRUE(db);
    // One transaction for all the rows, as SQLite would otherwise commit each insert by itself.
    ASSERT_TRUE(db->exec("BEGIN"));
    for (std::int64_t id = 1; id <= 2400; ++id) {
      // The integer division pairs the ids: 2399 and 2400 both get minute 0, 1 and 2 both get
      // minute 1199. Every sixth id goes to system 31, 400 in all.
      ASSERT_TRUE(db->run("INSERT INTO gank_kills VALUES (?1, ?2, ?3, 0, '[]')", id,
                          domain::unix_secs_to_iso(1.7e9 + static_cast<double>((2400 - id) / 2) * 60),
                          id % 6 == 0 ? 31 : 30));
    }
    ASSERT_TRUE(db->exec("COMMIT"));
  }
  // Rows in id order would fail this, since the times fall as the ids rise.
  auto in_order = [](const std::vector<Killmail>& rows) {
    return std::is_sorted(rows.begin(), rows.end(), [](const Killmail& x, const Killmail& y) {
      return std::tie(x.time, x.killmail_id) < std::tie(y.time, y.killmail_id);
    });
  };
  // The whole table, most of it, and a few rows.
  for (const auto& [since, systems, count] :
       {std::tuple{std::string(), std::set<std::int64_t>{30, 31}, 2400u},
        std::tuple{domain::unix_secs_to_iso(1.7e9 + 200 * 60), std::set<std::int64_t>{30}, 1667u},
        std::tuple{domain::unix_secs_to_iso(1.7e9 + 1195 * 60), std::set<std::int64_t>{30, 31}, 10u}}) {
    // The counts follow from the minutes: from minute 200 on come ids 1 to 2000, less the 333
    // divisible by 6, so 1,667. From minute 1195 on come ids 1 to 10.
    const auto rows = load_recent_gank_kills(since, systems);
    EXPECT_EQ(rows.size(), count) << since;
    EXPECT_TRUE(in_order(rows)) << since;
  }
}

// Texts not written by this program read as the strict reader has them.
TEST_F(GankStoreTest, StoredAttackersOfOtherSpellings) {
  struct Case {
    const char* text;
    std::vector<Attacker> attackers;
  };
  // Key order, spaces, extra keys and -0 are accepted, and a repeated key takes its last value.
  // One fault empties the whole list: a leading zero, a float, a number one past the int64
  // maximum, a missing key, a trailing comma or text after the end.
  const Case cases[] = {
      {R"([{"character_id":-3,"corporation_id":0,"alliance_id":9223372036854775807}])", {{-3, 0, INT64_MAX}}},
      {R"([ {"alliance_id": 1, "corporation_id": 2, "character_id": 3, "x": [] } ])", {{3, 2, 1}}},
      {R"([{"character_id":1,"corporation_id":2,"alliance_id":3,"character_id":4}])", {{4, 2, 3}}},
      {R"([{"character_id":1,"corporation_id":2,"alliance_id":-0}])", {{1, 2, 0}}},
      {R"([{"character_id":01,"corporation_id":2,"alliance_id":3}])", {}},
      {R"([{"character_id":1.0,"corporation_id":2,"alliance_id":3}])", {}},
      {R"([{"character_id":9223372036854775808,"corporation_id":2,"alliance_id":3}])", {}},
      {R"([{"character_id":1,"corporation_id":2}])", {}},
      {R"([{"character_id":1,"corporation_id":2,"alliance_id":3},])", {}},
      {R"([{"character_id":1,"corporation_id":2,"alliance_id":3}]x)", {}},
  };
  for (const auto& c : cases) {
    auto db = core::open_user_db(core::user_db_path());
    ASSERT_TRUE(db);
    // Every case stores its row under id 1, so the previous one has to go first.
    ASSERT_TRUE(db->exec("DELETE FROM gank_kills"));
    ASSERT_TRUE(db->run("INSERT INTO gank_kills VALUES (1, '2026-03-01T12:00:00Z', 7, 0, ?1)", c.text));
    auto rows = load_recent_gank_kills("2026-03-01T00:00:00Z", {7});
    ASSERT_EQ(rows.size(), 1u) << c.text;
    EXPECT_EQ(rows[0].attackers, c.attackers) << c.text;
  }
  // A text that is no UTF-8 keeps the kill, with no attackers.
  auto db = core::open_user_db(core::user_db_path());
  ASSERT_TRUE(db);
  // The byte 0xff never occurs in UTF-8. It sits in an extra key's string, so the three ids are
  // well formed and the encoding alone loses the attackers. The row updated is the one the last
  // case left.
  ASSERT_TRUE(db->run("UPDATE gank_kills SET attackers = ?1",
                      std::string(R"([{"character_id":1,"corporation_id":2,"alliance_id":3,"n":")") + "\xff\"}]"));
  auto rows = load_recent_gank_kills("2026-03-01T00:00:00Z", {7});
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].killmail_id, 1);
  EXPECT_TRUE(rows[0].attackers.empty());
}

}  // namespace
}  // namespace kestrin::app
