// The screens this subsystem builds itself: dashboard, places (routes) and item search.
#include <gtest/gtest.h>

#include <filesystem>

#include "app/home/dashboard.hpp"
#include "app/places/places_page.hpp"
#include "app/readmodel/pilot_list.hpp"
#include "app/readmodel/prefs.hpp"
#include "app/search/search.hpp"
#include "app/web/dispatch.hpp"
#include "core/clock.hpp"
#include "core/config.hpp"
#include "core/esi/esi.hpp"
#include "core/sde/sde_schema.hpp"
#include "core/store.hpp"
#include "core/user_db.hpp"
#include "fakes/fake_server.hpp"
#include "fixtures/universe_fixture.hpp"
#include "support/test_env.hpp"

namespace kestrin::app {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// Each search resumes one character past the last hit, so overlapping matches count too: "aa" in
// "aaa" gives 2. The tags and button text counted below can't overlap themselves, so here the
// result is the number of elements. An empty needle would count every position plus the end.
std::size_t count_of(const std::string& text, const std::string& needle) {
  std::size_t n = 0;
  for (auto at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) ++n;
  return n;
}

// Fills a new store in memory and saves it to the configured path, without loading what the file
// held first. The assertion returns from this helper alone: after a failed save the calling test
// goes on, already marked as failed.
void store_pilots(const std::vector<core::Character>& pilots) {
  core::CharacterStore s;
  s.path = core::config().characters_path;
  for (const auto& c : pilots) core::upsert_character(s, c);
  ASSERT_TRUE(core::save_characters(s));
}

// Builds a pilot with both tokens set, so a test needs to change only the field it is about. Role
// and needs_relogin keep their defaults here; tests set them on the returned copy before storing
// it.
core::Character pilot(std::int64_t id, std::string name, std::string account, bool main = false) {
  core::Character c;
  c.character_id = id;
  c.name = std::move(name);
  c.account = std::move(account);
  c.main = main;
  c.refresh_token = "r";
  c.access_token = "a";
  c.expires_at = 4102444800.0;  // 2100: no refresh during the test
  return c;
}

// ---- Places ----

constexpr const char* STAR_MAP = R"sql(
INSERT INTO regions VALUES (10000002, 'The Forge');
INSERT INTO systems VALUES
  (30000142, 'Jita', 20000020, 10000002, 0.9459, NULL),
  (30000144, 'Perimeter', 20000020, 10000002, 0.95, NULL),
  (30002768, 'Uedama', 20000020, 10000002, 0.5, NULL),
  (30002187, 'Amarr', 20000322, 10000002, 1.0, NULL);
INSERT INTO gates VALUES (30000142, 30000144), (30000144, 30002768);
)sql";

// The star map is a single line, Jita to Perimeter to Uedama, and Amarr has no gate at all. From
// Jita that gives trips of 0, 1 and 2 jumps and one system without a route. The map file, the gate
// graph, the bookmarks and the route sources all outlive a test, so setup and teardown both have
// to put them back.
struct PlacesFixture : ::testing::Test {
  void SetUp() override {
    test::write_universe_sql(core::universe_db_path(), STAR_MAP);
    // This comes after the map is written: a graph built from an earlier test's map must not
    // answer for the new one.
    forget_gate_graph();
    ASSERT_TRUE(save_pref("bookmarks", json::array()));
  }
  void TearDown() override {
    // The sources a test installs can hold references to its local variables, which are gone once
    // the test body returns. Dropping them here keeps a later render from calling into them.
    reset_routes_sources();
    fs::remove(core::universe_db_path());
    forget_gate_graph();
    // The bookmarks and ganks these tests store go too: a later test in the same process finds
    // the user database as this one found it.
    auto db = core::open_user_db(core::user_db_path());
    ASSERT_TRUE(db);
    ASSERT_TRUE(db->exec("DELETE FROM settings WHERE key = 'bookmarks'; DELETE FROM gank_kills"));
  }
};

