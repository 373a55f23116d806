/*
 * Checks the rules that decide what a pilot can build and what it would earn: which owned
 * blueprint to use, which products are considered, whether skills suffice, and the time, sell
 * price and units to assume. The functions are tested separately on literal inputs. Many cases pin
 * down what happens when data is missing, where the answer is either a default or an empty
 * optional.
 */
#include "domain/industry_rank.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace kestrin::domain {
namespace {

// Runs of -1 mark an original; a copy holds the number of runs it has left.
OwnedBlueprint item(std::int64_t item_id, std::int64_t runs, std::int32_t me, std::int32_t te) {
  return OwnedBlueprint{100, "Ann", item_id, runs, me, te};
}

TEST(BestOwnedBlueprint, OriginalsThenHigherMeThenHigherTe) {
  // Item 1 has the best efficiencies but comes last because it is a copy. Items 3 and 5 tie at 8
  // and 16.
  const OwnedBlueprints owned = {
      {100, {item(1, 5, 10, 20), item(2, -1, 8, 10), item(3, -1, 8, 16), item(4, -1, 9, 0), item(5, -1, 8, 16)}}};
  const auto best = best_owned_blueprint(owned, 100);
  std::vector<std::int64_t> order;
  for (const auto& c : best.copies) order.push_back(c.item_id);
  EXPECT_EQ(order, (std::vector<std::int64_t>{4, 3, 5, 2, 1}));  // equal items keep their order
  // Both values come from the first item in the order, not from the best of each: item 4 has ME 9
  // but TE 0.
  EXPECT_EQ(best.me, 9);
  EXPECT_EQ(best.te, 0);

  // With nothing owned, full research of 10 and 20 is assumed, so only the empty list shows that
  // nobody has the blueprint.
  const auto nobody = best_owned_blueprint(owned, 200);
  EXPECT_EQ(nobody.me, 10);
  EXPECT_EQ(nobody.te, 20);
  EXPECT_TRUE(nobody.copies.empty());
}

TEST(IndustryCandidate, CapitalsStructuresAndMetaGroupsStayOut) {
  struct Case {
    const char* category;
    const char* group;
    std::optional<std::int64_t> meta;
    bool market;
    bool expected;
  };
  // No meta group or group 1 passes, group 2 does not. The rejected structure, planetary and
  // infrastructure rows differ from accepted ones only in category.
  const Case cases[] = {
      {"Ship", "Frigate", std::nullopt, true, true},
      {"Ship", "Jump Freighter", std::nullopt, true, false},  // the word anywhere in the group
      {"Ship", "Force Auxiliary", 1, true, false},
      {"Ship", "freighter", 1, true, true},  // case counts
      {"Module", "Shield Booster", 1, true, true},
      {"Module", "Shield Booster", 2, true, false},
      {"Module", "Shield Booster", std::nullopt, false, false},
      {"Structure", "Citadel", std::nullopt, true, false},
      {"Planetary Commodities", "Refined", std::nullopt, true, false},
      {"Infrastructure Upgrades", "Strategic", std::nullopt, true, false},
      {"Charge", "Carrier", std::nullopt, true, true},  // the capital words count for ships only
  };
  for (const auto& c : cases) {
    EXPECT_EQ(industry_candidate(c.category, c.group, c.meta, c.market), c.expected) << c.category << " " << c.group;
  }
}

TEST(CanBuild, IndustryAndEveryRequiredLevel) {
  const SkillIds ids = {{"Industry", 3380}};
  Blueprint bp;
  bp.skills = {{3380, 1}, {3388, 3}, {3395, 0}};
  IndustryPilot pilot;
  pilot.skills = {{3380, 5}, {3388, 3}};
  EXPECT_TRUE(can_build(pilot, bp, ids));  // a missing skill passes a level-0 requirement
  pilot.skills[3388] = 2;
  EXPECT_FALSE(can_build(pilot, bp, ids));
  pilot.skills = {{3380, 0}};
  // Clearing the requirements leaves the Industry check as the only one that can refuse.
  bp.skills.clear();
  EXPECT_FALSE(can_build(pilot, bp, ids));            // Industry 0
  EXPECT_FALSE(can_build(IndustryPilot{}, bp, ids));  // no skills read
  pilot.skills = {{3380, 1}};
  // Industry is found through the name map, so an empty map makes a trained level count as
  // missing.
  EXPECT_FALSE(can_build(pilot, bp, {}));  // no skill names at all
}

TEST(ScaledBlueprintTime, RoundsHalvesAwayFromZero) {
  EXPECT_EQ(scaled_blueprint_time(101, 0.5), 51);
  EXPECT_EQ(scaled_blueprint_time(100, 0.85), 85);
  EXPECT_EQ(scaled_blueprint_time(101, 1.0), 101);
  EXPECT_EQ(scaled_blueprint_time(101, std::nan("")), 101);
  // The largest 64-bit value becomes 2^63 as a double, and half of that still fits.
  EXPECT_EQ(scaled_blueprint_time(std::numeric_limits<std::int64_t>::max(), 0.5), std::int64_t{1} << 62);
}

TEST(ScanSellPrice, TheMarketAverageCapsTheHubPrice) {
  SellSpeed average90;
  average90.avg_price = 90;
  SellSpeed no_average;
  struct Case {
    std::optional<double> hub;
    const SellSpeed* speed;
    std::optional<double> expected;
  };
  // The lower of the two prices wins, and either one alone is used. A NaN hub price counts as
  // missing.
  const Case cases[] = {
      {100.0, &average90, 90.0},        {80.0, &average90, 80.0},
      {std::nullopt, &average90, 90.0}, {100.0, &no_average, 100.0},
      {100.0, nullptr, 100.0},          {std::nullopt, nullptr, std::nullopt},
      {std::nan(""), &average90, 90.0}, {std::nullopt, &no_average, std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(scan_sell_price(c.hub, c.speed), c.expected) << c.hub.value_or(-1);
  }
}

TEST(CopyUnits, OnlyWhenEveryOwnedItemIsACopy) {
  // Runs are summed, then multiplied by the units per run: (3 + 5) * 2 = 16. An original has no
  // run limit, so one among the items removes the bound.
  EXPECT_EQ(copy_units({item(1, 3, 10, 20), item(2, 5, 10, 20)}, 2), 16);
  EXPECT_EQ(copy_units({item(1, 3, 10, 20), item(2, 5, 10, 20), item(3, -1, 10, 20)}, 2), std::nullopt);
  EXPECT_EQ(copy_units({item(1, 0, 10, 20)}, 2), std::nullopt);  // a used-up copy gives no bound
  EXPECT_EQ(copy_units({}, 2), std::nullopt);
}

}  // namespace
}  // namespace kestrin::domain
