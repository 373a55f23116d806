// Gank watch settings: storing and loading, and the area without a star map.
#include <gtest/gtest.h>

#include "app/gankers/gank_settings.hpp"
#include "app/universe/star_map.hpp"
#include "core/sde/sde_schema.hpp"
#include "core/user_db.hpp"

namespace kestrin::app {
namespace {

TEST(GankSettings, StoredAndLoadedWithDefaultsOnBadRecords) {
  auto db = core::open_user_db(core::user_db_path());
  ASSERT_TRUE(db);
  // The user database is a file that outlives one test, so the settings are emptied first: a
  // missing record must load as the defaults.
  ASSERT_TRUE(db->exec("DELETE FROM settings"));
  EXPECT_EQ(load_gank_cfg(), Cfg{});
  Cfg cfg{true, "Uedama", 7, 30, 4, {1, 2}, {3}, 0, 5};
  ASSERT_TRUE(save_gank_cfg(cfg));
  EXPECT_EQ(load_gank_cfg(), cfg);
  // 5.0 is a JSON float where the loader wants an integer. The whole record then falls back to the
  // defaults, not the jumps alone, and so does the null below, which parses but is no object.
  ASSERT_TRUE(db->run("UPDATE settings SET value = ?1 WHERE key = ?2", std::string(R"({"jumps": 5.0})"), GANK_CFG_KEY));
  EXPECT_EQ(load_gank_cfg(), Cfg{});
  ASSERT_TRUE(db->run("UPDATE settings SET value = 'null' WHERE key = ?1", GANK_CFG_KEY));
  EXPECT_EQ(load_gank_cfg(), Cfg{});
}

TEST(GankSettings, AreaNeedsTheStarMap) {
  // Removing a file that isn't there is no error, so the test doesn't need an earlier one to have
  // made it.
  std::filesystem::remove(core::universe_db_path());
  forget_star_map();
  Cfg cfg;
  cfg.center = "Jita";
  EXPECT_EQ(gank_watch_area(cfg).error(), "The star map isn't loaded yet (universe.db is missing).");
}

}  // namespace
}  // namespace kestrin::app
