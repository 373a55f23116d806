/*
 * Checks how raw JSON asset entries become typed records and how those are totalled by the place
 * they are really in. Parsing turns one entry into a record or nothing, and the list form keeps
 * just the good ones in their order. Grouping then follows each item's location through the items
 * that hold it, and sums quantities by final location and type. The grouping test builds its
 * records directly, so it doesn't depend on the parser.
 */
#include "domain/asset_locations.hpp"

#include <gtest/gtest.h>

namespace kestrin::domain {
namespace {

using nlohmann::json;

TEST(AssetLocations, ParsesEntriesWithFallbacks) {
  struct Case {
    json in;
    std::optional<Asset> out;
  };
  // The three ids are required and must be integers that fit a signed 64-bit value, or the entry
  // is dropped. The other fields fall back instead: a missing, zero, fractional or oversized
  // quantity becomes 1, and a copy flag that isn't a boolean becomes false.
  const Case cases[] = {
      {json{{"item_id", 1},
            {"type_id", 34},
            {"location_id", 60003760},
            {"quantity", 7},
            {"location_type", "station"},
            {"is_blueprint_copy", true}},
       Asset{"station", 1, 34, 60003760, 7, true}},
      {json{{"item_id", 1}, {"type_id", 34}, {"location_id", 5}}, Asset{"", 1, 34, 5, 1, false}},
      {json{{"item_id", 1}, {"type_id", 34}, {"location_id", 5}, {"quantity", 0}}, Asset{"", 1, 34, 5, 1, false}},
      {json{{"item_id", 1}, {"type_id", 34}, {"location_id", 5}, {"quantity", 2.5}, {"is_blueprint_copy", "yes"}},
       Asset{"", 1, 34, 5, 1, false}},
      {json{{"item_id", 1}, {"type_id", 34}, {"location_id", 5}, {"quantity", 18446744073709551615ull}},
       Asset{"", 1, 34, 5, 1, false}},
      {json{{"item_id", 1.0}, {"type_id", 34}, {"location_id", 5}}, std::nullopt},
      {json{{"item_id", 1}, {"type_id", "34"}, {"location_id", 5}}, std::nullopt},
      {json{{"item_id", 1}, {"type_id", 34}}, std::nullopt},
      {json{{"item_id", 18446744073709551615ull}, {"type_id", 34}, {"location_id", 5}}, std::nullopt},
      {json::array(), std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_asset(c.in), c.out) << c.in.dump();
  // The string and cases[5], whose item_id is 1.0, are skipped without losing their neighbours.
  json list = json::array({cases[1].in, "junk", cases[5].in, cases[0].in});
  auto parsed = parse_assets(list);
  ASSERT_EQ(parsed.size(), 2u);
  EXPECT_EQ(parsed[0].quantity, 1);
  EXPECT_EQ(parsed[1].quantity, 7);
  EXPECT_TRUE(parse_assets(json{{"item_id", 1}}).empty());
}

TEST(AssetLocations, ItemsInShipsAndContainersCountWhereTheShipIs) {
  const std::int64_t jita = 60003760;
  // Item 300 comes before the container and ship that hold it, so the result can't rely on list
  // order. Type 34 in Jita is 5 + 100 = 105.
  std::vector<Asset> assets = {
      {"item", 300, 34, 200, 5, false},       // in the container
      {"station", 100, 587, jita, 1, false},  // the ship, in Jita
      {"item", 200, 3467, 100, 1, false},     // the container, in the ship
      {"item", 101, 34, 100, 100, false},     // in the ship
      {"item", 102, 34, 100, 40, true},       // a blueprint copy: left out
      {"station", 103, 34, 2004, 3, false},
  };
  auto got = assets_by_location(assets);
  EXPECT_EQ(got, (AssetsByLocation{{2004, {{34, 3}}}, {jita, {{34, 105}, {587, 1}, {3467, 1}}}}));

  // A chain longer than ten items stops after ten moves.
  std::vector<Asset> chain;
  // The links are blueprint copies, so they pass the item along without being counted. Item 100
  // starts at location 1 and ten moves take it to 11.
  for (std::int64_t id = 1; id <= 12; ++id) chain.push_back({"item", id, 34, id + 1, 1, true});
  chain.push_back({"item", 100, 35, 1, 1, false});
  EXPECT_EQ(assets_by_location(chain), (AssetsByLocation{{11, {{35, 1}}}}));

  std::vector<Asset> copies = {{"station", 1, 34, jita, 1, true}};
  EXPECT_TRUE(assets_by_location(copies).empty());
}

}  // namespace
}  // namespace kestrin::domain
