/*
 * Checks ore reprocessing, from the skill factors up to one pilot's yield and tax at a given
 * place, and two helpers that shorten result lists. The context fixes the place, its base yield,
 * its owner and its take; the pilot then adds skills and standings. Standing is first raised by
 * social skills, and the tax is worked out from that raised value.
 */
#include "domain/industry_reprocess.hpp"

#include <gtest/gtest.h>

namespace kestrin::domain {
namespace {

// The ids are local to these tests; the numeric keys in the pilots' skill maps below refer to
// them.
const SkillIds IDS = {{"Reprocessing", 1},
                      {"Reprocessing Efficiency", 2},
                      {"Simple Ore Processing", 3},
                      {"Connections", 4},
                      {"Diplomacy", 5}};

IndustryPilot pilot(TrainedSkills skills, std::map<std::int64_t, double> standings = {}) {
  IndustryPilot p;
  p.name = "Builder";
  p.skills = std::move(skills);
  p.standings = std::move(standings);
  return p;
}

TEST(ReprocessingYield, SkillFactorsClampedAndMultiplied) {
  struct Case {
    std::int32_t r, e, o;
    double implant, expected;
  };
  // The levels give 3%, 2% and 2% each, and the implant is a percentage. In the third row the 1.1
  // comes from the ore skill, as the efficiency of -2 counts as 0.
  const Case cases[] = {
      {5, 5, 0, 0, 0.5 * 1.15 * 1.1},
      {0, 0, 0, 0, 0.5},
      {9, -2, 5, 0, 0.5 * 1.15 * 1.1},  // out-of-range levels clamp
      {5, 5, 5, 4, 0.5 * 1.15 * 1.1 * 1.1 * 1.04},
  };
  for (const auto& c : cases) EXPECT_NEAR(reprocessing_yield(0.5, c.r, c.e, c.o, c.implant), c.expected, 1e-12);
}

TEST(EffectiveStanding, ConnectionsForPositiveDiplomacyForNegative) {
  struct Case {
    double standing;
    std::int32_t connections, diplomacy;
    double expected;
  };
  // Each level closes 4% of the gap to 10: 4.0 + (10 - 4) * 5 * 0.04 = 5.2. From -2.0 the gap is
  // 12.
  const Case cases[] = {
      {4.0, 5, 0, 5.2},
      {0.0, 3, 5, 1.2},  // zero counts as positive
      {-2.0, 5, 2, -2.0 + 2 * 12 * 0.04},
      {-2.0, 5, 0, -2.0},
      {4.0, 7, 0, 5.2},  // clamped to 5
  };
  for (const auto& c : cases)
    EXPECT_NEAR(effective_standing(c.standing, c.connections, c.diplomacy), c.expected, 1e-12) << c.standing;
}

TEST(PilotReprocessing, StructureIsUntaxedAtHalfBase) {
  // The 0.9 passed here has no effect: the yield is 0.5 * 1.15 * 1.1 = 0.6325, and even a standing
  // of -10 brings no tax.
  auto ctx = reprocess_context(false, 0.9, 1000, 0.05);
  auto got = pilot_reprocessing(ctx, pilot({{1, 5}, {2, 5}}, {{1000, -10.0}}), IDS, std::nullopt);
  EXPECT_NEAR(got.yield, 0.6325, 1e-12);
  EXPECT_EQ(got.tax, 0.0);
}

TEST(PilotReprocessing, NpcStationTaxesByStandingTowardOwner) {
  auto ctx = reprocess_context(true, 0.5, 1000, 0.05);
  auto got = pilot_reprocessing(ctx, pilot({{4, 5}, {3, 5}}, {{1000, 4.0}}), IDS, "Simple Ore Processing");
  // Connections 5 lifts the standing of 4.0 to 5.2, so the tax is 0.05 - 0.0075 * 5.2 = 0.011.
  EXPECT_NEAR(got.tax, 0.011, 1e-12);
  EXPECT_NEAR(got.yield, 0.5 * 1.1, 1e-12);

  // No standing counts 0; a standing of take / 0.0075 or more pays nothing.
  EXPECT_NEAR(pilot_reprocessing(ctx, pilot({}), IDS, std::nullopt).tax, 0.05, 1e-12);
  EXPECT_EQ(pilot_reprocessing(ctx, pilot({}, {{1000, 6.7}}), IDS, std::nullopt).tax, 0.0);
  // An ore skill the map does not know counts 0.
  EXPECT_NEAR(pilot_reprocessing(ctx, pilot({{3, 5}}), IDS, "Unknown Ore Processing").yield, 0.5, 1e-12);
}

TEST(ScanResultLists, NotesMergeOnlyConsecutiveRepeats) {
  EXPECT_EQ(merge_repeated_notes({"A", "A", "B", "A"}), (std::vector<std::string>{"A", "B", "A"}));
  EXPECT_TRUE(merge_repeated_notes({}).empty());
}

TEST(ScanResultLists, SameCourierSeenByTwoPilotsKeptOnce) {
  CourierContract a{"2026-01-02", "outstanding", std::nullopt, 60003760, 60008494, 1000, 5e8, 1.5e7 + 0.4};
  CourierContract same = a;
  // Fractions are cut off, not rounded; rounding would make this 15,000,001 and equal to the other
  // contract. Status plays no part in the match, and the first one seen is kept.
  same.reward = 1.5e7 + 0.9;  // same whole ISK
  same.status = "in_progress";
  CourierContract other = a;
  other.reward = 1.5e7 + 1;
  auto got = unique_couriers({a, same, other});
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].status, "outstanding");
  EXPECT_EQ(got[1].reward, other.reward);
}

}  // namespace
}  // namespace kestrin::domain
