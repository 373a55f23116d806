// The mission wiki client against a fake MediaWiki: searches, page fetches, the cache and the
// errors, and the suggestion route of the look-up box.
#include "app/missions/mission_wiki.hpp"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "app/missions/missions_routes.hpp"
#include "core/cache.hpp"
#include "core/clock.hpp"
#include "core/config.hpp"
#include "fakes/fake_server.hpp"
#include "support/dashboard.hpp"
#include "support/fault_walk.hpp"
#include "support/test_env.hpp"

namespace kestrin::app {
namespace {

using domain::MissionHeader;
using json = nlohmann::json;
using test::FakeReply;
using test::LoggedRequest;

// The list name is also the key the titles sit under, as in MediaWiki's answers. The untitled
// entry is added even when there are no titles, so an empty result still holds one item to skip.
json titles_answer(const char* list, const std::vector<std::string>& titles) {
  json items = json::array();
  for (const auto& t : titles) items.push_back({{"ns", 0}, {"title", t}});
  items.push_back({{"ns", 0}});  // an entry without a title is skipped
  return {{"batchcomplete", true}, {"query", {{list, items}}}};
}

// The title in the answer is separate from the page asked for. Storing an answer under another
// name is how the tests imitate a redirect inside the wiki.
json page_answer(const std::string& title, const std::string& wikitext) {
  return {{"parse", {{"title", title}, {"pageid", 1}, {"wikitext", wikitext}}}};
}

// A small wiki made of three maps: prefix searches, full-text searches and pages. A test fills
// them before it calls the client, and the request log then tells what was really asked.
class MissionWikiTest : public ::testing::Test {
 protected:
  void SetUp() override {
    saved_ = core::config();
    // Without a contact the client sends nothing, so each test starts with one set; the saved
    // settings come back in the teardown.
    core::apply_access_settings(saved_.client_id, "pilot@example.invalid", saved_.callback_url);
    wiki_.handle("GET", "/api.php", [this](const LoggedRequest& r) { return answer(r); });
  }
  void TearDown() override { core::apply_access_settings(saved_.client_id, saved_.contact, saved_.callback_url); }

