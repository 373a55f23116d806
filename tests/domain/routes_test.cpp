// The gate graph and its searches, checked against a step-by-step search on random maps.
#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <random>
#include <unordered_map>

#include "domain/routes.hpp"

namespace kestrin::domain {
namespace {

TEST(GateGraphSearch, FirstFoundRouteAndTheVisitCap) {
  // A square 1-2-4 and 1-3-4: the route follows the first link read.
  GateGraph g;
  g.add_link(1, 2);
  g.add_link(1, 3);
  g.add_link(2, 4);
  g.add_link(3, 4);
  EXPECT_EQ(g.neighbours(1), (std::vector<std::int64_t>{2, 3}));
  EXPECT_EQ(g.neighbours(4), (std::vector<std::int64_t>{2, 3}));
  EXPECT_EQ(shortest_route(g, 1, 4), (std::vector<std::int64_t>{1, 2, 4}));
  EXPECT_EQ(shortest_route(g, 9, 9), (std::vector<std::int64_t>{9}));
  EXPECT_FALSE(shortest_route(g, 1, 9));
  auto sub = highsec_subgraph(g, {1, 3, 5});
  EXPECT_EQ(sub.size(), 2u);
  EXPECT_EQ(sub.neighbours(1), (std::vector<std::int64_t>{3}));
  EXPECT_EQ(sub.neighbours(3), (std::vector<std::int64_t>{1}));

  // A chain of 13000 systems: searches stop once more than 12000 are visited.
  GateGraph chain;
  for (std::int64_t i = 1; i < 13000; ++i) chain.add_link(i, i + 1);
  EXPECT_EQ(shortest_route(chain, 1, 11000)->size(), 11000u);
  EXPECT_FALSE(shortest_route(chain, 1, 12500));
  auto jumps = jumps_within(chain, 1, NO_JUMP_LIMIT);
  EXPECT_GE(jumps.size(), 12001u);
  EXPECT_LE(jumps.size(), 12002u);
  EXPECT_EQ(jumps_within(chain, 5, 0), (JumpMap{{5, 0}}));
  EXPECT_EQ(jumps_within(chain, 99999, 4), (JumpMap{{99999, 0}}));
}

// The searches step by step as written down: a queue of ids and hash maps.
std::optional<std::vector<std::int64_t>> reference_route(const GateGraph& g, std::int64_t from, std::int64_t to) {
  if (from == to) return std::vector<std::int64_t>{from};
  std::unordered_map<std::int64_t, std::optional<std::int64_t>> pred{{from, std::nullopt}};
  std::deque<std::int64_t> queue{from};
  while (!queue.empty()) {
    auto cur = queue.front();
    queue.pop_front();
    if (pred.size() > ROUTE_SEARCH_CAP) return std::nullopt;
    for (auto n : g.neighbours(cur)) {
      if (pred.contains(n)) continue;
      pred[n] = cur;
      if (n == to) {
        std::vector<std::int64_t> route{to};
        for (auto at = cur; at != from; at = *pred[at]) route.push_back(at);
        route.push_back(from);
        return std::vector<std::int64_t>(route.rbegin(), route.rend());
      }
      queue.push_back(n);
    }
  }
  return std::nullopt;
}

JumpMap reference_jumps(const GateGraph& g, std::int64_t origin, std::int32_t limit) {
  JumpMap out{{origin, 0}};
  std::deque<std::int64_t> queue{origin};
  while (!queue.empty()) {
    auto cur = queue.front();
    queue.pop_front();
    auto d = out[cur];
    if (out.size() > ROUTE_SEARCH_CAP || d >= limit) continue;
    for (auto n : g.neighbours(cur)) {
      if (out.contains(n)) continue;
      out[n] = d + 1;
      queue.push_back(n);
    }
  }
  return out;
}

TEST(GateGraphSearch, AgreesWithTheStepByStepSearchOnRandomMaps) {
  std::mt19937_64 rng(7);
  for (int round = 0; round < 4; ++round) {
    // Sparse random maps with many equally short routes, some cut into pieces.
    GateGraph g;
    const int n = 120 + round * 40;
    std::uniform_int_distribution<int> pick(1, n);
    for (int e = 0; e < n + n / (round + 1); ++e) {
      int a = pick(rng), b = pick(rng);
      if (a != b && !std::ranges::count(g.neighbours(a), b)) g.add_link(a, b);
    }
    if (round % 2) g.seal();
    for (int a = 1; a <= n; a += 3) {
      for (int b = 1; b <= n; ++b) ASSERT_EQ(shortest_route(g, a, b), reference_route(g, a, b)) << a << " " << b;
      for (int limit : {0, 1, 3, NO_JUMP_LIMIT}) ASSERT_EQ(jumps_within(g, a, limit), reference_jumps(g, a, limit));
    }
  }
  // And around the visit cap.
  GateGraph star;
  for (std::int64_t i = 2; i < 12100; ++i) star.add_link(1, i);
  star.add_link(12050, 20000);
  star.add_link(5, 20001);
  EXPECT_EQ(shortest_route(star, 1, 12099), reference_route(star, 1, 12099));
  EXPECT_EQ(shortest_route(star, 1, 20000), reference_route(star, 1, 20000));
  EXPECT_EQ(shortest_route(star, 1, 20001), reference_route(star, 1, 20001));
  EXPECT_EQ(jumps_within(star, 1, NO_JUMP_LIMIT), reference_jumps(star, 1, NO_JUMP_LIMIT));
  EXPECT_EQ(jumps_within(star, 2, NO_JUMP_LIMIT), reference_jumps(star, 2, NO_JUMP_LIMIT));
}

}  // namespace
}  // namespace kestrin::domain
