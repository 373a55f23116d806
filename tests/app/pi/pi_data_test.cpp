/*
 * Reads PI recipes, type names and volumes from a real SQLite universe file in the states it can
 * be in: absent, holding a foreign table, with empty tables, with a star map but no schematics,
 * and filled. The first test moves one file through these states in order, so its steps depend on
 * each other. Both tests start without the file and remove it afterwards.
 */
#include "app/pi/pi_data.hpp"

#include <gtest/gtest.h>

#include <filesystem>

namespace kestrin::app {
namespace {

class PiDataTest : public ::testing::Test {
 protected:
  void SetUp() override { std::filesystem::remove(core::universe_db_path()); }
  void TearDown() override { std::filesystem::remove(core::universe_db_path()); }
};

TEST_F(PiDataTest, MissingOrEmptyStaticDataGivesTheSdeText) {
  {
    auto db = connect_universe();
    ASSERT_TRUE(db) << db.error();
    EXPECT_EQ(load_pi_recipes(*db).error(), PI_RECIPES_NOT_LOADED);
    // A missing table is an error here, unlike an id without a row, which the second test expects
    // as a success holding no value.
    EXPECT_FALSE(type_ids_by_name(*db));  // no table to read
    EXPECT_FALSE(type_volume(*db, 1));
  }
  EXPECT_FALSE(std::filesystem::exists(core::universe_db_path()));  // never created here
  {
    auto raw = core::Db::open(core::universe_db_path());
    ASSERT_TRUE(raw);
    ASSERT_TRUE(raw->exec("CREATE TABLE other (x INTEGER)"));
  }
  auto bare = connect_universe();
  ASSERT_TRUE(bare);
  EXPECT_EQ(load_pi_recipes(*bare).error(), PI_RECIPES_NOT_LOADED);
  // Adds the tables to the file that already holds the foreign one, and closes it again at once.
  ASSERT_TRUE(core::open_universe_db(core::universe_db_path()));  // every table, no rows
  auto empty = connect_universe();
  ASSERT_TRUE(empty);
  EXPECT_EQ(load_pi_recipes(*empty).error(), PI_RECIPES_NOT_LOADED);
  // An installed star map without schematics: the static data holds none, whatever the status
  // line says of the star map.
  ASSERT_TRUE(empty->exec("INSERT INTO meta VALUES ('schema', '9'), ('build', '3104000')"));
  // The build number in the message comes from the meta row inserted just above.
  EXPECT_EQ(load_pi_recipes(*empty).error(),
            "The static data holds no PI schematics (star map build 3104000). Download the star map again on EVE "
            "access, or run `kestrin sde --force`.");
}

TEST_F(PiDataTest, RecipesInputsPinsAndTypes) {
  auto db = core::open_universe_db(core::universe_db_path());
  ASSERT_TRUE(db);
  // Schematic 99 has an input and a pin but no row of its own, so it must not produce a recipe.
  ASSERT_TRUE(db->exec(
      "INSERT INTO pi_schematics VALUES (65, 'Construction Blocks', 3600, 3828, 5), (66, 'Water', 1800, 3645, 20);"
      "INSERT INTO pi_inputs VALUES (65, 2393, 40), (65, 3645, 40), (99, 1, 1), (66, 2268, 3000);"
      "INSERT INTO pi_pins VALUES (65, 1, 'Lava Basic Industry Facility'), (65, 2, 'Lava Advanced Industry Facility'),"
      " (65, 3, '  Barren Basic Industry Facility'), (65, 4, '   '), (99, 5, 'Gas Basic Industry Facility');"
      "INSERT INTO type_info VALUES (2268, 'Aqueous Liquids', 1, 'g', 42, 'Planetary Resources', NULL, 1, 0.01, 1),"
      " (3645, 'Water', 1, 'g', 43, 'Planetary Commodities', NULL, 1, 0.38, 1),"
      " (2393, 'Base Metals', 1, 'g', 42, 'Planetary Resources', NULL, 1, 0.01, 1)"));
  auto recipes = load_pi_recipes(*db);
  ASSERT_TRUE(recipes) << recipes.error();
  ASSERT_EQ(recipes->size(), 2u);
  // Sorts by id because the order of the loaded recipes isn't part of what is tested.
  std::sort(recipes->begin(), recipes->end(), [](const auto& a, const auto& b) { return a.id < b.id; });
  const auto& blocks = (*recipes)[0];
  EXPECT_EQ(blocks.name, "Construction Blocks");
  EXPECT_EQ(blocks.cycle, 3600.0);
  EXPECT_EQ(blocks.output_id, 3828);
  EXPECT_EQ(blocks.output_qty, 5);
  EXPECT_EQ(blocks.inputs, (std::vector<std::pair<std::int64_t, std::int64_t>>{{2393, 40}, {3645, 40}}));
  // The planet type is the first word of a pin name after trimming. Two Lava pins give one entry,
  // and the blank name gives none.
  EXPECT_EQ(blocks.planet_types, (std::vector<std::string>{"Lava", "Barren"}));
  EXPECT_TRUE((*recipes)[1].planet_types.empty());

  auto names = type_ids_by_name(*db);
  ASSERT_TRUE(names) << names.error();
  EXPECT_EQ(names->at("Water"), 3645);
  // Water has a type row too but is a made commodity, so it stays out of the raw materials.
  EXPECT_EQ(domain::p0_type_ids(*names), (std::set<std::int64_t>{2268, 2393}));
  EXPECT_EQ(type_volume(*db, 3645).value(), 0.38);
  EXPECT_EQ(type_volume(*db, 777).value(), std::nullopt);
}

}  // namespace
}  // namespace kestrin::app
