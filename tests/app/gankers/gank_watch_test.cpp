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

}  // namespace
}  // namespace kestrin::app
