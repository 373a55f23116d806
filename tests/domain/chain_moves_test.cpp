// The tracker's decisions: the kind of a move, the link it refreshes or makes, the signature.
#include <gtest/gtest.h>

#include "domain/chain_moves.hpp"

namespace kestrin::domain {
namespace {

// K-space 1 - 2 - 3 - 4 by gates (1 to 4: three jumps); 5 wormhole C3, 6 wormhole C5,
// 7 abyssal (19), 8 Pochven next to 1.
StarMap moves_map() {
  StarMap m;
  auto add = [&](std::int64_t id, double sec, std::optional<std::int32_t> c) {
    m.systems[id] = SolarSystem{id, "S" + std::to_string(id), 0, 0, "", sec, c};
  };
  add(1, 0.9, std::nullopt);
  add(2, 0.8, std::nullopt);
  add(3, 0.4, std::nullopt);
  add(4, 0.1, std::nullopt);
  add(5, -1.0, 3);
  add(6, -1.0, 5);
  add(7, -1.0, 19);
  add(8, -1.0, 25);
  m.neighbours.add_link(1, 2);
  m.neighbours.add_link(2, 3);
  m.neighbours.add_link(3, 4);
  m.neighbours.add_link(8, 1);
  m.neighbours.seal();
  // Only the signature test reads these types. O477 leads to class 3 and N062 to class 5, matching
  // systems 5 and 6, while K162 has no target and so can't point to an arrival.
  m.wh_types = {{"O477", WormholeType{"O477", 1, 3, 960.0, 2e9, 3e8}},
                {"N062", WormholeType{"N062", 2, 5, 1440.0, 3e9, 3e8}},
                {"K162", WormholeType{"K162", 3, std::nullopt, std::nullopt, std::nullopt, std::nullopt}}};
  return m;
}

TEST(TrackerMoves, ClassifyCases) {
  const StarMap m = moves_map();
  struct Case {
    std::string what;
    std::int64_t from, to;
    double gap;
    bool docked;
    std::optional<std::string> want;
  };
  // The cases also pin the order of the rules. A move of one gate stays a gate move even when
  // docked and 500 seconds late, so gates are decided before the docking and time checks. Two
  // jumps still count as gates and three do not: 1 to 4 is unconfirmed in flight but skipped when
  // docked. For wormhole moves a gap of 30 seconds is accepted and one of 35 is not.
  const Case cases[] = {
      {"same system", 1, 1, 5, false, std::nullopt},
      {"stargate", 1, 2, 5, false, "gate"},
      {"stargate, docked and late", 2, 1, 500, true, "gate"},
      {"two gates", 1, 3, 5, false, "gate"},
      {"three gates", 1, 4, 5, false, "unconfirmed"},
      {"into wormhole space", 1, 5, 5, false, "wormhole"},
      {"out of wormhole space", 6, 4, 5, false, "wormhole"},
      {"between wormholes", 5, 6, 5, false, "wormhole"},
      {"35 seconds apart", 5, 6, 35, false, "skip"},
      {"30 seconds apart", 5, 6, 30, false, "wormhole"},
      {"arrived docked elsewhere", 1, 4, 5, true, "skip"},
      {"into abyssal space", 1, 7, 5, false, "skip"},
      {"out of abyssal space", 7, 5, 5, false, "skip"},
      {"Pochven by gate", 8, 1, 5, false, "gate"},
      {"not on the map", 1, 99, 5, false, "skip"},
  };
  for (const auto& c : cases) {
    // The first location is fixed at 1000, so the difference between the two times is exactly the
    // gap of the case.
    const TrackedLocation before{1000.0, c.from, 0, false};
    const TrackedLocation after{1000.0 + c.gap, c.to, 0, c.docked};
    EXPECT_EQ(classify_move(before, after, m), c.want) << c.what;
  }
  // Systems 1 and 2 are gate neighbours on the full map, but without any systems the move can't be
  // judged and is skipped.
  EXPECT_EQ(classify_move({1.0, 1, 0, false}, {2.0, 2, 0, false}, StarMap{}), "skip");
}

TEST(TrackerMoves, UpsertRefreshesOrMakesLinks) {
  LinkMap links;
  const TrackedLocation w5{1000.0, 5, 0, false}, k4{1005.0, 4, 0, false};
  // A new link: ordered key, the move's kind and a day of life.
  WhLink made = upsert_tracked_link(links, {1005.0, 6, 0, false}, {1010.0, 5, 0, false}, "wormhole", 42);
  // The move went from 6 to 5, yet the lower id is stored as a. Both directions therefore share
  // the key {5, 6} and refresh one link instead of making two.
  EXPECT_EQ(made.a, 5);
  EXPECT_EQ(made.b, 6);
  EXPECT_EQ(made.kind, "wormhole");
  EXPECT_EQ(made.first_seen, 1010.0);
  EXPECT_EQ(made.last_seen, 1010.0);
  EXPECT_EQ(made.character_id, 42);
  EXPECT_EQ(made.life, 86400.0);
  EXPECT_EQ(links.at({5, 6}), made);

  // A live link of another kind: a wormhole move makes it a wormhole, an unconfirmed one
  // leaves the kind; both clear the collapse notes and advance last_seen.
  WhLink other = made;
  other.a = 4;
  other.b = 5;
  other.kind = "unconfirmed";
  other.note = "wh-gone";
  other.sig_a = "ABC-123";
  // The copy keeps first_seen 1010, character 42 and a day of life, so it is still live at 1020
  // and the next call must refresh it rather than replace it.
  links[{4, 5}] = other;
  WhLink seen = upsert_tracked_link(links, k4, {1020.0, 5, 0, false}, "unconfirmed", 7);
  EXPECT_EQ(seen.kind, "unconfirmed");
  EXPECT_EQ(seen.note, "");
  EXPECT_EQ(seen.last_seen, 1020.0);
  EXPECT_EQ(seen.first_seen, 1010.0);
  // The refresh was made by character 7, but the link stays with the one who first made it, and
  // its signature survives too.
  EXPECT_EQ(seen.character_id, 42);
  EXPECT_EQ(seen.sig_a, "ABC-123");
  links[{4, 5}].note = "probably-collapsed";
  // The stored kind is still unconfirmed here, so this call shows the upgrade to a wormhole as
  // well as the clearing of the note, now travelling from 5 to 4.
  EXPECT_EQ(upsert_tracked_link(links, w5, {1030.0, 4, 0, false}, "wormhole", 7).kind, "wormhole");
  EXPECT_EQ(links.at({4, 5}).note, "");
  links[{4, 5}].note = "keep me";
  // Only the two collapse notes are cleared by a move; any other text belongs to the user and
  // stays.
  EXPECT_EQ(upsert_tracked_link(links, w5, {1031.0, 4, 0, false}, "wormhole", 7).note, "keep me");

  // 4 h past its end-of-life mark the link is over: a fresh one replaces it.
  links[{5, 6}].eol_at = 1100.0;
  // Gives the old link something to lose: the empty code below proves that a new link was made and
  // the old one not merely refreshed.
  links[{5, 6}].code = "O477";
  // The mark at 1100 plus 14400 seconds ends the link at 15500, well before its normal end at 1010
  // + 86400 = 87410. The move arrives at exactly 15500, so a link counts as over at the very
  // moment of its expiry.
  WhLink fresh = upsert_tracked_link(links, w5, {1100.0 + 14400.0, 6, 0, false}, "wormhole", 9);
  EXPECT_EQ(fresh.first_seen, 15500.0);
  EXPECT_EQ(fresh.eol_at, std::nullopt);
  EXPECT_EQ(fresh.code, "");
  EXPECT_EQ(fresh.character_id, 9);
  EXPECT_EQ(fresh.life, 86400.0);
  EXPECT_EQ(links.at({5, 6}), fresh);
}

TEST(TrackerMoves, PickSignature) {
  const StarMap m = moves_map();
  // Builds a signature from its id alone, a wormhole without a code by default, so that each case
  // spells out only what matters to it.
  auto wh = [](std::string id, std::string code = "", std::string grp = "Wormhole") {
    return Signature{std::move(id), std::move(grp), "", 100.0, std::move(code), "", false};
  };
  struct Case {
    std::string what;
    std::vector<Signature> sigs;
    std::set<std::string> taken;
    std::string arrival;
    std::optional<std::string> want;
  };
  // Taken signatures and other groups drop out first. If one wormhole is left it is picked without
  // looking at its code, which is why BBB-002 wins once AAA-001 is taken. With several left,
  // exactly one code must lead to the arrival's label: for C5 only N062 does, while two O477 for
  // C3 are ambiguous and give nothing.
  const Case cases[] = {
      {"the one wormhole", {wh("AAA-001"), wh("BBB-002", "", "Data Site")}, {}, "C3", "AAA-001"},
      {"by the arrival's label", {wh("AAA-001", "O477"), wh("BBB-002", "N062")}, {}, "C5", "BBB-002"},
      {"two leading there", {wh("AAA-001", "O477"), wh("BBB-002", "O477")}, {}, "C3", std::nullopt},
      {"no code leads there", {wh("AAA-001", "O477"), wh("BBB-002", "K162")}, {}, "High-sec", std::nullopt},
      {"taken by another link", {wh("AAA-001", "O477"), wh("BBB-002")}, {"AAA-001"}, "C3", "BBB-002"},
      {"every one taken", {wh("AAA-001")}, {"AAA-001"}, "C3", std::nullopt},
      {"none pasted", {}, {}, "C3", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(pick_link_signature(c.sigs, c.taken, c.arrival, m.wh_types), c.want) << c.what;

  WhLink l;
  l.a = 5;
  l.b = 6;
  // The side is chosen by system id, so 5 fills sig_a and 6 fills sig_b, and reading by the same
  // id gives the value back.
  set_side_signature(l, 5, "AAA-001");
  set_side_signature(l, 6, "BBB-002");
  EXPECT_EQ(l.sig_a, "AAA-001");
  EXPECT_EQ(l.sig_b, "BBB-002");
  EXPECT_EQ(side_signature(l, 6), "BBB-002");
}

}  // namespace
}  // namespace kestrin::domain
