// The mission helper screen against a fake MediaWiki: tabs and the saved jump radius, the
// guide choice of the look-up tab, the guide, the marks and sites tables; and the mark and
// bookmark actions through the dashboard.
#include "app/missions/missions_page.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "app/readmodel/prefs.hpp"
#include "core/clock.hpp"
#include "core/config.hpp"
#include "domain/url.hpp"
#include "fakes/fake_server.hpp"
#include "support/dashboard.hpp"
#include "support/pilots.hpp"
#include "support/test_env.hpp"

namespace kestrin::app {
namespace {

using json = nlohmann::json;
using test::FakeReply;
using test::LoggedRequest;

bool has(const std::string& html, const std::string& part) { return html.find(part) != std::string::npos; }

class MissionsPageTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Keeps the settings as they were before the next line swaps the contact, so that TearDown can
    // put them back for the tests that follow.
    saved_ = core::config();
    core::apply_access_settings(saved_.client_id, "pilot@example.invalid", saved_.callback_url);
    // No pilot left by another test: the Level 4 tab would read them from a closed ESI.
    std::filesystem::remove(saved_.characters_path);
    (void)save_pref("level4_jumps", json());
    (void)save_pref("mission_marks", json());
    // One route serves both kinds of API call: action=query is answered from prefix_, and other
    // actions are taken as a request for a page's wikitext.
    wiki_.handle("GET", "/api.php", [this](const LoggedRequest& r) {
      const std::string action = r.param("action").value_or("");
      if (action == "query") {
        // Reads the prefix search text first and the full text search's otherwise, so one table
        // answers both. The lookup is exact and case-sensitive: a name typed in lower case finds
        // its titles only if the page sends it in the stored spelling.
        auto it = prefix_.find(r.param("pssearch").value_or(r.param("srsearch").value_or("")));
        json items = json::array();
        if (it != prefix_.end()) {
          for (const auto& t : it->second) items.push_back({{"ns", 0}, {"title", t}});
        }
        // MediaWiki nests results under the name of the list module that was asked, so the reply
        // repeats the request's own list value as its key.
        const std::string list = r.param("list").value_or("");
        return FakeReply::json(json{{"query", {{list, items}}}}.dump());
      }
      const std::string page = r.param("page").value_or("");
      auto it = pages_.find(page);
      // An unknown title gets the API's error object instead of a parse object, which is what the
      // missing-page test relies on.
      if (it == pages_.end()) return FakeReply::json(R"({"error":{"code":"missingtitle","info":"No such page."}})");
      return FakeReply::json(json{{"parse", {{"title", page}, {"wikitext", it->second}}}}.dump());
    });
  }
  void TearDown() override { core::apply_access_settings(saved_.client_id, saved_.contact, saved_.callback_url); }

  // Counts the search calls alone. Page fetches use another action, so a test can show that a
  // guide was fetched without a search.
  int searches() const {
    int n = 0;
    for (const auto& r : wiki_.requests()) n += r.param("action") == "query" ? 1 : 0;
    return n;
  }

  core::Config saved_;
  test::FakeServer wiki_;
  // Must stay below wiki_: members are initialised in declaration order, and this one needs the
  // running server's URL. ESI points at a closed port, so a stray call fails locally instead of
  // reaching the real service.
  test::ScopedEndpoints endpoints_{{{"wiki", wiki_.url()}, {"esi", test::closed_port_url()}}};
  // Search text to the titles found for it, in the order the reply lists them.
  std::map<std::string, std::vector<std::string>> prefix_;
  std::map<std::string, std::string> pages_;
};

