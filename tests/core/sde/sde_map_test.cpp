/*
 * Runs the map, agent, wormhole and market readers over small fixture archives and checks the
 * writer that stores their results in the universe database. A test starts from the small archive,
 * replaces or removes the members it cares about, and hands the builder to a helper that writes
 * and opens the zip. Members left alone keep their fixture content, which is where expected values
 * such as the division name and the stations' systems come from. Each read result is checked
 * before it is compared or passed on to the writer, whose effect is then seen through table
 * snapshots.
 */
#include "core/sde/sde_map.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "core/sde/sde_schema.hpp"
#include "fixtures/sde_archive.hpp"
#include "support/test_env.hpp"

namespace kestrin::core {
namespace {

using nlohmann::json;

// The folder is declared before the zip, so it is destroyed after it and the archive is closed
// before its file goes. Fatal assertions can't be used in a constructor, so a failed open leaves
// zip empty and each test must check it before dereferencing.
struct Archive {
  test::TempDir dir;
  std::optional<SdeArchive> zip;
  explicit Archive(const test::SdeArchiveBuilder& b) {
    b.write(dir / "a.zip");
    auto z = SdeArchive::open(dir / "a.zip");
    if (z) zip.emplace(std::move(*z));
  }
};

// Fields in extra are merged last and replace defaults of the same name. Without a securityStatus
// the reader is expected to give 0.0.
json sys(std::int64_t id, std::int64_t constellation, std::int64_t region, json extra = json::object()) {
  json s = {{"_key", id},
            {"name", test::sde_names(fmt::format("S{}", id))},
            {"constellationID", constellation},
            {"regionID", region}};
  s.update(extra);
  return s;
}

// The destination is free JSON so that a test can pass an empty object or a wrongly typed id.
json gate(std::int64_t from, json destination) {
  return {{"solarSystemID", from}, {"destination", std::move(destination)}};
}

TEST(SdeMap, SystemsSecurityWormholeClassesAndGates) {
  auto b = test::small_sde_archive();
  // Region 3 has a plain string as its name, which drops it from the regions along with its
  // wormhole class 4.
  b.records("mapRegions.jsonl", {{{"_key", 1}, {"name", test::sde_names("R1")}},
                                 {{"_key", 2}, {"name", test::sde_names("R2")}, {"wormholeClassID", 2}},
                                 {{"_key", 3}, {"name", "Plain"}, {"wormholeClassID", 4}}});
  b.records("mapConstellations.jsonl",
            {{{"_key", 10}, {"wormholeClassID", 3}}, {{"_key", 20}}, {{"_key", 30}, {"wormholeClassID", 0}}});
  // The class is looked up in the system, then its constellation, then its region, and 0 counts as
  // not set. System 104 finds 0 in constellation 30 and no region 3, so it ends with none. System
  // 106 is dropped for its plain string name, while 107 is kept with zeros for the ids it lacks.
  b.records("mapSolarSystems.jsonl",
            {
                sys(100, 10, 1, {{"wormholeClassID", 0}, {"securityStatus", 0.45}}),  // constellation's 3
                sys(101, 20, 2, {{"securityStatus", 0.4499}}),                        // region's 2
                sys(102, 20, 1, {{"securityStatus", -0.987}}),                        // none
                sys(103, 10, 1, {{"wormholeClassID", 6}}),                            // its own 6
                sys(104, 30, 3),                           // region 3 has no name, so it was never remembered
                sys(105, 99, 2, {{"securityStatus", 1}}),  // unknown constellation: region's 2
                {{"_key", 106}, {"name", "Plain"}, {"constellationID", 10}, {"regionID", 1}},
                {{"_key", 107}, {"name", test::sde_names("Bare")}},
            });
  b.records("mapStargates.jsonl", {
                                      gate(101, {{"solarSystemID", 100}}),
                                      gate(100, {{"solarSystemID", 101}}),
                                      gate(100, {{"solarSystemID", 101}, {"stargateID", 5}}),
                                      gate(103, {{"solarSystemID", 102}}),
                                      gate(100, json::object()),
                                      gate(100, {{"solarSystemID", 101.0}}),
                                      gate(100, {{"solarSystemID", 0}}),
                                      gate(0, {{"solarSystemID", 100}}),
                                      {{"solarSystemID", 104}},
                                      gate(104, {{"solarSystemID", 104}}),
                                  });
  Archive a(b);
  ASSERT_TRUE(a.zip);
  auto map = read_sde_map(*a.zip);
  ASSERT_TRUE(map) << map.error();
  EXPECT_EQ(map->regions, (std::vector<SdeRegion>{{1, "R1"}, {2, "R2"}}));
  std::vector<SdeSystem> want = {
      {"S100", 100, 10, 1, 0.45, 3}, {"S101", 101, 20, 2, 0.4499, 2}, {"S102", 102, 20, 1, -0.987, {}},
      {"S103", 103, 10, 1, 0.0, 6},  {"S104", 104, 30, 3, 0.0, {}},   {"S105", 105, 99, 2, 1.0, 2},
      {"Bare", 107, 0, 0, 0.0, {}},
  };
  EXPECT_EQ(map->systems, want);
  // Ten records give three pairs. The smaller id comes first, so 101 to 100 and the two records
  // from 100 to 101 collapse into one pair. A missing, zero or float id drops the record, but a
  // gate from 104 to itself is kept.
  EXPECT_EQ(map->gates, (std::vector<SdeGatePair>{{100, 101}, {102, 103}, {104, 104}}));

  test::TempDir dir;
  ASSERT_TRUE(write_sde_map(dir / "u.db", 3104000, *map, {}, {}, {}));
  auto snap = test::table_snapshot(dir / "u.db", {"systems", "gates", "meta"});
  EXPECT_NE(snap.find("systems:100|'S100'|10|1|0.45r|3|;"), std::string::npos) << snap;
  EXPECT_NE(snap.find("systems:101|'S101'|20|2|0.4499r|2|;"), std::string::npos) << snap;
  EXPECT_NE(snap.find("systems:102|'S102'|20|1|-0.987r|NULL|;"), std::string::npos) << snap;
  EXPECT_NE(snap.find("gates:100|101|;\ngates:102|103|;\ngates:104|104|;\n"), std::string::npos) << snap;
  EXPECT_NE(snap.find("meta:'build'|'3104000'|;\nmeta:'schema'|'9'|;"), std::string::npos) << snap;
  auto db = open_universe_db(dir / "u.db");
  ASSERT_TRUE(db);
  // Security values are stored exactly as read, not rounded.
  double s = 0;
  ASSERT_TRUE(db->each("SELECT security FROM systems WHERE id = 101", [&](const Row& r) { s = *r.f64(0); }));
  // Exact equality is intended: rounded to two decimals this value would become 0.45, the same as
  // system 100.
  EXPECT_EQ(s, 0.4499);
}

// A discarded JSON value is the marker for leaving the agent field out. Null would not do, since
// it would be stored as a field that exists.
json character(std::int64_t id, std::int64_t corp, std::int64_t location, json agent) {
  json c = {{"_key", id},
            {"name", test::sde_names(fmt::format("C{}", id))},
            {"corporationID", corp},
            {"locationID", location}};
  if (!agent.is_discarded()) c["agent"] = std::move(agent);
  return c;
}

TEST(SdeAgents, AgentRowsFromCharactersStationsCorporationsAndFactions) {
  auto b = test::small_sde_archive();
  // Two names differ in their first letter's case alone. The flag after the faction name is
  // expected to be 1 for 500020 and 0 for 500021.
  b.records("factions.jsonl", {{{"_key", 500020}, {"name", test::sde_names("Serpentis")}},
                               {{"_key", 500021}, {"name", test::sde_names("serpentis")}},
                               {{"_key", 500001}, {"name", test::sde_names("Caldari State")}}});
  // Corporation 3 has no name but still leads to its faction, and character 4 points to a
  // corporation 9 that is not listed.
  b.records("npcCorporations.jsonl", {{{"_key", 1}, {"name", test::sde_names("Serp Corp")}, {"factionID", 500020}},
                                      {{"_key", 2}, {"name", test::sde_names("Lower Corp")}, {"factionID", 500021}},
                                      {{"_key", 3}, {"factionID", 500001}}});
  b.records("agentTypes.jsonl", {{{"_key", 2}, {"name", "BasicAgent"}},
                                 {{"_key", 4}, {"name", {{"en", "ResearchAgent"}}}},
                                 {{"_key", 5}, {"name", ""}}});
  // The same discarded marker leaves isLocator out, so an absent flag can be tested beside false.
  auto agent = [](json locator) {
    json a = {{"agentTypeID", 2}, {"divisionID", 22}, {"level", 3}};
    if (!locator.is_discarded()) a["isLocator"] = std::move(locator);
    return a;
  };
  b.records("npcCharacters.jsonl",
            {
                character(1, 1, 60000004, agent(true)),
                character(2, 2, 60000004, agent(1)),
                character(3, 3, 60000007, agent(false)),
                character(4, 9, 60000007, agent(0)),
                character(5, 1, 60000004, agent("yes")),
                character(6, 1, 60000004, agent(json(json::value_t::discarded))),
                character(7, 1, 60000004, json(json::value_t::discarded)),  // no agent field
                character(8, 1, 61000000, agent(true)),                     // not an NPC station
                character(9, 1, 60000004, {{"agentTypeID", 4}, {"divisionID", 99}, {"level", 2.0}}),
                character(10, 1, 60000004, "odd"),
                character(11, 1, 60000004, {{"agentTypeID", 5}}),
            });
  Archive a(b);
  ASSERT_TRUE(a.zip);
  auto rows = read_sde_agents(*a.zip);
  ASSERT_TRUE(rows) << rows.error();
  // Nine of eleven characters remain: 7 has no agent field and 8 is not at a listed station. For
  // the locator flag both true and the number 1 count, unlike the strict booleans of the industry
  // import, while "yes" does not. Character 9 has the float level 2.0, read as 0, and an unknown
  // division, left blank. Character 10 stays even though its agent field is mere text.
  std::vector<AgentRow> want = {
      {1, "C1", 3, "BasicAgent", "Distribution", 1, 1, "Serp Corp", 500020, "Serpentis", 1, 60000004, 30000001},
      {2, "C2", 3, "BasicAgent", "Distribution", 1, 2, "Lower Corp", 500021, "serpentis", 0, 60000004, 30000001},
      {3, "C3", 3, "BasicAgent", "Distribution", 0, 3, "", 500001, "Caldari State", 0, 60000007, 30000002},
      {4, "C4", 3, "BasicAgent", "Distribution", 0, 9, "", 0, "", 0, 60000007, 30000002},
      {5, "C5", 3, "BasicAgent", "Distribution", 0, 1, "Serp Corp", 500020, "Serpentis", 1, 60000004, 30000001},
      {6, "C6", 3, "BasicAgent", "Distribution", 0, 1, "Serp Corp", 500020, "Serpentis", 1, 60000004, 30000001},
      {9, "C9", 0, "ResearchAgent", "", 0, 1, "Serp Corp", 500020, "Serpentis", 1, 60000004, 30000001},
      {10, "C10", 0, "", "", 0, 1, "Serp Corp", 500020, "Serpentis", 1, 60000004, 30000001},
      {11, "C11", 0, "", "", 0, 1, "Serp Corp", 500020, "Serpentis", 1, 60000004, 30000001},
  };
  EXPECT_EQ(*rows, want);
}

TEST(SdeMap, WriteReplacesAllSixTablesAndRollsBackWhole) {
  test::TempDir dir;
  auto path = dir / "u.db";
  // Including meta means the build number is compared as well, so a failed import that changed it
  // would be noticed.
  const std::vector<std::string> tables = {"regions", "systems", "gates", "wh_types", "market_types", "agents", "meta"};
  Archive a(test::small_sde_archive());
  ASSERT_TRUE(a.zip);
  auto map = read_sde_map(*a.zip);
  auto wh = read_sde_wormholes(*a.zip);
  auto market = read_sde_market_types(*a.zip);
  auto agents = read_sde_agents(*a.zip);
  ASSERT_TRUE(map && wh && market && agents);
  ASSERT_TRUE(write_sde_map(path, 100, *map, *wh, *market, *agents));
  std::string first = test::table_snapshot(path, tables);
  EXPECT_NE(first.find("regions:10000001|'Derelik'|;"), std::string::npos) << first;
  EXPECT_NE(first.find("wh_types:'K162'|30583|1|960r|500000000r|20000000r|0r|;"), std::string::npos) << first;
  EXPECT_NE(first.find("agents:3008417|'Ouri Siri'|4|'ResearchAgent'|'Security'|1|1000135|'Serpentis Corporation'|"
                       "500020|'Serpentis'|1|60000007|30000002|;"),
            std::string::npos)
      << first;

  // A second import replaces the rows (fewer of them) and the build.
  SdeMap smaller = *map;
  // Fewer rows than before show that old ones are removed and not merely overwritten.
  smaller.regions.resize(1);
  smaller.gates.clear();
  ASSERT_TRUE(write_sde_map(path, 101, smaller, {}, *market, {}));
  std::string second = test::table_snapshot(path, tables);
  EXPECT_EQ(second.find("gates:"), std::string::npos);
  EXPECT_EQ(second.find("agents:"), std::string::npos);
  EXPECT_NE(second.find("meta:'build'|'101'|;"), std::string::npos);

  // A repeated id in any plain insert (the last group, agents, too) rolls back everything.
  SdeMap dup_regions = *map;
  dup_regions.regions.push_back(dup_regions.regions.front());
  auto r1 = write_sde_map(path, 102, dup_regions, *wh, *market, *agents);
  ASSERT_FALSE(r1);
  EXPECT_NE(r1.error().find("UNIQUE constraint failed: regions.id"), std::string::npos) << r1.error();
  // The state must be that of build 101, with the old rows back and no trace of 102.
  EXPECT_EQ(test::table_snapshot(path, tables), second);

  auto dup_agents = *agents;
  // By the time the repeated agent fails, the other groups have been inserted, so this covers the
  // longest rollback.
  dup_agents.push_back(dup_agents.front());
  auto r2 = write_sde_map(path, 103, *map, *wh, *market, dup_agents);
  ASSERT_FALSE(r2);
  EXPECT_NE(r2.error().find("agents.id"), std::string::npos) << r2.error();
  EXPECT_EQ(test::table_snapshot(path, tables), second);
}

// Both the constellations and the stargates are unreadable, and the error names the
// constellations, which shows that they are read first.
TEST(SdeMap, ReadersStopAtTheFirstUnreadableMember) {
  Archive a(test::small_sde_archive().remove("mapConstellations.jsonl").text("mapStargates.jsonl", "{\n"));
  ASSERT_TRUE(a.zip);
  auto map = read_sde_map(*a.zip);
  ASSERT_FALSE(map);
  EXPECT_EQ(map.error(), "mapConstellations.jsonl: No such file");
  Archive b(test::small_sde_archive().text("factions.jsonl", "{\"_key\":1}\n[1,]\n"));
  ASSERT_TRUE(b.zip);
  auto agents = read_sde_agents(*b.zip);
  ASSERT_FALSE(agents);
  // The first line parses and the second fails, so the reported line is counted within the whole
  // member.
  EXPECT_TRUE(agents.error().starts_with("factions.jsonl: parse error at line 2, column ")) << agents.error();
}

}  // namespace
}  // namespace kestrin::core
