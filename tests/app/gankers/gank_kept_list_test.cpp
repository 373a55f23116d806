// The ganker rows kept from call to call: after every kind of change to the stored kills they
// are the rows of a fresh reading, and the kills are read in full only when one that may be held
// went away (or the area or an earlier window is asked for).
#include "app/gankers/gank_kept_list.hpp"

#include <gtest/gtest.h>
#include <filesystem>

#include <functional>
#include <thread>

#include "core/clock.hpp"
#include "gank_test_kit.hpp"

namespace kestrin::app {
namespace {

namespace gank = test::gank;

class GankKeptList : public ::testing::Test {
 protected:
  void SetUp() override {
    gank::reset_gank_watch();
    auto area = gank_watch_area(gank::alpha_cfg(true));
    ASSERT_TRUE(area) << area.error();
    systems = area->systems;
  }

  // The kept rows for the window from `cutoff`, against ganker_list of the kills read afresh.
  void expect_fresh_rows(const std::string& cutoff, std::uint64_t min_group = 2,
                         const std::unordered_set<std::int64_t>& never = {}) {
    auto rows = kept_ganker_rows(systems, cutoff, min_group, never);
    ASSERT_TRUE(rows) << rows.error();
    EXPECT_EQ(domain::ganker_values(**rows),
              domain::ganker_list(load_recent_gank_kills(cutoff, systems), cutoff, min_group, never))
        << cutoff;
  }
  // The reads since the last call of this.
  GankListReads reads() {
    const auto now = gank_list_reads();
    GankListReads out{now.whole - last.whole, now.added - last.added};
    last = now;
    return out;
  }
  static void exec(const std::string& sql) {
    auto db = core::open_user_db(core::user_db_path());
    ASSERT_TRUE(db);
    ASSERT_TRUE(db->exec(sql)) << sql;
  }

  std::set<std::int64_t> systems;
  GankListReads last = gank_list_reads();
};

Killmail in_alliance(std::int64_t id, std::vector<std::int64_t> pilots, double secs_ago, std::int64_t system) {
  Killmail k{id, gank::ago(secs_ago), system, 1e8 + static_cast<double>(id), {}};
  for (auto p : pilots) k.attackers.push_back({p, 98000001, 99000001});
  return k;
}

TEST_F(GankKeptList, RowsFollowEveryChangeAndReadOnlyWhatIsNew) {
  const std::string day = gank::ago(86400);
  // A new database, where no kill of the window was ever deleted (tests before this one in the
  // same process may have deleted some, and the latest time of a deleted kill only goes up).
  const auto path = core::user_db_path();
  for (const char* tail : {"", "-wal", "-shm"}) std::filesystem::remove(path.string() + tail);
  gank::reset_gank_watch();
  ASSERT_EQ(store_gank_kills({gank::gank(1, {7, 8}, gank::ALPHA, 5 * 86400),  // before the window
                              gank::gank(2, {7, 8}, gank::ALPHA, 7200), in_alliance(3, {11, 12}, 3600, gank::BRAVO),
                              gank::gank(4, {9}, gank::ECHO_LOWSEC, 3600)}),
            4u);
  expect_fresh_rows(day);
  EXPECT_EQ(reads().whole, 1u);

  struct Step {
    const char* what;
    std::function<void()> change;
    std::string cutoff;
    std::uint64_t whole, added;
  };
  const std::vector<Step> steps = {
      {"nothing changed", [] {}, day, 0, 0},
      {"another table changed", [&] { exec("INSERT INTO settings VALUES ('x', '1'); DELETE FROM journal"); }, day, 0,
       0},
      {"new kills",
       [] {
         (void)store_gank_kills({gank::gank(5, {7}, gank::CHARLIE, 60), in_alliance(6, {13}, 30, gank::ALPHA)});
       },
       day, 0, 1},
      {"a kill stored again", [] { (void)store_gank_kills({gank::gank(5, {7}, gank::CHARLIE, 60)}); }, day, 0, 0},
      {"the sweep's delete before the window", [&] { exec("DELETE FROM gank_kills WHERE killmail_id = 1"); }, day, 0,
       1},
      {"a later window", [] {}, gank::ago(3000), 0, 0},
      {"a kill in the window deleted", [&] { exec("DELETE FROM gank_kills WHERE killmail_id = 6"); }, gank::ago(3000),
       1, 0},
      {"a kill moved out of the area",
       [&] { exec("UPDATE gank_kills SET system_id = 30000005 WHERE killmail_id = 5"); }, gank::ago(3000), 1, 0},
      {"an earlier window", [] {}, day, 1, 0},
  };
  for (const auto& s : steps) {
    s.change();
    expect_fresh_rows(s.cutoff);
    const auto r = reads();
    EXPECT_EQ(r.whole, s.whole) << s.what;
    EXPECT_EQ(r.added, s.added) << s.what;
  }
  // Other list settings and another area work on the kills held or read them again.
  expect_fresh_rows(day, 1, {7, 99000001});
  expect_fresh_rows(day, 3);
  EXPECT_EQ(reads().whole, 0u);
  systems.erase(gank::BRAVO);
  expect_fresh_rows(day);
  EXPECT_EQ(reads().whole, 1u);
}

TEST_F(GankKeptList, OneCallerReadsWhileTheOthersWaitForItsRows) {
  std::vector<Killmail> kills;
  for (int i = 1; i <= 2000; ++i)
    kills.push_back(in_alliance(i, {100 + i % 30, 200 + i % 7}, 10.0 * i, i % 2 ? gank::ALPHA : gank::BRAVO));
  ASSERT_EQ(store_gank_kills(kills), 2000u);
  const std::string day = gank::ago(86400);
  std::vector<std::shared_ptr<const domain::GankerRows>> got(8);
  {
    std::vector<std::jthread> callers;
    for (std::size_t t = 0; t < got.size(); ++t) {
      callers.emplace_back([&, t] {
        auto rows = kept_ganker_rows(systems, day, 2, {});
        if (rows) got[t] = *rows;
      });
    }
  }
  EXPECT_EQ(reads().whole, 1u);
  for (const auto& rows : got) {
    ASSERT_TRUE(rows);
    EXPECT_EQ(rows, got[0]) << "every caller gets the one list";
  }
  EXPECT_EQ(domain::ganker_values(*got[0]), domain::ganker_list(load_recent_gank_kills(day, systems), day, 2, {}));
}

TEST_F(GankKeptList, UnreadableKillsAreAnErrorAndNothingKept) {
  ASSERT_EQ(store_gank_kills({gank::gank(1, {7}, gank::ALPHA, 60)}), 1u);
  const std::string day = gank::ago(86400);
  expect_fresh_rows(day);
  exec("ALTER TABLE gank_kills RENAME TO gank_kills_elsewhere");
  EXPECT_FALSE(kept_ganker_rows(systems, day, 2, {}));
  exec("ALTER TABLE gank_kills_elsewhere RENAME TO gank_kills");
  expect_fresh_rows(day);
}

}  // namespace
}  // namespace kestrin::app
