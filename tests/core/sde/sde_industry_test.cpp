// The industry import: each row builder on the records that show its rules, the whole read
// over a fixture archive, optional and required members, and the all-or-nothing writer.
#include <gtest/gtest.h>

#include "core/sde/sde_blueprints.hpp"
#include "core/sde/sde_dogma.hpp"
#include "core/sde/sde_industry.hpp"
#include "core/sde/sde_stations.hpp"
#include "fixtures/sde_archive.hpp"
#include "support/test_env.hpp"

namespace kestrin::core {
namespace {

using nlohmann::json;
using Records = std::vector<json>;

// Every snapshot in these tests goes through this list, including the checks for emptied and
// unchanged tables. A table missing from it would be written without being compared. The snapshots
// also come out in this table order, so moving an entry means moving its block in the expected
// text.
const std::vector<std::string> INDUSTRY_TABLES = {"type_info",     "bp_activity",   "bp_materials", "bp_skills",
                                                  "inv_activity",  "inv_materials", "inv_skills",   "dogma_attrs",
                                                  "dogma_effects", "type_attrs",    "type_effects", "reprocess",
                                                  "npc_stations",  "pi_schematics", "pi_inputs",    "pi_pins"};

// Each string stands for one line of a member, and the order is kept because the expected rows
// depend on it. json::parse throws on malformed text, so a typo in a record fails the test instead
// of shortening the list. It also keeps 26.0 a float and 26 an integer, a difference that several
// cases below rely on.
Records parse_lines(std::initializer_list<const char*> lines) {
  Records out;
  for (const char* l : lines) out.push_back(json::parse(l));
  return out;
}

TEST(SdeIndustry, TypeCatalogueFields) {
  GroupMap groups{{25, {"Frigate", 6}}, {450, {"Arkonor", 25}}};
  // Category 0 has a name here so that record 24, whose group 9999 is unknown, shows the fallback
  // category still being looked up instead of left blank.
  CategoryNames categories{{0, "#System"}, {6, "Ship"}, {25, "Asteroid"}};
  PinMap pins{{2470, {131, 132, 131}}};
  IndustryRows rows;
  // The returned set holds the types whose materials build_reprocess will later keep, so the
  // catalogue has to be built before the reprocessing rows.
  auto reprocessing = build_type_catalogue(
      parse_lines({
          R"({"_key":587,"name":{"en":"Rifter","de":"R"},"groupID":25,"published":true,"portionSize":100,"volume":27289,"marketGroupID":64,"metaGroupID":1})",
          R"({"_key":22,"name":{"en":"Arkonor"},"groupID":450,"published":true,"portionSize":-5,"marketGroupID":0})",
          R"({"_key":23,"name":{"en":"Unpublished ore"},"groupID":450,"published":false})",
          R"({"_key":24,"name":{"en":"Lost"},"groupID":9999,"published":true,"portionSize":1,"marketGroupID":1.0})",
          R"({"_key":2470,"name":{"en":"Basic Industry Facility"},"published":false})",
          R"({"_key":25,"name":"Plain name","published":true})",
          R"({"_key":26.0,"name":{"en":"Float id"},"published":true})",
          R"({"_key":27,"name":{"en":"Flag as text"},"published":"true"})",
      }),
      groups, categories, pins, rows);

  ASSERT_EQ(rows.type_info.size(), 3u);
  EXPECT_EQ(rows.type_info[0], (TypeInfoRow{587, "Rifter", 25, "Frigate", 6, "Ship", 1, 100, 27289.0, true}));
  // A marketGroupID of 0 still sets the last flag, because being an integer is enough. The portion
  // of -5 becomes 1, the missing volume becomes 0.0 and the missing meta group stays an empty
  // optional.
  EXPECT_EQ(rows.type_info[1], (TypeInfoRow{22, "Arkonor", 450, "Arkonor", 25, "Asteroid", {}, 1, 0.0, true}));
  // Unknown group: empty group name, category 0 and that category's name; no volume, a float
  // market group is no integer.
  EXPECT_EQ(rows.type_info[2], (TypeInfoRow{24, "Lost", 9999, "", 0, "#System", {}, 1, 0.0, false}));
  // Ore 23 sits in the same group as 22 but is unpublished, so it stays out of the set.
  EXPECT_EQ(reprocessing, (TypeSet{22}));
  // Pins come from every named type, published or not, once per list entry.
  EXPECT_EQ(rows.pi_pins, (std::vector<PiPinRow>{{131, 2470, "Basic Industry Facility"},
                                                 {132, 2470, "Basic Industry Facility"},
                                                 {131, 2470, "Basic Industry Facility"}}));
  // The set is taken from the finished rows. The ship passes, while the ore in category 25 and the
  // type that fell back to category 0 do not.
  EXPECT_EQ(dogma_type_set(rows.type_info), (TypeSet{587}));
}

// A portion is kept when it is a positive integer and becomes 1 otherwise. So 100 stays 100, while
// 0, -3, a missing field and the float 100.0 all give 1.
TEST(SdeIndustry, PortionRule) {
  const std::vector<std::pair<const char*, std::int64_t>> cases = {
      {R"("portionSize":0,)", 1},  {R"("portionSize":1,)", 1},     {"", 1},
      {R"("portionSize":-3,)", 1}, {R"("portionSize":100,)", 100}, {R"("portionSize":100.0,)", 1}};
  // The row set is created inside the loop, so the size check and index 0 refer to the current
  // case alone.
  for (const auto& [field, portion] : cases) {
    IndustryRows rows;
    // Each field text brings its own trailing comma, which lets the empty case still join into
    // valid JSON.
    std::string line = std::string(R"({"_key":1,)") + field + R"("name":{"en":"x"},"published":true})";
    build_type_catalogue({json::parse(line)}, {}, {}, {}, rows);
    // This has to be a fatal check, since the next line indexes the first row.
    ASSERT_EQ(rows.type_info.size(), 1u) << line;
    EXPECT_EQ(rows.type_info[0].portion, portion) << line;
  }
}

// Invention fills the three inv_ tables with one row per product, while other activities give one
// bp_activity row each. The reaction activity gives no row at all. The last two records are
// dropped whole: one has a text id and no _key, the other has an array where the activities object
// belongs.
TEST(SdeIndustry, Blueprints) {
  IndustryRows rows;
  build_blueprints(
      parse_lines({
          // blueprintTypeID wins over _key; invention runs raised to 1, time shared.
          R"({"_key":999,"blueprintTypeID":681,"activities":{"invention":{"products":[{"typeID":11379,"quantity":0,"probability":0.3},{"typeID":11380,"quantity":10},{"typeID":11381}],"materials":[{"typeID":20410,"quantity":2},7],"skills":[{"typeID":3408,"level":1}],"time":63900},"manufacturing":{"products":[{"typeID":587,"quantity":1},{"typeID":588,"quantity":2}],"materials":[{"typeID":34,"quantity":32000}],"skills":[{"typeID":3380,"level":1}],"time":6000},"research_material":{"materials":[{"typeID":34,"quantity":5}],"time":2100},"reaction":{"time":1}}})",
          // _key when there is no blueprintTypeID; no invention time; empty products.
          R"({"_key":1000,"activities":{"invention":{"products":[{"typeID":5,"quantity":1}]},"manufacturing":{"products":[]},"copying":{"time":"x"}}})",
          R"({"blueprintTypeID":"681","activities":{"manufacturing":{}}})",
          R"({"_key":1001,"activities":[]})",
      }),
      rows);
  // Worked through for 681: quantity 0 is raised to 1, 10 stays, and a missing quantity also gives
  // 1. A missing probability is 0.0. All three products repeat the time 63900, and blueprint 1000,
  // which has no invention time, gets 0.
  EXPECT_EQ(rows.inv_activity, (std::vector<InvActivityRow>{{681, 11379, 1, 0.3, 63900},
                                                            {681, 11380, 10, 0.0, 63900},
                                                            {681, 11381, 1, 0.0, 63900},
                                                            {1000, 5, 1, 0.0, 0}}));
  // The bare number 7 in the materials list is not skipped. It yields a row whose type and
  // quantity are both 0.
  EXPECT_EQ(rows.inv_materials, (std::vector<MaterialRow>{{681, 20410, 2}, {681, 0, 0}}));
  EXPECT_EQ(rows.inv_skills, (std::vector<SkillRow>{{681, 3408, 1}}));
  // One row holds a single product, the first, so 588 does not appear. Without products both
  // product fields stay empty, and the unreadable copying time "x" becomes 0. Manufacturing comes
  // before copying although nlohmann::json sorts object keys, so the order is the builder's own
  // and not that of the parsed object.
  EXPECT_EQ(rows.bp_activity, (std::vector<BpActivityRow>{{681, "manufacturing", 6000, 587, 1},
                                                          {681, "research_material", 2100, {}, {}},
                                                          {1000, "manufacturing", 0, {}, {}},
                                                          {1000, "copying", 0, {}, {}}}));
  // Materials are taken from manufacturing. The five units of 34 listed under research_material
  // leave no row.
  EXPECT_EQ(rows.bp_materials, (std::vector<MaterialRow>{{681, 34, 32000}}));
  EXPECT_EQ(rows.bp_skills, (std::vector<SkillRow>{{681, 3380, 1}}));
}

// The three builders write to separate tables of one row set, so they can share it here without
// disturbing each other's results.
TEST(SdeIndustry, Dogma) {
  IndustryRows rows;
  build_dogma_attrs(
      parse_lines({
          R"({"_key":9,"name":"hp","defaultValue":350})",
          R"({"_key":37,"name":{"en":"maxVelocity"},"stackable":false,"highIsGood":false,"defaultValue":"1"})",
          R"({"_key":"38","name":"skipped"})",
      }),
      rows);
  // Missing booleans default to true, as for attribute 9. For 37 the name is an object where plain
  // text is expected, so it becomes empty, and the default given as text becomes 0.0. The record
  // with the text key "38" is skipped.
  EXPECT_EQ(rows.dogma_attrs, (std::vector<DogmaAttrRow>{{9, "hp", 350.0, true, true}, {37, "", 0.0, false, false}}));

  build_dogma_effects(
      parse_lines({
          R"({"_key":11,"name":"loPower","effectCategoryID":3,"modifierInfo":[{"operation":2,"func":"ItemModifier","domain":"shipID","modifiedAttributeID":9.5}]})",
          R"({"_key":12,"name":"hiPower"})",
          R"({"_key":13,"modifierInfo":null})",
          R"({"_key":14,"modifierInfo":[ ]})",
      }),
      rows);
  // The modifier list is stored as compact JSON text with its keys in alphabetical order, so
  // operation moves from first to last, and 9.5 is kept as it is. A missing list is stored as [],
  // whereas an explicit null stays null.
  EXPECT_EQ(
      rows.dogma_effects,
      (std::vector<DogmaEffectRow>{
          {11, "loPower", 3, R"([{"domain":"shipID","func":"ItemModifier","modifiedAttributeID":9.5,"operation":2}])"},
          {12, "hiPower", 0, "[]"},
          {13, "", 0, "null"},
          {14, "", 0, "[]"}}));

  // Type 34 is not in the set passed in, so its attribute leaves no row.
  build_type_dogma(
      parse_lines({
          R"({"_key":587,"dogmaAttributes":[{"attributeID":9,"value":350},{"value":1},{"attributeID":37}],"dogmaEffects":[{"effectID":11,"isDefault":true},{"effectID":12,"isDefault":1},{}]})",
          R"({"_key":34,"dogmaAttributes":[{"attributeID":9,"value":1}]})",
      }),
      TypeSet{587}, rows);
  // An entry without attributeID is kept with id 0, and one without a value gets 0.0.
  EXPECT_EQ(rows.type_attrs, (std::vector<TypeAttrRow>{{587, 9, 350.0}, {587, 0, 1.0}, {587, 37, 0.0}}));
  // isDefault counts when it is the boolean true; the number 1 gives false.
  EXPECT_EQ(rows.type_effects, (std::vector<TypeEffectRow>{{587, 11, true}, {587, 12, false}, {587, 0, false}}));
}

// The schematics fill a map from pin type to schematic ids, which build_type_catalogue turns into
// pi_pins. They must therefore be read before the types.
TEST(SdeIndustry, SchematicsReprocessingAndStations) {
  IndustryRows rows;
  PinMap pins;
  build_pi_schematics(
      parse_lines({
          R"({"_key":131,"name":{"en":"Bacteria"},"cycleTime":1800,"pins":[2470,2470,"x",2471.0],"types":[{"_key":2073,"isInput":true,"quantity":3000},{"_key":2393,"quantity":20},{"_key":2394,"isInput":false,"quantity":5}]})",
          R"({"_key":132,"name":"Plain","pins":[2470]})",
          R"({"name":{"en":"No id"}})",
      }),
      rows, pins);
  // A type entry without isInput counts as output, and the last output wins: 2393 is replaced by
  // 2394 with quantity 5. Schematic 132 shows the zeros left when types are missing, and the
  // record without a key is dropped.
  EXPECT_EQ(rows.pi_schematics, (std::vector<PiSchematicRow>{{131, "Bacteria", 1800, 2394, 5}, {132, "", 0, 0, 0}}));
  EXPECT_EQ(rows.pi_inputs, (std::vector<PiInputRow>{{131, 2073, 3000}}));
  // The map keeps duplicates, so 2470 collects 131 twice and then 132. The text "x" and the float
  // 2471.0 are not integers and add nothing.
  EXPECT_EQ(pins, (PinMap{{2470, {131, 131, 132}}}));

  build_reprocess(parse_lines({
                      R"({"_key":22,"materials":[{"materialTypeID":34,"quantity":22000},{"quantity":3}]})",
                      R"({"_key":23,"materials":[{"materialTypeID":34,"quantity":1}]})",
                  }),
                  TypeSet{22}, rows);
  // Type 23 is outside the set and is left out. The entry without materialTypeID is kept with id
  // 0.
  EXPECT_EQ(rows.reprocess, (std::vector<MaterialRow>{{22, 34, 22000}, {22, 0, 3}}));

  auto ops = build_station_operations(parse_lines({
      R"({"_key":26,"operationName":{"en":"Assembly Plant"},"services":[14,15,"16"]})",
      R"({"_key":27,"operationName":{"de":"Lager"},"services":[5]})",
      R"({"_key":28,"operationName":"","services":[14]})",
      R"({"_key":29,"operationName":"Old"})",
      R"({"_key":29,"operationName":"Storage"})",
  }));
  // An operation name may be an object with an English entry or a plain string, unlike a type
  // name. Of two records with the same key the later one stays, so 29 ends as "Storage". The text
  // service "16" is not taken over.
  EXPECT_EQ(ops.at(26).name, "Assembly Plant");
  EXPECT_EQ(ops.at(26).services, (std::unordered_set<std::int64_t>{14, 15}));
  EXPECT_EQ(ops.at(27).name, "");
  EXPECT_EQ(ops.at(28).name, "");
  EXPECT_EQ(ops.at(29).name, "Storage");

  build_npc_stations(
      parse_lines({
          R"({"_key":60000004,"solarSystemID":30000001,"ownerID":1000002,"operationID":26,"reprocessingEfficiency":0.5,"reprocessingStationsTake":0.05})",
          R"({"_key":60000007,"solarSystemID":30000002,"operationID":99})",
          R"({"_key":60000010,"operationID":28,"reprocessingEfficiency":1})",
      }),
      ops, rows);
  // The two flags come from the operation's services: 14 sets the first and 15 the second, so
  // operation 28 gives true and false. The unknown operation 99 gives an empty name and no flags.
  // Missing rates fall back to 0.5 and 0.05, and the integer 1 is accepted as 1.0.
  EXPECT_EQ(rows.npc_stations,
            (std::vector<NpcStationRow>{{60000004, 30000001, 1000002, "Assembly Plant", 0.5, 0.05, true, true},
                                        {60000007, 30000002, 0, "", 0.5, 0.05, false, false},
                                        {60000010, 0, 0, "", 1.0, 0.05, true, false}}));
}

TEST(SdeIndustry, FullArchiveWritesTheSixteenTables) {
  test::TempDir dir;
  test::full_sde_archive().write(dir / "a.zip");
  auto zip = SdeArchive::open(dir / "a.zip");
  ASSERT_TRUE(zip) << zip.error();
  auto rows = read_sde_industry(*zip);
  ASSERT_TRUE(rows) << rows.error();
  // The read that parses the members side by side gives the same rows.
  auto side_by_side = read_sde_industry(dir / "a.zip");
  ASSERT_TRUE(side_by_side) << side_by_side.error();
  EXPECT_EQ(side_by_side->type_info, rows->type_info);
  EXPECT_EQ(side_by_side->type_attrs, rows->type_attrs);
  EXPECT_EQ(side_by_side->pi_pins, rows->pi_pins);
  EXPECT_EQ(side_by_side->npc_stations, rows->npc_stations);
  EXPECT_EQ(side_by_side->bp_activity, rows->bp_activity);
  // The test creates neither the data folder nor the database, so the writer has to make both.
  auto db = dir / "data" / "universe.db";
  auto w = write_sde_industry(db, *rows);
  ASSERT_TRUE(w) << w.error();
  // In a snapshot, text is quoted, reals end in r and booleans are 1 or 0. Copying stands before
  // manufacturing here, the reverse of the builder's order, so this compares contents and not
  // insertion order.
  EXPECT_EQ(test::table_snapshot(db, INDUSTRY_TABLES),
            "type_info:22|'Arkonor'|450|'Arkonor'|25|'Asteroid'|NULL|100|16r|1|;\n"
            "type_info:34|'Tritanium'|18|'Mineral'|4|'Material'|NULL|1|0.01r|1|;\n"
            "type_info:587|'Rifter'|25|'Frigate'|6|'Ship'|NULL|1|27289r|1|;\n"
            "type_info:681|'Rifter Blueprint'|105|'Frigate Blueprint'|9|'Blueprint'|1|1|0.01r|1|;\n"
            "type_info:2073|'Microorganisms'|1042|'Basic Commodities'|43|'Planetary Commodities'|NULL|1|0r|0|;\n"
            "type_info:2393|'Bacteria'|1042|'Basic Commodities'|43|'Planetary Commodities'|NULL|1|0.38r|0|;\n"
            "bp_activity:681|'copying'|4800|NULL|NULL|;\n"
            "bp_activity:681|'manufacturing'|6000|587|1|;\n"
            "bp_activity:681|'research_material'|2100|NULL|NULL|;\n"
            "bp_materials:681|34|32000|;\n"
            "bp_skills:681|3380|1|;\n"
            "inv_activity:681|11379|10|0.3r|63900|;\n"
            "inv_materials:681|20410|2|;\n"
            "inv_skills:681|3408|1|;\n"
            "dogma_attrs:9|'hp'|0r|1|1|;\n"
            "dogma_attrs:37|'maxVelocity'|0r|0|1|;\n"
            "dogma_attrs:48|''|1.5r|1|0|;\n"
            "dogma_effects:11|'loPower'|0|'[{\"domain\":\"shipID\",\"func\":\"ItemModifier\",\"modifiedAttributeID\":9,"
            "\"operation\":2}]'|;\n"
            "dogma_effects:12|'hiPower'|0|'[]'|;\n"
            "dogma_effects:16|'online'|4|'null'|;\n"
            "type_attrs:587|9|350r|;\n"
            "type_attrs:587|37|365r|;\n"
            "type_effects:587|11|0|;\n"
            "type_effects:587|12|0|;\n"
            "reprocess:22|34|22000|;\n"
            "npc_stations:60000004|30000001|1000002|'Assembly Plant'|0.5r|0.05r|1|1|;\n"
            "npc_stations:60000007|30000002|1000135|'Storage'|0.3r|0.1r|0|0|;\n"
            "pi_schematics:131|'Bacteria'|1800|2393|20|;\n"
            "pi_schematics:132|''|3600|0|0|;\n"
            "pi_inputs:131|2073|3000|;\n"
            "pi_pins:131|2470|'Basic Industry Facility'|;\n"
            "pi_pins:132|2470|'Basic Industry Facility'|;\n");

  // Writing an empty row set empties the sixteen tables and nothing else.
  ASSERT_TRUE(write_sde_industry(db, IndustryRows{}));
  // A table without rows adds nothing to the snapshot, so an empty string means that all sixteen
  // are empty.
  EXPECT_EQ(test::table_snapshot(db, INDUSTRY_TABLES), "");
}

TEST(SdeIndustry, OptionalAndRequiredMembers) {
  test::TempDir dir;
  auto b = test::full_sde_archive();
  for (const char* m : {"dogmaAttributes.jsonl", "dogmaEffects.jsonl", "typeDogma.jsonl", "planetSchematics.jsonl"}) {
    b.remove(m);
  }
  b.text("dogmaEffects.jsonl", "{\"_key\": 1,}\n");  // unreadable counts as empty too
  b.write(dir / "optional.zip");
  auto zip = SdeArchive::open(dir / "optional.zip");
  ASSERT_TRUE(zip);
  auto rows = read_sde_industry(*zip);
  ASSERT_TRUE(rows) << rows.error();
  // Four members feed these seven row sets. The pins are empty although types.jsonl is present,
  // because their schematic ids come from planetSchematics.jsonl.
  EXPECT_TRUE(rows->dogma_attrs.empty() && rows->dogma_effects.empty() && rows->type_attrs.empty() &&
              rows->type_effects.empty() && rows->pi_schematics.empty() && rows->pi_inputs.empty() &&
              rows->pi_pins.empty());
  // These counts match the full archive's snapshot, so losing the optional members costs the other
  // tables nothing.
  EXPECT_EQ(rows->type_info.size(), 6u);
  EXPECT_EQ(rows->reprocess.size(), 1u);
  EXPECT_EQ(rows->npc_stations.size(), 2u);
  EXPECT_EQ(rows->bp_activity.size(), 3u);

  for (const char* m : {"categories.jsonl", "groups.jsonl", "types.jsonl", "blueprints.jsonl", "typeMaterials.jsonl",
                        "stationOperations.jsonl", "npcStations.jsonl"}) {
    // A fresh archive each round leaves exactly one member missing, so the error can be tied to
    // that name.
    auto broken = test::full_sde_archive();
    broken.remove(m);
    broken.write(dir / "broken.zip");
    auto z = SdeArchive::open(dir / "broken.zip");
    ASSERT_TRUE(z);
    auto r = read_sde_industry(*z);
    ASSERT_FALSE(r) << m;
    EXPECT_TRUE(r.error().starts_with(std::string(m) + ": ")) << r.error();
    auto side_by_side = read_sde_industry(dir / "broken.zip");
    ASSERT_FALSE(side_by_side) << m;
    // With a single member broken both reads must report the same text. Which of two broken
    // members would win is not settled here.
    EXPECT_EQ(side_by_side.error(), r.error());
  }
  auto bad_line = test::full_sde_archive();
  // The first line is valid and the second has a stray 1 after its object. One bad line in a
  // required member fails the whole read; it is not skipped.
  bad_line.add("typeMaterials.jsonl", {}).text("typeMaterials.jsonl", "{\"_key\":22}\n{\"_key\":23} 1\n");
  bad_line.write(dir / "bad.zip");
  auto z = SdeArchive::open(dir / "bad.zip");
  ASSERT_TRUE(z);
  auto r = read_sde_industry(*z);
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().starts_with("typeMaterials.jsonl: ")) << r.error();
}

// The first write gives three tables a row, and the second is refused at npc_stations. A writer
// that committed table by table would show up in the final comparison, through a new row or a lost
// old one.
TEST(SdeIndustry, FailingInsertKeepsEveryTable) {
  test::TempDir dir;
  auto db_path = dir / "universe.db";
  IndustryRows first;
  first.type_info.push_back({1, "Old", 0, "", 0, "", {}, 1, 0.0, false});
  first.reprocess.push_back({1, 34, 5});
  first.pi_pins.push_back({131, 2470, "Pin"});
  ASSERT_TRUE(write_sde_industry(db_path, first));
  const auto before = test::table_snapshot(db_path, INDUSTRY_TABLES);
  {
    // The inner scope closes this connection before the writer opens the database again. The
    // trigger stays behind in the file.
    auto db = open_universe_db(db_path);
    ASSERT_TRUE(db);
    ASSERT_TRUE(
        db->exec("CREATE TRIGGER refuse BEFORE INSERT ON npc_stations BEGIN SELECT RAISE(ABORT, 'refused'); END"));
  }
  // It has no reprocess row while the first set had one, so the comparison also proves that
  // clearing a table is undone.
  IndustryRows second;
  second.type_info.push_back({2, "New", 0, "", 0, "", {}, 1, 0.0, false});
  second.npc_stations.push_back({60000004, 1, 2, "", 0.5, 0.05, false, false});
  second.pi_pins.push_back({132, 2471, "Other"});
  auto w = write_sde_industry(db_path, second);
  ASSERT_FALSE(w);
  EXPECT_NE(w.error().find("refused"), std::string::npos) << w.error();
  EXPECT_EQ(test::table_snapshot(db_path, INDUSTRY_TABLES), before);
}

}  // namespace
}  // namespace kestrin::core
