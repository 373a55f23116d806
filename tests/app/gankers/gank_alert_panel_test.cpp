// The live alert panel: its headline rules, rows, links and paragraphs from given inputs, its
// small texts, and the panel as GET /gankers/alerts answers it (ESI's count cached).
#include "app/gankers/gank_alert_panel.hpp"

#include <gtest/gtest.h>

#include "core/cache.hpp"
#include "core/clock.hpp"
#include "fakes/fake_server.hpp"
#include "gank_test_kit.hpp"
#include "support/dashboard.hpp"
#include "support/pilots.hpp"
#include "support/test_env.hpp"

namespace kestrin::app {
namespace {

namespace gank = test::gank;
using domain::AlertEvent;
using domain::AttackerGroup;
using domain::EventKind;
using domain::GankAlert;
using domain::GroupKind;

// Builds inputs by hand, renders them with gank_alerts_html and looks for exact fragments in the
// HTML, so a change of wording, markup or spacing in the panel fails here. Each case starts from
// the same two-system map and input and changes the fields under test, with ages counted back from
// the fixed gank::NOW. The small text and count functions are called directly. The route tests go
// through a running dashboard instead, with stored settings, a fake ESI and the clock held at that
// same moment.
bool has(const std::string& html, const std::string& part) { return html.find(part) != std::string::npos; }

// The search resumes one character after a match, not after its end, so overlapping matches count
// too: ".." is found twice in "...".
int count(const std::string& html, const std::string& part) {
  int n = 0;
  for (auto at = html.find(part); at != std::string::npos; at = html.find(part, at + 1)) ++n;
  return n;
}

// Systems 5 and 99, used further down, are left out on purpose: they show what the panel prints
// for an id without a name.
domain::StarMap small_map() {
  domain::StarMap map;
  map.systems[gank::ALPHA] = {gank::ALPHA, "Alpha", 1, 1, "Testia", 0.94, std::nullopt};
  map.systems[gank::BRAVO] = {gank::BRAVO, "Bravo", 1, 1, "Testia", 0.8, std::nullopt};
  return map;
}

// The result keeps a pointer to the map, so the map must outlive it: pass a named one, not a
// temporary. Jumps and hours are not set here, so the "3 jumps" and "2 h" in the expected texts
// are the config's defaults.
AlertPanelInput input(const domain::StarMap& map) {
  AlertPanelInput in;
  in.cfg.center = "Alpha";
  in.area.center = "Alpha";
  // System id to jumps from the center. CCP's count is limited to the systems in this map.
  in.area.alert_systems = {{gank::ALPHA, 0}, {gank::BRAVO, 1}};
  in.state.feed_at = gank::ago(30);
  in.now = gank::NOW;
  in.map = &map;
  return in;
}

// An alert in Bravo, one jump out, whose last kill was secs_ago seconds before NOW. ISK is lost
// only when there are ganks; 2.5e8 is the 250.00M of the row test.
GankAlert alert(double secs_ago, std::uint64_t ganks, std::uint64_t fights = 0, bool camp = false) {
  GankAlert a;
  a.system_id = gank::BRAVO;
  a.jumps = 1;
  a.latest = gank::ago(secs_ago);
  a.ganks = ganks;
  a.fights = fights;
  a.camp = camp;
  a.isk_lost = ganks ? 2.5e8 : 0;
  return a;
}

TEST(GankAlertPanel, HeadlineRules) {
  const auto map = small_map();
  struct Case {
    const char* name;
    std::vector<GankAlert> alerts;
    std::string want;
  };
  // The 14 and 16 minute ganks stand on either side of the 15 minute limit for "now". Fights
  // without a camp keep the panel good, and their number is summed over the rows: 2 and 1 give 3.
  const std::vector<Case> cases = {
      {"gank 14 minutes old", {alert(14 * 60, 1)}, R"(<b>Ganking now</b> in Bravo (1 jump out), 14m ago.</div>)"},
      {"gank 16 minutes old",
       {alert(16 * 60, 1)},
       R"(<div class="alert warn">Ganks or a camp within 3 jumps of Alpha in the last 2 h. Nothing in the last 15 minutes.</div>)"},
      {"fresh camp, no ganks",
       {alert(60, 0, 4, true)},
       R"(<b>Possible camp</b> in Bravo (1 jump out): 4 fights, the same pilots on 3+ kills within 30 minutes. Last 1m ago.</div>)"},
      {"one fight",
       {alert(60, 0, 1)},
       R"(<div class="alert good">No ganks within 3 jumps of Alpha in the last 2 h. 1 other player kill (wars, suspects), no camp.</div>)"},
      {"several fights", {alert(60, 0, 2), alert(90, 0, 1)}, "h. 3 other player kills (wars, suspects), no camp."},
      {"nothing", {}, R"(<div class="alert good">Quiet: no ganks within 3 jumps of Alpha in the last 2 h.</div>)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto in = input(map);
    in.alerts = c.alerts;
    const auto html = gank_alerts_html(in);
    EXPECT_TRUE(has(html, c.want)) << html;
    // The table must be there exactly when there are alerts, so the quiet panel has none.
    EXPECT_EQ(has(html, "<table>"), !c.alerts.empty());
  }
  // The headline names the stored hours, whatever the search clamped them to.
  auto in = input(map);
  in.cfg.alert_hours = 100;
  // One jump also checks the singular, "1 jump" and not "1 jumps".
  in.cfg.alert_jumps = 1;
  EXPECT_TRUE(has(gank_alerts_html(in), "Quiet: no ganks within 1 jump of Alpha in the last 100 h."));
}

TEST(GankAlertPanel, RowsMarksAndLinks) {
  test::ScopedEndpoints endpoints{{{"zkb_site", "https://zkillboard.com"}}};
  const auto map = small_map();
  auto in = input(map);
  // This row is newer than the gank row (60 s against 120 s) and comes first, yet the panel must
  // take its marks from the gank row.
  auto fights_only = alert(60, 0, 2);
  fights_only.system_id = gank::ALPHA;
  fights_only.jumps = 0;
  auto a = alert(120, 2);
  // Written out because the expected HTML repeats this text in data-latest and data-last.
  a.latest = "2026-03-01T11:58:00Z";
  a.concord_kills = 1;
  for (std::int64_t g = 1; g <= 5; ++g)
    a.groups.push_back({g == 1 ? GroupKind::ByAlliance : GroupKind::ByCharacter, g});
  // k % 10 keeps the minute at two digits: kill 2 is at 11:52 and kill 10 at 11:50.
  for (std::int64_t k = 1; k <= 10; ++k) a.events.push_back({"2026-03-01T11:5" + std::to_string(k % 10) + ":00Z", k});
  // Index 1 is kill 2, as the ids start at 1, so the CONCORD mark is expected on the 11:52 link.
  a.events[1].kind = EventKind::ConcordEvent;
  in.alerts = {fights_only, a};
  // Group 1 alone has a name, with brackets to prove the escaping; the others fall back to their
  // ids.
  in.names = {{1, "Bad <Guys>"}};
  const auto html = gank_alerts_html(in);

  // The newest alert with ganks marks the panel; a row of fights only is muted.
  EXPECT_TRUE(has(html, R"(<div class="gw-alert" data-latest="2026-03-01T11:58:00Z" data-where="Bravo">)"));
  EXPECT_TRUE(has(html, R"(<td><i class="dot muted"></i> <a href="https://zkillboard.com/system/30000001/")"));
  // One string for the row's cells in order, so a moved column fails. Zero fights give an empty
  // cell, not a 0.
  EXPECT_TRUE(has(
      html,
      R"(<tr data-last="2026-03-01T11:58:00Z"><td><i class="dot bad"></i> <a href="https://zkillboard.com/system/30000002/" target="_blank">Bravo</a> <span class="sec">0.8</span></td><td class="num">1</td><td class="num">2</td><td class="num">1</td><td class="num"></td><td class="num">250.00M</td><td class="badc">2m ago</td>)"))
      << html;
  // Three of five groups, named or by id, then the count of the others.
  EXPECT_TRUE(has(
      html,
      R"(<a href="https://zkillboard.com/alliance/1/" target="_blank">Bad &lt;Guys&gt;</a>, <a href="https://zkillboard.com/character/2/" target="_blank">2</a>, <a href="https://zkillboard.com/character/3/" target="_blank">3</a> <span class="muted">+2</span></td>)"));
  // Eight of ten killmails, then "+2" and the battle report of the hour.
  EXPECT_EQ(count(html, R"(title="Open this killmail on zKillboard")"), 8);
  EXPECT_TRUE(has(
      html,
      R"(<a href="https://zkillboard.com/kill/2/" target="_blank" title="Open this killmail on zKillboard">11:52 <span class="warnc">CONCORD</span></a>)"));
  // The link's time is the hour of the kills, cut to its start: 11:58 becomes 1100.
  EXPECT_TRUE(
      has(html, R"( <span class="muted">+2</span> · <a href="https://zkillboard.com/related/30000002/202603011100/")"));
}

TEST(GankAlertPanel, FeedStateErrorsAndCcpCount) {
  const auto map = small_map();
  auto in = input(map);
  // Four minutes is still fresh and six is stale; an empty time, below, means the feed has never
  // run.
  in.state.feed_at = gank::ago(4 * 60);
  EXPECT_TRUE(has(gank_alerts_html(in), "Live feed checked 4m ago.</p></div>"));
  in.state.feed_at = gank::ago(6 * 60);
  EXPECT_TRUE(
      has(gank_alerts_html(in),
          R"(<span class="warnc">The live feed last answered 6m ago: this may be out of date.</span></p></div>)"));
  in.state.feed_at.clear();
  EXPECT_TRUE(has(gank_alerts_html(in), "The live feed hasn't run yet."));

  in.state.errors = {"zKillboard: down", "a <b>"};
  EXPECT_TRUE(has(gank_alerts_html(in),
                  R"(<p class="warnc small">Last background check: zKillboard: down; a &lt;b&gt;. It tries again)"));
  in.state.errors_at = gank::ago(120);
  EXPECT_TRUE(has(gank_alerts_html(in), "Last background check (2m ago): zKillboard"));

  EXPECT_FALSE(has(gank_alerts_html(in), "gw-ccp"));  // no data
  // System 99 has kills but lies outside the alert area, and Alpha's count is zero, so neither is
  // listed. Data without kills still gives a paragraph, unlike a null pointer.
  in.ship_kills = std::make_shared<const ShipKills>(ShipKills{{gank::ALPHA, 0}, {99, 5}});
  EXPECT_TRUE(
      has(gank_alerts_html(in),
          R"(<p class="muted small gw-ccp">CCP's count, last hour: no ship kills within 3 jumps of Alpha.</p>)"));
  in.ship_kills = std::make_shared<const ShipKills>(ShipKills{{gank::ALPHA, 2}, {gank::BRAVO, 2}, {99, 5}});
  // With 99 in the area its 5 kills put it first, shown by id. Alpha and Bravo tie at 2 and Alpha
  // leads.
  in.area.alert_systems[99] = 2;
  EXPECT_TRUE(has(
      gank_alerts_html(in),
      R"(</span> <b>99</b> 5 <span class="muted">(2j)</span>, <b>Alpha</b> 2 <span class="muted">(0j)</span>, <b>Bravo</b> 2 <span class="muted">(1j)</span></p>)"));
}

// A cause that several regions' reads or pilots' logins met is said once, a cause that is a
// sentence of its own keeps its one full stop, and a lapsed login reads in the dashboard's words.
TEST(GankAlertPanel, TheLastCheckSaysEachCauseOnce) {
  const auto map = small_map();
  auto in = input(map);
  const std::string contact = "ESI: EVE_CONTACT is unset. Open /access and save a contact email or URL.";
  // Five entries become three causes: the equal ones merge, and Ann and Bo share one prefix.
  in.state.errors = {"zKillboard refused the connection", "zKillboard refused the connection", "Ann: " + contact,
                     "Bo: " + contact, "Cy's login has expired or was revoked. Run `kestrin login`."};
  const std::string html = gank_alerts_html(in);
  EXPECT_TRUE(has(html, "Last background check: zKillboard refused the connection; Ann, Bo: " + contact +
                            " Cy: <a href=\"/access\">Login expired. Add the character again.</a> It tries again"))
      << html;
  EXPECT_EQ(count(html, "EVE_CONTACT"), 1);
  EXPECT_FALSE(has(html, "..")) << html;
}

TEST(GankAlertPanel, SmallTexts) {
  // Ages round to the nearest minute: 89 s is 1m, 3599 s is 60 minutes and so 1h 0m. A time in the
  // future reads "just now".
  const std::pair<double, const char*> ages[] = {{29, "just now"},    {31, "1m ago"},     {89, "1m ago"},
                                                 {3599, "1h 0m ago"}, {-600, "just now"}, {7320, "2h 2m ago"}};
  for (const auto& [secs, want] : ages) EXPECT_EQ(ago_text(gank::ago(secs), gank::NOW), want) << secs;
  // Text that is no time comes back as it is, but escaped.
  EXPECT_EQ(ago_text("soon <b>", gank::NOW), "soon &lt;b&gt;");

  const auto map = small_map();
  auto a = alert(0, 1);
  EXPECT_EQ(alert_where_text(&map, a), "Bravo (1 jump out)");
  a.jumps = 2;
  a.system_id = 5;
  // With an unknown system or no map the name is empty and the space before the bracket stays.
  EXPECT_EQ(alert_where_text(&map, a), " (2 jumps out)");
  EXPECT_EQ(alert_where_text(nullptr, a), " (2 jumps out)");

  const auto items = nlohmann::json::parse(R"([
    {"system_id": 1, "ship_kills": 4}, {"system_id": 2.0, "ship_kills": 9}, {"ship_kills": 9},
    {"system_id": "3", "ship_kills": 9}, {"system_id": 18446744073709551615, "ship_kills": 9},
    {"system_id": 4, "ship_kills": 1.5}, {"system_id": 5, "ship_kills": 18446744073709551615},
    {"system_id": 6, "ship_kills": 4294967297}, {"system_id": 7}, {"system_id": 1, "ship_kills": 6}])");
  // Entries whose id is missing, a string, a float or too large are dropped. A missing, fractional
  // or huge count keeps its system with 0, 4294967297 (2^32 + 1) comes out as 1, and the later
  // entry for system 1 wins.
  EXPECT_EQ(system_kills_map(items), (std::map<std::int64_t, std::int32_t>{{1, 6}, {4, 0}, {5, 0}, {6, 1}, {7, 0}}));
}

// Member order matters: endpoints needs esi's address, and dash comes last so that it starts after
// the endpoints and clock are set and stops before they go.
class GankAlertsRoute : public ::testing::Test {
 protected:
  void SetUp() override {
    gank::reset_gank_watch();
    test::store_pilots({});
    esi.handle("GET", "/universe/system_kills", [](const test::LoggedRequest&) {
      return test::FakeReply::json(R"([{"system_id": 30000002, "ship_kills": 3}])");
    });
    // Stores an entry that has already expired over any count left by an earlier test, so the
    // first panel has to ask ESI.
    auto cache = core::open_static_cache();
    (void)core::ttl_put(cache, SYSTEM_KILLS_CACHE_KEY, nlohmann::json::array(), -1);
  }
  test::RawReply get() { return dash.send("GET", "/gankers/alerts", {dash.cookie()}); }
  test::FakeServer esi;
  test::ScopedEndpoints endpoints{{{"esi", esi.url()}}};
  core::ScopedClock clock{[] { return gank::NOW; }};
  test::TestDashboard dash;
};

TEST_F(GankAlertsRoute, FragmentWithItsContentType) {
  auto cfg = gank::alpha_cfg(false);
  cfg.alert_jumps = 0;
  // Asserted, because after a failed save the next request would be judged against the old
  // settings.
  ASSERT_TRUE(save_gank_cfg(cfg));
  auto off = get();
  EXPECT_EQ(off.status, 200);
  EXPECT_EQ(off.header("content-type"), "text/html; charset=utf-8");
  EXPECT_EQ(
      off.body,
      R"(<p class="muted body">The live alert is off. Set "live alert within" above 0 jumps in the settings below.</p>)");

  cfg.alert_jumps = 3;
  // The new center takes effect on the next request, without restarting the dashboard.
  cfg.center = "No <where>";
  ASSERT_TRUE(save_gank_cfg(cfg));
  EXPECT_EQ(get().body, R"(<p class="bad body">No system called No &lt;where&gt;.</p>)");

  // ESI's count is asked once and kept for the next builds.
  ASSERT_TRUE(save_gank_cfg(gank::alpha_cfg(false)));
  for (int i = 0; i < 2; ++i) {
    auto panel = get();
    EXPECT_TRUE(has(panel.body, R"(<b>Bravo</b> 3 <span class="muted">(1j)</span>)")) << panel.body;
    EXPECT_TRUE(panel.body.starts_with(R"(<div class="gw-alert" data-latest="" data-where="">)"));
  }
  // The log is not cleared in this test, so the single request covers the two earlier answers as
  // well.
  EXPECT_EQ(esi.requests("GET", "/universe/system_kills").size(), 1u);
}

}  // namespace
}  // namespace kestrin::app