// No route source is installed, so there is no starting system: the heat cells stay blank and the
// page shows the hint about the tracker instead.
TEST_F(PlacesFixture, WithoutBookmarksOnlyTheTradeHubs) {
  const std::string page = render_routes_screen();
  EXPECT_TRUE(page.starts_with("<section class=\"panel\"><header><h2>Places</h2></header>"));
  EXPECT_EQ(count_of(page, "<h3>"), 1u);
  EXPECT_NE(page.find("<h3>Trade hubs</h3><table><tbody><tr><td>Jita IV - Moon 4 - Caldari Navy Assembly Plant</td>"
                      "<td class=\"muted small\"></td>"),
            std::string::npos);
  // Checks the order of the hubs as well as their presence, since each station id must appear
  // further along than the one before. The assertion on npos has to come first: npos is larger
  // than any position, so a missing hub would otherwise pass the order check.
  std::size_t last = 0;
  for (const auto& hub : HUB_PLACES) {
    const auto at = page.find("value=\"" + std::to_string(hub.station_id) + "\"");
    ASSERT_NE(at, std::string::npos) << hub.name;
    EXPECT_GT(at, last) << hub.name;
    last = at;
  }
  // One row for each of the five hubs. A header row or a stray bookmark would raise the count.
  EXPECT_EQ(count_of(page, "<tr>"), 5u);
  // Only bookmarks can be removed, so a page of nothing but hubs has no button for it.
  EXPECT_EQ(page.find("Remove"), std::string::npos);
  EXPECT_NE(page.find("Route heat appears once a pilot is online in the tracker."), std::string::npos);
  // The dispatcher must return the same bytes as the direct call, which ties the screen name
  // "routes" to this page.
  EXPECT_EQ(render_screen("routes", std::nullopt, std::nullopt, {}), page);
}

// Six stored bookmarks, of which three are kept. The whole chain runs here: saved preference, gate
// route from the starting system, recorded kills and the heat callback, down to the table cells.
TEST_F(PlacesFixture, BookmarksWithRoutesFromTheTrackedSystem) {
  // Ids are written both as numbers and as strings, and both forms must work. The entry with no
  // location, the one whose location is "abc" and the one that isn't an object are each dropped
  // without losing the others. The empty group of "Amarr stop" counts as no group, so it lands in
  // "My bookmarks".
  ASSERT_TRUE(save_pref(
      "bookmarks",
      json::array({{{"name", "Perimeter <TTT>"}, {"location_id", 1022734985679}, {"system_id", "30000144"}},
                   {{"name", "Uedama safe"}, {"location_id", "40176000"}, {"system_id", 30002768}, {"group", "Home"}},
                   {{"name", "No location"}, {"system_id", 30000144}},
                   {{"name", "Letters"}, {"location_id", "abc"}, {"system_id", 30000144}},
                   {{"name", "Amarr stop"}, {"location_id", 60008000}, {"system_id", 30002187}, {"group", ""}},
                   "not an object"})));
  {
    auto db = core::open_user_db(core::user_db_path());
    ASSERT_TRUE(db);
    // Clears the table first so the totals are exact: two kills in Uedama and one in Jita. The
    // rows must be in place before the page is rendered below.
    ASSERT_TRUE(
        db->exec("DELETE FROM gank_kills; INSERT INTO gank_kills (killmail_id, time, system_id, attackers) "
                 "VALUES (1, '2026-12-21', 30002768, '[]'), (2, '2026-12-21', 30002768, '[]'), "
                 "(3, '2026-12-21', 30000142, '[]')"));
  }
  // The heat callback writes here by reference, so the vector must be declared before the sources
  // and outlive the render.
  std::vector<std::vector<std::string>> routes_seen;
  set_routes_sources(RoutesSources{[] { return std::optional<std::int64_t>(30000142); },
                                   [&](const std::vector<RouteStop>& route,
                                       const std::unordered_map<std::int64_t, std::int64_t>& kills) {
                                     std::vector<std::string> names;
                                     // Starts at "good" with no ganks, and changes only by what is
                                     // found along the route.
                                     RouteHeat heat{"good", 0};
                                     for (const auto& s : route) {
                                       names.emplace_back(s.name);
                                       // Both ends of the route count. Jita to Uedama is 1 in
                                       // Jita, nothing in Perimeter and 2 in Uedama, so 3; Jita to
                                       // Perimeter is 1.
                                       if (auto it = kills.find(s.id); it != kills.end()) heat.ganks += it->second;
                                       // A rating tied to one system name shows that the page
                                       // prints the callback's own word.
                                       if (s.name == "Uedama") heat.rating = "warn";
                                     }
                                     routes_seen.push_back(names);
                                     return heat;
                                   }});
  const std::string page = render_routes_screen();

  // Groups: Trade hubs, Home, then My bookmarks.
  const auto hubs = page.find("<h3>Trade hubs</h3>"), home = page.find("<h3>Home</h3>"),
             mine = page.find("<h3>My bookmarks</h3>");
  // These must stop the test before the positions are compared. A missing last heading would be
  // npos, which is greater than any position and would satisfy the order check.
  ASSERT_NE(hubs, std::string::npos);
  ASSERT_NE(home, std::string::npos);
  ASSERT_NE(mine, std::string::npos);
  EXPECT_LT(hubs, home);
  EXPECT_LT(home, mine);
  // "Perimeter <TTT>" has no group and "Amarr stop" an empty one, so the two share a heading and
  // the total is three, not four.
  EXPECT_EQ(count_of(page, "<h3>"), 3u);
  EXPECT_EQ(page.find("No location"), std::string::npos);
  EXPECT_EQ(page.find("Letters"), std::string::npos);

  // Jita itself: one system, 0 jumps, its own ganks; Uedama: two jumps through Perimeter.
  EXPECT_NE(page.find("Caldari Navy Assembly Plant</td><td class=\"muted small\">good · 0 jumps · 1 gank</td>"),
            std::string::npos);
  // Two stops make one jump, and the only kill on the way is the one in Jita, so both words are
  // singular. The angle brackets in the bookmark's name must come out escaped.
  EXPECT_NE(page.find("<tr><td>Perimeter &lt;TTT&gt;</td><td class=\"muted small\">good · 1 jump · 1 gank</td>"),
            std::string::npos);
  EXPECT_NE(page.find("<tr><td>Uedama safe</td><td class=\"muted small\">warn · 2 jumps · 3 ganks</td>"),
            std::string::npos);
  // Amarr is in the map but has no gate, so the row stays and says so in place of a rating, jumps
  // and ganks.
  EXPECT_NE(page.find("<tr><td>Amarr stop</td><td class=\"muted small\">no gate route</td>"), std::string::npos);
  EXPECT_NE(page.find("<td class=\"muted small\">no gate route</td>"), std::string::npos);
  // The location was stored as a string and comes back in the remove form as the plain number,
  // which is what identifies the bookmark there.
  EXPECT_NE(page.find("name=\"location_id\" value=\"40176000\"><button class=\"btn sm\">Remove</button>"),
            std::string::npos);
  // One button for each of the three bookmarks kept. The hub rows add none.
  EXPECT_EQ(count_of(page, "Remove</button>"), 3u);
  EXPECT_NE(page.find("Heat is from the online pilot's system, using ganks this app has recorded."), std::string::npos);
  // The callback gets the stops in travel order with both ends included. The route is searched for
  // among all those seen because hubs and bookmarks are rated too, and their order is not what
  // this checks.
  EXPECT_TRUE(std::find(routes_seen.begin(), routes_seen.end(),
                        std::vector<std::string>{"Jita", "Perimeter", "Uedama"}) != routes_seen.end());
}

