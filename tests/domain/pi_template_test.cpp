/*
 * Checks the text that colony_template_json builds from a chain plan, recipes and tiers, along
 * with the helpers for its numbers, strings, names and comments. One test compares the whole
 * output as a string, so key order, spacing and number format all count. Another parses the output
 * and looks only at the order of pins and routes. The tests share PINS and recipes(), so changing
 * a quantity or type there changes the expected values below.
 */
#include "domain/pi_template.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace kestrin::domain {
namespace {

constexpr std::int64_t AQUEOUS = 2268, BASE = 2267, WATER = 3645, REACTIVE = 2398, PARTS = 3689;
// The expected pins show the order: the launchpad, the extractor, the tier 1 factory, the factory
// for higher tiers, and an unset high-tech plant, which makes tier 4 fall back to 2470.
const PinTypes PINS{2256, 2848, 2469, 2470, std::nullopt};

std::map<std::int64_t, PiRecipe> recipes() {
  return {
      {121, {121, "Water", 1800, WATER, 20, {{AQUEOUS, 3000}}, {"Barren"}}},
      {122, {122, "Reactive Metals", 1800, REACTIVE, 20, {{BASE, 3000}}, {"Barren"}}},
      {71, {71, "Mechanical Parts", 3600, PARTS, 5, {{WATER, 40}, {REACTIVE, 40}}, {"Barren"}}},
      {99, {99, "Top", 3600, 9999, 1, {{PARTS, 6}}, {"Barren"}}},
  };
}

TEST(PiTemplate, CoordinatesAndCommentText) {
  struct Case {
    double value;
    const char* want;
  } coords[] = {{1.5708, "1.5708"}, {3.012, "3.012"}, {3.0, "3.0"}, {2.999999, "3.0"}, {1.581192304, "1.58119"}};
  // Values are rounded to five decimals and trailing zeros are cut, but one decimal stays:
  // 2.999999 rounds up and reads "3.0", not "3".
  for (const auto& c : coords) EXPECT_EQ(template_coordinate(c.value), c.want) << c.value;
  EXPECT_EQ(template_json_string("a\"b\\c\n\t\x01\x1f é"), R"("a\"b\\c\n\t\u0001\u001f é")");
  // The byte 0xff can't occur in UTF-8, and one bad byte empties the whole string instead of
  // dropping just that byte.
  EXPECT_EQ(template_json_string("bad \xff"), "\"\"");

  const std::string name = template_name("Jita IV", "Barren", "Coolant", 5);
  EXPECT_EQ(name, "Jita Barren - Coolant (CC5)");
  EXPECT_EQ(template_name("Jita", "Gas", "Coolant", 3), "Jita Gas - Coolant (CC3)");
  // The "(CC5)" ending is replaced, not added to, and the next case shows that a repeated ending
  // goes too.
  EXPECT_EQ(template_comment(name, 5, heads_text({{1, 6}, {2, 5}})), "Jita Barren - Coolant (CC5, 6+5 heads)");
  EXPECT_EQ(template_comment("X (CC5) (CC5)", 5, "4"), "X (CC5, 4 heads)");
}

TEST(PiTemplate, OneExtractorAndTwoFactoriesOnARing) {
  ChainPlan plan;
  plan.extractors = {{AQUEOUS, 4}};
  plan.factories = {{121, 2}};
  // Pins are numbered from 1: launchpad 1, extractor 2, factories 3 and 4. The last three sit 120
  // degrees apart on a circle of radius 0.012 around (1.5708, 3.0): the first factory is at 3.0 -
  // 0.006 = 2.994 and 1.5708 + 0.01039 = 1.58119.
  EXPECT_EQ(colony_template_json("c", 2016, 4, PINS, plan, recipes(), {{121, 1}}),
            R"({"CmdCtrLv": 4, "Cmt": "c", "Diam": 6000.0, )"
            R"("L": [{"D": 2, "Lv": 0, "S": 1}, {"D": 3, "Lv": 0, "S": 1}, {"D": 4, "Lv": 0, "S": 1}], )"
            R"("P": [{"H": 0, "La": 1.5708, "Lo": 3.0, "S": null, "T": 2256}, )"
            R"({"H": 4, "La": 1.5708, "Lo": 3.012, "S": 2268, "T": 2848}, )"
            R"({"H": 0, "La": 1.58119, "Lo": 2.994, "S": 3645, "T": 2469}, )"
            R"({"H": 0, "La": 1.56041, "Lo": 2.994, "S": 3645, "T": 2469}], "Pln": 2016, )"
            R"("R": [{"P": [1, 3], "Q": 3000, "T": 2268}, {"P": [3, 1], "Q": 20, "T": 3645}, )"
            R"({"P": [1, 4], "Q": 3000, "T": 2268}, {"P": [4, 1], "Q": 20, "T": 3645}]})");
  // Only the launchpad: no links, no routes.
  EXPECT_EQ(colony_template_json("", 11, 0, PINS, {}, recipes(), {}),
            R"({"CmdCtrLv": 0, "Cmt": "", "Diam": 6000.0, "L": [], )"
            R"("P": [{"H": 0, "La": 1.5708, "Lo": 3.0, "S": null, "T": 2256}], "Pln": 11, "R": []})");
}

TEST(PiTemplate, FactoriesTierByTierWithEveryInputRoutedOnce) {
  ChainPlan plan;
  plan.extractors = {{BASE, 5}, {AQUEOUS, 5}};
  plan.factories = {{71, 1}, {121, 1}, {122, 1}, {99, 1}, {555, 1}};
  const SchematicTiers tiers{{71, 2}, {121, 1}, {122, 1}, {99, 4}};
  auto doc = nlohmann::json::parse(colony_template_json("c", 2016, 5, PINS, plan, recipes(), tiers));
  std::vector<std::pair<std::int64_t, std::int64_t>> pins;  // (product, structure)
  for (const auto& p : doc["P"]) pins.emplace_back(p["S"].is_null() ? 0 : p["S"].get<std::int64_t>(), p["T"]);
  // Tier 1 by the first raw input's place (Base Metals was extracted first), then tier 2, then
  // tier 4 on the advanced facility (no high-tech plant type); schematic 555 has no recipe.
  EXPECT_EQ(
      pins,
      (std::vector<std::pair<std::int64_t, std::int64_t>>{
          {0, 2256}, {BASE, 2848}, {AQUEOUS, 2848}, {REACTIVE, 2469}, {WATER, 2469}, {PARTS, 2470}, {9999, 2470}}));
  // Each row is from, to, quantity, type. A factory's raw inputs come first, then its output to
  // the launchpad, then that output on to its users, so pin 6 gets its 40 REACTIVE right after pin
  // 4 makes it.
  std::vector<std::vector<std::int64_t>> routes;
  for (const auto& r : doc["R"]) routes.push_back({r["P"][0], r["P"][1], r["Q"], r["T"]});
  EXPECT_EQ(routes, (std::vector<std::vector<std::int64_t>>{{1, 4, 3000, BASE},
                                                            {4, 1, 20, REACTIVE},
                                                            {1, 6, 40, REACTIVE},
                                                            {1, 5, 3000, AQUEOUS},
                                                            {5, 1, 20, WATER},
                                                            {1, 6, 40, WATER},
                                                            {6, 1, 5, PARTS},
                                                            {1, 7, 6, PARTS},
                                                            {7, 1, 1, 9999}}));
  // With a high-tech type set, only the tier 4 pin is checked for the change. Index 6 counts from
  // 0, so it is pin 7 in the routes.
  PinTypes with_plant = PINS;
  with_plant.high_tech = 2475;
  auto again = nlohmann::json::parse(colony_template_json("c", 2016, 5, with_plant, plan, recipes(), tiers));
  EXPECT_EQ(again["P"][6]["T"], 2475);
}

}  // namespace
}  // namespace kestrin::domain
