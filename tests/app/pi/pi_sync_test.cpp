#include "app/pi/pi_sync.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <filesystem>

#include "../industry/industry_test_kit.hpp"
#include "app/pi/pi_income.hpp"
#include "app/readmodel/prefs.hpp"
#include "app/readmodel/readmodel_routes.hpp"
#include "core/clock.hpp"
#include "core/sde/sde_schema.hpp"
#include "domain/text.hpp"
#include "support/fault_walk.hpp"
#include "support/pilots.hpp"

namespace kestrin::app {
namespace {

using nlohmann::json;
using test::FakeReply;

constexpr double NOON = 1798286400.0;  // 2026-12-26 12:00:00 UTC

json extractor(std::int64_t type_id, const char* expiry) {
  return {{"pin_id", type_id},
          {"expiry_time", expiry},
          {"extractor_details", {{"cycle_time", 1800}, {"qty_per_cycle", 6000}, {"product_type_id", type_id}}}};
}

json factory(std::int64_t schematic) { return {{"pin_id", schematic}, {"schematic_id", schematic}}; }

json colony(std::int64_t planet) {
  return {{"planet_id", planet}, {"solar_system_id", 30000001}, {"planet_type", "barren"}};
}

struct Row {
  std::int64_t character_id, planet_id, product_id;
  double units, value;
};

std::vector<Row> rows_of(const std::string& date) {
  std::vector<Row> out;
  auto db = core::open_user_db(core::user_db_path());
  EXPECT_TRUE(db);
  (void)db->each(
      "SELECT character_id, planet_id, product_id, units, value FROM pi_daily WHERE date = ?1 ORDER BY planet_id",
      [&](const core::Row& r) {
        out.push_back({*r.i64(0), *r.i64(1), *r.i64(2), *r.f64(3), *r.f64(4)});
      },
      date);
  return out;
}

class PiSync : public test::IndustryTest {
 protected:
  void SetUp() override {
    IndustryTest::SetUp();
    std::filesystem::remove(core::universe_db_path());
    auto db = core::open_universe_db(core::universe_db_path());
    ASSERT_TRUE(db);
    ASSERT_TRUE(db->exec(
        "INSERT INTO systems VALUES (30000142, 'Jita', 20000020, 10000002, 0.95, NULL),"
        " (30000001, 'Alpha', 20000020, 10000002, 0.9, NULL);"
        "INSERT INTO gates VALUES (30000142, 30000001), (30000001, 30000142);"
        "INSERT INTO pi_schematics VALUES (121, 'Water', 1800, 3645, 20), (122, 'Reactive Metals', 1800, 2398, 20),"
        " (71, 'Mechanical Parts', 3600, 3689, 5);"
        "INSERT INTO pi_inputs VALUES (121, 2268, 3000), (122, 2267, 3000), (71, 3645, 40), (71, 2398, 40);"
        "INSERT INTO type_info VALUES (2268, 'Aqueous Liquids', 1, 'g', 42, 'c', NULL, 1, 0.01, 1),"
        " (2267, 'Base Metals', 1, 'g', 42, 'c', NULL, 1, 0.01, 1),"
        " (3645, 'Water', 1, 'g', 43, 'c', NULL, 1, 0.38, 1),"
        " (2398, 'Reactive Metals', 1, 'g', 43, 'c', NULL, 1, 0.38, 1),"
        " (3689, 'Mechanical Parts', 1, 'g', 43, 'c', NULL, 1, 0.75, 1),"
        " (2403, 'Customs Code Expertise', 1, 'g', 16, 'c', NULL, 1, 0.01, 1)"));
    forget_gate_graph();
    auto user = core::open_user_db(core::user_db_path());
    ASSERT_TRUE(user);
    ASSERT_TRUE(user->exec("DELETE FROM pi_daily; INSERT INTO pi_daily VALUES ('2026-12-25', 7, 1, 3689, 9, 9)"));
    test::store_pilots({test::pilot(7, "Ann", {"esi-planets.manage_planets.v1"}, "a", true)});
    esi.on("GET", "/characters/7/planets", FakeReply::json(json::array({colony(40000001), colony(40000002)}).dump()));
    // A running colony, and one whose extractor expires this very second.
    esi.on("GET", "/characters/7/planets/40000001",
           FakeReply::json(json{{"pins",
                                 {extractor(2268, "2026-12-27T00:00:00Z"), extractor(2267, "2026-12-26T12:00:01Z"),
                                  factory(121), factory(122), factory(71)}}}
                               .dump()));
    esi.on("GET", "/characters/7/planets/40000002",
           FakeReply::json(json{{"pins", {extractor(2268, "2026-12-26T12:00:00Z"), factory(71)}}}.dump()));
    fuzz.on("GET", "/aggregates/", FakeReply::json(R"({"3689": {"sell": {"min": "30000", "orderCount": "12"}}})"));
  }
  void TearDown() override {
    std::filesystem::remove(core::universe_db_path());
    forget_gate_graph();
    IndustryTest::TearDown();
  }
  core::ScopedClock clock{[] { return NOON; }};
};

TEST_F(PiSync, RecordsTodaysColoniesAndReplacesTheDay) {
  EXPECT_TRUE(sync_pi_daily().empty());
  auto today = rows_of("2026-12-26");
  ASSERT_EQ(today.size(), 2u);
  EXPECT_EQ(today[0].planet_id, 40000001);
  EXPECT_EQ(today[0].product_id, 3689);
  EXPECT_GT(today[0].units, 0);
  EXPECT_GT(today[0].value, 0);
  EXPECT_EQ(today[1].planet_id, 40000002);
  EXPECT_EQ(today[1].units, 0);  // its extractor ends now: nothing counts
  EXPECT_EQ(rows_of("2026-12-25").size(), 1u);

  const auto now = making_now_by_pilot();
  ASSERT_TRUE(now.contains(7));
  EXPECT_DOUBLE_EQ(now.at(7).first, today[0].value + today[1].value);
  EXPECT_EQ(now.at(7).second, 1);  // one idle planet

  // A second run the same day keeps only its own rows.
  esi.on("GET", "/characters/7/planets", FakeReply::json(json::array({colony(40000001)}).dump()));
  EXPECT_TRUE(sync_pi_daily().empty());
  ASSERT_EQ(rows_of("2026-12-26").size(), 1u);

  // A planet's own tax of 0 overrides the default, as a system figure of 0 would.
  ASSERT_TRUE(save_pref("pi", json{{"planet_tax", {{"40000001", 0}}}}));
  (void)sync_pi_daily();
  const double untaxed = rows_of("2026-12-26").at(0).value;
  EXPECT_GT(untaxed, today[0].value);
  ASSERT_TRUE(save_pref("pi", json{{"system_terms", {{"Alpha", {{"tax_pct", 0}}}}}}));
  (void)sync_pi_daily();
  EXPECT_DOUBLE_EQ(rows_of("2026-12-26").at(0).value, untaxed);
}

TEST_F(PiSync, AFailedColonyListKeepsThePilotsDay) {
  (void)sync_pi_daily();
  esi.on("GET", "/characters/7/planets", FakeReply::json("{}", 500));
  const auto notes = sync_pi_daily();
  ASSERT_EQ(notes.size(), 1u);
  EXPECT_EQ(notes[0].rfind("Ann colonies: ", 0), 0u) << notes[0];
  EXPECT_EQ(rows_of("2026-12-26").size(), 2u);
}

TEST_F(PiSync, AColonyThatCantBeReadIsLeftOutOfTheDay) {
  (void)sync_pi_daily();
  esi.on("GET", "/characters/7/planets/40000002", FakeReply::json("{}", 500));
  core::clear_esi_response_cache();
  const auto notes = sync_pi_daily();
  ASSERT_EQ(notes.size(), 1u);
  EXPECT_EQ(notes[0].rfind("Ann colony 40000002: ", 0), 0u) << notes[0];
  const auto today = rows_of("2026-12-26");
  ASSERT_EQ(today.size(), 1u);
  EXPECT_EQ(today[0].planet_id, 40000001);
  EXPECT_GT(today[0].value, 0);
}

TEST_F(PiSync, EveryFaultKeepsTheEarlierDaysAndTheDayOldOrNew) {
  test::FaultWalk walk;
  walk.reset = [] {
    core::clear_esi_response_cache();
    auto user = core::open_user_db(core::user_db_path());
    ASSERT_TRUE(user &&
                user->exec("DELETE FROM pi_daily; INSERT INTO pi_daily VALUES ('2026-12-25', 7, 1, 3689, 9, 9),"
                           " ('2026-12-26', 7, 40000001, 3689, 5, 5), ('2026-12-26', 7, 40000003, 3689, 6, 6)"));
  };
  walk.run = [] {
    auto notes = sync_pi_daily();
    return test::WalkOutcome{notes.empty(), domain::join(notes, " ")};
  };
  // Today's rows one planet a part: a run that notes a colony it couldn't read leaves that one
  // out of the day. The earlier days stay whatever fails.
  walk.snapshot = [] {
    std::vector<std::string> parts;
    for (int planet : {40000001, 40000002, 40000003}) {
      parts.push_back(
          test::stored_rows(core::user_db_path(), "SELECT * FROM pi_daily WHERE date = '2026-12-26' AND planet_id = " +
                                                      std::to_string(planet)));
    }
    parts.push_back(test::stored_rows(core::user_db_path(), "SELECT * FROM pi_daily WHERE date <> '2026-12-26'"));
    return parts;
  };
  walk.noted_parts = 3;
  walk.shows_db_text = false;  // the static data's absence is named, not its reason
  const auto tally = test::walk_faults(walk);
  EXPECT_GE(tally.http, 4 * 5);
  EXPECT_GT(tally.db, 20);
}

}  // namespace
}  // namespace kestrin::app
