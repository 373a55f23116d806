// The readers and writers of the map, types, agents and planets run together over whole
// archives, as the static data sync runs them: a bad archive leaves universe.db as it was.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "core/sde/sde_industry.hpp"
#include "core/sde/sde_map.hpp"
#include "core/sde/sde_planets.hpp"
#include "core/sde/sde_sync.hpp"
#include "fixtures/sde_archive.hpp"
#include "support/test_env.hpp"

namespace kestrin::core {
namespace {

// The order matters: the snapshot prints tables in the order listed here, and the bad archive test
// cuts its text at "planets:" to set the planets aside. Planets therefore have to stay last.
const std::vector<std::string> ALL_TABLES = {"meta",     "regions",      "systems", "gates",
                                             "wh_types", "market_types", "agents",  "planets"};

// The data folder isn't created here, so the import has to cope with a database path whose parent
// folder doesn't exist yet.
TEST(SdeImport, SmallArchiveFillsTheTables) {
  test::TempDir dir;
  test::small_sde_archive().write(dir / "a.zip");
  auto r = test::import_sde_map_and_planets(dir / "a.zip", dir / "data" / "universe.db", 3104000);
  ASSERT_TRUE(r) << r.error();
  auto snap = test::table_snapshot(dir / "data" / "universe.db", ALL_TABLES);
  // One string holds the whole database: a line per row, with the table name, a colon and each
  // column followed by a bar. Text is quoted, reals end in r and NULL is bare, so a change of
  // column type shows up as well as a change of value. The pair of linked systems appears as a
  // single gates row, smaller id first.
  EXPECT_EQ(snap,
            "meta:'build'|'3104000'|;\n"
            "meta:'schema'|'9'|;\n"
            "regions:10000001|'Derelik'|;\n"
            "regions:11000001|'A-R00001'|;\n"
            "systems:30000001|'Tanoo'|20000001|10000001|0.858324r|NULL|;\n"
            "systems:30000002|'Lashesih'|20000001|10000001|0.45r|NULL|;\n"
            "systems:31000001|'J100001'|21000001|11000001|-0.987r|1|;\n"
            "gates:30000001|30000002|;\n"
            "wh_types:'K162'|30583|1|960r|500000000r|20000000r|0r|;\n"
            "market_types:34|'Tritanium'|18|0.01r|;\n"
            "market_types:587|'Rifter'|25|27289r|;\n"
            "agents:3008416|'Antaken Kamola'|1|'BasicAgent'|'Distribution'|0|1000002|'CBD Corporation'|500001|"
            "'Caldari State'|0|60000004|30000001|;\n"
            "agents:3008417|'Ouri Siri'|4|'ResearchAgent'|'Security'|1|1000135|'Serpentis Corporation'|500020|"
            "'Serpentis'|1|60000007|30000002|;\n"
            "planets:40000002|30000001|11|1|;\n"
            "planets:40000003|30000001|13|2|;\n"
            "planets:40000010|30000002|2016|1|;\n"
            "planets:40100001|31000001|30889|1|;\n");
}

// One way to spoil an archive and the error it must give. The callback gets the target path rather
// than a builder, so a case can also write something that no builder would produce, such as a file
// that isn't a ZIP.
struct BadArchive {
  const char* label;
  std::function<void(const std::filesystem::path&)> write;
  std::string error;  // the whole error text, or its start when `prefix`
  bool prefix = false;
  bool planets_rewritten = false;  // the planet writer runs before the failing map writer
};

TEST(SdeImport, BadArchivesFailAndKeepThePreviousContents) {
  // Turns an edit of the builder into a writer for a whole archive. Each call starts from a fresh
  // small archive, so cases can't affect one another. The edit is captured by copy because the
  // parameter is gone by the time the returned lambda runs.
  auto with = [](std::function<void(test::SdeArchiveBuilder&)> change) {
    return [change](const std::filesystem::path& p) {
      auto b = test::small_sde_archive();
      change(b);
      b.write(p);
    };
  };
  // Rows that leave out the trailing flags get false for them. The last row has to spell out false
  // for the prefix in order to reach the planets flag.
  const std::vector<BadArchive> cases = {
      {"not a ZIP", [](const std::filesystem::path& p) { test::write_not_a_zip(p); }, "Not a zip archive"},
      {"member missing", with([](auto& b) { b.remove("mapStargates.jsonl"); }), "mapStargates.jsonl: No such file"},
      {"planets missing", with([](auto& b) { b.remove("mapPlanets.jsonl"); }), "mapPlanets.jsonl: No such file"},
      {"CRC mismatch",
       [](const std::filesystem::path& p) { test::small_sde_archive().write_with_bad_crc(p, "mapSolarSystems.jsonl"); },
       "mapSolarSystems.jsonl: CRC error"},
      {"line not UTF-8", with([](auto& b) {
         // The bytes C0 AF are an overlong encoding, which UTF-8 forbids. They sit on the second
         // line after a well-formed first one, so the error has to count lines and not just name
         // the member.
         b.text("npcCharacters.jsonl", "{\"_key\":1}\n{\"_key\":2,\"name\":{\"en\":\"\xC0\xAF\"}}\n");
       }),
       "npcCharacters.jsonl: line 2 is not valid UTF-8"},
      {"two JSON values on a line", with([](auto& b) { b.text("types.jsonl", "{\"_key\":1} {\"_key\":2}\n"); }),
       "types.jsonl: parse error at line 1, column ", true},
      {"planet line with a repeated member", with([](auto& b) {
         // Many JSON parsers quietly keep the last of two equal keys, which would give 5 here. The
         // planet reader has to refuse the line instead.
         b.text("mapPlanets.jsonl",
                "{\"_key\":1,\"solarSystemID\":2,\"typeID\":3,\"celestialIndex\":4,\"celestialIndex\":5}\n");
       }),
       "mapPlanets.jsonl: line 1: duplicate field `celestialIndex`"},
      {"duplicate region ids", with([](auto& b) {
         // Region 10000001 is already in the small archive, so the lines parse well and the
         // failure comes only from the database constraint, once writing has begun.
         b.add("mapRegions.jsonl", {{{"_key", 10000001}, {"name", test::sde_names("Again")}}});
       }),
       "UNIQUE constraint failed: regions.id", false, true},
  };

  for (const auto& c : cases) {
    test::TempDir dir;
    auto db = dir / "universe.db";
    auto good = test::small_sde_archive();
    // Planet 7 is not in the small archive that the bad cases start from. If a failed import did
    // replace the planets, the snapshots would differ; with the same planets on both sides the
    // replacement would go unseen.
    good.records("mapPlanets.jsonl",
                 {{{"_key", 7}, {"solarSystemID", 30000001}, {"typeID", 11}, {"celestialIndex", 1}}});
    good.write(dir / "good.zip");
    ASSERT_TRUE(test::import_sde_map_and_planets(dir / "good.zip", db, 100)) << c.label;
    const std::string before = test::table_snapshot(db, ALL_TABLES);

    c.write(dir / "bad.zip");
    // The build number differs from the good import's 100, so a meta row written by the failed
    // import would show as 200 in the snapshot.
    auto r = test::import_sde_map_and_planets(dir / "bad.zip", db, 200);
    ASSERT_FALSE(r) << c.label;
    if (c.prefix) {
      EXPECT_TRUE(r.error().starts_with(c.error)) << c.label << ": " << r.error();
    } else {
      EXPECT_EQ(r.error(), c.error) << c.label;
    }
    auto after = test::table_snapshot(db, ALL_TABLES);
    if (c.planets_rewritten) {
      // Planets are their own group and were replaced; every map table and the build are whole.
      auto without_planets = [](const std::string& s) { return s.substr(0, s.find("planets:")); };
      // Each snapshot is cut where the planet rows start. If there were none, find would give npos
      // and substr would keep the whole text.
      EXPECT_EQ(without_planets(after), without_planets(before)) << c.label;
      EXPECT_NE(after.find("meta:'build'|'100'|;"), std::string::npos) << c.label;
    } else {
      EXPECT_EQ(after, before) << c.label;
    }
  }
}

// The tables of the list above plus the industry ones. A table missing from this list is not
// compared by the tests below, so a new table has to be added by hand.
const std::vector<std::string> EVERY_TABLE = {"regions",      "systems",     "gates",         "wh_types",
                                              "market_types", "agents",      "type_info",     "bp_activity",
                                              "bp_materials", "bp_skills",   "inv_activity",  "inv_materials",
                                              "inv_skills",   "dogma_attrs", "dogma_effects", "type_attrs",
                                              "type_effects", "reprocess",   "npc_stations",  "pi_schematics",
                                              "pi_inputs",    "pi_pins",     "planets",       "meta"};

// The full archive with more planets than one batch of lines and type dogma the readers must
// leave out (an unpublished ship, a mineral).
test::SdeArchiveBuilder bigger_full_archive() {
  auto b = test::full_sde_archive();
  std::vector<nlohmann::json> planets;
  for (int i = 0; i < 1500; ++i) {
    // Ids run from 40200000 to 40201499 and the systems cycle through three: for i = 7 the
    // remainder is 1, giving system 30000002.
    planets.push_back(
        {{"_key", 40200000 + i}, {"solarSystemID", 30000001 + i % 3}, {"typeID", 11}, {"celestialIndex", i}});
  }
  // Repeats the id made for i = 7, with type 13 and index 99 in place of 11 and 7. Unlike a
  // repeated region, a repeated planet is no error: the later line wins.
  planets.push_back({{"_key", 40200007}, {"solarSystemID", 30000002}, {"typeID", 13}, {"celestialIndex", 99}});
  b.add("mapPlanets.jsonl", planets);
  b.add("typeDogma.jsonl", {{{"_key", 11198}, {"dogmaAttributes", {{{"attributeID", 9}, {"value", 1.0}}}}},
                            {{"_key", 34}, {"dogmaAttributes", {{{"attributeID", 9}, {"value", 2.0}}}}}});
  return b;
}

// Runs the combined import and the separate readers and writers on the same archive, then compares
// rows, schema and leftover files. Both databases must get the same build number, or their meta
// rows would differ.
TEST(SdeImport, WholeImportStoresWhatTheReadersStoreOneAfterAnother) {
  test::TempDir dir;
  bigger_full_archive().write(dir / "a.zip");
  auto counts = import_sde_archive(dir / "a.zip", dir / "together.db", 3104000);
  ASSERT_TRUE(counts) << counts.error();
  EXPECT_EQ(counts->systems, 3u);
  EXPECT_EQ(counts->gate_links, 1u);

  // Each reader over one handle, each member read by every reader that uses it.
  auto zip = SdeArchive::open(dir / "a.zip");
  ASSERT_TRUE(zip);
  auto map = read_sde_map(*zip);
  auto wormholes = read_sde_wormholes(*zip);
  auto market = read_sde_market_types(*zip);
  auto agents = read_sde_agents(*zip);
  auto industry = read_sde_industry(*zip);
  auto planets = read_sde_planets(*zip);
  ASSERT_TRUE(map && wormholes && market && agents && industry && planets);
  const auto one_by_one = dir / "one_by_one.db";
  ASSERT_TRUE(write_sde_industry(one_by_one, *industry));
  ASSERT_TRUE(write_sde_planets(one_by_one, *planets));
  // Of the three writers only this one is given the build number, so the build is recorded after
  // the industry and planet writes have succeeded.
  ASSERT_TRUE(write_sde_map(one_by_one, 3104000, *map, *wormholes, *market, *agents));

  const std::string together = test::table_snapshot(dir / "together.db", EVERY_TABLE);
  EXPECT_EQ(together, test::table_snapshot(one_by_one, EVERY_TABLE));
  // The last generated planet, 40200000 + 1499, shows that the final, partly filled batch is
  // stored too. Comparing the two databases wouldn't reveal a loss common to both paths.
  EXPECT_NE(together.find("planets:40201499|"), std::string::npos);
  EXPECT_NE(together.find("planets:40200007|30000002|13|99|;"), std::string::npos);  // the later line
  EXPECT_EQ(together.find("type_attrs:11198|"), std::string::npos);
  EXPECT_EQ(together.find("type_attrs:34|"), std::string::npos);

  // The imported file has the same schema as one the schema batch made (its indexes made after
  // the rows), keeps the rollback journal for later writes, and nothing of the import is left.
  auto schema_of = [](const std::filesystem::path& db) {
    std::string out;
    DbOpenOptions plain;
    // The journal mode is queried below, so the connection must not ask for WAL itself.
    plain.wal = false;
    auto conn = UniverseDb::open(db, plain).value();
    // Sorting by type and name hides the order of creation, which differs between the two files.
    // The sql column is NULL for indexes SQLite makes itself for UNIQUE or PRIMARY KEY
    // constraints, hence the empty fallback.
    EXPECT_TRUE(conn.each("SELECT type, name, sql FROM sqlite_master ORDER BY type, name", [&](const Row& row) {
      out += row.text(0).value() + " " + row.text(1).value() + " " + row.text(2).value_or("") + "\n";
    }));
    auto mode = conn.query_text("PRAGMA journal_mode");
    EXPECT_TRUE(mode && *mode == std::optional<std::string>("delete"));
    return out;
  };
  const std::string schema = schema_of(dir / "together.db");
  EXPECT_EQ(schema, schema_of(one_by_one));
  // Equal schemas would also result if both files lacked the index, so its presence is checked
  // separately.
  EXPECT_NE(schema.find("index planets_system "), std::string::npos);
  std::vector<std::string> files;
  for (const auto& entry : std::filesystem::directory_iterator(dir.path())) files.push_back(entry.path().filename());
  // Directory iteration has no specified order, so the names are sorted before the comparison.
  std::sort(files.begin(), files.end());
  EXPECT_EQ(files, (std::vector<std::string>{"a.zip", "one_by_one.db", "together.db"}));
}

// Several cases break two members at once, and the reported error must be that of the earlier
// reader, whatever work was already under way. Each case also has to leave the earlier database
// whole.
TEST(SdeImport, TheFirstFailingReaderInReaderOrderIsTheError) {
  struct Case {
    const char* label;
    std::function<void(test::SdeArchiveBuilder&)> change;
    std::string error;  // its start
  };
  const std::vector<Case> cases = {
      // The industry read takes the type dogma as optional, the wormholes do not.
      {"type dogma missing", [](auto& b) { b.remove("typeDogma.jsonl"); }, "typeDogma.jsonl: No such file"},
      // Planets are written while the industry members are read; the industry error comes first.
      {"industry member and planets bad",
       [](auto& b) {
         b.remove("typeMaterials.jsonl");
         b.text("mapPlanets.jsonl", "{\"_key\":1}\n");
       },
       "typeMaterials.jsonl: No such file"},
      // The type-free industry tables are written before the types fail; the wormholes, which
      // come first, fail with the types.
      {"types bad", [](auto& b) { b.text("types.jsonl", "{\"_key\":\n"); }, "types.jsonl: parse error at line 1"},
      {"map and industry bad",
       [](auto& b) {
         b.remove("blueprints.jsonl");
         b.remove("mapRegions.jsonl");
       },
       "mapRegions.jsonl: No such file"},
  };
  for (const auto& c : cases) {
    test::TempDir dir;
    auto db = dir / "universe.db";
    bigger_full_archive().write(dir / "good.zip");
    ASSERT_TRUE(import_sde_archive(dir / "good.zip", db, 100)) << c.label;
    const std::string before = test::table_snapshot(db, EVERY_TABLE);
    auto b = bigger_full_archive();
    c.change(b);
    b.write(dir / "bad.zip");
    auto r = import_sde_archive(dir / "bad.zip", db, 200);
    ASSERT_FALSE(r) << c.label;
    EXPECT_TRUE(r.error().starts_with(c.error)) << c.label << ": " << r.error();
    // Planets are included here, unlike in the duplicate region case above: the combined import
    // must leave even them as they were. The build would also differ, 200 against 100, had
    // anything of meta been replaced.
    EXPECT_EQ(test::table_snapshot(db, EVERY_TABLE), before) << c.label;
  }
}

}  // namespace
}  // namespace kestrin::core
