// The gank watch's alerts over stored kills: the clamped window.
#include <gtest/gtest.h>

#include "app/gankers/gank_watch.hpp"
#include "core/user_db.hpp"
#include "domain/dates.hpp"

namespace kestrin::app {
namespace {

TEST(GankWatchAlerts, WindowIsClampedToOneToTwentyFourHours) {
  auto db = core::open_user_db(core::user_db_path());
  ASSERT_TRUE(db);
  ASSERT_TRUE(db->exec("DELETE FROM gank_kills"));
  const double now = 1'772'366'400.0;  // 2026-03-01T12:00:00Z
  ASSERT_EQ(store_gank_kills({{1, domain::unix_secs_to_iso(now - 3600), 5, 1.0, {{7, 0, 0}}},
                              {2, domain::unix_secs_to_iso(now - 3601), 5, 1.0, {{7, 0, 0}}},
                              {3, domain::unix_secs_to_iso(now - 24 * 3600), 5, 1.0, {{7, 0, 0}}},
                              {4, domain::unix_secs_to_iso(now - 24 * 3600 - 1), 5, 1.0, {{7, 0, 0}}}}),
            4u);
  Area area;
  area.alert_systems = {{5, 1}};
  struct Case {
    std::int64_t hours;
    std::uint64_t ganks;
  };
  for (auto [hours, ganks] : {Case{0, 1}, Case{-5, 1}, Case{100, 3}, Case{24, 3}}) {
    auto alerts = gank_alerts(hours, area, State{}, now);
    ASSERT_EQ(alerts.size(), 1u) << hours;
    EXPECT_EQ(alerts[0].ganks, ganks) << hours;
  }
  EXPECT_TRUE(gank_alerts(2, Area{}, State{}, now).empty());
}

// The alert systems' kills are read again after a change to the stored kills, and leave with
// the window when the clock moves on without one.
TEST(GankWatchAlerts, NewKillsCountAtOnceAndOldOnesLeaveWithTheWindow) {
  auto db = core::open_user_db(core::user_db_path());
  ASSERT_TRUE(db);
  ASSERT_TRUE(db->exec("DELETE FROM gank_kills"));
  const double now = 1'772'366'400.0;  // 2026-03-01T12:00:00Z
  ASSERT_EQ(store_gank_kills({{1, domain::unix_secs_to_iso(now - 600), 5, 1.0, {{7, 0, 0}}}}), 1u);
  Area area;
  area.alert_systems = {{5, 1}};
  auto ganks = [&](double at) {
    auto alerts = gank_alerts(1, area, State{}, at);
    return alerts.empty() ? std::uint64_t{0} : alerts[0].ganks;
  };
  EXPECT_EQ(ganks(now), 1u);
  ASSERT_EQ(store_gank_kills({{2, domain::unix_secs_to_iso(now - 300), 5, 1.0, {{8, 0, 0}}}}), 1u);
  EXPECT_EQ(ganks(now), 2u);
  // Kills stored since come on top of those held, older ones among them (one already stored is
  // left as it was); a kill elsewhere doesn't count.
  ASSERT_EQ(store_gank_kills({{3, domain::unix_secs_to_iso(now - 900), 5, 1.0, {{9, 0, 0}}},
                              {4, domain::unix_secs_to_iso(now - 100), 6, 1.0, {{9, 0, 0}}},
                              {2, domain::unix_secs_to_iso(now - 300), 5, 1.0, {{8, 0, 0}}}}),
            2u);
  EXPECT_EQ(ganks(now), 3u);
  // A kill of the window deleted, or moved out of the alert systems, is gone at once.
  ASSERT_TRUE(db->exec("DELETE FROM gank_kills WHERE killmail_id = 3"));
  EXPECT_EQ(ganks(now), 2u);
  ASSERT_TRUE(db->exec("UPDATE gank_kills SET system_id = 6 WHERE killmail_id = 2"));
  EXPECT_EQ(ganks(now), 1u);
  ASSERT_TRUE(db->exec("UPDATE gank_kills SET system_id = 5 WHERE killmail_id = 2"));
  EXPECT_EQ(ganks(now), 2u);
  EXPECT_EQ(ganks(now + 3001), 1u);
  EXPECT_EQ(ganks(now + 3301), 0u);
  EXPECT_EQ(ganks(now), 2u) << "an earlier window reads the kills again";
}

}  // namespace
}  // namespace kestrin::app
