#include "app/readmodel/home_system.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <filesystem>

#include "app/industry/industry_test_kit.hpp"
#include "app/readmodel/prefs.hpp"
#include "core/sde/sde_schema.hpp"

namespace kestrin::app {
namespace {

using nlohmann::json;

class HomeSystemTest : public test::IndustryTest {
 protected:
  void SetUp() override {
    test::IndustryTest::SetUp();
    auto db = core::open_universe_db(core::universe_db_path());
    ASSERT_TRUE(db);
    ASSERT_TRUE(
        db->exec("DELETE FROM npc_stations; INSERT INTO npc_stations VALUES"
                 " (60003760, 30000142, 1, 'x', 0.5, 0.05, 1, 1), (60008494, 30002187, 1, 'x', 0.5, 0.05, 1, 1)"));
  }
  void TearDown() override {
    std::filesystem::remove(core::universe_db_path());
    test::IndustryTest::TearDown();
  }
  void add_job(std::int64_t id, std::int64_t facility, const std::string& start) {
    auto db = core::open_user_db(core::user_db_path());
    ASSERT_TRUE(db);
    ASSERT_TRUE(
        db->run("INSERT INTO industry_jobs (job_id, character_id, activity, blueprint_type_id, runs, units,"
                " facility_id, start_date, end_date, status) VALUES (?1, 7, 1, 688, 1, 1, ?2, ?3, ?3, 'delivered')",
                id, facility, start));
  }
  void set_last(std::int64_t home_system) { note_scan_home_system(home_system); }
};

TEST_F(HomeSystemTest, SettingThenScanThenNewestJob) {
  // The build station set wins over the scan.
  ASSERT_TRUE(save_pref("industry", json{{"home", 60003760}}));
  set_last(30000001);
  EXPECT_EQ(industry_home_system(), 30000142);

  // A home in a player structure falls through to the scan.
  ASSERT_TRUE(save_pref("industry", json{{"home", 1035466617946}}));
  EXPECT_EQ(industry_home_system(), 30000001);

  // A scan without a home system leaves it to the jobs archive.
  set_last(0);
  add_job(1, 60008494, "2026-01-01T00:00:00Z");
  EXPECT_EQ(industry_home_system(), 30002187);
}

TEST_F(HomeSystemTest, OnlyTheNewestJobIsLookedAt) {
  EXPECT_EQ(industry_home_system(), std::nullopt);  // nothing at all
  add_job(1, 60008494, "2026-01-01T00:00:00Z");
  add_job(2, 1035466617946, "2026-02-01T00:00:00Z");  // a structure, not in the static data
  EXPECT_EQ(industry_home_system(), std::nullopt);
}

}  // namespace
}  // namespace kestrin::app