// Same map and same kills as the test before, but the page has to work out the rating itself. The
// gank totals must be the same either way.
TEST_F(PlacesFixture, WithoutAHeatSourceRoutesAreRatedByTheirGanks) {
  ASSERT_TRUE(save_pref("bookmarks",
                        json::array({{{"name", "Uedama safe"}, {"location_id", 40176000}, {"system_id", 30002768}}})));
  {
    auto db = core::open_user_db(core::user_db_path());
    ASSERT_TRUE(db);
    ASSERT_TRUE(
        db->exec("DELETE FROM gank_kills; INSERT INTO gank_kills (killmail_id, time, system_id, attackers) "
                 "VALUES (1, '2026-12-21', 30002768, '[]'), (2, '2026-12-21', 30002768, '[]'), "
                 "(3, '2026-12-21', 30000142, '[]')"));
  }
  RoutesSources sources;
  // Only the starting system is supplied. The heat callback stays empty, and that is what selects
  // the page's own rating.
  sources.origin = [] { return std::optional<std::int64_t>(30000142); };
  set_routes_sources(std::move(sources));
  const std::string page = render_routes_screen();
  // One gank on the route is not enough to move Jita off "good".
  EXPECT_NE(page.find("Caldari Navy Assembly Plant</td><td class=\"muted small\">good · 0 jumps · 1 gank</td>"),
            std::string::npos);
  // Uedama is a known gank system: "warn" with two ganks there.
  EXPECT_NE(page.find("<tr><td>Uedama safe</td><td class=\"muted small\">warn · 2 jumps · 3 ganks</td>"),
            std::string::npos);
}

