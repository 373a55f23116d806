/*
 * Checks the supply side of production: the materials a plan needs, the minerals a pile of ore
 * gives, and how goods are split into courier contracts with a reward. Quantities are whole units,
 * so most cases are about rounding, leftovers and limits that cut a stack in two.
 */
#include "domain/industry_supply.hpp"

#include <gtest/gtest.h>

#include <cmath>

namespace kestrin::domain {
namespace {

TEST(PlanMaterialNeeds, MaterialEfficiencyAndOneUnitARun) {
  struct Case {
    std::int64_t base, runs;
    std::int32_t me;
    std::int64_t expected;
  };
  // Ten runs of 1 unit at ME 10 would round to 9, but every run needs at least one unit, so 10. ME
  // is held between 0 and 10.
  const Case cases[] = {
      {10, 3, 10, 27}, {1, 10, 10, 10}, {3, 1, 10, 3}, {10, 3, 12, 27}, {10, 3, -1, 30}, {100, 1, 5, 95},
  };
  for (const auto& c : cases) {
    const auto needs = plan_material_needs({{{{34, c.base}}, c.runs, c.me}});
    EXPECT_EQ(needs.at(34), c.expected) << c.base << " x " << c.runs << " at ME " << c.me;
  }
}

TEST(PlanMaterialNeeds, LinesOfOneMaterialAddUp) {
  // Material 34 appears in both plans: 5 * 2 + 1 = 11.
  const auto needs = plan_material_needs({{{{35, 10}, {34, 5}}, 2, 0}, {{{34, 1}}, 1, 0}});
  const std::map<std::int64_t, std::int64_t> expected = {{34, 11}, {35, 20}};
  EXPECT_EQ(needs, expected);
  EXPECT_TRUE(plan_material_needs({}).empty());
}

TEST(ReprocessOre, Cases) {
  const std::vector<std::pair<std::int64_t, std::int64_t>> yields = {{34, 400}, {35, 200}, {36, 1}};
  struct Case {
    std::int64_t units, portion;
    double yield;
    ReprocessOutput expected;
  };
  // Only full batches are processed: 250 units make 2 batches and leave 50, and 400 * 2 * 0.5 =
  // 400. A yield of 0 or NaN still uses up the ore but returns nothing.
  const Case cases[] = {
      {250, 100, 0.5, {{{34, 400}, {35, 200}, {36, 1}}, 50}},  // 2 batches
      {150, 100, 0.5, {{{34, 200}, {35, 100}}, 50}},           // the 1-unit line floors to 0
      {99, 100, 0.5, {{}, 99}},
      {3, 0, 1.0, {{{34, 1200}, {35, 600}, {36, 3}}, 0}},  // portion 0: every unit is a batch
      {1000, 100, 0.0, {{}, 0}},
      {1000, 100, std::nan(""), {{}, 0}},
  };
  for (const auto& c : cases) EXPECT_EQ(reprocess_ore(c.units, c.portion, yields, c.yield), c.expected) << c.units;
}

ShipItem item(std::int64_t type, std::int64_t qty, double m3, double isk) { return {type, qty, m3, isk}; }

TEST(PackCourierContracts, DensestFirstUnderBothLimits) {
  // Density is value per m³. Item 1 fills 1,000 m³ first, which leaves room for 17,000 / 500 = 34
  // units of item 2; the other 16 go into a second contract.
  const auto out = pack_courier_contracts({item(2, 50, 500, 1e6), item(1, 100, 10, 1e6)}, 18000, 1.5e9);
  ASSERT_EQ(out.size(), 2u);
  EXPECT_EQ(out[0].items, (std::vector<ShipItem>{item(1, 100, 10, 1e6), item(2, 34, 500, 1e6)}));
  EXPECT_DOUBLE_EQ(out[0].volume, 18000);
  EXPECT_DOUBLE_EQ(out[0].collateral, 134e6);
  EXPECT_EQ(out[1].items, (std::vector<ShipItem>{item(2, 16, 500, 1e6)}));
}

TEST(PackCourierContracts, UnitAboveTheCapTravelsAlone) {
  // A unit worth more than the collateral cap is still shipped, so a contract's collateral can
  // exceed the cap.
  const auto out = pack_courier_contracts({item(1, 3, 1, 2e9)}, 18000, 1.5e9);
  ASSERT_EQ(out.size(), 3u);
  for (const auto& c : out) {
    EXPECT_EQ(c.items, (std::vector<ShipItem>{item(1, 1, 1, 2e9)}));
    EXPECT_DOUBLE_EQ(c.collateral, 2e9);
  }
}

TEST(PackCourierContracts, WeightlessWorthlessAndEmpty) {
  // The item with quantity 0 appears in no contract.
  const auto out = pack_courier_contracts({item(1, 10, 17999, 1), item(2, 500, 0, 0), item(3, 0, 1, 1)}, 18000, 1e9);
  ASSERT_EQ(out.size(), 10u);  // one 17,999 m³ unit a contract; the free item joins the last
  EXPECT_EQ(out.back().items.back(), item(2, 500, 0, 0));
  EXPECT_TRUE(pack_courier_contracts({}, 18000, 1e9).empty());
  // Equal density keeps the input order.
  const auto tie = pack_courier_contracts({item(5, 1, 1, 1), item(4, 1, 2, 2)}, 100, 100);
  ASSERT_EQ(tie.size(), 1u);
  EXPECT_EQ(tie[0].items[0].type_id, 5);
}

TEST(CourierReward, NeverBelowZero) {
  EXPECT_DOUBLE_EQ(courier_reward(1.1e6, 9), 9.9e6);
  EXPECT_DOUBLE_EQ(courier_reward(1.1e6, 0), 0);
  EXPECT_DOUBLE_EQ(courier_reward(1.1e6, -3), 0);
  EXPECT_DOUBLE_EQ(courier_reward(0, 9), 0);
}

}  // namespace
}  // namespace kestrin::domain
