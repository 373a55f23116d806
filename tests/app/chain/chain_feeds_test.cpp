// The chain page's outside feeds against fakes: who lives here (zKillboard, an hour in the
// cache) and the EVE-Scout panel (5 minutes), and the two paste routes end to end.
#include <gtest/gtest.h>

#include "app/chain/chain_panels.hpp"
#include "app/chain/chain_sources.hpp"
#include "app/chain/evescout_panel.hpp"
#include "app/chain/who_lives_here.hpp"
#include "chain_fixture.hpp"
#include "core/clock.hpp"
#include "core/config.hpp"
#include "core/public_feeds.hpp"
#include "fakes/fake_server.hpp"
#include "support/dashboard.hpp"
#include "support/fault_walk.hpp"
#include "support/pilots.hpp"
#include "support/test_env.hpp"

namespace kestrin::app {
namespace {

// Renders the chain page's panels while local fake servers stand in for the outside services, then
// checks both the HTML and how many requests it took. The counts matter as much as the text: they
// show when an answer is kept, when a failure is repeated without asking and when the service is
// asked again. Endpoints, clock and sleeper are replaced by scoped objects that end with the test,
// while pilots, killmails and chain sources are shared state that tests put back by hand. The last
// test sends real form posts through the dashboard.
bool has(const std::string& page, const std::string& part) { return page.find(part) != std::string::npos; }

using ChainFeeds = ChainWorld;

// zKillboard's system list as its API answers: ids, hashes and the zkb block, no killmail.
constexpr const char* SYSTEM_LIST = R"([
  {"killmail_id":1001,"zkb":{"locationID":40000001,"hash":"aa11","fittedValue":1.0,"droppedValue":0.0,
   "destroyedValue":1.0,"totalValue":10000000.0,"points":1,"npc":false,"solo":false,"awox":false,"labels":["pvp"]}},
  {"killmail_id":1002,"zkb":{"locationID":40000001,"hash":"bb22","totalValue":5.0,"points":1,"npc":false,
   "solo":true,"awox":false,"labels":["pvp","solo"]}}])";

TEST_F(ChainFeeds, WhoLivesHere) {
  with_universe();
  apply_contact("pilot@example.com");
  // The servers are declared before the endpoints that point at them, so the endpoints are put
  // back before the servers stop.
  test::FakeServer zkb, esi;
  test::ScopedEndpoints ends(
      {{"zkb_api", zkb.url() + "/api"}, {"zkb_site", "https://zkb.example"}, {"esi", esi.url()}});
  const std::string path = "/api/systemID/31000001/";
  // Scripted replies are used in order: the first request gets the 503, the second the list.
  zkb.script("GET", path, {test::FakeReply::json("{}", 503), test::FakeReply::json(SYSTEM_LIST)});
  // ESI's killmail: optional members (alliance ids, moon_id, war_id) missing where they are.
  esi.on("GET", "/killmails/1001/aa11/",
         test::FakeReply::json(R"({"killmail_id":1001,"killmail_time":"2025-01-30T12:00:00Z",
             "solar_system_id":31000001,"attackers":[{"alliance_id":99,"corporation_id":98,"character_id":7,
             "damage_done":100,"final_blow":true,"security_status":0.1,"ship_type_id":621}],
             "victim":{"corporation_id":55,"character_id":8,"damage_taken":100,"ship_type_id":1,
             "position":{"x":1.0,"y":2.0,"z":3.0}}})"));
  // One of the two listed kills can't be read, so the panel has to work with the other and still
  // account for both.
  esi.on("GET", "/killmails/1002/bb22/",
         test::FakeReply::json(R"({"error":"Invalid killmail_id and/or killmail_hash"})", 422));
  // Twelve hours after the killmail's time, which is where both 12h ago texts come from.
  const double now = 1738281600.0;  // 2025-01-31T00:00:00Z
  // A failed answer is an error panel and stores nothing: it is given again for half a minute
  // without a request (a page read at every view doesn't wait on the service each time), then
  // asked again.
  const std::string failed = "<p class=\"warnc small\">zKillboard answered 503</p>";
  EXPECT_TRUE(has(render_who_lives_here(J1, now), failed));
  EXPECT_TRUE(has(render_who_lives_here(J1, now), failed));
  EXPECT_EQ(zkb.count("GET", path), 1);
  // The lambda's time is worked out once, so the clock stands still exactly where the wait ends.
  // Only this clock moves; the now passed to the panel stays the same, so the ages don't change.
  core::ScopedClock later{[at = core::now_unix_secs() + core::FAILED_FEED_RETRY_SECS] { return at; }};
  std::string panel = render_who_lives_here(J1, now);
  EXPECT_EQ(zkb.count("GET", path), 2);
  EXPECT_TRUE(has(panel, "<p class=\"small\">Last kill here 12h ago.</p>")) << panel;
  // The attacker has both an alliance and a corporation, and the alliance is the one listed. No
  // name is known for it here, so its id serves as the link text.
  EXPECT_TRUE(has(panel,
                  "<a href=\"https://zkb.example/alliance/99/\" target=\"_blank\" rel=\"noopener\">99</a> "
                  "<span class=\"muted small\">Alliance</span>"));
  EXPECT_TRUE(has(panel, "<td class=\"num \"></td><td>12h ago</td>"));
  // The kill ESI can't serve is counted out, and the panel says so.
  EXPECT_TRUE(has(panel,
                  "<p class=\"warnc small\">1 of the 2 kills zKillboard lists is left out: its killmail couldn't "
                  "be read from ESI (ESI 422 on /killmails/1002/bb22/: Invalid killmail_id and/or killmail_hash).</p>"))
      << panel;
  // Within the hour: no request; the killmail read is kept for good.
  const int esi_reads = esi.count("GET", "/killmails/1001/aa11/");
  EXPECT_EQ(esi_reads, 1);
  EXPECT_EQ(render_who_lives_here(J1, now), panel);
  EXPECT_EQ(zkb.count("GET", path), 2);
  EXPECT_EQ(esi.count("GET", "/killmails/1001/aa11/"), 1);
  // Known space without a wormhole class: no panel, no request.
  EXPECT_EQ(render_who_lives_here(ALPHA, now), "");
  // Still the two requests from before: the system is ruled out before zKillboard is asked.
  EXPECT_EQ(zkb.total(), 2);
  // Kept killmails would outlive this test, and another one using the same ids would then make no
  // ESI request.
  forget_killmails();
}