// Checks the grouping and the reading of bookmarks without a page or a database. "Trade hubs",
// "Home" and "Jump clones" come first in that order; the other names follow in byte order, where
// capitals precede small letters, so "Alpha" comes before "alpha" and both before "zeta".
TEST(Places, GroupOrderAndBookmarkRules) {
  // Only the group differs between these places. They share one key on purpose, as grouping must
  // not merge places by key.
  auto place = [](std::string group) { return new_place("k", "n", 1, 2, std::move(group)); };
  auto groups = group_places({place("zeta"), place("Home"), place("Alpha"), place("alpha"), place("Trade hubs"),
                              place("Jump clones"), place("zeta")});
  std::vector<std::string> names;
  for (const auto& g : groups) names.push_back(g.name);
  EXPECT_EQ(names, (std::vector<std::string>{"Trade hubs", "Home", "Jump clones", "Alpha", "alpha", "zeta"}));
  // The two "zeta" places were apart in the input and still end up in one group, with neither
  // lost.
  EXPECT_EQ(groups.back().places.size(), 2u);
  // With equal beginnings the shorter name goes first.
  EXPECT_TRUE(place_group_order("ab", "abc"));
  EXPECT_FALSE(place_group_order("home", "Home"));  // only the exact name ranks as Home

  // Covers the odd ids a stored bookmark may hold. A number too large for a signed 64-bit id is
  // capped at the maximum, 3.9 is cut to 3, and strings may carry a sign. An empty location, a
  // name that is a number and a location that is true each drop their entry.
  auto places =
      bookmark_places({json{{"name", "Big"}, {"location_id", 18446744073709551615u}, {"system_id", 3.9}},
                       json{{"name", "Neg"}, {"location_id", "-5"}, {"system_id", "+7"}, {"character", "Ann"}},
                       json{{"name", "Empty"}, {"location_id", ""}, {"system_id", 1}},
                       json{{"name", 5}, {"location_id", 1}, {"system_id", 1}},
                       json{{"name", "Bool"}, {"location_id", true}, {"system_id", 1}}});
  ASSERT_EQ(places.size(), 2u);
  EXPECT_EQ(places[0].location_id, INT64_MAX);
  EXPECT_EQ(places[0].system_id, 3);
  // The key is built from the capped id, not from the number that was stored.
  EXPECT_EQ(places[0].key, "c:9223372036854775807");
  EXPECT_EQ(places[0].group, "My bookmarks");
  EXPECT_TRUE(places[0].removable);
  EXPECT_EQ(places[1].location_id, -5);
  EXPECT_EQ(places[1].character, "Ann");
  // Hubs have their own key prefix, so a bookmark at the same station gets a different key from
  // the hub's.
  EXPECT_EQ(hub_places()[1].key, "hub:60008494");
  EXPECT_FALSE(hub_places()[1].removable);
}

// ---- Dashboard ----

struct DashboardFixture : ::testing::Test {
  // Removed before each test as well as after, because having no file is itself the starting state
  // that the first test checks.
  void SetUp() override { fs::remove(core::config().characters_path); }
  void TearDown() override {
    // The finance source in one test writes to a local variable of that test, so it must not stay
    // installed after the test ends.
    reset_dashboard_sources();
    fs::remove(core::config().characters_path);
  }
};

// Runs with the default sources, so the page has to cope with having no pilots, no history and no
// checklist callback of its own.
TEST_F(DashboardFixture, NoPilots) {
  const std::string page = render_dashboard_screen();
  // A fresh home: no contact, no star map, no pilots, so the Get started list leads the page.
  EXPECT_TRUE(
      page.starts_with("<section class=\"panel fit\"><header><h2>Get started</h2><span class=\"sub\">0 of 3 done"))
      << page;
  EXPECT_NE(page.find("<div class=\"kpis\">\n          <div class=\"kpi\"><h3>Net worth</h3><div class=\"big\">"),
            std::string::npos);
  EXPECT_NE(page.find("<h3>Pilots</h3><div class=\"big\">0</div>"), std::string::npos);
  EXPECT_NE(page.find("<tbody><tr><td colspan=\"4\">No characters yet. Add one on <a href=\"/access\">EVE "
                      "access</a>.</td></tr></tbody>"),
            std::string::npos);
  // An empty archive: no days to draw.
  EXPECT_NE(page.find("<p class=\"muted small\">Not enough trading history for Net worth.</p>"), std::string::npos);
}

