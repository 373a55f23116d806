// The readers of the live state: online pilots, a pilot's system, the main pilot's system and
// the preview label.
#include <gtest/gtest.h>

#include <filesystem>

#include "app/pilot_data/pilot.hpp"
#include "app/previews/previews.hpp"
#include "app/universe/chain_live.hpp"
#include "app/universe/star_map.hpp"
#include "core/config.hpp"
#include "core/sde/sde_schema.hpp"
#include "fixtures/universe_fixture.hpp"
#include "support/pilots.hpp"

namespace kestrin::app {
namespace {

namespace fs = std::filesystem;

TrackedPilot at(std::int64_t system, bool online, std::int64_t ship = 0) {
  return TrackedPilot{"", "", TrackedLocation{1000.0, system, ship, false}, online};
}

class LiveReaders : public ::testing::Test {
 protected:
  void SetUp() override { reset(); }
  void TearDown() override { reset(); }
  void reset() {
    std::lock_guard lock(LIVE_CHAIN.mutex);
    LIVE_CHAIN.state.reset();
    forget_pilot_summaries();
  }
  void track(std::map<std::int64_t, TrackedPilot> pilots) {
    std::lock_guard lock(LIVE_CHAIN.mutex);
    LIVE_CHAIN.state.emplace().pilots = std::move(pilots);
  }
};

TEST_F(LiveReaders, OnlinePilotsAndTheirSystems) {
  test::store_pilots({test::pilot(1, "Ann"), test::pilot(2, "Bo", {}, "", true)});
  EXPECT_TRUE(tracked_locations().empty());
  EXPECT_EQ(tracked_system_of(1), std::nullopt);
  EXPECT_EQ(main_pilot_tracked_system(), std::nullopt);

  // Bo, the main, is tracked but offline: missing from the online set, still the main's system.
  track({{1, at(30000001, true)},
         {2, at(30000002, false)},
         {3, TrackedPilot{"", "", std::nullopt, true}},
         {4, at(0, true)}});
  EXPECT_EQ(tracked_locations(), (std::set<std::int64_t>{1, 3, 4}));
  EXPECT_EQ(tracked_system_of(1), 30000001);
  EXPECT_EQ(tracked_system_of(2), std::nullopt);
  EXPECT_EQ(tracked_system_of(3), std::nullopt);
  EXPECT_EQ(tracked_system_of(4), std::nullopt);
  EXPECT_EQ(tracked_system_of(9), std::nullopt);
  EXPECT_EQ(main_pilot_tracked_system(), 30000002);
}

TEST_F(LiveReaders, MainPilotFallbacks) {
  struct Case {
    std::string what;
    std::vector<core::Character> stored;
    std::map<std::int64_t, TrackedPilot> pilots;
    std::optional<std::int64_t> want;
  };
  const Case cases[] = {
      {"no main: the first listed",
       {test::pilot(2, "Bo"), test::pilot(1, "Ann")},
       {{1, at(30000001, false)}, {2, at(30000002, true)}},
       30000001},
      {"main untracked: the first by id with a location",
       {test::pilot(1, "Ann", {}, "", true)},
       {{5, TrackedPilot{}}, {7, at(30000007, false)}, {9, at(30000009, true)}},
       30000007},
      {"main without a usable system",
       {test::pilot(1, "Ann", {}, "", true)},
       {{1, at(0, true)}, {3, at(30000003, true)}},
       std::nullopt},
      {"nobody stored", {}, {{3, at(30000003, true)}}, 30000003},
      {"nobody located", {test::pilot(1, "Ann", {}, "", true)}, {{1, TrackedPilot{}}}, std::nullopt},
  };
  for (const auto& c : cases) {
    test::store_pilots(c.stored);
    track(c.pilots);
    EXPECT_EQ(main_pilot_tracked_system(), c.want) << c.what;
  }
  // A character file that can't be read.
  track({{1, at(30000001, true)}});
  test::write_file(core::config().characters_path, "not json");
  EXPECT_EQ(main_pilot_tracked_system(), std::nullopt);
}

class LiveLabels : public LiveReaders {
 protected:
  void SetUp() override {
    LiveReaders::SetUp();
    forget_star_map();
    test::write_universe_fixture(core::universe_db_path(), "universe_chain.sql");
  }
  void TearDown() override {
    LiveReaders::TearDown();
    forget_star_map();
    fs::remove(core::universe_db_path());
  }
  void cache(std::int64_t id, std::string system, std::string ship, bool paused) {
    PilotSummary s;
    s.system = std::move(system);
    s.ship = std::move(ship);
    s.queue_paused = paused;
    keep_pilot_summary(id, std::move(s));
  }
};

TEST_F(LiveLabels, TrackerFirstThenTheSummaryCache) {
  auto relogin = test::pilot(4, "Dee");
  relogin.needs_relogin = true;
  test::store_pilots({test::pilot(1, "Ann"), test::pilot(2, "Bo"), test::pilot(3, "Cy"), relogin});
  track({{1, at(30000001, true, 587)}, {2, at(30000002, false, 587)}, {4, at(31000001, true, 99999)}});
  cache(1, "Delta", "Tayra", true);
  cache(2, "Delta", "Tayra", false);
  cache(3, "Nowhere", "", false);
  cache(4, "Delta", "Tayra", true);

  // Online and located: the star map's system and the type's name; the cache's queue note.
  EXPECT_EQ(pilot_live_label("Ann"), (PilotLiveLabel{true, 0.9, "Alpha", "Rifter", "queue paused"}));
  // Offline: the cache's system, found by name on the map, and its ship.
  EXPECT_EQ(pilot_live_label("Bo"), (PilotLiveLabel{true, 0.5, "Delta", "Tayra", ""}));
  EXPECT_EQ(pilot_live_label("Cy"), (PilotLiveLabel{false, 0.0, "Nowhere", "", ""}));
  // An unknown ship type falls back to the cache; the login note comes first.
  EXPECT_EQ(pilot_live_label("Dee"), (PilotLiveLabel{true, -1.0, "J100001", "Tayra", "log in again"}));
  EXPECT_EQ(pilot_live_label("ann"), PilotLiveLabel{});
  EXPECT_EQ(pilot_live_label("Nobody"), PilotLiveLabel{});

  // The previews take it over: the security only when located, the note as the warning.
  EXPECT_EQ(preview_live_label("Ann"), (LiveLabel{0.9, "Alpha", "Rifter", "queue paused"}));
  EXPECT_EQ(preview_live_label("Cy"), (LiveLabel{std::nullopt, "Nowhere", "", ""}));
}

}  // namespace
}  // namespace kestrin::app