TEST_F(ChainFeeds, EveScoutPanel) {
  with_universe();
  test::FakeServer scout;
  test::ScopedEndpoints ends({{"evescout", scout.url()}});
  // The two entries differ on purpose: the first has what a row needs plus markup in its ship
  // size, while the second has no names or signatures and must not show up in the table.
  scout.on("GET", "/v2/public/signatures", test::FakeReply::json(R"([
             {"signature_type":"wormhole","in_system_id":30000003,"in_system_name":"Charlie","in_region_name":"Testia",
              "in_system_class":"hs","in_signature":"ABC-123","out_system_name":"Thera","out_signature":"XYZ-999",
              "max_ship_size":"<huge>","remaining_hours":6},
             {"signature_type":"wormhole","in_system_id":31000002,"in_system_class":"c3","remaining_hours":20}])"));
  // No home, nobody online: the no-origin text even though EVE-Scout answered.
  EXPECT_TRUE(has(render_evescout_panel(), "Set an Industry home or log a pilot in to see the nearest connections."));
  // Both pilots are in the same system, so one table serves them and its heading names the first,
  // Ann. A second heading would repeat the same connections.
  test::store_pilots({test::pilot(1, "Ann"), test::pilot(2, "Bob")});
  pilot_at(1, "Ann", ALPHA);
  pilot_at(2, "Bob", ALPHA);
  const std::string panel = render_evescout_panel();
  EXPECT_TRUE(has(panel, "<h3>Ann (Alpha)</h3><table>"));
  EXPECT_FALSE(has(panel, "Bob (Alpha)"));
  // The signatures are shown from the near side to the far side, ABC-123 in Charlie and then
  // XYZ-999 in Thera. The ship size comes from outside and is escaped.
  EXPECT_TRUE(has(panel,
                  "<tr><td><b>Thera</b></td><td>Charlie <span class=\"muted small\">Testia</span> <span "
                  "class=\"good small\">HS</span></td><td class=\"num\">2</td><td><code>ABC-123</code> → "
                  "<code>XYZ-999</code></td><td>&lt;huge&gt;</td><td class=\"num\">6 h</td></tr>"));
  EXPECT_FALSE(has(panel, "31000002"));
  // Two renders but one request: the answer fetched for the no-origin text was kept and used again
  // once there were pilots.
  EXPECT_EQ(scout.count("GET", "/v2/public/signatures"), 1);
  // Stored pilots are shared between tests; left in place, they would give a later panel an origin
  // it doesn't expect.
  test::store_pilots({});
}

