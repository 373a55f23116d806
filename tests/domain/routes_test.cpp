// The gate graph and its searches, checked against a step-by-step search on random maps.
#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <random>
#include <unordered_map>

#include "domain/routes.hpp"
#include "sde_gen.hpp"
#include "support/one_sided_route.hpp"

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

// Maps where many routes are equally short, searched from both ends: the route and the
// high-sec jump count must be the ones the one-sided step-by-step search gives.
TEST(GateGraphSearch, TwoSidedSearchGivesTheOneSidedRoute) {
  std::mt19937_64 rng(11);
  auto shuffled_links = [&](std::vector<std::pair<std::int64_t, std::int64_t>> links) {
    std::shuffle(links.begin(), links.end(), rng);
    GateGraph g;
    for (auto [a, b] : links) (rng() % 2) ? g.add_link(a, b) : g.add_link(b, a);
    return g;
  };
  std::vector<GateGraph> maps;
  {
    // A 40 x 40 grid with a tenth of its links missing, some doubled.
    std::vector<std::pair<std::int64_t, std::int64_t>> links;
    for (int r = 0; r < 40; ++r) {
      for (int c = 0; c < 40; ++c) {
        const std::int64_t id = 1 + r * 40 + c;
        if (c + 1 < 40 && rng() % 10) links.emplace_back(id, id + 1);
        if (r + 1 < 40 && rng() % 10) links.emplace_back(id, id + 40);
        if (rng() % 50 == 0) links.emplace_back(id, id + 1);
      }
    }
    maps.push_back(shuffled_links(links));
  }
  for (int extra : {600, 3000}) {
    // Chains of 50 systems joined by random links: sparse like the real map, and dense.
    std::vector<std::pair<std::int64_t, std::int64_t>> links;
    std::uniform_int_distribution<std::int64_t> pick(1, 2000);
    for (std::int64_t i = 1; i < 2000; ++i) {
      if (i % 50) links.emplace_back(i, i + 1);
    }
    for (int e = 0; e < extra; ++e) links.emplace_back(pick(rng), pick(rng));
    maps.push_back(shuffled_links(links));
  }
  for (auto& g : maps) {
    g.seal();
    std::vector<std::int64_t> ids;
    for (std::int32_t i = 0; i < static_cast<std::int32_t>(g.size()); ++i) ids.push_back(g.id_at(i));
    std::uniform_int_distribution<std::size_t> pick(0, ids.size() - 1);
    for (int k = 0; k < 3000; ++k) {
      const std::int64_t a = ids[pick(rng)], b = ids[pick(rng)];
      auto want = reference_route(g, a, b);
      ASSERT_EQ(shortest_route(g, a, b), want) << a << " " << b;
      auto jumps = highsec_jumps(g, a, b);
      ASSERT_EQ(jumps.has_value(), want.has_value()) << a << " " << b;
      if (want) {
        ASSERT_EQ(*jumps, want->size() - 1) << a << " " << b;
      }
    }
  }
}

// The map the benchmarks import (8,500 systems, 7,000 gate pairs), its links read in the order
// universe.db gives them: the routes between random known-space systems are the one-sided
// search's, and the high-sec jump counts their lengths.
TEST(GateGraphSearch, FullSizeMapRoutesAreTheOneSidedSearchs) {
  const bench::SdeGen gen;
  std::vector<std::pair<std::int64_t, std::int64_t>> links;
  for (auto [a, b] : gen.links()) links.emplace_back(gen.system_id(a), gen.system_id(b));
  std::sort(links.begin(), links.end());
  GateGraph g;
  for (auto [a, b] : links) g.add_link(a, b);
  g.seal();
  ASSERT_GT(g.size(), 3000u);
  std::mt19937_64 rng(20261226);
  std::uniform_int_distribution<int> pick(0, gen.known_systems() - 1);
  std::size_t found = 0;
  for (int k = 0; k < 20'000; ++k) {
    const std::int64_t a = gen.system_id(pick(rng)), b = gen.system_id(pick(rng));
    auto want = test::one_sided_route(g, a, b);
    ASSERT_EQ(shortest_route(g, a, b), want) << a << " " << b;
    ASSERT_EQ(highsec_jumps(g, a, b), want ? std::optional<std::uint32_t>(want->size() - 1) : std::nullopt)
        << a << " " << b;
    found += want.has_value();
  }
  // Most pairs are joined.
  EXPECT_GT(found, 15'000u);
}

}  // namespace
}  // namespace kestrin::domain
