// Ways out of a chain: the routes to destinations through the holes and gates with the first
// warning of each way, and the bookmark tags of the shortest way out.
#include <gtest/gtest.h>

#include "domain/chain_travel.hpp"

namespace kestrin::domain {
namespace {

// Wormholes 100..103; high-sec 1 and 5, low-sec 2, null-sec 3, Pochven 4; destinations 10
// ("Amarr") and 11 ("Dodixie"). Gates: 1-10, 2-20-21-10, 3-11, 5-11, 4-11.
StarMap test_map() {
  StarMap m;
  auto add = [&](std::int64_t id, double sec, std::optional<std::int32_t> cls) {
    m.systems[id] = SolarSystem{id, "S" + std::to_string(id), 0, 0, "", sec, cls};
  };
  for (std::int64_t id : {100, 101, 102, 103}) add(id, -1.0, 3);
  add(1, 0.9, std::nullopt);
  add(5, 0.8, std::nullopt);
  add(2, 0.3, std::nullopt);
  add(3, -0.2, std::nullopt);
  add(4, -1.0, 25);
  for (std::int64_t id : {10, 11, 20, 21}) add(id, 0.9, std::nullopt);
  for (auto [a, b] : std::vector<std::pair<std::int64_t, std::int64_t>>{
           {1, 10}, {2, 20}, {20, 21}, {21, 10}, {3, 11}, {5, 11}, {4, 11}}) {
    m.neighbours.add_link(a, b);
  }
  return m;
}

WhLink hole(std::int64_t a, std::int64_t b) {
  WhLink l;
  l.a = std::min(a, b);
  l.b = std::max(a, b);
  l.kind = "wormhole";
  l.first_seen = 1000.0;
  l.last_seen = 1000.0;
  return l;
}

const std::vector<RouteTarget> AMARR = {{"Amarr", 10, 60008494}};

std::vector<ChainRoute> routes(const std::vector<WhLink>& links, std::int64_t start,
                               const std::vector<RouteTarget>& targets = AMARR, double ship = 0.0,
                               const JumpMassByLink& jm = {}) {
  const StarMap m = test_map();
  return routes_through_chain(build_chain(start, links, 2000.0), start, m, targets, ship > 0, ship, jm);
}

TEST(ChainRoutes, WarningsAndChoices) {
  // The only exit is gone: no row.
  WhLink gone = hole(100, 1);
  gone.note = "wh-gone";
  EXPECT_TRUE(routes({gone}, 100).empty());

  // A clean way of 1 hole + 3 gates beats an end-of-life hole + 1 gate.
  WhLink eol = hole(100, 1);
  eol.eol_at = 1500.0;
  auto r = routes({eol, hole(100, 2)}, 100);
  ASSERT_EQ(r.size(), 1u);
  EXPECT_EQ(r[0], (ChainRoute{"Amarr", "", 10, 60008494, 2, 1, 3}));

  // Only exit 5, behind a critical hole and then an end-of-life one, reaches Dodixie: its row
  // names the first warning and sorts after the clean one.
  WhLink crit = hole(100, 101);
  crit.mass_critical = true;
  WhLink eol2 = hole(101, 5);
  eol2.eol_at = 1500.0;
  r = routes({crit, eol2, hole(100, 2)}, 100, {{"Dodixie", 11, 60011866}, {"Amarr", 10, 60008494}});
  ASSERT_EQ(r.size(), 2u);
  EXPECT_EQ(r[0].to, "Amarr");
  EXPECT_EQ(r[1], (ChainRoute{"Dodixie", "critical", 11, 60011866, 5, 2, 1}));

  // Probably collapsed outranks the other marks; reduced alone is clean.
  WhLink all = hole(100, 1);
  all.note = "probably-collapsed";
  all.mass_critical = true;
  all.eol_at = 1500.0;
  EXPECT_EQ(routes({all}, 100)[0].note, "probably collapsed");
  WhLink reduced = hole(100, 1);
  reduced.mass_reduced = true;
  EXPECT_EQ(routes({reduced}, 100)[0].note, "");

  // Mass: a ship over the jump mass doesn't fit; unknown mass or no entry says nothing.
  const JumpMassByLink jm = {{{1, 100}, 1'000'000.0}};
  EXPECT_EQ(routes({hole(100, 1)}, 100, AMARR, 2'000'000.0, jm)[0].note, "ship does not fit");
  EXPECT_EQ(routes({hole(100, 1)}, 100, AMARR, 0.0, jm)[0].note, "");
  EXPECT_EQ(routes({hole(100, 1)}, 100, AMARR, 2'000'000.0, {{{1, 100}, 0.0}})[0].note, "");
}

TEST(ChainRoutes, ExitsAndOrder) {
  // A k-space start is its own exit at 0 holes.
  auto r = routes({hole(100, 1)}, 1);
  ASSERT_EQ(r.size(), 1u);
  EXPECT_EQ(r[0], (ChainRoute{"Amarr", "", 10, 60008494, 1, 0, 1}));

  // Equal totals: high-sec 5 beats null-sec 3 and Pochven 4 (all 1 hole + 1 gate to Dodixie).
  r = routes({hole(100, 3), hole(100, 4), hole(100, 5)}, 100, {{"Dodixie", 11, 1}});
  ASSERT_EQ(r.size(), 1u);
  EXPECT_EQ(r[0].via, 5);

  // Rows with equal totals sort by name; a target out of reach gets no row; outside the chain
  // nothing.
  r = routes({hole(100, 1), hole(100, 5)}, 100, {{"Dodixie", 11, 1}, {"Nowhere", 999, 2}, {"Amarr", 10, 3}});
  ASSERT_EQ(r.size(), 2u);
  EXPECT_EQ(r[0].to, "Amarr");
  EXPECT_EQ(r[1].to, "Dodixie");
  const StarMap m = test_map();
  EXPECT_TRUE(routes_through_chain(build_chain(100, {hole(100, 1)}, 2000.0), 555, m, AMARR, false, 0, {}).empty());
}

std::optional<WayOut> out_of(const std::vector<WhLink>& links, std::int64_t start, const StarMap& m = test_map()) {
  return way_out(build_chain(start, links, 2000.0), start, m);
}

std::vector<std::string> tags(const WayOut& w) {
  std::vector<std::string> out;
  for (const auto& s : w.steps) out.push_back(s.tag);
  return out;
}

TEST(ChainWayOut, ExitChoiceAndTags) {
  // Low-sec one hole away beats high-sec two holes away.
  auto w = out_of({hole(100, 2), hole(100, 101), hole(101, 1)}, 100);
  ASSERT_TRUE(w);
  EXPECT_EQ(w->exit, 2);
  EXPECT_EQ(tags(*w), (std::vector<std::string>{"*1 LS"}));
  EXPECT_EQ(way_out_text(*w), "*1 LS");
  EXPECT_EQ(w->steps[0], (WayOutStep{"*1 LS", "S2", 100, 2}));

  // High-sec beats low-sec at the same distance; Pochven loses to null-sec.
  EXPECT_EQ(out_of({hole(100, 2), hole(100, 1)}, 100)->exit, 1);
  EXPECT_EQ(out_of({hole(100, 4), hole(100, 3)}, 100)->exit, 3);

  // One critical end-of-life hole into null-sec.
  WhLink bad = hole(100, 3);
  bad.mass_critical = true;
  bad.eol_at = 1500.0;
  EXPECT_EQ(tags(*out_of({bad}, 100)), (std::vector<std::string>{"*1 NS EOL crit"}));

  // Two holes, the last at end of life, and a gone hole still counts.
  WhLink last = hole(101, 1);
  last.eol_at = 1500.0;
  WhLink first = hole(100, 101);
  first.note = "wh-gone";
  w = out_of({first, last}, 100);
  ASSERT_TRUE(w);
  EXPECT_EQ(tags(*w), (std::vector<std::string>{"*2 HS", "*1 HS EOL"}));
  EXPECT_EQ(way_out_text(*w), "*2 HS → *1 HS EOL");

  // Nothing from k-space, outside the chain, with an empty map or without k-space.
  EXPECT_FALSE(out_of({hole(100, 1)}, 1));
  EXPECT_FALSE(way_out(build_chain(100, {hole(100, 1)}, 2000.0), 102, test_map()));
  EXPECT_FALSE(out_of({hole(100, 1)}, 100, StarMap{}));
  EXPECT_FALSE(out_of({hole(100, 101)}, 100));
}

}  // namespace
}  // namespace kestrin::domain
