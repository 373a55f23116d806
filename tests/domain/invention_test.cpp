#include "domain/invention.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace kestrin::domain {
namespace {

constexpr double INF = std::numeric_limits<double>::infinity();
const double NaN = std::nan("");

// A plain T2 invention: datacores, one material, a pilot at 4/4/4.
InventionInput sample() {
  InventionInput in;
  in.inputs = {{2, 100.0}, {2, 50.0}};
  in.materials = {{10, 20.0}};
  in.base_chance = 0.34;
  in.base_runs = 10;
  in.units_per_run = 1;
  in.item_value = 1000.0;
  in.invention_index = 0.01;
  in.manufacturing_index = 0.02;
  in.facility_tax = 0.0;
  in.net_price = 1000.0;
  in.science1 = 4;
  in.science2 = 4;
  in.encryption = 4;
  return in;
}

const Decryptor& decryptor(std::string_view name) {
  for (const auto& d : DECRYPTORS)
    if (d.name == name) return d;
  throw std::runtime_error("no such decryptor");
}

TEST(InventionChance, LevelsClampAndResultIsCapped) {
  EXPECT_DOUBLE_EQ(invention_chance(0.3, 7, 5, -1, 1.0), invention_chance(0.3, 5, 5, 0, 1.0));
  EXPECT_NEAR(invention_chance(0.3, 5, 5, 5, 1.0), (10.0 / 30 + 1 + 5.0 / 40) * 0.3, 1e-12);
  EXPECT_NEAR(invention_chance(0.34, 5, 5, 5, 1.9), 0.942, 5e-4);
  EXPECT_EQ(invention_chance(0.9, 5, 5, 5, 1.9), 1.0);
  EXPECT_EQ(invention_chance(-0.5, 5, 5, 5, 1.0), 0.0);
  EXPECT_EQ(invention_chance(NaN, 5, 5, 5, 1.0), 0.0);
}

TEST(InventionOutcome, MeAndTeOfTheCopyPerDecryptor) {
  struct Case {
    std::string_view name;
    std::int32_t me, te;
  };
  const Case cases[] = {{"", 2, 4},
                        {"Accelerant Decryptor", 4, 14},
                        {"Attainment Decryptor", 1, 8},
                        {"Augmentation Decryptor", 0, 6},
                        {"Optimized Attainment Decryptor", 3, 2},
                        {"Optimized Augmentation Decryptor", 4, 4},
                        {"Parity Decryptor", 3, 2},
                        {"Process Decryptor", 5, 10},
                        {"Symmetry Decryptor", 3, 12}};
  for (const auto& c : cases) {
    std::optional<Decryptor> d;
    if (!c.name.empty()) d = decryptor(c.name);
    const auto out = invention_outcome(sample(), d, 1000.0);
    ASSERT_TRUE(out) << c.name;
    EXPECT_EQ(out->me, c.me) << c.name;
    EXPECT_EQ(out->te, c.te) << c.name;
    EXPECT_EQ(out->runs, 10 + (d ? d->runs : 0)) << c.name;
    EXPECT_EQ(out->decryptor, c.name.empty() ? std::nullopt : std::optional<std::string>(std::string(c.name)));
  }
}

TEST(InventionOutcome, CostsOfOneCopy) {
  // Optimized Augmentation: ME 4, runs 3 + 7 = 10; quantity 7 at factor 0.99 gives 67 units.
  InventionInput in = sample();
  in.base_runs = 3;
  in.inputs = {};
  in.materials = {{7, 10.0}, {0, 1.0}};
  in.material_factor = 0.99;
  in.cost_factor = 0.5;
  in.facility_tax = 0.01;
  in.units_per_run = 2;
  const auto out = invention_outcome(in, decryptor("Optimized Augmentation Decryptor"), 500.0);
  ASSERT_TRUE(out);
  EXPECT_EQ(out->runs, 10);
  EXPECT_DOUBLE_EQ(out->build_materials, 67 * 10.0 + 10 * 1.0);  // quantity 0 still costs one a run
  const double chance = invention_chance(0.34, 4, 4, 4, 0.9);
  EXPECT_DOUBLE_EQ(out->invention_cost, (1000.0 * 0.02 * (0.01 + 0.01 + 0.04) + 500.0) / chance);
  EXPECT_DOUBLE_EQ(out->build_fee, 1000.0 * (0.01 + 0.02 + 0.04) * 0.5 * 10);
  EXPECT_EQ(out->units, 20);
  const double total = out->invention_cost + out->build_materials + out->build_fee;
  EXPECT_DOUBLE_EQ(out->profit, 20 * 1000.0 - total);
  EXPECT_DOUBLE_EQ(out->profit_per_unit, out->profit / 20);
  EXPECT_DOUBLE_EQ(out->cost_per_unit, total / 20);

  // Without a decryptor the passed price is ignored; base runs 0 still make one run; a
  // material factor above 1 counts as 1 and below 0 as 0.
  in.base_runs = 0;
  in.material_factor = 3.0;
  const auto plain = invention_outcome(in, std::nullopt, 1e9);
  ASSERT_TRUE(plain);
  EXPECT_EQ(plain->runs, 1);
  EXPECT_DOUBLE_EQ(plain->invention_cost, 1000.0 * 0.02 * 0.06 / invention_chance(0.34, 4, 4, 4, 1.0));
  EXPECT_DOUBLE_EQ(plain->build_materials, 7 * 10.0 + 1.0);  // 7 x 0.98 = 6.86 -> 7
  in.material_factor = -1.0;
  EXPECT_DOUBLE_EQ(invention_outcome(in, std::nullopt, 0)->build_materials, 11.0);  // at least one a run
}

TEST(InventionOutcome, NoOutcomeWithoutChanceOrUnits) {
  InventionInput in = sample();
  in.base_chance = 0.0;
  EXPECT_FALSE(invention_outcome(in, std::nullopt, 0));
  EXPECT_FALSE(best_invention(in, {{"Parity Decryptor", 100.0}}));
  in = sample();
  in.units_per_run = 0;
  EXPECT_FALSE(best_invention(in, {{"Parity Decryptor", 100.0}}));
}

TEST(BestInvention, TriesOnlyPricedDecryptors) {
  const InventionInput in = sample();
  // Every decryptor free of cost but "priced" at 0, negative or NaN: only the plain outcome.
  std::vector<std::pair<std::string, double>> unpriced;
  for (const auto& d : DECRYPTORS) unpriced.emplace_back(std::string(d.name), 0.0);
  unpriced[1].second = -5.0;
  unpriced[2].second = NaN;
  const auto plain = best_invention(in, unpriced);
  ASSERT_TRUE(plain);
  EXPECT_FALSE(plain->decryptor);

  // A cheap Optimized Attainment earns more per unit than inventing without; the first entry
  // of a name counts.
  const auto best = best_invention(in, {{"Optimized Attainment Decryptor", 1.0},
                                        {"Optimized Attainment Decryptor", 1e12},
                                        {"Accelerant Decryptor", 0.0}});
  ASSERT_TRUE(best);
  EXPECT_EQ(best->decryptor, "Optimized Attainment Decryptor");
  EXPECT_GT(best->profit_per_unit, plain->profit_per_unit);

  // A losing best is still returned.
  InventionInput losing = sample();
  losing.net_price = 0.0;
  const auto lost = best_invention(losing, {});
  ASSERT_TRUE(lost);
  EXPECT_LT(lost->profit, 0.0);
}

TEST(BestInvention, TiesGoToTheLaterCandidateAndNaNNeverWins) {
  InventionInput in = sample();
  in.net_price = INF;  // every candidate earns +inf per unit
  auto tie = best_invention(in, {{"Parity Decryptor", 10.0}, {"Accelerant Decryptor", 10.0}});
  ASSERT_TRUE(tie);
  EXPECT_EQ(tie->decryptor, "Parity Decryptor");  // later in table order
  tie = best_invention(in, {{"Accelerant Decryptor", 10.0}});
  EXPECT_EQ(tie->decryptor, "Accelerant Decryptor");  // a decryptor beats none on a tie

  // An infinite decryptor price makes inf - inf: a NaN profit, never the best.
  const auto nan_later = best_invention(in, {{"Symmetry Decryptor", INF}});
  ASSERT_TRUE(nan_later);
  EXPECT_FALSE(nan_later->decryptor);
  in.net_price = 1000.0;
  in.base_runs = 0;
  const auto nan_only = best_invention(in, {{"Symmetry Decryptor", INF}, {"Parity Decryptor", 1.0}});
  ASSERT_TRUE(nan_only);
  EXPECT_EQ(nan_only->decryptor, "Parity Decryptor");
}

TEST(RanksAbove, NaNBelowEveryNumber) {
  struct Case {
    double a, b;
    bool above;
  };
  const Case cases[] = {{1.0, 0.5, true},  {0.5, 1.0, false},  {1.0, 1.0, false}, {0.0, -0.0, true},
                        {-INF, NaN, true}, {NaN, -INF, false}, {NaN, NaN, false}, {-NaN, 1.0, false}};
  for (const auto& c : cases) EXPECT_EQ(ranks_above(c.a, c.b), c.above) << c.a << " vs " << c.b;
}

}  // namespace
}  // namespace kestrin::domain