// A file that exists but can't be parsed must give an error row with the reason. Showing it as "no
// characters" would suggest that the pilots are gone.
TEST_F(DashboardFixture, AnUnreadableCharacterFileIsNamedNotShownAsEmpty) {
  const auto path = core::config().characters_path;
  // Three ways to be unreadable: nothing in the file, JSON cut off after a complete string, and
  // text that is wrong from its first character. The first two get a short plain reason; the last
  // passes on the parser's message, whose 'c' is the first letter of "characters".
  const std::pair<std::string, std::string> cases[] = {
      {"", "the file is empty"},
      {"{\"characters\": [{\"character_id\": 7, \"name\": \"Ann\"", "the file ends early"},
      {"characters: none",
       "parse error at line 1, column 1: syntax error while parsing value - invalid literal; "
       "last read: 'c'"},
  };
  for (const auto& [text, reason] : cases) {
    test::write_file(path, text);
    const std::string page = render_dashboard_screen();
    EXPECT_NE(page.find("<tbody><tr><td colspan=\"4\" class=\"bad\">Couldn't open the character file: character "
                        "file is not valid JSON: " +
                        reason + ". The file was left as it is.</td></tr></tbody>"),
              std::string::npos)
        << page;
    EXPECT_EQ(page.find("No characters yet"), std::string::npos);
    // Rendering only reads. The bytes must be unchanged so the user can still repair the file.
    EXPECT_EQ(test::read_file(path), text);
  }
}

// Ann is the main pilot with full figures; Bo has no synced figures and needs a new login. Between
// them they cover both forms of each table cell, and every source is a callback set below, so the
// numbers are fixed.
TEST_F(DashboardFixture, FiguresAccountsWarningAndChecklist) {
  auto main = pilot(1, "Ann", "Alpha", true);
  main.role = "trader";
  auto alt = pilot(2, "Bo <x>", "Beta");
  alt.needs_relogin = true;
  store_pilots({main, alt});
  std::vector<PilotRow> asked;
  set_dashboard_sources(DashboardSources{
      [&](const std::vector<PilotRow>& pilots) -> std::expected<domain::FinanceSummary, std::string> {
        // Keeps what the page passed in, so the test can check that both stored pilots were asked
        // about.
        asked = pilots;
        domain::FinanceSummary f;
        domain::PilotWorth ann;
        ann.character_id = 1;
        // The four parts add up to Ann's worth in the table: 1e9 + 5e8 + 2.5e8 + 2.5e8 = 2e9,
        // shown as 2.00B.
        ann.wallet = 1e9;
        ann.assets = 5e8;
        ann.sell_orders = 2.5e8;
        ann.buy_escrow = 2.5e8;
        // Marks the figures as real. It is left alone for Bo, whose worth then shows as "-" and
        // not as zero.
        ann.has_row = true;
        domain::PilotWorth bo;  // never synced
        bo.character_id = 2;
        f.pilots = {ann, bo};
        // Two days of history, which is enough for the chart to be drawn.
        f.net_worth_series = {{"2026-12-19", 1.5e9}, {"2026-12-20", 2e9}};
        // 10 earned and 11 spent leaves -1 for today, the smallest loss that turns the figure
        // "bad".
        f.windows["Today"].missions = 10;
        f.windows["Today"].spending = -11;
        return f;
      },
      [] {
        // Three of the four are done, which gives the "3 of 4 done" in the heading and keeps the
        // list on the page.
        return std::vector<ChecklistItem>{{"a", true, ""}, {"b", true, ""}, {"c", true, ""}, {"d", false, ""}};
      },
      [](const std::vector<ChecklistItem>& items) { return "<li>" + std::to_string(items.size()) + " items</li>"; },
      [](const core::Character& c) { return c.needs_relogin; }});
  const std::string page = render_dashboard_screen();
  ASSERT_EQ(asked.size(), 2u);
  // The warning counts the pilots for whom the last callback returns true. That is Bo alone, so it
  // reads "1 pilot", and it comes before the checklist.
  EXPECT_TRUE(
      page.starts_with("<p class=\"warnc\"><a href=\"/access\">EVE access</a> is incomplete for 1 pilot.</p>"
                       "<section class=\"panel fit\"><header><h2>Get started</h2><span class=\"sub\">3 of 4 "
                       "done</span></header><div class=\"body\"><ol class=\"steps\"><li>4 items</li></ol>"))
      << page;
  EXPECT_NE(page.find("<tr><td><a href=\"/character/1\">Ann \u2605</a></td><td>Alpha</td><td>trader</td>"
                      "<td class=\"num\">2.00B</td></tr>"),
            std::string::npos)
      << page;
  // The login link takes the place of the role in this column, and Bo's name is escaped.
  EXPECT_NE(
      page.find(
          "<tr><td><a href=\"/character/2\">Bo &lt;x&gt;</a></td><td>Beta</td><td><a class=\"bad\" href=\"/access\">Needs login</a></td>"
          "<td class=\"num\">-</td></tr>"),
      std::string::npos);
  EXPECT_NE(page.find("<h3>Earned today</h3><div class=\"big bad\">"), std::string::npos);
  EXPECT_NE(page.find("<svg"), std::string::npos);

  // Everything done: no checklist; a view that fails: no chart, figures unknown (never 0).
  set_dashboard_sources(
      DashboardSources{[](const std::vector<PilotRow>&) -> std::expected<domain::FinanceSummary, std::string> {
                         // Stands for finance figures that can't be had at all, unlike a pilot who
                         // merely has none yet.
                         return std::unexpected("no archive");
                       },
                       [] {
                         // A single item that is done, so the list is complete. The two callbacks
                         // after it stay empty, and the page must render without them.
                         return std::vector<ChecklistItem>{{"a", true, ""}};
                       },
                       {},
                       {}});
  const std::string failed = render_dashboard_screen();
  EXPECT_EQ(failed.find("Get started"), std::string::npos);
  EXPECT_EQ(failed.find("<svg"), std::string::npos);
  EXPECT_NE(failed.find("<h3>Net worth</h3><div class=\"big\">-</div>"), std::string::npos) << failed;
  EXPECT_NE(failed.find("<h3>Earned today</h3><div class=\"big muted\">-</div>"), std::string::npos);
  EXPECT_EQ(render_screen("dashboard", std::nullopt, std::nullopt, {}), failed);
}