TEST_F(MissionsPageTest, TabsAndTheSavedJumpRadius) {
  // An unknown tab name falls back to the look-up tab, whose link carries no tab parameter.
  std::string html = render_missions_page({{"tab", "nonsense"}});
  EXPECT_TRUE(has(html, "<a class=\"tab on\" href=\"/missions\" aria-current=\"page\">Look up</a>"));
  EXPECT_TRUE(has(html, "placeholder=\"Mission name\""));
  EXPECT_TRUE(has(html, "href=\"/missions?tab=level4&amp;jumps=10&amp;security=high&amp;division=Security\""));

  // On a tab other than Level 4, a jumps value shapes the links of this one page but isn't stored,
  // so the preference stays null.
  html = render_missions_page({{"tab", "fav"}, {"jumps", "12"}});
  EXPECT_TRUE(has(html, "jumps=12&amp;"));
  EXPECT_TRUE(pref_json("level4_jumps").is_null());

  // The Level 4 tab does store the radius, after limiting it: 45 becomes 30 in both the preference
  // and the links. The pilot id loses its surrounding spaces on the way into the link.
  html = render_missions_page({{"tab", "level4"}, {"jumps", "45"}, {"char", " 7 "}});
  EXPECT_EQ(pref_json("level4_jumps"), json(30));
  EXPECT_TRUE(has(html,
                  "<a class=\"tab on\" href=\"/missions?tab=level4&amp;jumps=30&amp;security=high&amp;"
                  "division=Security&amp;char=7\" aria-current=\"page\">Level 4</a>"));

  // A jumps value that is no number keeps the saved radius.
  html = render_missions_page({{"tab", "skip"}, {"jumps", "abc"}});
  EXPECT_TRUE(has(html, "jumps=30&amp;"));
  EXPECT_TRUE(has(html, "<td colspan=\"3\">Nothing marked.</td>"));

  // Whole numbers are limited to 0 through 30, so -4 gives 0 and 31 gives 30. A fraction, a string
  // or null isn't converted or rounded but gives the default of 10.
  for (const auto& [stored, want] : std::vector<std::pair<json, int>>{
           {json(-4), 0}, {json(31), 30}, {json(2.5), 10}, {json("7"), 10}, {json(), 10}}) {
    EXPECT_EQ(saved_level4_jumps(stored), want) << stored.dump();
  }
}

TEST_F(MissionsPageTest, SitesTab) {
  const std::string html = render_missions_page({{"tab", "sites"}});
  std::size_t at = 0;
  for (const char* title : {"DED 1/10", "DED 2/10", "DED 3/10", "DED 4/10", "DED 5/10", "Unrated complexes"}) {
    // Each search starts where the previous heading was found, so the loop checks the order of the
    // headings as well as their presence.
    auto found = html.find(std::string("<h3>") + title + "</h3>", at);
    ASSERT_NE(found, std::string::npos) << title;
    at = found;
  }
  const auto lookout = html.find("<td>Blood Lookout</td>");
  ASSERT_NE(lookout, std::string::npos);
  // The search is confined to the 120 characters from the name cell on, which ties the rating to
  // this row rather than to a later one.
  EXPECT_TRUE(html.substr(lookout, 120).find("<td>Unknown (T3 cruisers allowed)</td>") != std::string::npos);
}

TEST_F(MissionsPageTest, PageShowsItsGuideWithoutSearching) {
  // The faction in the template is what the tank, missile and drone advice below is worked out
  // from.
  pages_["Cargo Run (Serpentis) (Level 3)"] =
      "{{Missiondetails|name=Cargo Run|Faction=Serpentis|level=3|Objective=Fetch the <b>crate</b>}}";
  (void)save_pref("mission_marks", json{{"Cargo Run (Serpentis) (Level 3)", {{"mark", "skip"}}}});
  // The page parameter wins over q, and its outer spaces are trimmed before the title is
  // requested; untrimmed, it would miss the key in pages_.
  const std::string html = render_missions_page({{"page", " Cargo Run (Serpentis) (Level 3) "}, {"q", "other"}});
  EXPECT_EQ(searches(), 0);
  EXPECT_TRUE(has(html, "<h3>Cargo Run (Serpentis) (Level 3)</h3>"));
  EXPECT_TRUE(has(html,
                  "<p><b>Serpentis</b> — tank Thermal hardener, Kinetic hardener. Missiles: Inferno (Thermal), "
                  "Scourge (Kinetic). Drones: Gallente drones (Hobgoblin, Hammerhead, Ogre).</p>"));
  EXPECT_TRUE(has(html, "CC BY-SA · marked skip</p>"));
  // The saved mark has no note key, so the form must offer an empty note rather than fail on the
  // absent field.
  EXPECT_TRUE(has(html, "name=\"note\" value=\"\" maxlength=\"300\""));
  // The heading stays even when the wikitext has no blitz section. The look-up test uses this
  // heading as the sign that a guide is on the page.
  EXPECT_TRUE(has(html, "<h3>Blitz</h3><ul></ul>"));

  const std::string missing = render_missions_page({{"page", "No Such Page"}});
  EXPECT_TRUE(has(missing, "<p class=\"bad\">"));
}

