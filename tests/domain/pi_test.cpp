#include "domain/pi.hpp"

#include <gtest/gtest.h>

#include <chrono>

namespace kestrin::domain {
namespace {

constexpr std::int64_t A = 1, B = 2;

PiRecipe recipe(std::int64_t id, std::int64_t out, std::int64_t qty,
                std::vector<std::pair<std::int64_t, std::int64_t>> inputs,
                std::vector<std::string> planets = {"Barren"}) {
  PiRecipe r;
  r.id = id;
  r.name = "r" + std::to_string(id);
  r.cycle = 3600;
  r.output_id = out;
  r.output_qty = qty;
  r.inputs = std::move(inputs);
  r.planet_types = std::move(planets);
  return r;
}

TEST(PiPlanChain, LevelsHeadCapsAndSpareHeads) {
  using Heads = std::vector<std::pair<std::int64_t, std::uint32_t>>;
  // One unit an hour needs 3 of A and 5 of B; just above rate 1 the heads of both grow before
  // the single high-tech plant does, so the sizing settles on 4 + 6 heads.
  auto uneven = recipe_index({recipe(100, 50, 1, {{A, 3}, {B, 5}})});
  auto plan = plan_chain(50, uneven, {{100, 4}}, 2, 1.0);
  ASSERT_TRUE(plan);
  EXPECT_NEAR(plan->rate, 1.0, 1e-6);
  EXPECT_EQ(plan->extractors, (Heads{{A, 4}, {B, 6}}));
  EXPECT_EQ(plan->factories, (Heads{{100, 1}}));
  EXPECT_DOUBLE_EQ(plan->pg_used, 11965);
  EXPECT_DOUBLE_EQ(plan->cpu_used, 6825);
  EXPECT_DOUBLE_EQ(plan->pg_cap, 12000);
  EXPECT_DOUBLE_EQ(plan->cpu_cap, 12136);

  // Even a rich centre never plans more than 10 heads; both full means no spare heads.
  auto even = recipe_index({recipe(100, 50, 100, {{A, 100}, {B, 100}})});
  auto full = plan_chain(50, even, {}, 5, 1.0);
  ASSERT_TRUE(full);
  EXPECT_EQ(full->extractors, (Heads{{A, 10}, {B, 10}}));
  EXPECT_DOUBLE_EQ(full->pg_used, 17865);
  EXPECT_NEAR(full->rate, 10.0, 1e-6);

  EXPECT_EQ(plan_chain(50, even, {}, 7, 1.0), full);  // above 5 plans like 5
  EXPECT_FALSE(plan_chain(50, even, {}, 0, 1.0));     // the launchpad alone overflows level 0
  EXPECT_FALSE(plan_chain(50, even, {}, 5, 0.0));
  EXPECT_FALSE(plan_chain(50, even, {}, 5, -1.0));
}

TEST(PiPlanChain, SpareHeadsGrowTheSmallestFirst) {
  using Heads = std::vector<std::pair<std::int64_t, std::uint32_t>>;
  ChainPlan p;
  p.extractors = {{A, 3}, {B, 5}};
  p.pg_cap = 12000;
  p.cpu_cap = 12136;
  p.pg_used = 12000 - 3 * 550 - 1;  // room for three more heads
  p.cpu_used = 5000;
  add_spare_heads(p);
  EXPECT_EQ(p.extractors, (Heads{{A, 6}, {B, 5}}));
  EXPECT_DOUBLE_EQ(p.pg_used, 12000 - 1);
  EXPECT_DOUBLE_EQ(p.cpu_used, 5330);
  p.extractors = {{A, 10}, {B, 10}};
  p.pg_used = 0;
  add_spare_heads(p);
  EXPECT_EQ(p.extractors, (Heads{{A, 10}, {B, 10}}));
  // The loop stops at the smallest extractor when it is full, even with room to spare.
  p.extractors = {{A, 10}};
  add_spare_heads(p);
  EXPECT_EQ(p.extractors, (Heads{{A, 10}}));
}

TEST(PiChainDemand, WalksRecipesAndStopsOnCycles) {
  // 50 <- 2 x 60 (+1 A); 60 <- 3 B. One unit an hour of 50 needs 2 of 60, so 6 of B.
  auto index = recipe_index({recipe(1, 50, 1, {{60, 2}, {A, 1}}), recipe(2, 60, 1, {{B, 3}})});
  ChainDemand d;
  chain_demand(50, 1.0, index, d);
  EXPECT_EQ(d.raw, (std::map<std::int64_t, double>{{A, 1.0}, {B, 6.0}}));
  EXPECT_EQ(d.factories, (std::map<std::int64_t, double>{{1, 1.0}, {2, 2.0}}));

  // Two recipes that feed each other end instead of overflowing the stack.
  auto cyclic = recipe_index({recipe(1, 50, 1, {{60, 1}, {A, 1}}), recipe(2, 60, 1, {{50, 1}})});
  ChainDemand c;
  chain_demand(50, 1.0, cyclic, c);
  EXPECT_EQ(c.raw, (std::map<std::int64_t, double>{{A, 1.0}}));
  EXPECT_EQ(c.factories.size(), 2u);
  auto tiers = commodity_tiers({A}, cyclic);
  EXPECT_EQ(tiers, (TierMap{{A, 0}}));
}

TEST(PiTiers, TiersAndPlanetMakeability) {
  auto index = recipe_index({recipe(1, 50, 1, {{A, 1}}, {"Barren", "Temperate"}),
                             recipe(2, 60, 1, {{50, 1}, {B, 1}}, {"Barren"}),
                             recipe(3, 70, 1, {{60, 1}}, {"Temperate"}), recipe(4, 80, 1, {{99, 1}}, {"Barren"})});
  EXPECT_EQ(commodity_tiers({A, B}, index), (TierMap{{A, 0}, {B, 0}, {50, 1}, {60, 2}, {70, 3}}));
  EXPECT_EQ(makeable_on_planet("Barren", {A, B}, index), (std::set<std::int64_t>{A, B, 50, 60}));
  // 60 is Barren-only, so nothing above it can be made on a Temperate planet.
  EXPECT_EQ(makeable_on_planet("Temperate", {A, B}, index), (std::set<std::int64_t>{A, B, 50}));
  EXPECT_EQ(makeable_on_planet("barren", {A, B}, index), (std::set<std::int64_t>{A, B}));
  // A later recipe for the same output replaces the earlier.
  auto later = recipe_index({recipe(1, 50, 1, {}), recipe(9, 50, 1, {})});
  EXPECT_EQ(later.at(50).id, 9);
}

TEST(PiHeadRate, YieldCurveAndLimits) {
  auto rate = head_rate(1000, 1800, 146, 10);
  ASSERT_TRUE(rate);
  EXPECT_GT(*rate, 0);
  EXPECT_LT(*rate, 1000 * 2.0 / 10);  // a head never yields more than the peak of its cycle
  EXPECT_FALSE(head_rate(1000, 1800, 0, 10));
  EXPECT_FALSE(head_rate(1000, 1800, 146, 0));
  EXPECT_FALSE(head_rate(1000, 0, 146, 10));
  EXPECT_FALSE(head_rate(0, 1800, 146, 10));
  EXPECT_FALSE(head_rate(1, 900, 146, 10));  // every cycle yields under 2 units
  // A bogus cycle time from the API gives an absurd number of cycles: nothing, at once.
  auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(head_rate(1000, 1e-9, static_cast<std::uint64_t>(262000 / 1e-9), 10));
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
}

TEST(PiColonyProduct, FactoriesThenRichestRaw) {
  auto r2a = recipe(10, 60, 5, {{A, 40}});
  auto r2b = recipe(11, 61, 5, {{B, 40}});
  std::map<std::int64_t, PiRecipe> by_schematic{{10, r2a}, {11, r2b}};
  auto index = recipe_index({r2a, r2b});
  TierMap tiers{{A, 0}, {B, 0}, {60, 2}, {61, 2}};
  // Two tier-2 schematics: the later pin wins; rate is capped by the supply (80 B / 8 per unit).
  auto p = colony_product({10, 11, 11}, {{A, 1000}, {B, 80}}, by_schematic, index, tiers);
  ASSERT_TRUE(p);
  EXPECT_EQ(p->first, 61);
  EXPECT_DOUBLE_EQ(p->second, 10.0);
  // Factories without supply still name their product, at 0.
  auto idle = colony_product({10}, {}, by_schematic, index, tiers);
  ASSERT_TRUE(idle);
  EXPECT_EQ(idle->first, 60);
  EXPECT_DOUBLE_EQ(idle->second, 0.0);
  // Extractors only: the richest raw material.
  auto raw = colony_product({}, {{A, 5}, {B, 9}}, by_schematic, index, tiers);
  ASSERT_TRUE(raw);
  EXPECT_EQ(raw->first, B);
  EXPECT_FALSE(colony_product({}, {{A, 0}}, by_schematic, index, tiers));
}

TEST(PiEconomics, TaxAndHauling) {
  struct Case {
    double owner, security;
    std::uint8_t level;
    double want;
  } cases[] = {{0.1, 0.45, 0, 0.2}, {0.1, 0.04, 5, 0.1}, {-0.2, 0.9, 5, 0.05},
               {0.0, 0.44, 0, 0.0}, {0.0, 1.0, 9, 0.05}, {0.02, -0.5, 0, 0.02}};
  for (const auto& c : cases)
    EXPECT_NEAR(export_tax_rate(c.owner, c.security, c.level), c.want, 1e-12) << c.owner << " " << c.security;
  EXPECT_DOUBLE_EQ(export_tax(2, 100, 0.1), 72000);
  EXPECT_DOUBLE_EQ(export_tax(9, 1, 1.0), 1200000);

  ChainValue v{10, 100000, 2.0, 5000, 1};
  HaulTerms h{1000, 100, 1000000, 50, 4};
  // By volume 0.02 trips a unit, by value 0.005: 2 x 50 + 0.02 x 4000 = 180 a unit, 1800 a day.
  EXPECT_DOUBLE_EQ(haul_cost(v, h), 1800);
  h.jumps = -3;
  EXPECT_DOUBLE_EQ(haul_cost(v, h), 1000);
  EXPECT_DOUBLE_EQ(net_value(v, 0.1, h), 100000 - 10 * 400 * 0.1 - 1000);
}

}  // namespace
}  // namespace kestrin::domain