// ---- Item search ----

struct SearchFixture : ::testing::Test {
  // The order of these members matters. The server must exist before its address is handed to the
  // endpoint override, and because members are destroyed in reverse, the override is lifted before
  // the server goes away.
  test::FakeServer esi;
  test::ScopedEndpoints endpoints{{{"esi", esi.url()}}};
  // Waits made through the sleeper return at once, so the failing requests below don't slow the
  // test.
  core::ScopedSleeper sleeper{[](std::chrono::milliseconds) {}};
  // A copy taken while the fixture is built, before the setup changes the contact. The teardown
  // restores the settings from it.
  core::Config before = core::config();
  void SetUp() override {
    core::apply_access_settings(before.client_id, "pilot@example.org", before.callback_url);
    // Two names share the word searched for and the third does not, so a search must find both and
    // leave the other out.
    test::write_universe_sql(core::universe_db_path(),
                             "INSERT INTO market_types VALUES (34, 'Tritanium', 18, 0.01), (9001, 'Tritanium Bar', 18, "
                             "1.0), (587, 'Rifter', 25, 27289.0);");
    fs::remove(core::config().characters_path);
    // Answers kept from an earlier test for the same paths would otherwise stand in for the
    // replies set up here.
    core::clear_esi_response_cache();
  }
  void TearDown() override {
    core::apply_access_settings(before.client_id, before.contact, before.callback_url);
    fs::remove(core::universe_db_path());
    fs::remove(core::config().characters_path);
    core::clear_esi_response_cache();
  }
};

