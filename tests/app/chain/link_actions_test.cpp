// The chain page's edits: link actions, chain removal and the wormhole drop.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <cmath>

#include "app/chain/link_actions.hpp"
#include "app/universe/chain_links.hpp"
#include "chain_fixture.hpp"
#include "core/clock.hpp"
#include "domain/chain_cuts.hpp"
#include "support/dashboard.hpp"

namespace kestrin::app {
namespace {

// Adds a third wormhole system and helpers that save and reload links, so each check reads what
// reached the database rather than what the action reported.
class LinkActions : public ChainWorld {
 protected:
  static constexpr std::int64_t J3 = 31000003;  // C5
  WhLink link(std::int64_t a, std::int64_t b) const {
    WhLink l;
    l.a = a;
    l.b = b;
    l.first_seen = now;
    l.last_seen = now;
    return l;
  }
  // An ASSERT that fails here leaves only this helper; the calling test body carries on after it.
  void store(const std::vector<WhLink>& links) {
    for (const auto& l : links) ASSERT_TRUE(save_wh_link(db, l));
  }
  // The key is the pair in the order it was saved. A missing link makes at() throw, which
  // GoogleTest reports as a failure of the test.
  WhLink stored(std::int64_t a, std::int64_t b) { return load_wh_links(db, now).at({a, b}); }
  const std::filesystem::path db = core::user_db_path();
  // One time for the whole test, in whole seconds, so a stored eol_at can be compared for equality
  // and links don't age between calls.
  const double now = std::floor(core::now_unix_secs());
};

TEST_F(LinkActions, MarksAndSignatures) {
  with_universe();
  store({link(ALPHA, J1)});
  EXPECT_EQ(apply_link_action(db, J1, J2, "eol", 0, "", now), "That link isn't in the chain.");
  // Either order of a and b.
  EXPECT_EQ(apply_link_action(db, J1, ALPHA, "eol", 0, "", now), "Chain updated.");
  EXPECT_EQ(stored(ALPHA, J1).eol_at, now);
  // The same action toggles: the first call stores the time it was given, the second clears it
  // again.
  EXPECT_EQ(apply_link_action(db, ALPHA, J1, "eol", 0, "", now), "Chain updated.");
  EXPECT_FALSE(stored(ALPHA, J1).eol_at);

  struct Step {
    std::string action;
    std::string answer;
    bool crit, reduced;
  };
  // The steps run on one link, each starting from the state the last one left, so their order
  // matters. Reduced and critical replace each other, repeating a mark clears it, and "fresh"
  // clears whichever is set.
  const std::vector<Step> steps = {
      {"reduced", "Marked reduced.", false, true},     {"crit", "Marked critical.", true, false},
      {"crit", "Mass mark cleared.", false, false},    {"reduced", "Marked reduced.", false, true},
      {"reduced", "Mass mark cleared.", false, false}, {"crit", "Marked critical.", true, false},
      {"fresh", "Mass mark cleared.", false, false},
  };
  for (const auto& s : steps) {
    EXPECT_EQ(apply_link_action(db, ALPHA, J1, s.action, 0, "", now), s.answer) << s.action;
    const WhLink l = stored(ALPHA, J1);
    EXPECT_EQ(l.mass_critical, s.crit) << s.action;
    EXPECT_EQ(l.mass_reduced, s.reduced) << s.action;
  }
  EXPECT_EQ(apply_link_action(db, ALPHA, J1, "confirm", 0, "", now), "Chain updated.");
  EXPECT_EQ(stored(ALPHA, J1).kind, "wormhole");
  // Action names are matched by case, so EOL isn't eol.
  EXPECT_EQ(apply_link_action(db, ALPHA, J1, "EOL", 0, "", now), "Unknown link action EOL.");

  // Both parts are required: a signature without a system and a system without a signature get the
  // same answer.
  EXPECT_EQ(apply_link_action(db, ALPHA, J1, "sig", 0, "ABC-123", now), "Pick the signature.");
  EXPECT_EQ(apply_link_action(db, ALPHA, J1, "sig", J1, "", now), "Pick the signature.");
  sql(
      fmt::format("INSERT INTO signatures (system_id, sig_id, grp, name, signal, code, note, first_seen, pasted_at) "
                  "VALUES ({0}, 'ABC-123', 'Wormhole', '', 100, 'B274', '', {1}, {1})",
                  J1, now));
  // J1 is the b end, so the id lands in sig_b. The code B274 is taken over from the stored
  // signature row, not from the request.
  EXPECT_EQ(apply_link_action(db, ALPHA, J1, "sig", J1, "ABC-123", now), "Chain updated.");
  WhLink l = stored(ALPHA, J1);
  EXPECT_EQ(l.sig_b, "ABC-123");
  EXPECT_EQ(l.code, "B274");
  // An id the list doesn't hold is stored, the code stays; a system off the link goes to b.
  EXPECT_EQ(apply_link_action(db, ALPHA, J1, "sig", ALPHA, "XYZ-999", now), "Chain updated.");
  EXPECT_EQ(apply_link_action(db, ALPHA, J1, "sig", CHARLIE, "QQQ-111", now), "Chain updated.");
  l = stored(ALPHA, J1);
  EXPECT_EQ(l.sig_a, "XYZ-999");
  EXPECT_EQ(l.sig_b, "QQQ-111");
  EXPECT_EQ(l.code, "B274");

  EXPECT_EQ(apply_link_action(db, J1, ALPHA, "delete", 0, "", now), "Chain updated.");
  EXPECT_TRUE(load_wh_links(db, now).empty());
}

// Loads no star map: which links belong together is worked out from the links alone.
TEST_F(LinkActions, RemoveChain) {
  store({link(ALPHA, J1)});
  EXPECT_EQ(remove_chain(db, 0, now), "That chain is already gone.");
  EXPECT_EQ(remove_chain(db, CHARLIE, now), "That chain is already gone.");
  EXPECT_EQ(remove_chain(db, ALPHA, now), "Removed the chain, 1 link.");
  EXPECT_TRUE(load_wh_links(db, now).empty());

  // Two separate chains: Alpha – J1 – J3 – J2 with three links, and Charlie's single link, which
  // has to survive.
  store({link(ALPHA, J1), link(J1, J3), link(J2, J3), link(CHARLIE, 30000004)});
  // A delete failing part way leaves the chain whole.
  sql(
      fmt::format("CREATE TRIGGER keep_link BEFORE DELETE ON wh_links WHEN old.b = {} BEGIN SELECT RAISE(ABORT, "
                  "'kept'); END",
                  J3));
  // The trigger refuses the two links ending in J3, but Alpha – J1 could be deleted. All four
  // still being there shows the deletes stand or fall together, and the answer carries the
  // database's own message.
  EXPECT_NE(remove_chain(db, ALPHA, now).find("kept"), std::string::npos);
  EXPECT_EQ(load_wh_links(db, now).size(), 4u);
  sql("DROP TRIGGER keep_link");
  // Starting from J3 reaches the same three links as starting from Alpha, so any system of a chain
  // can name it.
  EXPECT_EQ(remove_chain(db, J3, now), "Removed the chain, 3 links.");
  EXPECT_EQ(load_wh_links(db, now).size(), 1u);
}

TEST_F(LinkActions, DropWormhole) {
  store({link(ALPHA, J1), link(J1, J3)});
  // The chain exists, yet the answer is about the map: without system classes the k-space side
  // can't be told from the wormhole side.
  EXPECT_EQ(drop_chain_wormhole(db, ALPHA, now), "The star map isn't loaded yet.");
  with_universe();
  EXPECT_EQ(drop_chain_wormhole(db, 0, now), "That chain is already gone.");
  // J1 – J3 lies wholly in wormhole space and is deleted. Alpha – J1 touches k-space and is kept
  // with the note wh-gone.
  EXPECT_EQ(drop_chain_wormhole(db, ALPHA, now), "Kept the k-space side. The wormhole is off this chain.");
  const LinkMap left = load_wh_links(db, now);
  ASSERT_EQ(left.size(), 1u);
  EXPECT_EQ(left.at({ALPHA, J1}).note, "wh-gone");
  // The one link left already carries the note, so a second drop finds nothing to change.
  EXPECT_EQ(drop_chain_wormhole(db, ALPHA, now), "That chain has no wormhole to drop.");

  // Only wormhole-space links: all go, and there is no single k-space side.
  sql("DELETE FROM wh_links");
  store({link(J1, J2), link(J2, J3)});
  EXPECT_EQ(drop_chain_wormhole(db, J1, now), "Kept the k-space sides. The wormhole is off this chain.");
  EXPECT_TRUE(load_wh_links(db, now).empty());
}

TEST_F(LinkActions, SplitWhGoneLinks) {
  with_universe();
  const StarMapPtr map = star_map();
  WhLink gone = link(CHARLIE, J2);
  gone.note = "wh-gone";
  // Covers each kind of link: both ends in wormhole space is interior, one end is edge, and Alpha
  // – Charlie with none is in neither. The id 39999999 counts like a k-space end, and the link
  // already noted wh-gone is skipped.
  const std::vector<WhLink> links = {link(J2, J3),       link(ALPHA, J1), link(ALPHA, CHARLIE),
                                     link(J1, 39999999), link(J1, J2),    gone};
  const auto split = domain::split_wh_gone_links(links, *map);
  const domain::LinkPairs edge = {{ALPHA, J1}, {J1, 39999999}};
  // The input lists J2 – J3 first, so the order of the links doesn't carry over to the result.
  const domain::LinkPairs interior = {{J1, J2}, {J2, J3}};
  EXPECT_EQ(split.edge, edge);
  EXPECT_EQ(split.interior, interior);
}

TEST_F(LinkActions, Routes) {
  test::TestDashboard dash;
  // Each post carries the dashboard's own origin and its cookie, along with the form content type.
  const std::vector<std::string> headers = {"Origin: http://" + dash.host(), dash.cookie(),
                                            "Content-Type: application/x-www-form-urlencoded"};
  const auto post = [&](const std::string& path, const std::string& body) {
    return dash.send("POST", path, headers, body);
  };
  // Returns the text of the first paragraph, which holds the notice. The 3 is the length of the
  // opening tag. Refused actions still answer 200, so only this text tells them from successful
  // ones.
  const auto note = [&](const std::string& path, const std::string& body) {
    const auto r = post(path, body);
    EXPECT_EQ(r.status, 200) << path << " " << body;
    const auto from = r.body.find("<p>");
    return from == std::string::npos ? std::string() : r.body.substr(from + 3, r.body.find("</p>", from) - from - 3);
  };
  // No star map: only the wormhole drop needs it.
  EXPECT_EQ(note("/map/chain", "root=0&system=31000001&action=wh-gone"), "The star map isn't loaded yet.");
  EXPECT_EQ(note("/map/chain", "root=0&system=31000001&action=delete"), "That chain is already gone.");
  with_universe();
  EXPECT_EQ(note("/map/chain", "root=0&system=31000001&action=wh-gone"), "That chain is already gone.");
  EXPECT_EQ(note("/map/chain", "root=0&action=WH-GONE"), "That chain is already gone.");
  store({link(ALPHA, J1)});
  // The ends are given in reverse order and still find the link.
  EXPECT_EQ(note("/map/link", fmt::format("a={}&b={}&action=reduced&system={}", J1, ALPHA, J1)), "Marked reduced.");
  EXPECT_TRUE(stored(ALPHA, J1).mass_reduced);
  // Posting the same mark again also clears it; what is checked here is that the page comes back
  // with the posted system selected.
  EXPECT_TRUE(post("/map/link", fmt::format("a={}&b={}&action=reduced&system={}", J1, ALPHA, J1))
                  .body.find("<span class=\"sub\">J100001</span>") != std::string::npos);
  EXPECT_EQ(note("/map/chain", fmt::format("root={}&action=wh-gone", ALPHA)),
            "Kept the k-space side. The wormhole is off this chain.");
  // Leaving out the action removes the chain. The link noted wh-gone still counts as its one link.
  EXPECT_EQ(note("/map/chain", fmt::format("root={}", ALPHA)), "Removed the chain, 1 link.");
  EXPECT_EQ(note("/map/link", fmt::format("a={}&b={}&action=delete", J1, ALPHA)), "That link isn't in the chain.");
  // A missing or non-numeric id is turned away with 422, unlike a well-formed id that matches
  // nothing, which gets a notice.
  EXPECT_EQ(post("/map/link", "b=1&action=eol").status, 422);
  EXPECT_EQ(post("/map/chain", "root=x").status, 422);
}

}  // namespace
}  // namespace kestrin::app
