#include "app/industry/industry.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <atomic>
#include <chrono>
#include <future>
#include <set>
#include <stdexcept>
#include <thread>

#include "app/readmodel/prefs.hpp"
#include "core/clock.hpp"
#include "core/sde/sde_schema.hpp"
#include "domain/dates.hpp"
#include "industry_test_kit.hpp"

namespace kestrin::app {
namespace {

using nlohmann::json;
using test::FakeReply;

// Waits until the slot is idle again (a scan thread has stored its outcome).
bool wait_idle() {
  for (int i = 0; i < 500; ++i) {
    {
      std::lock_guard lock(INDUSTRY_SCAN.mutex);
      if (!INDUSTRY_SCAN.running) return true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

IndustryScan scan_of(double elapsed, std::int64_t home_system = 0) {
  IndustryScan s;
  s.elapsed_secs = elapsed;
  s.home_system = home_system;
  return s;
}

class IndustrySlotTest : public test::IndustryTest {
 protected:
  int invention_starts = 0;
  ScopedInventionStart watch{[this] { ++invention_starts; }};
};

TEST_F(IndustrySlotTest, SuccessFailureAndCrashEachLeaveTheirOutcome) {
  {
    ScopedIndustryScan body{[] { return std::expected<IndustryScan, std::string>(scan_of(12.4)); }};
    start_industry_scan();
    ASSERT_TRUE(wait_idle());
  }
  {
    std::lock_guard lock(INDUSTRY_SCAN.mutex);
    EXPECT_EQ(INDUSTRY_SCAN.status, "Finished in 12s.");
    EXPECT_TRUE(INDUSTRY_SCAN.error.empty());
    ASSERT_TRUE(INDUSTRY_SCAN.result);
  }
  EXPECT_EQ(invention_starts, 1);

  {
    ScopedIndustryScan body{[] { return std::expected<IndustryScan, std::string>(std::unexpected("No prices.")); }};
    start_industry_scan();
    ASSERT_TRUE(wait_idle());
  }
  {
    std::lock_guard lock(INDUSTRY_SCAN.mutex);
    EXPECT_EQ(INDUSTRY_SCAN.error, "No prices.");
    EXPECT_TRUE(INDUSTRY_SCAN.status.empty());
    ASSERT_TRUE(INDUSTRY_SCAN.result);
    EXPECT_EQ(INDUSTRY_SCAN.result->elapsed_secs, 12.4);  // the old result stays
  }
  EXPECT_EQ(invention_starts, 1);

  {
    ScopedIndustryScan body{[]() -> std::expected<IndustryScan, std::string> { throw std::runtime_error("x"); }};
    start_industry_scan();
    ASSERT_TRUE(wait_idle());
  }
  {
    std::lock_guard lock(INDUSTRY_SCAN.mutex);
    EXPECT_EQ(INDUSTRY_SCAN.error, "The industry scan stopped unexpectedly.");
    EXPECT_FALSE(INDUSTRY_SCAN.running);
    EXPECT_TRUE(INDUSTRY_SCAN.status.empty());
  }
  {
    ScopedIndustryScan body{[] { return std::expected<IndustryScan, std::string>(scan_of(12.6)); }};
    start_industry_scan();
    ASSERT_TRUE(wait_idle());
  }
  std::lock_guard lock(INDUSTRY_SCAN.mutex);
  EXPECT_EQ(INDUSTRY_SCAN.status, "Finished in 13s.");
  EXPECT_TRUE(INDUSTRY_SCAN.error.empty());
  EXPECT_EQ(invention_starts, 2);
}

TEST_F(IndustrySlotTest, ASecondStartWhileRunningDoesNothing) {
  std::promise<void> release;
  auto released = release.get_future().share();
  std::atomic<int> runs = 0;
  ScopedIndustryScan body{[&]() -> std::expected<IndustryScan, std::string> {
    ++runs;
    released.wait();
    return scan_of(1);
  }};
  {
    std::lock_guard lock(INDUSTRY_SCAN.mutex);
    INDUSTRY_SCAN.error = "old failure";
  }
  start_industry_scan();
  {
    std::lock_guard lock(INDUSTRY_SCAN.mutex);
    EXPECT_TRUE(INDUSTRY_SCAN.running);
    EXPECT_EQ(INDUSTRY_SCAN.status, "Reading your pilots…");
    EXPECT_TRUE(INDUSTRY_SCAN.error.empty());  // cleared at once
  }
  set_industry_status("Reading Ann…");
  start_industry_scan();
  {
    std::lock_guard lock(INDUSTRY_SCAN.mutex);
    EXPECT_EQ(INDUSTRY_SCAN.status, "Reading Ann…");
  }
  release.set_value();
  ASSERT_TRUE(wait_idle());
  EXPECT_EQ(runs, 1);
}

json history_in_window() {
  const std::string today = core::today_utc();
  json days = json::array();
  for (int i = 3; i >= 1; --i) {
    days.push_back({{"date", domain::date_minus_days(today, i)},
                    {"average", 10.0},
                    {"volume", 30},
                    {"highest", 11.0},
                    {"lowest", 9.0},
                    {"order_count", 4}});
  }
  return days;
}

class SellSpeedTest : public test::IndustryTest {};

TEST_F(SellSpeedTest, EachTypeOnceWithProgressEveryFifty) {
  const std::string recent = history_in_window().dump();
  esi.handle("GET", "/markets/10000002/history", [recent](const test::LoggedRequest& r) {
    const auto type = std::stoll(r.param("type_id").value_or("0"));
    return FakeReply::json(type % 2 == 0 ? recent : "[]");  // odd types have not traded
  });
  std::vector<std::int64_t> ids;
  for (int i = 0; i < 120; ++i) ids.push_back(1000 + i);
  std::mutex lines_mutex;
  std::multiset<std::string> lines;
  auto speeds = check_sell_speeds(ids, [&](const std::string& line) {
    std::lock_guard lock(lines_mutex);
    lines.insert(line);
  });
  EXPECT_EQ(lines, (std::multiset<std::string>{"Checking how fast items sell in Jita… 0 / 120",
                                               "Checking how fast items sell in Jita… 50 / 120",
                                               "Checking how fast items sell in Jita… 100 / 120"}));
  EXPECT_EQ(speeds.size(), 60u);
  EXPECT_TRUE(speeds.contains(1000));
  EXPECT_FALSE(speeds.contains(1001));
  std::map<std::string, int> asked;
  for (const auto& r : esi.requests("GET", "/markets/10000002/history")) ++asked[r.param("type_id").value_or("")];
  EXPECT_EQ(asked.size(), 120u);
  for (const auto& [type, count] : asked) EXPECT_EQ(count, 1) << type;

  // The hub's region comes from the market hub preference; an empty list asks nothing.
  int calls = 0;
  EXPECT_TRUE(check_sell_speeds({}, [&](const std::string&) { ++calls; }).empty());
  EXPECT_EQ(calls, 0);
}

TEST_F(SellSpeedTest, NoClientMeansNoSpeeds) {
  auto c = core::config();
  core::apply_access_settings(c.client_id, "", c.callback_url);  // no contact: no ESI client
  EXPECT_TRUE(check_sell_speeds({34, 35}, nullptr).empty());
  EXPECT_TRUE(esi.requests().empty());
}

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
  void set_last(std::int64_t home_system) {
    std::lock_guard lock(INDUSTRY_SCAN.mutex);
    INDUSTRY_SCAN.result = scan_of(1, home_system);
  }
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