TEST_F(ChainFeeds, EveScoutDown) {
  with_universe();
  test::FakeServer scout;
  test::ScopedEndpoints ends({{"evescout", scout.url()}});
  // Status 200 with a body that isn't JSON: the request itself succeeds, so the failure is only
  // found when the answer is parsed.
  scout.on("GET", "/v2/public/signatures", test::FakeReply::text("<html>", 200));
  // It answered, with something that isn't the list: it didn't keep silent.
  const std::string said = "<p class=\"warnc\">EVE-Scout sent an answer that couldn't be read: ";
  EXPECT_TRUE(has(render_evescout_panel(), said));
  EXPECT_TRUE(has(render_evescout_panel(), said));
  EXPECT_EQ(scout.count("GET", "/v2/public/signatures"), 1) << "given again for a while, not asked again";
  {
    // Moves the clock to the end of the wait for this block only; the real clock is back before
    // the second address is tried.
    core::ScopedClock later{[at = core::now_unix_secs() + core::FAILED_FEED_RETRY_SECS] { return at; }};
    EXPECT_TRUE(has(render_evescout_panel(), said));
    EXPECT_EQ(scout.count("GET", "/v2/public/signatures"), 2);
  }
  // Under another address (another EVE-Scout) it is asked at once.
  test::FakeServer other;
  other.on("GET", "/v2/public/signatures", test::FakeReply::text("<html>", 200));
  // Overrides the address set above until the test ends. The failure is remembered per address, so
  // the new server gets a request without any wait.
  test::ScopedEndpoints moved({{"evescout", other.url()}});
  EXPECT_TRUE(has(render_evescout_panel(), said));
  EXPECT_EQ(other.count("GET", "/v2/public/signatures"), 1);
}

TEST_F(ChainFeeds, EveScoutUnderEveryFaultShowsItsConnectionsOrWhyNot) {
  with_universe();
  // A clock that stands still keeps the retry wait and the cache age from running out partway
  // through the walk, so request counts don't depend on how fast the test runs.
  core::ScopedClock clock{[now = core::now_unix_secs()] { return now; }};
  // Retries go ahead at once instead of really waiting, which would add up over the many runs of
  // the walk.
  core::ScopedSleeper no_sleep{[](std::chrono::milliseconds) {}};
  test::FakeServer scout;
  test::ScopedEndpoints ends({{"evescout", scout.url()}});
  scout.on("GET", "/v2/public/signatures", test::FakeReply::json(R"([
             {"signature_type":"wormhole","in_system_id":30000003,"in_system_name":"Charlie","in_region_name":"Testia",
              "in_system_class":"hs","in_signature":"ABC-123","out_system_name":"Thera","out_signature":"XYZ-999",
              "max_ship_size":"large","remaining_hours":6}])"));
  test::store_pilots({test::pilot(1, "Ann")});
  pilot_at(1, "Ann", ALPHA);
  const auto cache = core::config().static_cache_path;
  // Both memories have to go before a run: the answer in the cache and the remembered failure. If
  // either stayed, the panel could be drawn without a request and the fault under test would never
  // be met.
  auto clear = [&] {
    if (auto db = core::open_cache_connection(cache)) (void)db->exec("DELETE FROM ttl WHERE key LIKE '%scout%'");
    core::forget_failed_feeds();
  };
  clear();
  // A run without faults has to succeed first. It also fills the cache that clear() just emptied,
  // so the keys collected next include the row this panel writes.
  ASSERT_TRUE(has(render_evescout_panel(), "<code>ABC-123</code>"));
  const auto keys = test::cache_keys(cache);
  test::FaultWalk walk;
  walk.reset = clear;
  // A run counts as good when the connection is shown. Otherwise it hands back the panel's text
  // from the EVE-Scout message on, or an empty string when there is none, which means the panel
  // failed without saying why.
  walk.run = [] {
    const std::string panel = render_evescout_panel();
    if (has(panel, "<code>ABC-123</code>")) return test::WalkOutcome{true, ""};
    const auto at = panel.find("<p class=\"warnc\">EVE-Scout ");
    return test::WalkOutcome{false, at == std::string::npos ? "" : panel.substr(at)};
  };
  walk.snapshot = [&] { return test::cache_parts(cache, keys); };
  walk.claimed_parts = 0;  // the panel shows what it read even when it couldn't keep it
  walk.shows_db_text = false;
  const auto tally = test::walk_faults(walk);
  // A lower bound, so the test can't pass because the walk met hardly any HTTP faults.
  EXPECT_GE(tally.http, 5);
  test::store_pilots({});
}