  // The keys are matched exactly, including upper and lower case, so a search for "test mission"
  // and one for "Test Mission" can be given different lists.
  FakeReply answer(const LoggedRequest& r) {
    const std::string action = r.param("action").value_or("");
    if (action == "query" && r.param("list") == "prefixsearch") {
      auto it = prefix_.find(r.param("pssearch").value_or(""));
      return FakeReply::json(
          titles_answer("prefixsearch", it == prefix_.end() ? std::vector<std::string>{} : it->second).dump());
    }
    if (action == "query" && r.param("list") == "search") {
      auto it = full_.find(r.param("srsearch").value_or(""));
      return FakeReply::json(
          titles_answer("search", it == full_.end() ? std::vector<std::string>{} : it->second).dump());
    }
    if (action == "parse") {
      const std::string page = r.param("page").value_or("");
      if (page == "Missing404") return FakeReply::text("gone", 404);
      if (page == "Garbage") return FakeReply::text("<html>not json</html>");
      // MediaWiki answers a moved address with a redirect and its Location.
      if (page == "Moved" && r.path == "/api.php") {
        return FakeReply::text("moved", 301).header("Location", "/w/api.php?" + r.query);
      }
      // The location is relative and keeps the whole query, so the next request asks for the same
      // page and is redirected again without end.
      if (page == "Loop") return FakeReply::text("again", 302).header("Location", "api.php?" + r.query);
      if (page == "Away") return FakeReply::text("moved", 301).header("Location", away_ + "/api.php?" + r.query);
      auto it = pages_.find(page);
      if (it == pages_.end()) {
        // As with MediaWiki, a missing page is an error object in an ordinary 200 answer, so the
        // client has to look into the body and not just at the status.
        return FakeReply::json(R"({"error":{"code":"missingtitle","info":"The page you specified doesn't exist."}})");
      }
      return FakeReply::json(it->second.dump());
    }
    // A kind of request the tests don't expect turns into a server error instead of passing as an
    // empty result.
    return FakeReply::text("unexpected", 500);
  }

  int count_list(const std::string& list) const {
    int n = 0;
    for (const auto& r : wiki_.requests()) n += r.param("list") == list ? 1 : 0;
    return n;
  }
  // Counts every request that names the page, so each hop of a redirect adds one.
  int count_pages(const std::string& page) const {
    int n = 0;
    for (const auto& r : wiki_.requests()) n += r.param("page") == page ? 1 : 0;
    return n;
  }

  core::Config saved_;
  test::FakeServer wiki_;
  // Must come after the server, whose address it reads while the fixture is being built.
  test::ScopedEndpoints endpoints_{{{"wiki", wiki_.url()}}};
  std::map<std::string, std::vector<std::string>> prefix_, full_;
  std::map<std::string, json> pages_;
  std::string away_;
};

TEST_F(MissionWikiTest, SearchNormalisesCachesFiltersAndMerges) {
  // Mixes finished mission titles with a plain title, a category and a disambiguation page. Only
  // the plain one needs its page read to learn faction and level.
  prefix_["test mission"] = {"Test Mission (Serpentis) (Level 4)", "Test Mission (Serpentis)", "CATEGORY:Test mission",
                             "Test mission (Disambiguation)", "Test Mission (Level 3)"};
  prefix_["Test Mission"] = {"Test Mission (Angel Cartel) (Level 4)", "Test Mission (Serpentis) (Level 4)",
                             "template:Test Mission"};
  // The page writes the faction in lower case. It still has to merge with the listed title for
  // Serpentis at level 4 rather than become a second result.
  pages_["Test Mission (Serpentis)"] =
      page_answer("Test Mission (Serpentis)", "{{Missiondetails|name=Test Mission|Faction=serpentis|level=4}}");

  auto found = search_mission_wiki("  test   mission ", 24);
  ASSERT_TRUE(found.has_value()) << found.error();
  // Level 3 comes before the two at level 4, and those follow by faction. Each header holds title,
  // mission name, faction and level.
  const std::vector<MissionHeader> want = {
      {"Test Mission (Level 3)", "Test Mission", "", 3},
      {"Test Mission (Angel Cartel) (Level 4)", "Test Mission", "Angel Cartel", 4},
      {"Test Mission (Serpentis) (Level 4)", "Test Mission", "Serpentis", 4},
  };
  EXPECT_EQ(*found, want);

  std::vector<std::string> searched;
  for (const auto& r : wiki_.requests()) {
    if (r.param("list") == "prefixsearch") searched.push_back(*r.param("pssearch"));
  }
  // The spaces are trimmed and joined first, then the text is searched as typed and once more with
  // capitals.
  EXPECT_EQ(searched, (std::vector<std::string>{"test mission", "Test Mission"}));
  EXPECT_EQ(count_list("search"), 0);  // titles of missions were found: no full-text search
  EXPECT_EQ(count_pages("Test Mission (Serpentis)"), 1);
  const auto first = wiki_.requests().front();
  EXPECT_TRUE(first.query.starts_with("format=json&formatversion=2&action=query&list=prefixsearch")) << first.query;
  EXPECT_EQ(first.header("User-Agent"), "kestrin/0.6.8 (EVE desktop tool; pilot@example.invalid)");

  auto stored = core::ttl_get(core::open_static_cache(), "missionwiki:search:v2:test mission");
  ASSERT_TRUE(stored && *stored);
  // The raw titles are stored before any filtering: five from the first search and three from the
  // second, less the one that is in both, make seven.
  EXPECT_EQ((**stored).size(), 7u);

  const int before = wiki_.total();
  auto again = search_mission_wiki("TEST mission", 24);
  ASSERT_TRUE(again.has_value());
  // Other capitals lead to the same cache entry, so the stored list serves this search as well.
  EXPECT_EQ(*again, want);
  EXPECT_EQ(wiki_.total(), before);  // the list and the page come from the cache

  // a cached empty list or another shape is a miss
  ASSERT_TRUE(core::ttl_put(core::open_static_cache(), "missionwiki:search:v2:test mission", json::array(), 60));
  ASSERT_TRUE(search_mission_wiki("test mission", 24).has_value());
  // Two searches from the first call and two from this one. The call in between was served from
  // the cache, and the empty list was not taken as an answer.
  EXPECT_EQ(count_list("prefixsearch"), 4);
}

TEST_F(MissionWikiTest, PlainCandidatesArePagesCheckedAndMerged) {
  // no title of the lists has the mission forms: a full-text title search follows
  prefix_["recon"] = {"Recon angels lvl2", "Recon (Angels) page", "Reconnaissance", "Recon (disambiguation)"};
  full_["recon"] = {"Recon angels lvl2", "The Recon of Angels", "Other - Recon"};
  pages_["Recon (Angels) page"] =
      page_answer("Recon (Angels) page", "{{Missiondetails|name=Recon|Faction=ANGELS|level=2}}");
  // Asked for under its plain name, the page answers with a title in the mission form. The title
  // alone gives faction and level, so the text isn't needed.
  pages_["Recon angels lvl2"] = page_answer("Recon (Angels) (Level 2)", "#REDIRECT target");  // a redirect
  pages_["Reconnaissance"] = page_answer("Reconnaissance", "Not a mission.");

  auto found = search_mission_wiki("recon", 24);
  ASSERT_TRUE(found.has_value()) << found.error();
  // The redirect and the page with the Missiondetails template both come to Recon, Angels, level 2
  // and merge into one result. Reconnaissance is read but is no mission.
  EXPECT_EQ(*found, (std::vector<MissionHeader>{{"Recon (Angels) (Level 2)", "Recon", "Angels", 2}}));
  EXPECT_EQ(count_list("search"), 1);
  // only titles starting with the text are checked; "The Recon of Angels" and "Other - Recon" are not
  EXPECT_EQ(count_pages("The Recon of Angels") + count_pages("Other - Recon"), 0);
  EXPECT_EQ(count_pages("Reconnaissance"), 1);

  // the redirect is cached under the title asked for
  auto cached = core::ttl_get(core::open_static_cache(), "missionwiki:page:Recon angels lvl2");
  ASSERT_TRUE(cached && *cached);
  EXPECT_EQ((**cached)["title"], "Recon (Angels) (Level 2)");

  // the limit bounds the pages checked, in rank order
  prefix_["patrol"] = {"Patrol b", "Patrol a", "Patrol c"};
  ASSERT_TRUE(search_mission_wiki("patrol", 2).has_value());
  EXPECT_EQ(count_pages("Patrol a") + count_pages("Patrol b"), 2);
  EXPECT_EQ(count_pages("Patrol c"), 0);

  // nothing found: nothing stored, so the next search asks again
  ASSERT_TRUE(search_mission_wiki("nothing at all", 8).has_value());
  ASSERT_TRUE(search_mission_wiki("nothing at all", 8).has_value());
  // One full-text search for recon, one for patrol and two for the text that finds nothing.
  EXPECT_EQ(count_list("search"), 4);
  // Text of nothing but blanks gives an empty list, not an error.
  EXPECT_EQ(search_mission_wiki(" \t ", 8)->size(), 0u);
}

// The key sorts upwards: titles that start with the text come first, then those that contain it,
// then the rest. Within a class the lower-case title decides.
TEST(TitleRankKey, Classes) {
  EXPECT_EQ(title_rank_key("Recon - Part 1", "recon"), (std::tuple<int, int, std::string>{0, 0, "recon - part 1"}));
  EXPECT_EQ(title_rank_key("The Recon of X", "recon"), (std::tuple<int, int, std::string>{1, 1, "the recon of x"}));
  EXPECT_EQ(title_rank_key("Other", "recon"), (std::tuple<int, int, std::string>{2, 2, "other"}));
}

TEST_F(MissionWikiTest, PagesErrorsAndLinks) {
  pages_["Old Name"] = page_answer("New Name", "== Pocket ==\n* Kill them.\n");
  pages_["Gas Site"] = page_answer("Gas Site", "{|\n! Gas type !! Units\n|-\n| [[Fullerite-C50]] || 1,500\n|}");

  auto guide = mission_guide_for("Old Name");
  ASSERT_TRUE(guide.has_value()) << guide.error();
  // The guide carries the title the wiki answered with, not the one asked for.
  EXPECT_EQ(guide->title, "New Name");
  ASSERT_EQ(guide->sections.size(), 1u);
  EXPECT_EQ(guide->sections[0].lines, (std::vector<std::string>{"\xE2\x80\xA2 Kill them."}));
  EXPECT_TRUE(mission_guide_for("Old Name").has_value());
  // Two guides but one request: the page is kept under the name asked for, even though its own
  // title differs.
  EXPECT_EQ(count_pages("Old Name"), 1);

  EXPECT_EQ(mission_guide_for("Missing404").error(), "EVE University wiki: HTTP 404 Not Found");
  EXPECT_EQ(mission_guide_for("Nope").error(), "EVE University wiki: The page you specified doesn't exist.");
  EXPECT_TRUE(mission_guide_for("Nope").error().starts_with("EVE University wiki: "));
  EXPECT_EQ(count_pages("Nope"), 2);  // an error is never cached
  // Only the start is compared, as the rest of the message depends on how the text failed to
  // parse.
  EXPECT_TRUE(mission_guide_for("Garbage").error().starts_with("EVE University wiki: "));
  // A string where the list should be gives no titles instead of an error.
  EXPECT_EQ(wiki_query_titles(json{{"query", {{"search", "x"}}}}, "search"), std::vector<std::string>{});

  auto tables = fetch_wiki_site_tables("Gas Site");
  ASSERT_TRUE(tables.has_value());
  EXPECT_EQ(tables->first, "Gas Site");
  // The thousands comma is dropped and the link brackets are removed, so "1,500" becomes 1500
  // units.
  EXPECT_EQ(tables->second, (std::vector<domain::GasCloudRow>{{1500, "Fullerite-C50"}}));
  // A page that reads well but has no gas table gives no value, the same as a page that couldn't
  // be fetched.
  EXPECT_FALSE(fetch_wiki_site_tables("Old Name"));
  EXPECT_FALSE(fetch_wiki_site_tables("Missing404"));

  // Spaces become underscores while the parentheses stay as they are.
  EXPECT_EQ(wiki_page_link("Recon (Angels) (Level 2)"), wiki_.url() + "/Recon_(Angels)_(Level_2)");
}

TEST_F(MissionWikiTest, MovedPagesAreFollowedOnlyWithinTheWiki) {
  wiki_.handle("GET", "/w/api.php", [this](const LoggedRequest& r) { return answer(r); });
  pages_["Moved"] = page_answer("Moved", "== Pocket ==\n* Warp in.\n");
  auto guide = mission_guide_for("Moved");
  ASSERT_TRUE(guide.has_value()) << guide.error();
  EXPECT_EQ(guide->sections.at(0).lines, (std::vector<std::string>{"\xE2\x80\xA2 Warp in."}));
  ASSERT_EQ(wiki_.requests("GET", "/w/api.php").size(), 1u);
  // The page asked for survives the redirect, since the location repeats the whole query.
  EXPECT_EQ(wiki_.requests("GET", "/w/api.php")[0].param("page"), "Moved");

  EXPECT_EQ(mission_guide_for("Loop").error(), "EVE University wiki: more than 5 redirects in a row");
  // The first request and the five redirects that are followed make six; the sixth redirect ends
  // in the error.
  EXPECT_EQ(count_pages("Loop"), 6);

  test::FakeServer elsewhere;
  // This server would answer if it were asked, so its total of 0 shows that the request was never
  // sent there.
  elsewhere.handle("GET", "/api.php", [this](const LoggedRequest& r) { return answer(r); });
  away_ = "http://localhost:" + std::to_string(elsewhere.port());
  const std::string refused = mission_guide_for("Away").error();
  EXPECT_EQ(refused, "EVE University wiki: HTTP 301 Moved Permanently to another site (" + away_ + "/api.php?" +
                         wiki_.requests().back().query + ")");
  EXPECT_EQ(elsewhere.total(), 0);
}

TEST_F(MissionWikiTest, UnsetContactSendsNothing) {
  const std::string message = "EVE_CONTACT is unset. Open /access and save a contact email or URL.";
  // The second value shows that the word unset counts as no contact in any mix of capitals and
  // with blanks around it.
  for (const char* contact : {"", "  UnSet "}) {
    core::apply_access_settings(saved_.client_id, contact, saved_.callback_url);
    // The message stands alone, without the wiki's name in front, because the wiki was never
    // asked.
    EXPECT_EQ(search_mission_wiki("unset contact", 24).error(), message);
    EXPECT_EQ(mission_guide_for("Unset Contact Page").error(), message);
    EXPECT_EQ(wiki_search("unset").error(), message);
    EXPECT_FALSE(fetch_wiki_site_tables("Unset Contact Page"));
  }
  EXPECT_EQ(wiki_.total(), 0);
}

TEST_F(MissionWikiTest, SuggestRoute) {
  prefix_["suggest me"] = {"Suggest Me (Serpentis) (Level 4)", "Suggest Me (Guristas) (Level 4)",
                           "Suggest Me (Level 1)"};
  std::vector<std::string> many;
  // The letters a to q give 17 names and Many A makes 18, so a limit of 15 has something to cut:
  // Many A, then a to n.
  for (char c = 'a'; c <= 'q'; ++c) many.push_back(std::string("Many ") + c + " (Level 1)");
  many.push_back("Many A (Level 2)");
  prefix_["Many"] = many;

  test::TestDashboard dash;
  // Without its blanks the text is two letters long, too short for a search, and the answer is an
  // empty list with no call to the wiki.
  auto short_q = dash.send("GET", "/missions/suggest?q=%20%20ab%20", {dash.cookie()});
  EXPECT_EQ(short_q.status, 200);
  EXPECT_EQ(short_q.header("content-type").value_or("").substr(0, 16), "application/json");
  EXPECT_EQ(short_q.body, R"({"names":[]})");
  EXPECT_EQ(dash.send("GET", "/missions/suggest", {dash.cookie()}).body, R"({"names":[]})");
  EXPECT_EQ(wiki_.total(), 0);

  // Three titles that differ only in faction and level share one mission name, so the box offers
  // it once.
  EXPECT_EQ(dash.send("GET", "/missions/suggest?q=suggest%20me", {dash.cookie()}).body, R"({"names":["Suggest Me"]})");
  const json names = json::parse(dash.send("GET", "/missions/suggest?q=Many", {dash.cookie()}).body)["names"];
  ASSERT_EQ(names.size(), 15u);
  EXPECT_EQ(names.front(), "Many A");  // upper case before lower case
  EXPECT_EQ(names[1], "Many a");
  EXPECT_EQ(names.back(), "Many n");

  core::apply_access_settings(saved_.client_id, "", saved_.callback_url);  // every wiki call fails
  // The text wasn't searched before, so no cached list can help. The failure reaches the box as an
  // empty list, not as an error.
  EXPECT_EQ(dash.send("GET", "/missions/suggest?q=failing%20search", {dash.cookie()}).body, R"({"names":[]})");
}

// One clean run first records which cache keys a guide leaves behind. The walk then repeats the
// fetch under one fault after another, and each result must be either the whole guide or an error,
// judged along with those keys.
TEST_F(MissionWikiTest, EveryFaultShowsTheWikisTroubleAndCachesNoPartOfAPage) {
  pages_["Old Name"] = page_answer("New Name", "== Pocket ==\n* Kill them.\n");
  // The time is taken once and then stands still, so no cache entry expires between the rounds.
  core::ScopedClock clock{[now = core::now_unix_secs()] { return now; }};
  // Any wait the client makes between attempts returns at once, which keeps the many rounds short.
  core::ScopedSleeper no_sleep{[](std::chrono::milliseconds) {}};
  const auto cache = core::config().static_cache_path;
  // Empties both tables, so each round has to fetch the page again and can't pass on what an
  // earlier round stored.
  auto clear = [&] {
    if (auto db = core::open_cache_connection(cache)) (void)db->exec("DELETE FROM ttl; DELETE FROM static");
  };
  clear();
  ASSERT_TRUE(mission_guide_for("Old Name"));
  const auto keys = test::cache_keys(cache);
  ASSERT_FALSE(keys.empty());
  test::FaultWalk walk;
  walk.reset = clear;
  walk.run = [] {
    auto guide = mission_guide_for("Old Name");
    if (!guide) return test::WalkOutcome{false, guide.error()};
    // A guide without its one section counts as a failure even though the call succeeded, so a
    // cut-off page can't slip through.
    const bool whole = guide->title == "New Name" && guide->sections.size() == 1;
    return test::WalkOutcome{whole, whole ? "" : "a guide without its pocket"};
  };
  walk.snapshot = [&] { return test::cache_parts(cache, keys); };
  walk.claimed_parts = 0;  // the guide is shown even when it couldn't be kept
  walk.shows_db_text = false;
  const auto tally = test::walk_faults(walk);
  // Guards the walk itself: if no faults were put in, every round would pass without having tested
  // anything.
  EXPECT_GE(tally.http, 5);
  EXPECT_GT(tally.db, 3);
}

}  // namespace
}  // namespace kestrin::app
