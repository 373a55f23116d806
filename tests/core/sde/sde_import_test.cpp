// The readers and writers of the map, types, agents and planets run together over whole
// archives, as the static data sync runs them: a bad archive leaves universe.db as it was.
#include <gtest/gtest.h>

#include <functional>

#include "fixtures/sde_archive.hpp"
#include "support/test_env.hpp"

namespace kestrin::core {
namespace {

const std::vector<std::string> ALL_TABLES = {"meta",         "regions", "systems", "gates", "wh_types",
                                             "market_types", "agents",  "planets"};

TEST(SdeImport, SmallArchiveFillsTheTables) {
  test::TempDir dir;
  test::small_sde_archive().write(dir / "a.zip");
  auto r = test::import_sde_map_and_planets(dir / "a.zip", dir / "data" / "universe.db", 3104000);
  ASSERT_TRUE(r) << r.error();
  auto snap = test::table_snapshot(dir / "data" / "universe.db", ALL_TABLES);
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

struct BadArchive {
  const char* label;
  std::function<void(const std::filesystem::path&)> write;
  std::string error;           // the whole error text, or its start when `prefix`
  bool prefix = false;
  bool planets_rewritten = false;  // the planet writer runs before the failing map writer
};

TEST(SdeImport, BadArchivesFailAndKeepThePreviousContents) {
  auto with = [](std::function<void(test::SdeArchiveBuilder&)> change) {
    return [change](const std::filesystem::path& p) {
      auto b = test::small_sde_archive();
      change(b);
      b.write(p);
    };
  };
  const std::vector<BadArchive> cases = {
      {"not a ZIP", [](const std::filesystem::path& p) { test::write_not_a_zip(p); }, "Not a zip archive"},
      {"member missing", with([](auto& b) { b.remove("mapStargates.jsonl"); }), "mapStargates.jsonl: No such file"},
      {"planets missing", with([](auto& b) { b.remove("mapPlanets.jsonl"); }), "mapPlanets.jsonl: No such file"},
      {"CRC mismatch",
       [](const std::filesystem::path& p) { test::small_sde_archive().write_with_bad_crc(p, "mapSolarSystems.jsonl"); },
       "mapSolarSystems.jsonl: CRC error"},
      {"line not UTF-8",
       with([](auto& b) { b.text("npcCharacters.jsonl", "{\"_key\":1}\n{\"_key\":2,\"name\":{\"en\":\"\xC0\xAF\"}}\n"); }),
       "npcCharacters.jsonl: line 2 is not valid UTF-8"},
      {"two JSON values on a line", with([](auto& b) { b.text("types.jsonl", "{\"_key\":1} {\"_key\":2}\n"); }),
       "types.jsonl: parse error at line 1, column ", true},
      {"planet line with a repeated member",
       with([](auto& b) {
         b.text("mapPlanets.jsonl",
                "{\"_key\":1,\"solarSystemID\":2,\"typeID\":3,\"celestialIndex\":4,\"celestialIndex\":5}\n");
       }),
       "mapPlanets.jsonl: line 1: duplicate field `celestialIndex`"},
      {"duplicate region ids",
       with([](auto& b) {
         b.add("mapRegions.jsonl", {{{"_key", 10000001}, {"name", test::sde_names("Again")}}});
       }),
       "UNIQUE constraint failed: regions.id", false, true},
  };

  for (const auto& c : cases) {
    test::TempDir dir;
    auto db = dir / "universe.db";
    auto good = test::small_sde_archive();
    good.records("mapPlanets.jsonl", {{{"_key", 7}, {"solarSystemID", 30000001}, {"typeID", 11}, {"celestialIndex", 1}}});
    good.write(dir / "good.zip");
    ASSERT_TRUE(test::import_sde_map_and_planets(dir / "good.zip", db, 100)) << c.label;
    const std::string before = test::table_snapshot(db, ALL_TABLES);

    c.write(dir / "bad.zip");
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
      EXPECT_EQ(without_planets(after), without_planets(before)) << c.label;
      EXPECT_NE(after.find("meta:'build'|'100'|;"), std::string::npos) << c.label;
    } else {
      EXPECT_EQ(after, before) << c.label;
    }
  }
}

}  // namespace
}  // namespace kestrin::core
