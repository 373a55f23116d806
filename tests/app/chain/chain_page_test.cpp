// The chain page: counts, selection, lone systems, segments, tools, way-out lines, trees and
// their nodes, the side panels' life and mass texts, and escaping of stored texts.
#include <gtest/gtest.h>

#include <chrono>
#include <future>

#include <fmt/format.h>

#include "app/chain/chain_exits.hpp"
#include "app/chain/chain_page.hpp"
#include "app/chain/chain_panels.hpp"
#include "app/chain/chain_tree.hpp"
#include "app/universe/chain_links.hpp"
#include "app/web/dispatch.hpp"
#include "chain_fixture.hpp"
#include "core/clock.hpp"

namespace kestrin::app {
namespace {

// Plain substring search, so each expected fragment has to match the rendered HTML byte for byte,
// attribute order and entities included.
bool has(const std::string& page, const std::string& part) { return page.find(part) != std::string::npos; }

// Starts the link 30 s in the past, which the page words as "just now". End-of-life and mass marks
// stay unset, so a test sets only the mark it is about.
WhLink fresh_link(std::int64_t a, std::int64_t b) {
  WhLink l;
  l.a = a;
  l.b = b;
  l.kind = "wormhole";
  l.first_seen = core::now_unix_secs() - 30.0;
  l.last_seen = l.first_seen;
  return l;
}

using ChainPage = ChainWorld;

// Runs without with_universe(), so no star map is loaded and the page has to fall back to bare
// ids.
TEST_F(ChainPage, EmptyDatabaseAndTheSysParameter) {
  const std::string page = render_chain_page(std::nullopt);
  EXPECT_TRUE(has(page, "<span class=\"sub\">0 systems in 0 chains</span><a class=\"btn sm\" href=\"/map\">"));
  EXPECT_TRUE(has(page, "No wormhole chain yet. With the app open, jump a hole and it is added here."));
  EXPECT_TRUE(has(page, "Select a system in the list."));
  EXPECT_TRUE(has(page, "The local starmap isn't loaded, so systems are shown by id."));
  struct Case {
    std::string value;
    bool selects;
  };
  // "+5" counts as 5. A negative number, an exponent, an empty text and zero all leave the page
  // without a selection.
  for (const Case& c : {Case{"+5", true}, Case{"-1", false}, Case{"1e3", false}, Case{"", false}, Case{"0", false}}) {
    const std::string p = render_chain_page(query_number({{"sys", c.value}}, "sys"));
    // The two checks are opposites: a selection puts its id into the Refresh link and removes the
    // prompt, and without one the prompt stays.
    EXPECT_EQ(has(p, "href=\"/map?sys=5\">Refresh"), c.selects) << c.value;
    EXPECT_EQ(has(p, "Select a system in the list."), !c.selects) << c.value;
  }
  // A selected system in no chain is a chain of its own.
  EXPECT_TRUE(has(render_chain_page(5), "1 system in 1 chain"));
}

// A pilot in wormhole space forms a one-system chain even with no link stored, and that system
// becomes the selection without a sys parameter. The same pilot in high-sec adds nothing.
TEST_F(ChainPage, LonePilots) {
  with_universe();
  pilot_at(1, "Ann", J1);
  std::string page = render_chain_page(std::nullopt);
  EXPECT_TRUE(has(page, "1 system in 1 chain"));
  EXPECT_TRUE(has(page, "<span class=\"muted\">hole gone</span>"));
  EXPECT_TRUE(has(page, "No exit mapped yet."));
  // A single system has no link to act on, and its segment comes without the tools line.
  EXPECT_FALSE(has(page, "chain-tools"));
  EXPECT_TRUE(has(page, "<h2>Signatures</h2><span class=\"sub\">J100001</span>"));
  EXPECT_TRUE(has(page, "href=\"/map?sys=31000001\">Refresh"));
  EXPECT_TRUE(has(page, "<i>Ann</i>"));

  // reset() drops the pilot at J1 together with the star map, so the universe has to be loaded
  // again before the next render.
  reset();
  with_universe();
  pilot_at(1, "Ann", ALPHA);
  page = render_chain_page(std::nullopt);
  EXPECT_TRUE(has(page, "0 systems in 0 chains"));
  EXPECT_TRUE(has(page, "Select a system in the list."));
}

// Builds Alpha – J1 – J2, renders it from the far end, then marks the entrance as gone and checks
// how the same three systems fall into segments.
TEST_F(ChainPage, ChainsToolsAndSegments) {
  with_universe();
  WhLink in = fresh_link(ALPHA, J1);
  WhLink deeper = fresh_link(J1, J2);
  // An end-of-life mark leaves 14400 s counted from eol_at. Marked 100 s ago, the hole has 14300 s
  // left, which is 3.97 h and prints as 4.0h.
  deeper.eol_at = core::now_unix_secs() - 100.0;
  ASSERT_TRUE(save_wh_link(core::user_db_path(), in));
  ASSERT_TRUE(save_wh_link(core::user_db_path(), deeper));
  std::string page = render_chain_page(J2);
  EXPECT_TRUE(has(page, "3 systems in 1 chain"));
  // 30 s old, about 3.97 hours left on the end-of-life hole: warnc.
  EXPECT_TRUE(has(page, "<span class=\"muted warnc\">just now, 4.0h left</span>"));
  EXPECT_TRUE(has(page, "value=\"wh-gone\""));
  // The copied text spans several lines, so the attribute holds a real newline, and the > between
  // two systems is escaped.
  EXPECT_TRUE(has(page, "data-copy=\"Varnholt chain v1\nAlpha &gt; J100001"));
  // From the selected J2: through the end-of-life hole, then out to Alpha.
  EXPECT_TRUE(has(page,
                  "data-copy=\"*2 HS EOL\" title=\"Copy this bookmark name\">*2 HS EOL</button> <span "
                  "class=\"muted\">→</span> <button type=\"button\" class=\"mini\" data-copy=\"*1 HS\""));
  // The number in a bookmark name counts the holes left to the exit: 2 from J2, 1 from J1. HS is
  // the class of the exit at the end, so J2's hole carries it too although it leads to J1.
  EXPECT_TRUE(has(page, "data-copy=\"*2 HS EOL → *1 HS\" title=\"Copy the whole path\""));
  // Alpha is the root, J2 hangs under J1 through an end-of-life hole.
  EXPECT_TRUE(has(page, "<div class=\"branch\"><a class=\"node hs\" href=\"/map?sys=30000001\""));
  // The warn class comes from the hole that leads into the node, while "on" comes from the
  // selection. The root has no hole above it, so its branch stays plain.
  EXPECT_TRUE(has(page, "<div class=\"branch warn\"><a class=\"node wh on\" href=\"/map?sys=31000002\""));

  // After "WH gone" on the entrance: the wormhole part and Alpha alone, one tools line.
  in.note = "wh-gone";
  // Saving the same pair again changes the stored link, so the next render finds the new note on
  // it.
  ASSERT_TRUE(save_wh_link(core::user_db_path(), in));
  page = render_chain_page(J2);
  EXPECT_TRUE(has(page, "3 systems in 1 chain"));
  // Equal first and last positions rule out a second tools block, although the chain now has two
  // segments.
  EXPECT_EQ(page.find("chain-tools"), page.rfind("chain-tools"));
  EXPECT_TRUE(has(page, "title=\"High-sec\"><b>Alpha</b><span>0.9</span></a> <span class=\"muted\">hole gone</span>"));
  // The gone hole has left the copy text as well, so that no longer starts at Alpha.
  EXPECT_FALSE(has(page, "data-copy=\"Varnholt chain v1\nAlpha"));
}

// Puts markup into each stored text that can reach the page: the link's note, kind and signature
// id, and a signature row's id and name.
TEST_F(ChainPage, StoredTextsAreEscaped) {
  with_universe();
  WhLink l = fresh_link(ALPHA, J1);
  l.note = "<script>n</script>";
  l.kind = "<script>k";
  l.sig_b = "<script>";
  ASSERT_TRUE(save_wh_link(core::user_db_path(), l));
  // The times of 1e12 lie far ahead of the clock, so the row isn't due for the 72-hour deletion
  // when the page is rendered.
  sql("INSERT INTO signatures (system_id, sig_id, grp, name, signal, code, note, first_seen, pasted_at) VALUES "
      "(31000001, '<script>', 'Wormhole', '<script>x', 10, '', '', 1e12, 1e12)");
  const std::string page = render_chain_page(J1);
  // One unescaped field anywhere on the page fails this. The next check shows that escaped text
  // did get rendered, so the absence isn't just the texts being left out.
  EXPECT_FALSE(has(page, "<script>"));
  EXPECT_TRUE(has(page, "&lt;script&gt;"));
}

// Needs no database or fixture: the star map is built by hand and passed in, which allows security
// values picked for their rounding.
TEST(ChainTree, NodesAndBranches) {
  StarMap map;
  auto add = [&](std::int64_t id, std::string name, double sec, std::optional<std::int32_t> cls) {
    map.systems[id] = SolarSystem{id, std::move(name), 0, 0, "", sec, cls};
  };
  add(1, "Kino", -1.0, 25);
  add(2, "Thera", -1.0, 12);
  // 0.45 shows as 0.5 and is titled High-sec, so the class follows the rounded value. Systems
  // without a wormhole class are judged by security alone.
  add(3, "Half", 0.45, std::nullopt);
  // Rounds to zero but keeps its sign, so the node reads -0.0.
  add(4, "Minus", -0.04, std::nullopt);
  // Names are keyed by system, joined with a space and escaped, as the node for system 3 shows.
  const PilotsBySystem pilots = {{3, {"<A&B>", "Zed"}}};
  EXPECT_EQ(render_chain_node(1, &map, pilots, false, 0),
            "<a class=\"node wh\" href=\"/map?sys=1\" title=\"Pochven\"><b>Kino</b><span>Pochven</span></a>");
  // The last argument is the selected system. It matches this node, which gets "on"; node 3 below
  // takes the same arguments and stays without it.
  EXPECT_TRUE(has(render_chain_node(2, &map, pilots, true, 2), "class=\"node wh on\""));
  EXPECT_EQ(render_chain_node(3, &map, pilots, true, 2),
            "<a class=\"node hs\" href=\"/map?sys=3\" title=\"High-sec\"><b>Half</b><span>0.5</span><i>&lt;A&amp;B&gt; "
            "Zed</i></a>");
  EXPECT_TRUE(has(render_chain_node(4, &map, pilots, false, 0), "<span>-0.0</span>"));
  // With no star map the id stands in for the name, the security becomes a dash and the title is
  // empty.
  EXPECT_EQ(render_chain_node(9, nullptr, {}, false, 0),
            "<a class=\"node wh\" href=\"/map?sys=9\" title=\"\"><b>9</b><span>—</span></a>");

  // Carries both marks on purpose: critical mass outranks end of life, so the branch must come out
  // bad rather than warn.
  WhLink crit;
  crit.mass_critical = true;
  crit.eol_at = 5.0;
  WhLink eol;
  eol.eol_at = 5.0;
  // A flat list in depth-first order, where the last number is the depth. Depths 0, 1, 2, 1, 0
  // give two roots, 1 and 9; system 1 has the kids 2 and 4, and 3 hangs under 2.
  const std::vector<domain::ChainTreeNode> nodes = {
      {std::nullopt, {}, 1, 0}, {crit, {}, 2, 1}, {eol, {}, 3, 2}, {WhLink{}, {}, 4, 1}, {std::nullopt, {}, 9, 0}};
  const auto tree = build_chain_tree(nodes);
  ASSERT_EQ(tree.size(), 2u);
  ASSERT_EQ(tree[0].kids.size(), 2u);
  EXPECT_EQ(tree[0].kids[0].kids.size(), 1u);
  const std::string html = render_chain_tree(tree[0], nullptr, {}, false, 0);
  EXPECT_TRUE(html.starts_with("<div class=\"branch\"><a "));
  EXPECT_TRUE(has(html, "<div class=\"kids\"><div class=\"branch bad\">"));
  EXPECT_TRUE(has(html, "<div class=\"kids\"><div class=\"branch warn\">"));
}

TEST(ChainExits, LifeMassAndFit) {
  struct LifeCase {
    double hours_left;
    bool eol;
    bool crit;
    std::string text;
    std::string cls;
  };
  // The format is chosen before rounding: 10.0 prints as 10h, but 9.96 is still below ten and
  // prints as 10.0h. Negative time is held at 0h. An end-of-life mark gives warn even at 6 h, and
  // critical mass gives bad however much time is left.
  const LifeCase cases[] = {
      {10.0, false, false, "10h", ""},    {9.96, false, false, "10.0h", ""}, {2.5, false, false, "2.5h", "warn"},
      {0.4, false, false, "0.4h", "bad"}, {-1.0, false, false, "0h", "bad"}, {6.0, true, false, "6.0h", "warn"},
      {20.0, false, true, "20h", "bad"},
  };
  for (const auto& c : cases) {
    WhLink l;
    l.first_seen = 0;
    // Puts the ordinary end of life far away, so that in the end-of-life case the mark alone
    // decides the time left.
    l.life = 1e9;
    if (c.eol) {
      // Works back from the 14400 s an end-of-life hole has: 6 h needs eol_at = 21600 - 14400 =
      // 7200, with now at 0.
      l.eol_at = c.hours_left * 3600.0 - 14400.0;
    } else {
      l.life = c.hours_left * 3600.0;
    }
    l.mass_critical = c.crit;
    EXPECT_EQ(link_life(l, 0.0), (std::pair{c.text, c.cls})) << c.hours_left;
  }

  // Half of the total mass used gives warn; 1800M of 2000M further down gives bad.
  domain::LinkMassUse u{2000e6, 300e6, 1000e6, 3};
  EXPECT_EQ(link_mass_span(u),
            " <span class=\"badge warn\" title=\"3 jump(s) by your ships, hull mass only. Holes vary by 10%. Max ship: "
            "300M kg.\">1,000M / 2,000M kg</span>");
  u.used_mass = 1800e6;
  EXPECT_TRUE(has(link_mass_span(u), "class=\"badge bad\""));
  // A jump whose hull mass came out as zero still shows the badge text, now without a colour
  // class.
  u.used_mass = 0;
  u.jumps = 1;
  EXPECT_TRUE(has(link_mass_span(u), "<span title=\"1 jump(s)"));
  EXPECT_TRUE(has(link_mass_span(u), ">0M / 2,000M kg<"));
  // With the total unknown, the title depends on the used mass: zero after two jumps means the
  // hulls aren't known, while a positive sum means only the hole's code is wanting.
  EXPECT_TRUE(has(link_mass_span({std::nullopt, std::nullopt, 0, 2}), "Hull mass isn't loaded yet\">2 jump(s)"));
  EXPECT_TRUE(has(link_mass_span({std::nullopt, std::nullopt, 5e6, 2}), "Type the hole's code"));
  // No jumps means no text, even for a hole whose limits are known.
  EXPECT_EQ(link_mass_span({2000e6, 300e6, 0, 0}), "");

  // The ship weighs exactly the hole's limit of 300M and fits, so the limit is inclusive. At 299M
  // it is over.
  const std::optional<SidePanelShip> ship = SidePanelShip{"Ann", "Orca", 300e6};
  EXPECT_EQ(ship_fit_badge(ship, u), " <span class=\"badge good\">Ann's Orca fits</span>");
  u.jump_mass = 299e6;
  EXPECT_EQ(ship_fit_badge(ship, u), " <span class=\"badge bad\">Ann's Orca is over this hole (max 299M)</span>");
  EXPECT_EQ(ship_fit_badge(std::nullopt, u), "");
}

TEST_F(ChainPage, WayOutLineAndRoutesBlock) {
  with_universe();
  const StarMapPtr map = star_map();
  // The functions take the time as an argument, so a fixed value makes the hours exact and
  // independent of the clock.
  const double now = 1e6;
  WhLink in;
  in.a = ALPHA;
  in.b = J1;
  in.kind = "unconfirmed";
  // With no code and no life set, a hole gets 24 h. One hour old, it has 86400 - 3600 s left,
  // shown as 23h. That many hours alone give no colour, so the bad class comes from the hole's
  // state.
  in.first_seen = now - 3600;
  in.sig_b = "ABC-123";
  in.mass_reduced = true;
  in.note = "probably-collapsed";
  const std::vector<WhLink> links = {in};
  const std::string line = render_way_out_line(J1, links, map.get(), now, {}, std::nullopt);
  EXPECT_TRUE(has(line, "<p class=\"home\">Out <button type=\"button\" class=\"mini\" data-copy=\"*1 HS\""));
  EXPECT_TRUE(has(line,
                  "<span class=\"bad\">23h</span> <span class=\"badge warn\">reduced</span> <span "
                  "class=\"badge bad\">probably collapsed</span> <form"));
  EXPECT_TRUE(has(line,
                  "value=\"confirm\">Confirm</button><button class=\"mini ghost\" name=\"action\" "
                  "value=\"eol\">EOL</button><button class=\"mini ghost\" name=\"action\" value=\"crit\">Crit"));
  // J1 is the link's b end, so its own signature is sig_b. It comes back paired with the bookmark
  // name for that hole.
  EXPECT_EQ(way_out_signature(way_out_first_hole(J1, links, map.get(), now), J1),
            (std::optional<std::pair<std::string, std::string>>{{"ABC-123", "*1 HS"}}));
  EXPECT_TRUE(has(render_way_out_line(ALPHA, links, map.get(), now, {}, std::nullopt), "Out. This is k-space."));
  // Without a star map the exit's class can't be told, so the line is left out.
  EXPECT_EQ(render_way_out_line(J1, links, nullptr, now, {}, std::nullopt), "");

  // The fixture's k-space has no trade hub within reach; a chain of wormholes has no exit.
  EXPECT_EQ(render_hub_routes(J1, links, map.get(), now, {}, std::nullopt),
            "<p class=\"routes muted\">No route to a hub from this chain.</p>");
  // Both ends are wormhole systems, so no k-space is reachable. That is a different answer from
  // having an exit but no hub within reach.
  WhLink deep;
  deep.a = J1;
  deep.b = J2;
  deep.first_seen = now;
  EXPECT_EQ(render_hub_routes(J2, {deep}, map.get(), now, {}, std::nullopt),
            "<p class=\"routes muted\">No k-space exit on this chain yet.</p>");
}

TEST_F(ChainPage, SignatureRows) {
  with_universe();
  const StarMapPtr map = star_map();
  // Tied to a signature on J1's side through sig_b, so row AAA-111 can name where it leads.
  WhLink l1;
  l1.a = ALPHA;
  l1.b = J1;
  l1.sig_b = "AAA-111";
  // Has no signature at either end, which makes J2 the hole that an unmatched wormhole row is
  // offered as a button.
  WhLink l2;
  l2.a = J1;
  l2.b = J2;
  std::vector<domain::Signature> sigs(4);
  sigs[0] = {"AAA-111", "Wormhole", "", 0, "", "", false};
  // K162 is the code of a hole's exit side, so it tells nothing of where the hole leads and the
  // row says unknown.
  sigs[1] = {"BBB-222", "Wormhole", "", 0, "K162", "", false};
  sigs[2] = {"CCC-333", "", "", 0, "", "", false};
  // The last flag marks a signature missing from the latest paste. Its row stays, but muted and
  // with a remark.
  sigs[3] = {"DDD-444", "Data Site", "Old Ruins", 0, "", "", true};
  const std::string rows = render_signature_rows(J1, sigs, map.get(), {l1, l2}, std::nullopt, {});
  EXPECT_TRUE(has(rows, "<td>Alpha (High-sec)</td>"));
  EXPECT_TRUE(has(rows, "<td>unknown (exit side) <form method=\"post\" action=\"/map/link\""));
  EXPECT_TRUE(has(rows, "Hole to J100002</button>"));
  EXPECT_TRUE(has(
      rows, "<tr class=\"muted\"><td>DDD-444</td><td>Data Site</td><td>Old Ruins · not in last paste</td><td></td>"));
  EXPECT_EQ(render_signature_rows(J1, {}, map.get(), {}, std::nullopt, {}),
            "<tr><td colspan=\"6\" class=\"muted\">None stored. Paste the probe scanner.</td></tr>");
  EXPECT_EQ(statics_facts_line(ALPHA, map.get()), "");
}

// Many viewers at once must not queue for the write lock: a view deletes only what is due.
TEST_F(ChainPage, AViewTakesTheWriteLockOnlyWhenSomethingIsDue) {
  with_universe();
  const auto path = core::user_db_path();
  const double now = core::now_unix_secs();
  ASSERT_TRUE(save_wh_link(path, fresh_link(ALPHA, J1)));
  sql(fmt::format("INSERT INTO signatures (system_id, sig_id, first_seen, pasted_at) VALUES ({}, 'ABC-123', {}, {})",
                  J1, now - 60, now - 60));
  sql(fmt::format("INSERT INTO dscans (system_id, at, text) VALUES ({}, {}, 'Ship\tRifter\t10 km')", J1, now));
  auto writer = core::open_user_db(path);
  ASSERT_TRUE(writer);
  // SQLite takes the write lock right here, before anything is written. Other connections can go
  // on reading, but a write has to wait or fail until the ROLLBACK.
  ASSERT_TRUE(writer->exec("BEGIN IMMEDIATE"));
  // The async policy forces a thread of its own. A deferred call wouldn't start until get(), and
  // wait_for would never report ready.
  auto view = std::async(std::launch::async, [] { return render_chain_page(J1); });
  // The result is kept and checked later, because the lock has to be released before get(); a view
  // stuck on a write could otherwise hold the test up.
  const bool prompt = view.wait_for(std::chrono::seconds(5)) == std::future_status::ready;
  ASSERT_TRUE(writer->exec("ROLLBACK"));
  const std::string page = view.get();
  EXPECT_TRUE(prompt) << "the view waited for another connection's write";
  EXPECT_TRUE(has(page, "2 systems in 1 chain"));
  EXPECT_TRUE(has(page, "<td>ABC-123</td>"));
  EXPECT_FALSE(has(page, "No D-scans saved for this system."));

  // A signature past its 72 hours and an expired link are deleted by the next view, of any system.
  sql(fmt::format("INSERT INTO signatures (system_id, sig_id, first_seen, pasted_at) VALUES ({}, 'OLD-001', 0, {})", J2,
                  now - 259200.5));
  WhLink gone = fresh_link(J1, J2);
  // Half a second beyond the 24 h of a hole without a code. last_seen stays recent, so the expiry
  // must count from first_seen.
  gone.first_seen = now - 86400.5;
  ASSERT_TRUE(save_wh_link(path, gone));
  EXPECT_TRUE(has(render_chain_page(std::nullopt), "2 systems in 1 chain"));
  // Counts in the table itself, since a page could hide an overdue row without deleting it. The -1
  // keeps an empty result apart from a count of zero.
  EXPECT_EQ(writer->query_i64("SELECT COUNT(*) FROM signatures")->value_or(-1), 1);
  EXPECT_EQ(writer->query_i64("SELECT COUNT(*) FROM wh_links")->value_or(-1), 1);
}

}  // namespace
}  // namespace kestrin::app
