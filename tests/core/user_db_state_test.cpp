// Values kept per state of the user database: any commit elsewhere or a replaced file ends them.
#include "core/user_db_state.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "core/user_db.hpp"
#include "support/child_process.hpp"
#include "support/test_env.hpp"

namespace kestrin::core {
namespace {

// A commit from another program: runs the SQL on the database at "path".
const test::ChildRoleEntry EXEC_ROLE{"user-db-state-exec", [](const nlohmann::json& a) {
                                       auto db = open_user_db(a.at("path").get<std::string>());
                                       if (!db) throw std::runtime_error(db.error());
                                       if (auto r = db->exec(a.at("sql").get<std::string>()); !r) {
                                         throw std::runtime_error(r.error());
                                       }
                                       return std::string("ok");
                                     }};

std::string exec_in_child(const std::filesystem::path& path, const std::string& sql) {
  return test::run_in_child("user-db-state-exec", {{"path", path.string()}, {"sql", sql}});
}

class UserDbStateTest : public ::testing::Test {
 protected:
  void write(const std::filesystem::path& at, const std::string& sql) {
    auto db = open_user_db(at);
    ASSERT_TRUE(db) << db.error();
    ASSERT_TRUE(db->exec(sql)) << sql;
  }
  test::TempDir dir{"user-db-state"};
  std::filesystem::path path = dir / "kestrin.db";
};

TEST_F(UserDbStateTest, EveryWayOfChangingTheFileEndsTheKeptValue) {
  EXPECT_FALSE(read_user_db_state(path));  // no file yet: nothing to key on
  write(path, "INSERT INTO settings VALUES ('a', '1')");
  KeptPerUserDbState<int> kept;

  auto keep = [&](int value) {
    auto found = kept.find(path, "k");
    EXPECT_FALSE(found.value);
    ASSERT_TRUE(found.state);
    EXPECT_TRUE(kept.keep(path, *found.state, "k", std::make_shared<const int>(value)));
    auto again = kept.find(path, "k");
    ASSERT_TRUE(again.value);
    EXPECT_EQ(*again.value, value);
    EXPECT_FALSE(kept.find(path, "other").value);  // other arguments, other values
  };

  keep(1);
  // Reading, even through a full connection, changes nothing.
  ASSERT_TRUE(get_setting(path, "a"));
  {
    auto db = open_user_db(path);
    ASSERT_TRUE(db->query_i64("SELECT count(*) FROM settings"));
  }
  EXPECT_TRUE(kept.find(path, "k").value);

  write(path, "UPDATE settings SET value = '2'");  // another connection of this program
  keep(2);

  ASSERT_EQ(exec_in_child(path, "UPDATE settings SET value = '3'"), "ok");  // another program
  EXPECT_FALSE(kept.find(path, "k").value);
  keep(3);

  // A file moved over the path (as a restore does) is another database.
  const auto other = dir / "other.db";
  write(other, "INSERT INTO settings VALUES ('a', '3')");
  for (const char* end : {"-wal", "-shm"}) std::filesystem::remove(path.string() + end);
  std::filesystem::rename(other, path);
  EXPECT_FALSE(kept.find(path, "k").value);
  keep(4);

  std::filesystem::remove(path);
  EXPECT_FALSE(kept.find(path, "k").state);
}

TEST_F(UserDbStateTest, AValueReadWhileSomethingWasCommittedIsNotKept) {
  write(path, "INSERT INTO settings VALUES ('a', '1')");
  KeptPerUserDbState<int> kept;
  auto found = kept.find(path, "");
  ASSERT_TRUE(found.state);
  write(path, "UPDATE settings SET value = '2'");  // between the read and keeping what it read
  EXPECT_FALSE(kept.keep(path, *found.state, "", std::make_shared<const int>(1)));
  EXPECT_FALSE(kept.find(path, "").value);
}

TEST_F(UserDbStateTest, SettingsComeFromTheKeptConnectionOrAFullOpen) {
  // A new file is still created and set up by the read.
  auto none = get_setting(path, "a");
  ASSERT_TRUE(none) << none.error();
  EXPECT_FALSE(*none);
  EXPECT_TRUE(std::filesystem::exists(path));
  // Each write is seen by the next read, from this program's threads and from another program.
  for (int i = 0; i < 3; ++i) {
    ASSERT_TRUE(set_setting(path, "a", i));
    auto read = get_setting(path, "a");
    ASSERT_TRUE(read && *read);
    EXPECT_EQ(**read, i);
  }
  ASSERT_EQ(exec_in_child(path, R"(UPDATE settings SET value = '"child"' WHERE key = 'a')"), "ok");
  EXPECT_EQ(get_setting(path, "a")->value(), "child");
  // A value is parsed once per stored text: the same object until the text changes.
  auto once = shared_setting(path, "a");
  auto twice = shared_setting(path, "a");
  ASSERT_TRUE(once && *once && twice);
  EXPECT_EQ(once->get(), twice->get());
  ASSERT_EQ(exec_in_child(path, R"(UPDATE settings SET value = '"later"' WHERE key = 'a')"), "ok");
  auto later = shared_setting(path, "a");
  ASSERT_TRUE(later && *later);
  EXPECT_EQ(**later, "later");
  // A new file made in its place is read, not the removed one the reads had open.
  for (const char* end : {"", "-wal", "-shm"}) std::filesystem::remove(path.string() + end);
  ASSERT_TRUE(set_setting(path, "a", "restored"));
  EXPECT_EQ(get_setting(path, "a")->value(), "restored");
  ASSERT_TRUE(set_setting(path, "a", "child"));

  // Many threads at once read what was last committed.
  std::vector<std::jthread> readers;
  std::atomic<int> wrong{0};
  for (int t = 0; t < 8; ++t) {
    readers.emplace_back([&] {
      for (int i = 0; i < 50; ++i) {
        auto read = get_setting(path, "a");
        if (!read || !*read || **read != "child") ++wrong;
      }
    });
  }
  readers.clear();
  EXPECT_EQ(wrong.load(), 0);

  // A file without the settings table is set up in full before the read.
  const auto bare = dir / "bare.db";
  {
    auto db = Db::open(bare);
    ASSERT_TRUE(db && db->exec("CREATE TABLE t (x)"));
  }
  auto fresh = get_setting(bare, "a");
  ASSERT_TRUE(fresh) << fresh.error();
  EXPECT_FALSE(*fresh);
}

// Within a read moment (a page's view) each file is looked at once: another program's commit is
// seen by the next moment, one of this program's at once; outside a moment every read looks.
TEST_F(UserDbStateTest, AReadMomentSeesEachFileOnceUnlessThisProgramCommits) {
  ASSERT_TRUE(set_setting(path, "a", 1));
  auto a = [&] {
    auto read = get_setting(path, "a");
    EXPECT_TRUE(read && *read);
    return read && *read ? (*read)->get<int>() : -1;
  };
  std::optional<UserDbState> before;
  {
    const ReadMoment moment;
    EXPECT_EQ(a(), 1);
    before = read_user_db_state(path);
    ASSERT_TRUE(before);
    ASSERT_EQ(exec_in_child(path, R"(UPDATE settings SET value = '2' WHERE key = 'a')"), "ok");
    EXPECT_EQ(a(), 1) << "another program's commit waits for the next moment";
    EXPECT_EQ(read_user_db_state(path), before);
    {
      const ReadMoment inner;
      EXPECT_EQ(a(), 1) << "a moment inside another is part of it";
    }
    ASSERT_TRUE(set_setting(path, "a", 3));
    EXPECT_EQ(a(), 3) << "this program's commit is seen at once";
    EXPECT_NE(read_user_db_state(path), before);
    ASSERT_EQ(exec_in_child(path, R"(UPDATE settings SET value = '4' WHERE key = 'a')"), "ok");
    EXPECT_EQ(a(), 3);
  }
  EXPECT_EQ(a(), 4);
  ASSERT_EQ(exec_in_child(path, R"(UPDATE settings SET value = '5' WHERE key = 'a')"), "ok");
  EXPECT_EQ(a(), 5) << "outside a moment every read looks";
  {
    const ReadMoment moment;
    EXPECT_EQ(a(), 5);
  }
}

TEST_F(UserDbStateTest, ValuesOfSomeTablesOutliveCommitsToOthers) {
  write(path, "INSERT INTO journal (id, character_id, date, ref_type) VALUES (1, 1, 'd', 'r')");
  KeptPerUserDbState<int> kept({"journal", "transactions"});
  auto keep = [&](int value) {
    auto found = kept.find(path, "k");
    ASSERT_TRUE(found.state);
    ASSERT_TRUE(kept.keep(path, *found.state, "k", std::make_shared<const int>(value)));
  };
  keep(1);
  write(path, "INSERT INTO settings VALUES ('a', '1'); INSERT INTO gank_kills VALUES (1, 't', 1, 0, '[]')");
  ASSERT_EQ(exec_in_child(path, "INSERT INTO networth VALUES ('d', 1, 0, 0, 0, 0)"), "ok");
  ASSERT_TRUE(kept.find(path, "k").value) << "commits to other tables leave the value";
  ASSERT_EQ(exec_in_child(path, "INSERT INTO transactions VALUES (1, 1, 'd', 34, 1, 1.0, 1, NULL, NULL)"), "ok");
  EXPECT_FALSE(kept.find(path, "k").value) << "another program's commit to one of the tables ends it";
  keep(2);
  write(path, "UPDATE journal SET amount = 3");
  EXPECT_FALSE(kept.find(path, "k").value);
  keep(3);
  EXPECT_TRUE(kept.find(path, "k").value);

  // Another database moved over the path, its tables at the same versions, is another file.
  const auto copy = dir / "copy.db";
  {
    auto db = open_user_db(path);
    ASSERT_TRUE(db && db->exec("VACUUM INTO '" + copy.string() + "'"));
  }
  for (const char* end : {"-wal", "-shm"}) std::filesystem::remove(path.string() + end);
  std::filesystem::rename(copy, path);
  EXPECT_FALSE(kept.find(path, "k").value);

  // A file that has no table_versions (not set up yet) can't be keyed on them.
  const auto bare = dir / "bare.db";
  {
    auto db = Db::open(bare);
    ASSERT_TRUE(db && db->exec("CREATE TABLE t (x)"));
  }
  EXPECT_FALSE(read_table_state(bare, {"journal"}));
  EXPECT_FALSE(read_table_state(path, {"journal", "no_such_table"}));
}

TEST_F(UserDbStateTest, OneCallerComputesAMissingValueWhileTheOthersWait) {
  write(path, "INSERT INTO settings VALUES ('a', '1')");
  KeptPerUserDbState<int> kept({"journal"});
  std::atomic<int> computed{0};
  std::atomic<int> wrong{0};
  {
    std::vector<std::jthread> callers;
    for (int t = 0; t < 8; ++t) {
      callers.emplace_back([&] {
        auto v = kept.get(path, "k", [&](const std::optional<UserDbState>& state) -> std::expected<int, std::string> {
          if (!state) ++wrong;
          ++computed;
          std::this_thread::sleep_for(std::chrono::milliseconds(100));
          return 42;
        });
        if (!v || **v != 42) ++wrong;
      });
    }
  }
  EXPECT_EQ(computed.load(), 1);
  EXPECT_EQ(wrong.load(), 0);

  // An error is handed to those waiting but not kept; a computation that throws leaves the
  // next caller to compute.
  auto failed =
      kept.get(path, "e", [](const auto&) -> std::expected<int, std::string> { return std::unexpected("no"); });
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), "no");
  EXPECT_FALSE(kept.find(path, "e").value);
  EXPECT_THROW(kept.get(path, "t",
                        [](const auto&) -> std::expected<int, std::string> { throw std::runtime_error("x"); }),
               std::runtime_error);
  auto after = kept.get(path, "t", [](const auto&) -> std::expected<int, std::string> { return 7; });
  ASSERT_TRUE(after);
  EXPECT_EQ(**after, 7);
}

TEST_F(UserDbStateTest, ACallerWaitingOnAComputationThatThrowsComputesItself) {
  write(path, "INSERT INTO settings VALUES ('a', '1')");
  KeptPerUserDbState<int> kept({"journal"});
  std::atomic<bool> leading{false};
  std::optional<std::expected<std::shared_ptr<const int>, std::string>> second;
  std::jthread first([&] {
    try {
      (void)kept.get(path, "k", [&](const auto&) -> std::expected<int, std::string> {
        leading = true;
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        throw std::runtime_error("x");
      });
    } catch (const std::runtime_error&) {
    }
  });
  while (!leading) std::this_thread::yield();
  second = kept.get(path, "k", [](const auto&) -> std::expected<int, std::string> { return 5; });
  first.join();
  ASSERT_TRUE(second && *second);
  EXPECT_EQ(***second, 5);
}

}  // namespace
}  // namespace kestrin::core
