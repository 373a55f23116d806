// Chains of wormhole links: live links, roots and order, the tree, the k-space root, and the
// small rules on space, notes, codes and mass.
#include <gtest/gtest.h>

#include "domain/chain_model.hpp"

namespace kestrin::domain {
namespace {

WhLink link(std::int64_t a, std::int64_t b, double last_seen = 100.0) {
  WhLink l;
  l.a = a;
  l.b = b;
  l.kind = "wormhole";
  l.first_seen = 50.0;
  l.last_seen = last_seen;
  return l;
}

std::vector<std::int64_t> ids_of(const Chain& c) {
  std::vector<std::int64_t> out;
  for (const auto& s : c.systems) out.push_back(s.id);
  return out;
}

SolarSystem sys(std::int64_t id, double security, std::optional<std::int32_t> wh_class = std::nullopt) {
  return SolarSystem{id, "S" + std::to_string(id), 0, 0, "", security, wh_class};
}

TEST(ChainLinks, Expiry) {
  WhLink l = link(1, 2);
  l.first_seen = 1000.0;
  EXPECT_EQ(link_expiry(l), 87400.0);
  EXPECT_TRUE(link_live_at(l, 87399.9));
  EXPECT_FALSE(link_live_at(l, 87400.0));
  l.eol_at = 2000.0;
  EXPECT_EQ(link_expiry(l), 16400.0);
  l.eol_at = 80000.0;
  EXPECT_EQ(link_expiry(l), 87400.0);
}

TEST(ChainModel, SpaceRules) {
  struct Case {
    SolarSystem system;
    std::string label;
    bool wormhole;
    int rank;
  };
  const Case cases[] = {
      {sys(1, 0.2, 9), "Low-sec", false, 1},    {sys(2, -1.0, 25), "Pochven", false, 3},
      {sys(3, 0.9), "High-sec", false, 0},      {sys(4, 0.45), "High-sec", false, 0},
      {sys(5, 0.05), "Low-sec", false, 1},      {sys(6, 0.04), "Null-sec", false, 2},
      {sys(7, -1.0, 3), "C3", true, 2},         {sys(8, -1.0, 12), "Thera", true, 2},
      {sys(9, -1.0, 13), "C13", true, 2},       {sys(10, -1.0, 16), "Drifter", true, 2},
      {sys(11, 0.7, 19), "High-sec", false, 0}, {sys(12, -1.0, 24), "Null-sec", false, 2},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(system_class_label(c.system), c.label) << c.system.id;
    EXPECT_EQ(is_wormhole_space(c.system), c.wormhole) << c.system.id;
    EXPECT_EQ(kspace_rank(c.system), c.rank) << c.system.id;
  }
}

TEST(ChainModel, NotesCodesAndMass) {
  WhLink l = link(1, 2);
  mark_wh_gone(l);
  mark_probably_collapsed(l);
  EXPECT_EQ(l.note, "wh-gone");
  l.note = "free text";
  mark_probably_collapsed(l);
  EXPECT_EQ(l.note, "probably-collapsed");

  const WormholeTypes types = {
      {"K162", WormholeType{"K162", 1, std::nullopt, std::nullopt, std::nullopt, std::nullopt}},
      {"B274", WormholeType{"B274", 2, 7, 1440.0, 2e9, 3e8}},
      {"Z000", WormholeType{"Z000", 3, 3, 0.0, 2e9, 3e8}},
  };
  struct Case {
    std::string before, code;
    std::string after;
    double life;
  };
  const Case cases[] = {
      {"B274", "K162", "B274", 86400.0},  // a type without a target never replaces a code
      {"", "K162", "K162", 86400.0},      // but fills an empty one, keeping the life
      {"", "B274", "B274", 86400.0 * 1.0},
      {"K162", "B274", "B274", 86400.0},
      {"", "Z000", "Z000", 86400.0},  // a lifetime of 0 leaves the life
      {"", "b274", "", 86400.0},      // codes compare exactly
      {"", "", "", 86400.0},
  };
  for (const auto& c : cases) {
    WhLink x = link(1, 2);
    x.code = c.before;
    set_link_code(x, c.code, types);
    EXPECT_EQ(x.code, c.after) << c.before << " + " << c.code;
    EXPECT_EQ(x.life, c.life) << c.before << " + " << c.code;
  }
  WhLink x = link(1, 2);
  x.life = 5.0;
  set_link_code(x, "B274", types);
  EXPECT_EQ(x.life, 1440.0 * 60);
  set_link_code(x, "B274", {});
  EXPECT_EQ(x.code, "B274");

  EXPECT_EQ(link_mass_use({}, std::nullopt, 3.0), (LinkMassUse{std::nullopt, 3.0, 0.0, 0}));
  EXPECT_EQ(link_mass_use({1e7, 2.5e7}, 2e9, 3e8), (LinkMassUse{2e9, 3e8, 3.5e7, 2}));
}

TEST(ChainModel, BuildChain) {
  // A-B, B-C and C-A: every link once, B and C at depth 1.
  const std::vector<WhLink> loop = {link(1, 2), link(2, 3), link(3, 1)};
  Chain c = build_chain(1, loop, 60.0);
  EXPECT_EQ(c.root, 1);
  EXPECT_EQ(c.systems, (std::vector<ChainSystem>{{1, 0}, {2, 1}, {3, 1}}));
  ASSERT_EQ(c.links.size(), 3u);
  EXPECT_EQ(c.links[0], loop[0]);
  EXPECT_EQ(c.links[1], loop[2]);
  EXPECT_EQ(c.links[2], loop[1]);

  // A link whose expiry equals now is no part of it; at time 0 every link counts.
  std::vector<WhLink> ending = {link(1, 2), link(2, 3)};
  ending[1].first_seen = 0.0;
  ending[1].life = 60.0;
  EXPECT_EQ(ids_of(build_chain(1, ending, 60.0)), (std::vector<std::int64_t>{1, 2}));
  EXPECT_EQ(ids_of(build_chain(1, ending, 0.0)), (std::vector<std::int64_t>{1, 2, 3}));
  // A root without live links stands alone.
  Chain alone = build_chain(7, {}, 60.0);
  EXPECT_EQ(alone.systems, (std::vector<ChainSystem>{{7, 0}}));
  EXPECT_TRUE(alone.links.empty());
  EXPECT_TRUE(chain_has_system(c, 3));
  EXPECT_FALSE(chain_has_system(c, 7));
}

TEST(ChainModel, BuildChainsRootsAndOrder) {
  // Five systems 10..14, three systems 20..22, three systems 30..32.
  std::vector<WhLink> links = {link(10, 11, 5), link(11, 12, 9), link(12, 13, 7), link(13, 14, 9),
                               link(31, 30, 1), link(32, 31, 1), link(20, 21, 1), link(21, 22, 1)};
  auto chains = build_chains(links, 60.0, {});
  ASSERT_EQ(chains.size(), 3u);
  EXPECT_EQ(chains[0].systems.size(), 5u);
  // The latest seen link's a; on equal last_seen the one later in the list.
  EXPECT_EQ(chains[0].root, 13);
  EXPECT_EQ(chains[1].root, 21);  // 21 < 32: equal sizes by root id
  EXPECT_EQ(chains[2].root, 32);

  // An anchor without links: its own chain, before every chain without an anchor.
  chains = build_chains(links, 60.0, {99});
  ASSERT_EQ(chains.size(), 4u);
  EXPECT_EQ(chains[0].systems, (std::vector<ChainSystem>{{99, 0}}));
  EXPECT_EQ(chains[1].root, 13);

  // Two anchors in one chain: the first given roots it; anchored chains first.
  chains = build_chains(links, 60.0, {22, 31, 20});
  ASSERT_EQ(chains.size(), 3u);
  EXPECT_EQ(chains[0].root, 22);
  EXPECT_EQ(chains[1].root, 31);
  EXPECT_EQ(chains[2].root, 13);

  EXPECT_TRUE(build_chains({}, 60.0, {}).empty());
}

TEST(ChainModel, TreeOrderAndLoopLinks) {
  // Root 1 with 3 and 2 below it, 2 - 4 twice (once each way), 3 - 5 and the loop back 5 - 1.
  const std::vector<WhLink> links = {link(1, 3), link(1, 2), link(2, 4), link(4, 2), link(3, 5), link(5, 1)};
  const auto tree = chain_tree(build_chain(1, links, 60.0));
  std::vector<std::pair<std::int64_t, std::uint32_t>> order;
  for (const auto& n : tree) order.emplace_back(n.system, n.depth);
  // Depth first, the lower id first; pre-order.
  EXPECT_EQ(order, (std::vector<std::pair<std::int64_t, std::uint32_t>>{{1, 0}, {2, 1}, {4, 2}, {3, 1}, {5, 2}}));
  EXPECT_FALSE(tree[0].link);
  EXPECT_EQ(tree[1].link, links[1]);
  EXPECT_EQ(tree[4].link, links[4]);
  // A loop link goes to its deeper end: 5 (its a) for 5 - 1, 4 (its b) for the other 2 - 4.
  ASSERT_EQ(tree[4].extra, (std::vector<WhLink>{links[5]}));
  ASSERT_EQ(tree[2].extra.size(), 1u);
  EXPECT_NE(tree[2].extra[0], *tree[2].link);
  for (std::size_t i : {0u, 1u, 3u}) EXPECT_TRUE(tree[i].extra.empty()) << i;
}

TEST(ChainModel, RerootAtKspace) {
  StarMap map;
  for (const auto& s : {sys(1, -1.0, 3), sys(2, 0.3), sys(3, 0.8), sys(4, -1.0, 5), sys(5, 0.9)}) {
    map.systems[s.id] = s;
  }
  const Chain c = build_chain(1, {link(1, 2), link(1, 3), link(1, 4)}, 60.0);
  const Chain high = reroot_at_kspace(c, map);
  EXPECT_EQ(high.root, 3);
  EXPECT_EQ(high.systems, (std::vector<ChainSystem>{{3, 0}, {1, 1}, {2, 2}, {4, 2}}));
  EXPECT_EQ(high.links.size(), 3u);
  // Already at its best, no known k-space, or no star map: unchanged.
  EXPECT_EQ(reroot_at_kspace(high, map).systems, high.systems);
  const Chain wormholes = build_chain(1, {link(1, 4), link(4, 77)}, 60.0);
  EXPECT_EQ(reroot_at_kspace(wormholes, map).root, 1);
  EXPECT_EQ(reroot_at_kspace(c, StarMap{}).root, 1);
}

}  // namespace
}  // namespace kestrin::domain
