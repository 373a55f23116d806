// The ganker rows kept from call to call: after every kind of change to the stored kills they
// are the rows of a fresh reading, and the kills are read in full only for another area or an
// earlier window (a held kill deleted or stored again takes the changes and the window's ids).
#include "app/gankers/gank_kept_list.hpp"

#include <gtest/gtest.h>
#include <filesystem>

#include <functional>
#include <random>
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
    GankListReads out{now.whole - last.whole, now.added - last.added, now.after_deletion - last.after_deletion};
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
    std::uint64_t whole, added, after_deletion;
  };
  const std::vector<Step> steps = {
      {"nothing changed", [] {}, day, 0, 0, 0},
      {"another table changed", [&] { exec("INSERT INTO settings VALUES ('x', '1'); DELETE FROM journal"); }, day, 0, 0,
       0},
      {"new kills",
       [] {
         (void)store_gank_kills({gank::gank(5, {7}, gank::CHARLIE, 60), in_alliance(6, {13}, 30, gank::ALPHA)});
       },
       day, 0, 1, 0},
      {"a kill stored again", [] { (void)store_gank_kills({gank::gank(5, {7}, gank::CHARLIE, 60)}); }, day, 0, 0, 0},
      {"the sweep's delete before the window", [&] { exec("DELETE FROM gank_kills WHERE killmail_id = 1"); }, day, 0, 1,
       0},
      {"a later window", [] {}, gank::ago(3000), 0, 0, 0},
      {"a kill in the window deleted", [&] { exec("DELETE FROM gank_kills WHERE killmail_id = 6"); }, gank::ago(3000),
       0, 0, 1},
      {"a kill moved out of the area",
       [&] { exec("UPDATE gank_kills SET system_id = 30000005 WHERE killmail_id = 5"); }, gank::ago(3000), 0, 0, 1},
      {"an earlier window", [] {}, day, 1, 0, 0},
  };
  for (const auto& s : steps) {
    s.change();
    expect_fresh_rows(s.cutoff);
    const auto r = reads();
    EXPECT_EQ(r.whole, s.whole) << s.what;
    EXPECT_EQ(r.added, s.added) << s.what;
    EXPECT_EQ(r.after_deletion, s.after_deletion) << s.what;
  }
  // Other list settings and another area work on the kills held or read them again.
  expect_fresh_rows(day, 1, {7, 99000001});
  expect_fresh_rows(day, 3);
  EXPECT_EQ(reads().whole, 0u);
  systems.erase(gank::BRAVO);
  expect_fresh_rows(day);
  EXPECT_EQ(reads().whole, 1u);
}

// Runs of deletions in the window, kills stored again with other figures (moved to another
// system or time, other attackers), new kills and the sweep's deletes: the rows kept across them
// are those of a fresh reading every time, and the kills are never read in full again.
TEST_F(GankKeptList, DeletionsInTheWindowKeepTheRowsOfAFreshReading) {
  std::mt19937_64 rng(42);
  const std::int64_t area_systems[] = {gank::ALPHA, gank::BRAVO, gank::CHARLIE, gank::DELTA, gank::ECHO_LOWSEC};
  auto random_kill = [&](std::int64_t id) {
    std::vector<std::int64_t> pilots;
    for (std::uint64_t n = 1 + rng() % 3; n > 0; --n) pilots.push_back(100 + static_cast<std::int64_t>(rng() % 12));
    auto k = rng() % 2 ? in_alliance(id, pilots, static_cast<double>(rng() % 7200), area_systems[rng() % 5])
                       : gank::gank(id, pilots, area_systems[rng() % 5], static_cast<double>(rng() % 7200));
    if (rng() % 4 == 0) k.attackers.push_back({200 + static_cast<std::int64_t>(rng() % 4), 98000002, 0});
    return k;
  };
  std::vector<Killmail> first;
  for (std::int64_t id = 1; id <= 60; ++id) first.push_back(random_kill(id));
  ASSERT_EQ(store_gank_kills(first), 60u);
  const std::string cutoff = gank::ago(7000);
  expect_fresh_rows(cutoff);
  reads();
  std::int64_t next_id = 61;
  for (int step = 0; step < 40; ++step) {
    const auto id = [&] { return 1 + static_cast<std::int64_t>(rng() % static_cast<std::uint64_t>(next_id - 1)); };
    switch (step % 4) {
      case 0: exec(fmt::format("DELETE FROM gank_kills WHERE killmail_id IN ({}, {}, {})", id(), id(), id())); break;
      case 1: {
        auto k = random_kill(id());
        exec(fmt::format("DELETE FROM gank_kills WHERE killmail_id = {}", k.killmail_id));
        ASSERT_EQ(store_gank_kills({k}), 1u);
        break;
      }
      case 2:
        exec(fmt::format("UPDATE gank_kills SET system_id = {}, time = '{}' WHERE killmail_id = {}",
                         area_systems[rng() % 5], gank::ago(static_cast<double>(rng() % 7200)), id()));
        break;
      default: {
        std::vector<Killmail> more;
        for (int n = 0; n < 3; ++n) more.push_back(random_kill(next_id++));
        (void)store_gank_kills(more);
        exec(fmt::format("DELETE FROM gank_kills WHERE time < '{}'", cutoff));
      }
    }
    for (std::uint64_t min_group : {1, 2}) {
      SCOPED_TRACE(fmt::format("step {} min_group {}", step, min_group));
      expect_fresh_rows(cutoff, min_group,
                        step % 3 ? std::unordered_set<std::int64_t>{}
                                 : std::unordered_set<std::int64_t>{101, 99000001});
    }
  }
  const auto r = reads();
  EXPECT_EQ(r.whole, 0u);
  EXPECT_GE(r.after_deletion, 20u);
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

// The systems of a kept area are known by the area that holds them; another area, even at a
// freed area's address, is compared by its systems.
TEST_F(GankKeptList, AnAreaIsKnownByItsOwnerAndAnotherByItsSystems) {
  ASSERT_EQ(store_gank_kills({gank::gank(1, {7, 8}, gank::ALPHA, 60), gank::gank(2, {9}, gank::BRAVO, 60)}), 2u);
  const std::string day = gank::ago(86400);
  auto area = std::make_shared<const std::set<std::int64_t>>(systems);
  auto first = kept_ganker_rows(*area, day, 1, {}, area);
  ASSERT_TRUE(first);
  reads();
  auto again = kept_ganker_rows(*area, day, 1, {}, area);
  ASSERT_TRUE(again);
  EXPECT_EQ(*again, *first);
  EXPECT_EQ(reads().whole, 0u);
  const std::set<std::int64_t> alpha_only{gank::ALPHA};
  for (int i = 0; i < 3; ++i) {
    area = std::make_shared<const std::set<std::int64_t>>(i % 2 ? systems : alpha_only);
    auto rows = kept_ganker_rows(*area, day, 1, {}, area);
    ASSERT_TRUE(rows);
    EXPECT_EQ(domain::ganker_values(**rows), domain::ganker_list(load_recent_gank_kills(day, *area), day, 1, {})) << i;
  }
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
