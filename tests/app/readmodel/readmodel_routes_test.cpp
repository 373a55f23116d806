#include <gtest/gtest.h>

#include <filesystem>

#include "app/readmodel/readmodel_routes.hpp"
#include "core/sde/sde_schema.hpp"
#include "fixtures/universe_fixture.hpp"

namespace kestrin::app {
namespace {

constexpr std::int64_t H0 = 30000001, H1 = 30000002, H2 = 30000003, H3 = 30000004, H5 = 30000006, H7 = 30000008,
                       H9 = 30000010, L1 = 30000011, L2 = 30000012, L3 = 30000013, L4 = 30000014, W1 = 30000020,
                       NO_ROW = 30000099;

class RoutesTest : public ::testing::Test {
 protected:
  void SetUp() override { test::write_universe_fixture(core::universe_db_path(), "universe_routes.sql"); }
  void TearDown() override { std::filesystem::remove(core::universe_db_path()); }
};

TEST_F(RoutesTest, HighsecReachCases) {
  auto reach = highsec_reach(H0);
  struct Case {
    std::int64_t id;
    ReachJumps want;
  };
  const Case cases[] = {
      {H0, {0, 0}}, {H1, {1, 0}},     {H7, {7, 0}}, {L1, {3, 1}},  // next to high-sec systems at 3 and 5 jumps
      {L2, {7, 1}},                                                // one jump from H7 (7), two from H2 (2) through L3
      {L3, {2, 1}}, {H9, {3, 2}},                                  // high-sec, but reached only through low-sec
      {L4, {7, 2}}, {NO_ROW, {7, 3}},
  };
  for (const auto& c : cases) {
    ASSERT_TRUE(reach.contains(c.id)) << c.id;
    EXPECT_EQ(reach[c.id], c.want) << c.id;
  }
  EXPECT_EQ(reach.size(), 14u);  // every system connected by gates, W1 not
  EXPECT_FALSE(reach.contains(W1));
}

TEST_F(RoutesTest, HighsecReachFromLowsecAndFromNowhere) {
  auto reach = highsec_reach(L1);
  // Plain gate distances from L1, no high-sec leg.
  EXPECT_EQ(reach[L1], (ReachJumps{0, 0}));
  EXPECT_EQ(reach[H3], (ReachJumps{0, 1}));
  EXPECT_EQ(reach[H9], (ReachJumps{0, 1}));
  EXPECT_EQ(reach[H0], (ReachJumps{0, 4}));
  EXPECT_EQ(reach[L2], (ReachJumps{0, 4}));  // L1-H5-H6-H7-L2 or L1-H3-H2-L3-L2
  EXPECT_EQ(reach.size(), 14u);

  auto alone = highsec_reach(W1);
  ASSERT_EQ(alone.size(), 1u);
  EXPECT_EQ(alone[W1], (ReachJumps{0, 0}));
}

TEST_F(RoutesTest, RouteBetweenNamesEveryStop) {
  auto route = route_between(H0, H3);
  ASSERT_EQ(route.size(), 4u);
  EXPECT_EQ(route.front(), (RouteStop{H0, "H0", 0.9}));
  EXPECT_EQ(route[2].name, "H2");
  EXPECT_EQ(route.back(), (RouteStop{H3, "H3", 0.6}));

  // The shortest route over all gates may cross low-sec: H0 .. H3 - L1 - H9.
  EXPECT_EQ(route_between(H0, H9).size(), 6u);
  // A stop without a systems row is left out.
  auto to_nowhere = route_between(L2, NO_ROW);
  ASSERT_EQ(to_nowhere.size(), 2u);
  EXPECT_EQ(to_nowhere[1].id, L4);

  EXPECT_EQ(route_between(H1, H1), (std::vector<RouteStop>{{H1, "H1", 0.8}}));
  EXPECT_TRUE(route_between(NO_ROW, NO_ROW).empty());
  EXPECT_TRUE(route_between(H0, W1).empty());
  EXPECT_TRUE(route_between(0, H1).empty());
  EXPECT_TRUE(route_between(H1, -3).empty());
}

TEST_F(RoutesTest, HighsecJumps) {
  EXPECT_EQ(highsec_jumps(H0, H7), 7u);
  EXPECT_EQ(highsec_jumps(H7, H0), 7u);
  EXPECT_EQ(highsec_jumps(L1, L1), 0u);  // equal ids: 0 whatever the security
  EXPECT_EQ(highsec_jumps(W1, W1), 0u);
  EXPECT_FALSE(highsec_jumps(H0, L1));  // low-sec end
  EXPECT_FALSE(highsec_jumps(H0, H9));  // only through low-sec
  EXPECT_FALSE(highsec_jumps(H0, W1));
  EXPECT_FALSE(highsec_jumps(0, H0));
}

TEST_F(RoutesTest, JumpCountsWithLimits) {
  auto hs = highsec_jumps_from(H3, 1);
  EXPECT_EQ(hs, (JumpMap{{H3, 0}, {H2, 1}, {30000005, 1}}));  // L1 is not high-sec
  EXPECT_EQ(highsec_jumps_from(H3, 0), (JumpMap{{H3, 0}}));
  EXPECT_EQ(highsec_jumps_from(L1, 5), (JumpMap{{L1, 0}}));

  auto many = jumps_from_many({L1, 0, L1, -4, W1}, 1);
  ASSERT_EQ(many.size(), 2u);
  EXPECT_EQ(many[L1], (JumpMap{{L1, 0}, {H3, 1}, {H5, 1}, {H9, 1}}));
  EXPECT_EQ(many[W1], (JumpMap{{W1, 0}}));
  EXPECT_FALSE(many[L1].contains(W1));
  EXPECT_EQ(jumps_from_many({L1}, NO_JUMP_LIMIT)[L1].size(), 14u);
}

TEST_F(RoutesTest, FollowsChangesOfTheDatabase) {
  EXPECT_FALSE(highsec_jumps(H0, H9));
  // A new gate H7 - H9 opens a high-sec way; the kept graph must not hide it.
  test::run_universe_sql(core::universe_db_path(), "INSERT INTO gates VALUES (30000008, 30000010)");
  EXPECT_EQ(highsec_jumps(H0, H9), 8u);
  test::write_universe_sql(core::universe_db_path(), "");
  EXPECT_TRUE(route_between(H0, H1).empty());
}

TEST(RoutesMissingDb, EmptyResultsAndAnEmptyFile) {
  auto path = core::universe_db_path();
  std::filesystem::remove(path);
  EXPECT_TRUE(route_between(H0, H1).empty());
  EXPECT_TRUE(std::filesystem::exists(path));  // the plain open creates it
  EXPECT_FALSE(highsec_jumps(H0, H0));         // the high-sec query can't be prepared
  EXPECT_EQ(highsec_jumps_from(H0, 3), (JumpMap{{H0, 0}}));
  auto many = jumps_from_many({H0, H1}, 3);
  EXPECT_EQ(many.size(), 2u);
  EXPECT_EQ(many[H1], (JumpMap{{H1, 0}}));
  EXPECT_EQ(highsec_reach(H0).size(), 1u);
  std::filesystem::remove(path);
  EXPECT_TRUE(jumps_from_many({0, -1}, 3).empty());
  EXPECT_TRUE(jumps_from_many({}, 3).empty());
  EXPECT_FALSE(std::filesystem::exists(path));  // no origin above 0: nothing opened
}

}  // namespace
}  // namespace kestrin::app