// Three pilots, three outcomes: Ann's hangar is read, Bo's request fails and Cy needs a new login.
// The test then changes the replies step by step to reach each wording the page has for an empty
// result.
TEST_F(SearchFixture, MarketTypesAndHangarTotals) {
  auto stale = pilot(3, "Cy", "Gamma");
  stale.needs_relogin = true;
  store_pilots({pilot(1, "Ann", "Alpha", true), pilot(2, "Bo", "Beta"), stale});
  // The two Tritanium stacks add up to 1,500 in one row. For the bar, a quantity of -1 counts as
  // one item and the blueprint copy of 7 is left out, so the total is 1.
  esi.on("GET", "/characters/1/assets",
         test::FakeReply::json(R"([{"type_id":34,"quantity":1000},{"type_id":34,"quantity":500},
             {"type_id":9001,"quantity":-1},{"type_id":9001,"quantity":7,"is_blueprint_copy":true},
             {"type_id":587,"quantity":1}])"));
  esi.on("GET", "/characters/2/assets", test::FakeReply::json("[]", 500));

  // The spaces around the word are ignored for matching but kept in the search box and in the
  // link, where each becomes a plus sign.
  const std::string page = render_search_page(" tritanium ");
  EXPECT_NE(page.find("<input name=\"q\" value=\" tritanium \""), std::string::npos);
  EXPECT_NE(page.find("href=\"/market/types?q=+tritanium+\""), std::string::npos);
  EXPECT_NE(page.find("<tr><td>Tritanium</td><td class=\"num\">34</td><td><a href=\"/market?q=Tritanium\">Hubs</a> · "
                      "<form method=\"post\" action=\"/staples/add\" class=\"inline\"><input type=\"hidden\" "
                      "name=\"type_id\" value=\"34\"><input type=\"hidden\" name=\"name\" value=\"Tritanium\">"),
            std::string::npos)
      << page;
  EXPECT_NE(page.find("<a href=\"/market?q=Tritanium+Bar\">"), std::string::npos);
  EXPECT_NE(page.find("<tr><td>Ann</td><td>Tritanium</td><td class=\"num\">1,500</td></tr>"), std::string::npos)
      << page;
  EXPECT_NE(page.find("<tr><td>Ann</td><td>Tritanium Bar</td><td class=\"num\">1</td></tr>"), std::string::npos);
  EXPECT_EQ(page.find("Rifter"), std::string::npos);
  // A pilot known to need a login is never asked for, so no request is spent on an answer that
  // can't come.
  EXPECT_EQ(esi.count("GET", "/characters/3/assets"), 0);

  const std::string none = render_search_page("Zzzz");
  EXPECT_NE(none.find("<tr><td colspan=\"3\">No market type with that name in the local SDE.</td></tr>"),
            std::string::npos);
  // Hangars that couldn't be read are named with why, and searched no further.
  EXPECT_NE(none.find("<p class=\"bad small\">Bo: ESI 500 on /characters/2/assets"), std::string::npos) << none;
  EXPECT_NE(none.find("<p class=\"bad small\">Cy: <a href=\"/access\">Login expired. Add the character again.</a></p>"),
            std::string::npos);
  // Two of the three hangars are missing from this answer, so the text claims nothing beyond those
  // that were read.
  EXPECT_NE(none.find("<p>No hangar stack with that name in the hangars that were read.</p>"), std::string::npos);
  // The failure is named on a page with results too, since the totals there may be incomplete.
  EXPECT_NE(page.find("<p class=\"bad small\">Bo: ESI 500"), std::string::npos);
  esi.on("GET", "/characters/1/assets", test::FakeReply::json("[]", 500));
  // Needed after changing a reply: Ann's earlier good answer could otherwise be served again and
  // the new failure never seen.
  core::clear_esi_response_cache();
  EXPECT_NE(render_search_page("Zzzz").find("<p>No pilot's hangars could be read.</p>"), std::string::npos);
  // Leaves Ann as the only pilot, so there are no failed hangars to mention.
  fs::remove(core::config().characters_path);
  store_pilots({pilot(1, "Ann", "Alpha", true)});
  esi.on("GET", "/characters/1/assets", test::FakeReply::json("[]"));
  core::clear_esi_response_cache();
  const std::string read = render_search_page("Zzzz");
  // Every hangar was read this time, so the text no longer limits itself to part of them.
  EXPECT_NE(read.find("<p>No hangar stack with that name.</p>"), std::string::npos) << read;
  EXPECT_EQ(read.find("bad small"), std::string::npos);
  // One letter is too short to search with. The page asks for more and must not claim that nothing
  // was found.
  const std::string short_q = render_search_page("T");
  EXPECT_EQ(short_q.find("No market type"), std::string::npos);
  EXPECT_NE(short_q.find("<p class=\"muted small\">Type at least two characters to search hangars.</p>"),
            std::string::npos);
  // The dispatcher takes the search text from the query map and must give the same page as the
  // direct call.
  QueryMap q{{"q", "Zzzz"}};
  EXPECT_EQ(render_screen("search", std::nullopt, std::nullopt, q), read);
}

}  // namespace
}  // namespace kestrin::app
