#include "core/cache.hpp"

#include <gtest/gtest.h>

#include "core/clock.hpp"
#include "support/test_env.hpp"

namespace kestrin::core {
namespace {
using nlohmann::json;

class StaticCacheTest : public ::testing::Test {
 protected:
  test::TempDir dir;
  StaticCache cache = static_cache_at(dir / "data" / "static_cache.db");
  double now = 1'700'000'000.25;
  ScopedClock clock{[this] { return now; }};
};

TEST_F(StaticCacheTest, TimeLimitedEntriesAnswerUntilTheyExpire) {
  ASSERT_TRUE(ttl_put(cache, "fresh", json{{"a", 1}}, 60));
  ASSERT_TRUE(ttl_put(cache, "zero", json(1), 0));
  ASSERT_TRUE(ttl_put(cache, "negative", json(1), -5));
  EXPECT_EQ(**ttl_get(cache, "fresh"), (json{{"a", 1}}));
  EXPECT_FALSE(*ttl_get(cache, "zero"));
  EXPECT_FALSE(*ttl_get(cache, "negative"));
  EXPECT_FALSE(*ttl_get(cache, "never"));
  now += 59.9;
  EXPECT_TRUE(*ttl_get(cache, "fresh"));
  now += 0.1;
  EXPECT_FALSE(*ttl_get(cache, "fresh"));
  // Writing the key again replaces the row.
  ASSERT_TRUE(ttl_put(cache, "fresh", json("second"), 10));
  EXPECT_EQ(**ttl_get(cache, "fresh"), json("second"));
}

// The kept reader answers from memory between commits, so every way the row can change under
// it must show: a write through the cache, a write on another connection, the clock passing the
// expiry with no commit at all, and the file being replaced.
TEST_F(StaticCacheTest, KeptReadsFollowEveryCommitAndTheClock) {
  EXPECT_FALSE(*ttl_get_kept(cache, "k"));
  ASSERT_TRUE(ttl_put(cache, "k", json(1), 60));
  EXPECT_EQ(**ttl_get_kept(cache, "k"), json(1));
  EXPECT_EQ(**ttl_get_kept(cache, "k"), json(1));
  {
    auto db = open_cache_connection(cache.path);
    ASSERT_TRUE(db->run("UPDATE ttl SET body = '2' WHERE key = 'k'"));
  }
  EXPECT_EQ(**ttl_get_kept(cache, "k"), json(2));
  now += 60;
  EXPECT_FALSE(*ttl_get_kept(cache, "k"));
  ASSERT_TRUE(ttl_put(cache, "k", json(3), 10));
  EXPECT_EQ(**ttl_get_kept(cache, "k"), json(3));

  // Another file at the same path (a fresh home, a restored backup) is read anew.
  std::filesystem::remove(cache.path);
  std::filesystem::remove(cache.path.string() + "-wal");
  std::filesystem::remove(cache.path.string() + "-shm");
  const StaticCache again = static_cache_at(cache.path);
  EXPECT_FALSE(*ttl_get_kept(again, "k"));
  ASSERT_TRUE(ttl_put(again, "k", json(4), 10));
  EXPECT_EQ(**ttl_get_kept(again, "k"), json(4));
}

TEST_F(StaticCacheTest, ABodyThatIsNotJsonReadsAsNullWhileFresh) {
  ASSERT_TRUE(ttl_put(cache, "k", json(1), 30));
  auto db = open_cache_connection(cache.path);
  ASSERT_TRUE(db->run("UPDATE ttl SET body = 'not json' WHERE key = 'k'"));
  EXPECT_EQ(**ttl_get(cache, "k"), json(nullptr));
  now += 31;
  EXPECT_FALSE(*ttl_get(cache, "k"));
  EXPECT_EQ(*db->query_i64("SELECT COUNT(*) FROM ttl"), 1);  // expired rows stay
}

TEST_F(StaticCacheTest, PermanentEntriesAreReadInChunks) {
  std::vector<std::pair<std::string, json>> entries;
  std::vector<std::string> keys;
  for (int i = 0; i < 1201; ++i) {
    keys.push_back("name:" + std::to_string(i));
    if (i % 2 == 0) entries.emplace_back(keys.back(), json("pilot " + std::to_string(i)));
  }
  ASSERT_TRUE(static_put(cache, entries));
  auto found = static_get_many(cache, keys);
  ASSERT_EQ(found.size(), 601u);
  EXPECT_EQ(found.at("name:1200"), json("pilot 1200"));
  EXPECT_FALSE(found.contains("name:1"));

  auto db = open_cache_connection(cache.path);
  ASSERT_TRUE(db->run("INSERT OR REPLACE INTO static VALUES ('bad', '{', 1.0)"));
  EXPECT_EQ(static_get_many(cache, {"bad"}).at("bad"), json(nullptr));
  EXPECT_DOUBLE_EQ(**db->query_i64("SELECT CAST(fetched_at * 4 AS INTEGER) FROM static WHERE key = 'name:0'") / 4.0,
                   now);
}

TEST_F(StaticCacheTest, BatchedWritesKeepWhatCameBeforeAFailure) {
  ASSERT_TRUE(ttl_put_many(cache, {{"a", json(1)}, {"b", json::array({2})}}, 60));
  EXPECT_EQ(**ttl_get(cache, "b"), json::array({2}));
  now += 60;
  EXPECT_FALSE(*ttl_get(cache, "a"));  // one lifetime for the batch
  ASSERT_TRUE(ttl_put_many(cache, {}, 60));

  // A value that can't be written (text that isn't UTF-8) stops the permanent writes there.
  EXPECT_FALSE(static_put(cache, {{"one", json("1")}, {"two", json("\xff")}, {"three", json("3")}}));
  auto found = static_get_many(cache, {"one", "two", "three"});
  EXPECT_EQ(found, (std::map<std::string, json>{{"one", json("1")}}));
  // A failing batch of time-limited entries writes none of them.
  EXPECT_FALSE(ttl_put_many(cache, {{"c", json(1)}, {"d", json("\xff")}}, 60));
  EXPECT_FALSE(*ttl_get(cache, "c"));
}

TEST(StaticCache, ACacheThatCantBeOpenedBehavesAsEmpty) {
  test::TempDir dir;
  test::write_file(dir / "blocker", "x");
  auto cache = static_cache_at(dir / "blocker" / "static_cache.db");
  EXPECT_TRUE(static_get_many(cache, {"a"}).empty());
  EXPECT_FALSE(ttl_get(cache, "a"));
  EXPECT_FALSE(ttl_put(cache, "a", json(1), 5));
  EXPECT_FALSE(static_put(cache, {{"a", json(1)}}));
  // No keys: the file is not touched at all.
  EXPECT_TRUE(static_get_many(StaticCache{dir / "none" / "x.db"}, {}).empty());
  EXPECT_FALSE(std::filesystem::exists(dir / "none"));
}

}  // namespace
}  // namespace kestrin::core