TEST_F(ChainFeeds, GasSiteValues) {
  with_universe();
  test::write_universe_sql(core::universe_db_path(),
                           "INSERT INTO type_info VALUES (30370, 'Fullerite-C50', 1, 'Harvestable Cloud', 2, "
                           "'Material', NULL, 1, 1, 1), (30371, 'Fullerite-C60', 1, 'Harvestable Cloud', 2, "
                           "'Material', NULL, 1, 1, 1);");
  test::FakeServer fuzz;
  test::ScopedEndpoints ends({{"fuzzwork", fuzz.url()}});
  // The first price is a string and the second a plain number, so both forms have to be read. A
  // lowest ask of 0 counts as no price.
  fuzz.on("GET", "/aggregates/",
          test::FakeReply::json(R"({"30370":{"sell":{"min":"1000.5"}},"30371":{"sell":{"min":0}}})"));
  ChainSources sources;
  sources.wiki_site_tables = [](const std::string& title) -> std::optional<WikiSiteRows> {
    if (title == "Barren Perimeter Reservoir") return WikiSiteRows{{3000, "Fullerite-C50"}, {1500, "Fullerite-C60"}};
    return std::nullopt;
  };
  set_chain_sources(sources);
  // One site that can be valued, one the wiki source doesn't know, and a second copy of the first
  // marked as missing from the last paste.
  std::vector<domain::Signature> sigs(3);
  sigs[0] = {"GAS-001", "Gas Site", "Barren Perimeter Reservoir", 100, "", "", false};
  sigs[1] = {"GAS-002", "Gas Site", "Unknown Cloud", 100, "", "", false};
  sigs[2] = {"GAS-003", "Gas Site", "Barren Perimeter Reservoir", 100, "", "", true};
  const GasSiteValues gas = gas_site_values(sigs);
  // Put back before the assertions, because a failed ASSERT leaves the test at once and the fake
  // wiki source would stay in place for later tests.
  set_chain_sources({});
  // Values are kept by site name, so the two copies share one entry, and the unknown cloud gets
  // none instead of a value of zero.
  ASSERT_EQ(gas.size(), 1u);
  // Only the priced gas counts; the title lists both.
  EXPECT_EQ(gas.at("Barren Perimeter Reservoir"),
            (GasSiteValue{3001500.0,
                          "3,000 Fullerite-C50, 1,500 Fullerite-C60 at Jita's lowest ask (EVE University "
                          "wiki)"}));
  const std::string rows = render_signature_rows(J1, sigs, star_map().get(), {}, std::nullopt, gas);
  EXPECT_TRUE(has(rows, "<td>Barren Perimeter Reservoir <span class=\"chip\" title=\"3,000 Fullerite-C50"));
  // The missing copy keeps its name but has no chip.
  EXPECT_TRUE(has(rows, "<td>Barren Perimeter Reservoir · not in last paste</td>"));
  // Both gases are priced in a single request.
  EXPECT_EQ(fuzz.count("GET", "/aggregates/"), 1);
}

TEST_F(ChainFeeds, PasteRoutes) {
  with_universe();
  test::TestDashboard dash;
  // The posts carry what a browser on the dashboard would send: its own origin, the session cookie
  // and the form type.
  const std::vector<std::string> headers = {"Origin: http://" + dash.host(), dash.cookie(),
                                            "Content-Type: application/x-www-form-urlencoded"};
  // A paste that can't be read is still a normal page with status 200. The message stands above
  // the chain page, and the system from the form stays selected.
  auto r = dash.send("POST", "/map/dscan", headers, "system=31000001&text=nothing");
  EXPECT_EQ(r.status, 200);
  EXPECT_TRUE(has(r.body, "<p>That isn't a D-scan: in game, select all in the D-scan window and copy.</p>"));
  EXPECT_TRUE(has(r.body, "<span class=\"sub\">J100001</span>"));
  // Decoded, %09 is a tab and + a space, so the text is one D-scan line: 587, A, Rifter, 1 km.
  r = dash.send("POST", "/map/dscan", headers, "system=31000001&text=587%09A%09Rifter%091+km");
  EXPECT_TRUE(has(r.body, "D-scan saved: 1 object."));
  // Without a system there is nothing to save the scan under, so the form itself is refused with
  // 422, unlike a bad paste.
  EXPECT_EQ(dash.send("POST", "/map/dscan", headers, "text=x").status, 422);
  // An import needs no system, so the page comes back with none selected and asks for one.
  r = dash.send("POST", "/map/import", headers, "text=hello");
  EXPECT_EQ(r.status, 200);
  EXPECT_TRUE(has(r.body, "<p>Line 1: not a chain line.</p>"));
  EXPECT_TRUE(has(r.body, "Select a system in the list."));
}

}  // namespace
}  // namespace kestrin::app
