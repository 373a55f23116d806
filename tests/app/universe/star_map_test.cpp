// The star map of universe.db: what is read, what is refused, and the retry while missing.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <thread>

#include "app/chain/wh_statics.hpp"
#include "app/universe/star_map.hpp"
#include "core/clock.hpp"
#include "core/sde/sde_schema.hpp"
#include "fixtures/universe_fixture.hpp"

namespace kestrin::app {
namespace {

namespace fs = std::filesystem;

class StarMapLoad : public ::testing::Test {
 protected:
  void SetUp() override {
    forget_star_map();
    fs::remove(core::universe_db_path());
  }
  void TearDown() override {
    forget_star_map();
    fs::remove(core::universe_db_path());
  }
  std::atomic<double> now{1000.0};
  core::ScopedClock clock{[this] { return now.load(); }};
};

TEST_F(StarMapLoad, TriesAgainOnlyAfterTenSeconds) {
  EXPECT_EQ(star_map(), nullptr);
  EXPECT_FALSE(fs::exists(core::universe_db_path()));  // the attempt creates no file
  test::write_universe_fixture(core::universe_db_path(), "universe_chain.sql");
  now = 1009.9;
  EXPECT_EQ(star_map(), nullptr);  // within 10 s of the last attempt: not even opened
  now = 1010.0;
  const StarMapPtr map = star_map();
  ASSERT_NE(map, nullptr);
  // Loaded once: later calls answer the same map without reading the file.
  fs::remove(core::universe_db_path());
  now = 5000.0;
  EXPECT_EQ(star_map(), map);
}

// Each thread keeps its own copy of the published map: a map forgotten (a new SDE) is
// forgotten on every thread, and the next one loaded is what every thread gets.
TEST_F(StarMapLoad, AMapForgottenIsForgottenOnEveryThread) {
  test::write_universe_fixture(core::universe_db_path(), "universe_chain.sql");
  StarMapPtr seen_there;
  auto on_another_thread = [&] { std::thread([&] { seen_there = star_map(); }).join(); };
  const StarMapPtr first = star_map();
  ASSERT_NE(first, nullptr);
  on_another_thread();
  EXPECT_EQ(seen_there, first);
  forget_star_map();
  fs::remove(core::universe_db_path());
  on_another_thread();
  EXPECT_EQ(seen_there, nullptr);
  EXPECT_EQ(star_map(), nullptr) << "the thread that saw the first map asks again";
  test::write_universe_fixture(core::universe_db_path(), "universe_chain.sql");
  retry_star_map_now();
  on_another_thread();
  ASSERT_NE(seen_there, nullptr);
  EXPECT_NE(seen_there, first);
  EXPECT_EQ(star_map(), seen_there);
}

TEST_F(StarMapLoad, ReadsSystemsGatesAndWormholeTypes) {
  test::write_universe_fixture(core::universe_db_path(), "universe_chain.sql");
  const StarMapPtr map = star_map();
  ASSERT_NE(map, nullptr);
  EXPECT_EQ(map->systems.size(), 12u);  // the class beyond 32 bits drops its system
  EXPECT_EQ(system_by_id(*map, 31000099), nullptr);
  EXPECT_EQ(*system_by_id(*map, 30000001),
            (SolarSystem{30000001, "Alpha", 20000001, 10000001, "Testia", 0.9, std::nullopt}));
  EXPECT_EQ(system_by_id(*map, 31000002)->wh_class, 3);
  EXPECT_EQ(system_by_id(*map, 31000002)->region_name, "A-R00001");
  EXPECT_EQ(system_by_id(*map, 30000006)->region_name, "");  // no row for its region
  // Gates listed one way join both ways.
  EXPECT_TRUE(domain::gate_neighbours(*map, 30000005, 30000010));
  EXPECT_TRUE(domain::gate_neighbours(*map, 30000010, 30000005));
  EXPECT_EQ(gate_jumps_within(*map, 30000001, 30000005, 200), (GateJumps{true, 4}));
  EXPECT_EQ(systems_within_jumps(*map, 31000001, 40).size(), 1u);
  ASSERT_EQ(map->wh_types.size(), 6u);
  EXPECT_EQ(map->wh_types.at("B274"), (WormholeType{"B274", 34371, 7, 1440.0, 2e9, 3e8}));
  EXPECT_EQ(map->wh_types.at("K162").target_class, std::nullopt);
}

TEST_F(StarMapLoad, RefusesWhatIsNotInstalled) {
  struct Case {
    std::string what, sql;
    bool map;
  };
  const Case cases[] = {
      {"an older schema", "UPDATE meta SET value = '8' WHERE key = 'schema'", false},
      {"no build", "DELETE FROM meta WHERE key = 'build'", false},
      {"no systems", "DELETE FROM systems", false},
      {"no systems table", "DROP TABLE systems", false},
      {"no wh_types table", "DROP TABLE wh_types", true},
      {"a bad system row", "INSERT INTO systems VALUES (30000099, 'Bad', 'x', 10000001, 0.5, NULL)", true},
  };
  for (const auto& c : cases) {
    forget_star_map();
    test::write_universe_fixture(core::universe_db_path(), "universe_chain.sql");
    test::run_universe_sql(core::universe_db_path(), c.sql);
    const StarMapPtr map = star_map();
    EXPECT_EQ(map != nullptr, c.map) << c.what;
    if (map && c.what == "no wh_types table") {
      EXPECT_TRUE(map->wh_types.empty());
      EXPECT_EQ(map->systems.size(), 12u);
    }
    if (map && c.what == "a bad system row") {
      EXPECT_EQ(system_by_id(*map, 30000099), nullptr);
    }
  }
}

TEST(WormholeStatics, BuiltInTable) {
  const WormholeStatics* thera = wh_statics_of(31000005);
  ASSERT_NE(thera, nullptr);
  EXPECT_EQ(thera->name, "Thera");
  EXPECT_EQ(thera->statics, (std::vector<std::string>{"E587", "V898", "Q063"}));
  EXPECT_EQ(thera->effect, "");
  EXPECT_EQ(wh_statics_of(31001880)->effect, "Pulsar");
  EXPECT_EQ(wh_statics_of(31002516)->wh_class, -2);
  EXPECT_EQ(wh_statics_of(30000142), nullptr);
}

}  // namespace
}  // namespace kestrin::app