TEST_F(MissionsPageTest, GuideChoiceOfTheLookUp) {
  prefix_["Gamma Run"] = {"Gamma Run (Serpentis) (Level 4)", "Gamma Run (Angel Cartel) (Level 4)"};
  // The reply names Level 4 before Level 2, yet the level=3 case below expects the Level 2 guide.
  // The first of several matches therefore doesn't mean the first in the wiki's reply.
  prefix_["Delta Run"] = {"Delta Run (Serpentis) (Level 4)", "Delta Run (Serpentis) (Level 2)",
                          "Delta Runner (Guristas) (Level 4)"};
  prefix_["Omega"] = {"Omega Strike (Serpentis) (Level 4)"};
  // Just the keys matter here; the map serves as a list of titles. Delta Runner gets no page, so
  // it has to be listed without its wikitext.
  for (const auto& [title, _] : std::map<std::string, int>{{"Gamma Run (Serpentis) (Level 4)", 0},
                                                           {"Gamma Run (Angel Cartel) (Level 4)", 0},
                                                           {"Delta Run (Serpentis) (Level 4)", 0},
                                                           {"Delta Run (Serpentis) (Level 2)", 0},
                                                           {"Omega Strike (Serpentis) (Level 4)", 0}}) {
    // The wikitext names neither faction nor level, so the choice between guides has to rest on
    // what the titles say.
    pages_[title] = "{{Missiondetails|Objective=Do it}}";
  }
  struct Case {
    QueryMap query;
    std::string guide;  // empty: no guide shown
    std::vector<std::string> listed;
  };
  const Case cases[] = {
      // Same name, different factions: the list without a guide.
      {{{"q", "gamma run"}}, "", {"Gamma Run (Serpentis) (Level 4)", "Gamma Run (Angel Cartel) (Level 4)"}},
      // Exactly one at the level with that name: its guide under the list.
      {{{"q", "Delta Run"}}, "Delta Run (Serpentis) (Level 4)", {"Delta Runner (Guristas) (Level 4)"}},
      // Nothing at level 3: all of them, two exact names sharing the faction: the first.
      {{{"q", "Delta Run"}, {"level", "3"}}, "Delta Run (Serpentis) (Level 2)", {"Delta Run (Serpentis) (Level 4)"}},
      // One entry left, not named exactly: still shown.
      {{{"mission", " Omega "}}, "Omega Strike (Serpentis) (Level 4)", {"Omega Strike (Serpentis) (Level 4)"}},
  };
  for (const auto& c : cases) {
    const std::string html = render_missions_page(c.query);
    for (const auto& t : c.listed) {
      EXPECT_TRUE(has(html, "<li><a href=\"/missions?page=" + domain::urlencode_form_value(t) + "\">")) << t;
    }
    // A guide prints the Blitz heading even without blitz text, so its absence proves that no
    // guide was rendered at all.
    if (c.guide.empty()) {
      EXPECT_FALSE(has(html, "<h3>Blitz</h3>")) << c.query.begin()->second;
    } else {
      EXPECT_TRUE(has(html, "<h3>" + c.guide + "</h3>")) << c.guide;
    }
  }
  const std::string none = render_missions_page({{"q", "Nothing Here"}});
  EXPECT_TRUE(has(none, "<p class=\"bad\">No mission called &quot;Nothing Here&quot; in the EVE University wiki.</p>"));
  // A query of nothing but spaces counts as no query: the page shows neither an error nor a
  // not-found message.
  EXPECT_FALSE(has(render_missions_page({{"q", "  "}}), "class=\"bad\""));
}

TEST_F(MissionsPageTest, LevelUnknownInTheList) {
  // Neither the titles nor the wikitext give a level. The two factions keep the look-up from
  // settling on one guide, so the list entry has to say that the level is unknown.
  prefix_["Epsilon Op"] = {"Epsilon Op (Serpentis)", "Epsilon Op (Guristas)"};
  pages_["Epsilon Op (Serpentis)"] = "{{Missiondetails|name=Epsilon Op|Faction=Serpentis}}";
  pages_["Epsilon Op (Guristas)"] = "{{Missiondetails|name=Epsilon Op|Faction=Guristas}}";
  const std::string html = render_missions_page({{"q", "Epsilon Op"}});
  EXPECT_TRUE(has(html, "Epsilon Op</a> · Serpentis · level unknown</li>")) << html;
}

