/*
 * Tests the read side that pages draw on: names, systems, stations and agents from the static
 * universe database, and kill counts and bookmarks from the user database. Most universe tests
 * load one SQL fixture into a fresh file and delete it afterwards, while another test removes the
 * file to see what callers get without data. Skill requirements and fit ordering are checked on
 * in-memory values alone. Name resolution joins both worlds, asking the universe file first and an
 * injected lookup for the rest.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "app/readmodel/readmodel_systems.hpp"
#include "app/readmodel/readmodel_types.hpp"
#include "core/sde/sde_schema.hpp"
#include "core/user_db.hpp"
#include "fixtures/universe_fixture.hpp"

namespace kestrin::app {
namespace {

using nlohmann::json;

class LookupsTest : public ::testing::Test {
 protected:
  // The file is written anew for each test and removed afterwards, because the missing-database
  // test needs to start without one.
  void SetUp() override { test::write_universe_fixture(core::universe_db_path(), "universe_lookups.sql"); }
  void TearDown() override { std::filesystem::remove(core::universe_db_path()); }
};

// Keeps the order of the hits, since the search tests check ranking as well as membership.
std::vector<std::int64_t> hit_ids(const std::vector<std::pair<std::int64_t, std::string>>& hits) {
  std::vector<std::int64_t> ids;
  for (const auto& h : hits) ids.push_back(h.first);
  return ids;
}

TEST_F(LookupsTest, SearchOrderForTritanium) {
  // Exact name, then names starting with it (shorter first), then names holding it; equal
  // lengths in byte order. The ninth hit (Zydrine Tritanium Mix) is past the limit.
  EXPECT_EQ(hit_ids(search_market_types("tritanium", 8)),
            (std::vector<std::int64_t>{34, 9001, 9005, 9003, 9006, 9004, 9002, 9007}));
  // The query is trimmed before matching, and the limit cuts after ranking, so the exact name is
  // the one that remains.
  EXPECT_EQ(search_market_types("  tritanium\t", 1),
            (std::vector<std::pair<std::int64_t, std::string>>{{34, "Tritanium"}}));
  EXPECT_EQ(search_market_types("Tritanium", 25).size(), 9u);
}

TEST_F(LookupsTest, SearchTakesWildcardsLiterallyAndNeedsTwoBytes) {
  struct Case {
    const char* query;
    std::vector<std::int64_t> want;
  };
  // In SQL LIKE, % stands for any run of characters and _ for any single one. Unescaped, "0%"
  // would match every name holding a 0, and "r_s" would match "rXs". The minimum length is two
  // bytes after trimming, so a lone "R" finds nothing although many names contain it.
  const Case cases[] = {
      {"0%", {9100}},                                // not "100 Pure"
      {"r_s", {9102}},                               // not "UnderXscore"
      {"g!G", {9104}},                               // not "Bang Gun"
      {"%", {}},                                     // one byte
      {"%%", {}},                                    // no name holds two percent signs
      {"   ", {}},     {"R", {}}, {"\xC3\xA9", {}},  // one character of two bytes passes the length test
      {"if", {587}},
  };
  for (const auto& c : cases) EXPECT_EQ(hit_ids(search_market_types(c.query, 10)), c.want) << c.query;
}

TEST_F(LookupsTest, TypeNamesAndByName) {
  // A repeated id gives one entry, and an unknown or negative id gives none, so callers must
  // handle ids missing from the map.
  auto names = market_type_names({34, 587, 34, 123456, -1});
  EXPECT_EQ(names, (TypeNameMap{{34, "Tritanium"}, {587, "Rifter"}}));
  EXPECT_EQ(market_type_name({9102}), (TypeNameMap{{9102, "Under_score"}}));
  EXPECT_TRUE(market_type_names({}).empty());

  EXPECT_EQ(market_type_by_name("TRITANIUM"), (std::pair<std::int64_t, std::int64_t>{34, 18}));
  EXPECT_EQ(market_type_by_name("condensed tritanium"), (std::pair<std::int64_t, std::int64_t>{9004, 0}));
  // Unlike the search, this lookup doesn't trim and matches the whole name. Case is ignored, but a
  // trailing space or a percent sign makes it miss.
  EXPECT_FALSE(market_type_by_name("Tritanium "));
  EXPECT_FALSE(market_type_by_name("Tritan%"));
}

TEST_F(LookupsTest, SystemsStationsAndAgents) {
  auto jita = system_name_security(30000142);
  ASSERT_TRUE(jita);
  EXPECT_EQ(jita->first, "Jita");
  EXPECT_DOUBLE_EQ(jita->second, 0.9459);
  EXPECT_EQ(system_name_security(30002187)->second, 1.0);  // an integer reads as a float
  EXPECT_FALSE(system_name_security(30000001));
  EXPECT_FALSE(system_name_security(0));

  EXPECT_EQ(station_system(60003760), 30000142);
  EXPECT_EQ(station_system(60008494), 30002187);  // not an NPC station row, but home to an agent
  EXPECT_FALSE(station_system(60000001));
  EXPECT_EQ(agent_station_system(60000004), 30000144);
  EXPECT_FALSE(agent_station_system(-1));

  EXPECT_EQ(count_agents(), 7);
  auto l4 = level4_agents();
  // The ids are sorted here so that the check doesn't depend on the order in which the agents are
  // returned.
  std::vector<std::int64_t> ids;
  for (const auto& a : l4) ids.push_back(a.id);
  std::sort(ids.begin(), ids.end());
  EXPECT_EQ(ids, (std::vector<std::int64_t>{3001, 3007}));  // locator, research, level 3/5, no system: out
  auto one = *std::find_if(l4.begin(), l4.end(), [](const AgentRow& a) { return a.id == 3001; });
  EXPECT_EQ(one, (AgentRow{3001, "Agent One", 4, "BasicAgent", "Security", false, 1000035, "Caldari Navy", 500001,
                           "Caldari State", false, 60003760, 30000142, "Jita", 0.9459}));

  // Divisions are listed once each in byte order with case kept, so "Security" and "security" are
  // separate and the capital comes first.
  EXPECT_EQ(agent_divisions(), (std::vector<std::string>{"Distribution", "R&D", "Security", "security"}));
  auto lists = agent_pick_lists();
  EXPECT_EQ(lists.corporations.size(), 3u);
  EXPECT_EQ(lists.corporations[1000086], (std::pair<std::string, bool>{"Amarr Navy", true}));  // one pirate agent
  EXPECT_EQ(lists.corporations[1000200], (std::pair<std::string, bool>{"Lone Corp", false}));  // faction 0 kept
  // Faction 0 means no faction to list: Lone Corp stays among the corporations, but adds no entry
  // to the factions.
  EXPECT_EQ(lists.factions.size(), 2u);
  EXPECT_FALSE(lists.factions.contains(0));
}

// The order of calls matters. The first group must answer without creating the file, so it runs
// while the file is absent; the calls after it create the file, which would hide a failure of that
// check.
TEST(LookupsMissingDb, EmptyAnswersWithoutCreatingTheFile) {
  auto path = core::universe_db_path();
  std::filesystem::remove(path);
  EXPECT_TRUE(market_type_names({34}).empty());
  EXPECT_TRUE(search_market_types("tritanium", 8).empty());
  EXPECT_FALSE(std::filesystem::exists(path));
  // A negative id gives no answer and leaves no file behind either.
  EXPECT_FALSE(system_name_security(-5));
  EXPECT_FALSE(std::filesystem::exists(path));
  // The others open (and so create) it and find no tables.
  EXPECT_FALSE(count_agents());
  EXPECT_TRUE(level4_agents().empty());
  EXPECT_TRUE(agent_divisions().empty());
  EXPECT_TRUE(agent_pick_lists().corporations.empty());
  EXPECT_FALSE(station_system(60003760));
  EXPECT_FALSE(market_type_by_name("Tritanium"));
  std::filesystem::remove(path);

  // No answer and a count of zero are different results. A file written by this helper with no
  // extra SQL counts 0 agents, whereas the newly created file above gave an empty optional.
  test::write_universe_sql(path, "");
  EXPECT_EQ(count_agents(), 0);
  std::filesystem::remove(path);
}

TEST(RequiredSkills, AttributePairs) {
  // Wraps an attribute list in the type record that required_skills expects.
  auto rec = [](json attrs) { return json{{"type_id", 1}, {"dogma_attributes", attrs}}; };
  using S = std::vector<RequiredSkill>;
  // A skill and its level sit in two separate attributes, joined by fixed id pairs: 182 holds the
  // skill and 277 its level, giving skill 3300 at level 3.
  EXPECT_EQ(
      required_skills(rec(json::parse(R"([{"attribute_id":182,"value":3300.0},{"attribute_id":277,"value":3.0}])"))),
      (S{{3300, 3}}));
  // The level is cut to a whole number, so 0.5 becomes 0, and a skill needed at level 0 isn't
  // listed.
  EXPECT_EQ(
      required_skills(rec(json::parse(R"([{"attribute_id":182,"value":3300.0},{"attribute_id":277,"value":0.5}])"))),
      S{});
  EXPECT_EQ(required_skills(json{{"type_id", 1}}), S{});
  EXPECT_EQ(required_skills(json{{"dogma_attributes", "x"}}), S{});
  // Pair order, a later duplicate wins, integers and floats alike, absent value reads as 0.
  EXPECT_EQ(required_skills(rec(json::parse(R"([
      {"attribute_id":1290,"value":20000},{"attribute_id":1288,"value":1},
      {"attribute_id":183,"value":3319},{"attribute_id":278,"value":2},{"attribute_id":278,"value":4},
      {"attribute_id":184,"value":3320},{"attribute_id":279},
      {"attribute_id":1285,"value":1e30},{"attribute_id":1286,"value":1e30}])"))),
            (S{{3319, 4}, {9223372036854775807LL, 2147483647}, {20000, 1}}));
}

TEST(ResolveNames, UniverseFirstThenTheCachedLookup) {
  test::write_universe_fixture(core::universe_db_path(), "universe_lookups.sql");
  core::EsiClient client;
  int calls = 0;
  std::vector<std::int64_t> asked;
  CachedNameLookup lookup = [&](const core::EsiClient&, const std::vector<std::int64_t>& ids) {
    ++calls;
    asked = ids;
    return core::NameMap{{90000001, "Some Pilot"}, {98000001, "Some Corp"}};
  };
  // Zero and negative ids are dropped and 34 is found locally. With nothing left to ask, the
  // lookup must not be called at all.
  EXPECT_EQ(resolve_names(client, {0, -5, 34}, lookup), (TypeNameMap{{34, "Tritanium"}}));
  EXPECT_EQ(calls, 0);
  auto names = resolve_names(client, {90000001, 34, 98000001, 90000001, -2}, lookup);
  EXPECT_EQ(calls, 1);
  // The leftover ids go out in a single call, in their given order and with the repeat kept; the
  // returned map still holds each name once.
  EXPECT_EQ(asked, (std::vector<std::int64_t>{90000001, 98000001, 90000001}));
  EXPECT_EQ(names.size(), 3u);
  std::filesystem::remove(core::universe_db_path());
}

TEST(ShipTypeNameOrder, HullThenName) {
  TypeNameMap names{{587, "Rifter"}, {24698, "Drake"}};
  // Hulls compare by name, so Drake comes before Rifter although its id is larger. Hull 1 has no
  // known name and sorts first. Within a hull, a fit whose name isn't text comes ahead of the
  // named ones.
  std::vector<json> fits = {
      json{{"ship_type_id", 587}, {"name", "b"}}, json{{"ship_type_id", 24698}, {"name", "z"}},
      json{{"ship_type_id", 587}, {"name", "a"}}, json{{"ship_type_id", 1}, {"name", "unknown hull"}},
      json{{"ship_type_id", 587}, {"name", 5}},
  };
  std::stable_sort(fits.begin(), fits.end(),
                   [&](const json& a, const json& b) { return ship_type_name_order(names, a, b); });
  std::vector<std::string> order;
  // The fit named 5 is shown as "#", because reading a number as a string would throw.
  for (const auto& f : fits) order.push_back(f["name"].is_string() ? f["name"].get<std::string>() : "#");
  EXPECT_EQ(order, (std::vector<std::string>{"unknown hull", "z", "#", "a", "b"}));
}

class UserReadsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto db = core::open_user_db(core::user_db_path());
    ASSERT_TRUE(db) << db.error();
    // Both tables are emptied because the test compares exact counts and expects no bookmarks at
    // the start.
    ASSERT_TRUE(db->exec("DELETE FROM gank_kills; DELETE FROM settings"));
  }
};

TEST_F(UserReadsTest, GankCountsAndBookmarks) {
  {
    auto db = core::open_user_db(core::user_db_path());
    for (int i = 0; i < 3; ++i)
      ASSERT_TRUE(db->run("INSERT INTO gank_kills VALUES (?1, 't', 30000142, 0, '[]')", i + 1));
    ASSERT_TRUE(db->run("INSERT INTO gank_kills VALUES (9, 't', 30000144, 0, '[]')"));
  }
  using Counts = std::unordered_map<std::int64_t, std::int64_t>;
  // Asking for 30000142 twice doesn't double its 3 kills. A system without kills has no entry
  // rather than a zero, and the kill in 30000144 is left out because nobody asked for it.
  EXPECT_EQ(gank_kill_counts({30000142, 30002187, 30000142}), (Counts{{30000142, 3}}));
  EXPECT_TRUE(gank_kill_counts({}).empty());
  // The counts are kept between calls, but a kill stored since is counted.
  ASSERT_TRUE(
      core::open_user_db(core::user_db_path())->run("INSERT INTO gank_kills VALUES (10, 't', 30000142, 0, '[]')"));
  EXPECT_EQ(gank_kill_counts({30000142}), (Counts{{30000142, 4}}));

  const auto path = core::user_db_path();
  EXPECT_TRUE(load_bookmarks(path).empty());
  // A stored value that isn't an array reads as no bookmarks.
  ASSERT_TRUE(core::set_setting(path, "bookmarks", json{{"name", "x"}}));
  EXPECT_TRUE(load_bookmarks(path).empty());
  json two = json::parse(R"([{"name":"B","location_id":2,"extra":[1]},{"name":"A","location_id":1}])");
  // Bookmarks come back in stored order, B before A, and members the reader doesn't know, such as
  // "extra", are kept.
  ASSERT_TRUE(core::set_setting(path, "bookmarks", two));
  EXPECT_EQ(load_bookmarks(path), (std::vector<json>{two[0], two[1]}));
}

}  // namespace
}  // namespace kestrin::app
