// The star map's two bounded searches over the gate graph.
#include <gtest/gtest.h>

#include <random>

#include "domain/chain_map.hpp"

namespace kestrin::domain {
namespace {

// 1 - 2 - 3 - 4, 2 - 5; 9 has no gates.
StarMap line_map() {
  StarMap m;
  // System 9 is on the map but gets no link, while 8 and 77 are left out altogether. The tests
  // need both kinds of unreachable system.
  for (std::int64_t id : {1, 2, 3, 4, 5, 9})
    m.systems[id] = SolarSystem{id, "S" + std::to_string(id), 0, 0, "", 0.9, std::nullopt};
  m.neighbours.add_link(1, 2);
  m.neighbours.add_link(2, 3);
  m.neighbours.add_link(3, 4);
  // Given with the higher id first on purpose: the searches must cross a link both ways, whichever
  // end was named first.
  m.neighbours.add_link(5, 2);
  // The maps here are sealed after their last link and before the first search, an order to keep
  // when adding links.
  m.neighbours.seal();
  return m;
}

TEST(StarMapSearch, GateJumpsWithinCases) {
  const StarMap m = line_map();
  struct Case {
    std::int64_t from, to;
    std::int32_t limit;
    GateJumps want;
  };
  // The limit is inclusive: 1 to 4 takes three jumps, so 3 finds it and 2 does not. A system
  // reaches itself in 0 jumps even with a negative limit. A failed search also reports 0 jumps, so
  // found has to be read before jumps.
  const Case cases[] = {
      {1, 1, 0, {true, 0}},  {9, 9, -3, {true, 0}},   {1, 2, 1, {true, 1}},    {1, 2, 200, {true, 1}},
      {1, 2, 0, {false, 0}}, {1, 2, -1, {false, 0}},  {1, 4, 2, {false, 0}},   {1, 4, 3, {true, 3}},
      {4, 5, 3, {true, 3}},  {1, 9, 200, {false, 0}}, {9, 1, 200, {false, 0}}, {1, 77, 200, {false, 0}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(gate_jumps_within(m, c.from, c.to, c.limit), c.want) << c.from << " -> " << c.to << " / " << c.limit;
  }
  EXPECT_TRUE(gate_neighbours(m, 2, 5));
  EXPECT_TRUE(gate_neighbours(m, 5, 2));
  EXPECT_FALSE(gate_neighbours(m, 1, 3));
  EXPECT_FALSE(gate_neighbours(m, 9, 1));
  EXPECT_EQ(system_by_id(m, 3)->name, "S3");
  EXPECT_EQ(system_by_id(m, 8), nullptr);
}

TEST(StarMapSearch, SystemsWithinJumps) {
  const StarMap m = line_map();
  EXPECT_EQ(systems_within_jumps(m, 2, 1), (JumpMap{{2, 0}, {1, 1}, {3, 1}, {5, 1}}));
  EXPECT_EQ(systems_within_jumps(m, 1, 40), (JumpMap{{1, 0}, {2, 1}, {3, 2}, {4, 3}, {5, 2}}));
  EXPECT_EQ(systems_within_jumps(m, 1, 0), (JumpMap{{1, 0}}));
  EXPECT_EQ(systems_within_jumps(m, 9, 40), (JumpMap{{9, 0}}));    // no stargates
  EXPECT_EQ(systems_within_jumps(m, 77, 40), (JumpMap{{77, 0}}));  // not on the map
}

// On random maps the bounded search agrees with the walk of every system within the limit.
TEST(StarMapSearch, GateJumpsAgreeWithTheWalk) {
  // A fixed seed repeats the same maps on each run with the same standard library, so a failure
  // can be reproduced.
  std::mt19937 rng(7);
  for (int round = 0; round < 20; ++round) {
    StarMap m;
    std::uniform_int_distribution<int> node(1, 60);
    // Random ends can coincide or repeat a pair, so self-links and duplicate links are part of the
    // input. No systems are filled in: both searches have to work from the links alone.
    for (int i = 0; i < 70; ++i) m.neighbours.add_link(node(rng), node(rng));
    m.neighbours.seal();
    for (int q = 0; q < 100; ++q) {
      const std::int64_t from = node(rng), to = node(rng);
      // The range starts at -1 so that the two searches must also agree on a negative limit, where
      // only the start itself is within reach.
      const std::int32_t limit = std::uniform_int_distribution<int>(-1, 8)(rng);
      const JumpMap walk = systems_within_jumps(m, from, limit);
      const GateJumps got = gate_jumps_within(m, from, to, limit);
      // This stops the test at the first disagreement. Passing it also means that the at() below
      // finds its key whenever got.found is true.
      ASSERT_EQ(got.found, walk.contains(to)) << from << " -> " << to << " / " << limit;
      if (got.found) {
        EXPECT_EQ(got.jumps, walk.at(to));
      }
    }
  }
}

}  // namespace
}  // namespace kestrin::domain