TEST_F(MissionsPageTest, MarksTables) {
  (void)save_pref("mission_marks", json{{"b mission", {{"mark", "fav"}, {"note", "n&m"}}},
                                        {"A mission", {{"mark", "fav"}}},
                                        {"c mission", {{"mark", "skip"}, {"note", 5}}},
                                        {"d mission", 5},
                                        {"e mission", {{"mark", "FAV"}}}});
  // The stored marks include damaged entries: a note that is a number, an entry that is no object
  // and a mark in capitals. The tables must pass over these without failing, since they share one
  // preference with the good entries.
  const std::string fav = render_marks_table("fav");
  ASSERT_TRUE(has(fav, "A mission") && has(fav, "b mission"));
  EXPECT_LT(fav.find("A mission"), fav.find("b mission"));
  EXPECT_TRUE(has(fav, "<a href=\"/missions?page=A+mission\">A mission</a></td><td></td>"));
  EXPECT_TRUE(has(fav, "<td>n&amp;m</td>"));
  // The mark is compared exactly, so FAV puts its mission in no favourites row.
  EXPECT_FALSE(has(fav, "c mission") || has(fav, "e mission"));
  // The row's form sends its own tab along, which lets the mark action answer with the same tab
  // again.
  EXPECT_TRUE(has(fav, "name=\"tab\" value=\"fav\""));
  // The numeric note is shown as an empty cell, while the mission itself stays listed.
  EXPECT_TRUE(has(render_marks_table("skip"), "<a href=\"/missions?page=c+mission\">c mission</a></td><td></td>"));
}

// Posts the forms through the dashboard with both services on closed ports, so the replies can't
// depend on the wiki or ESI. The endpoints are declared before the dashboard and are thus
// redirected before it is built.
class MarkActionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    (void)save_pref("mission_marks", json());
    test::store_pilots({});
  }
  test::ScopedEndpoints endpoints_{{{"wiki", test::closed_port_url()}, {"esi", test::closed_port_url()}}};
  test::TestDashboard dash;
};

TEST_F(MarkActionTest, SavesClearsAndCutsTheNote) {
  // The note arrives URL-encoded with a space on each side and is stored as "hi". Without a tab
  // field the reply is the look-up tab.
  auto r = test::post_action(dash, "/missions/mark", "title=X&mark=fav&note=%20hi%20");
  EXPECT_EQ(r.status, 200);
  EXPECT_TRUE(has(r.body, "<p>Mark saved.</p>"));
  EXPECT_TRUE(has(r.body, "<a class=\"tab on\" href=\"/missions\" aria-current=\"page\">Look up</a>"));
  EXPECT_EQ(pref_json("mission_marks"),
            json::parse(R"({"X":{"at":")" + core::today_utc() + R"(","mark":"fav","note":"hi"}})"));

  // A mark that is neither fav nor skip clears the entry, shown with a wrong spelling and a plain
  // word. Each round first sets a mark, so that there is something to clear.
  for (const char* clear : {"FAV", "clear"}) {
    ASSERT_EQ(test::post_action(dash, "/missions/mark", "title=X&mark=skip&tab=skip").status, 200);
    r = test::post_action(dash, "/missions/mark", std::string("title=X&mark=") + clear + "&tab=skip");
    EXPECT_TRUE(has(r.body, "<p>Mark saved.</p>"));
    EXPECT_TRUE(has(r.body, "aria-current=\"page\">Skip</a>"));
    // Clearing the last mark leaves an empty object, not null.
    EXPECT_EQ(pref_json("mission_marks"), json::object()) << clear;
  }

  const std::string note(350, 'n');
  // The note is trimmed first and cut to 300 characters afterwards. In the other order the leading
  // space would use up one place and 299 letters would remain.
  ASSERT_EQ(test::post_action(dash, "/missions/mark", "title=Y&mark=skip&note=%20" + note + "%20").status, 200);
  EXPECT_EQ(pref_json("mission_marks")["Y"]["note"], std::string(300, 'n'));

  // A missing field is refused with 422 before anything is saved.
  EXPECT_EQ(test::post_action(dash, "/missions/mark", "mark=fav").status, 422);  // no title
}

TEST_F(MarkActionTest, BookmarkAddAndDelete) {
  // Every field is present but the location is 0, so the action runs and answers with a message at
  // status 200. The last post of this test lacks fields altogether and gets 422 instead.
  auto r = test::post_action(dash, "/bookmarks/add", "name=Home&location_id=0&system_id=30000142");
  EXPECT_EQ(r.status, 200);
  EXPECT_TRUE(has(r.body, "<p>A bookmark needs a name, a location, and a system.</p>"));
  r = test::post_action(dash, "/bookmarks/add", "name=Home&location_id=60003760&system_id=30000142");
  EXPECT_TRUE(has(r.body, "<p>Bookmark saved.</p>"));
  r = test::post_action(dash, "/bookmarks/delete", "location_id=60003760");
  EXPECT_TRUE(has(r.body, "<p>Bookmark removed.</p>"));
  EXPECT_EQ(test::post_action(dash, "/bookmarks/add", "location_id=1").status, 422);
}

}  // namespace
}  // namespace kestrin::app
