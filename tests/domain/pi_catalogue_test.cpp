#include "domain/pi_catalogue.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace kestrin::domain {
namespace {

constexpr std::int64_t AQUEOUS = 2268, BASE = 2267, WATER = 3645, REACTIVE = 2398, PARTS = 3689;

std::vector<PiRecipe> barren_recipes() {
  return {
      {121, "Water", 1800, WATER, 20, {{AQUEOUS, 3000}}, {"Barren"}},
      {122, "Reactive Metals", 1800, REACTIVE, 20, {{BASE, 3000}}, {"Barren"}},
      {71, "Mechanical Parts", 3600, PARTS, 5, {{WATER, 40}, {REACTIVE, 40}}, {"Barren"}},
  };
}

const std::map<std::string, std::int64_t> IDS = {{"Aqueous Liquids", AQUEOUS}, {"Base Metals", BASE}};

ValuedPlan valued(std::int64_t product, double units, double sells, double volume = 0, std::uint8_t tier = 2) {
  ValuedPlan v;
  v.product_id = product;
  v.name = "p" + std::to_string(product);
  v.units_per_day = units;
  v.sells_for_per_day = sells;
  v.volume_per_unit = volume;
  v.price = units > 0 ? sells / units : 0;
  v.tier = tier;
  return v;
}

CandidateTerms terms(double security, double per_head = 400, bool route = true, std::uint32_t jumps = 0) {
  CandidateTerms t;
  t.security = security;
  t.per_head = per_head;
  t.route_found = route;
  t.hs_jumps = jumps;
  return t;
}

TEST(PiCatalogue, YieldsAndLevelsToPlanFor) {
  PiSettings s;
  s.per_head = 400;
  s.per_head_low = 400;
  s.per_head_null = 600;
  EXPECT_EQ(catalogue_yields(s, {}), (std::vector<double>{400, 600}));
  s.system_terms["jita"] = {std::nullopt, 350.0};
  s.system_terms["amarr"] = {0.05, std::nullopt};
  ExtractorSurvey survey{{1, {512.5, 2, 3}}, {2, {0.4, 1, 3}}, {3, {600.2, 1, 3}}};
  EXPECT_EQ(catalogue_yields(s, survey), (std::vector<double>{350, 400, 513, 600}));

  EXPECT_EQ(catalogue_levels({0, 3, 4}), (std::vector<std::uint64_t>{3, 4}));
  EXPECT_EQ(catalogue_levels({}), (std::vector<std::uint64_t>{5}));
  EXPECT_EQ(catalogue_levels({0, 0}), (std::vector<std::uint64_t>{0}));
  EXPECT_EQ(scan_cc_level({2, 4, 1}), 4u);
}

TEST(PiCatalogue, PlansEveryTierTwoProductPerLevelAndYield) {
  PiSettings s;
  s.per_head = s.per_head_low = 400;
  s.per_head_null = 600;
  auto build = build_chain_catalogue(barren_recipes(), IDS, s, {0, 3, 4}, {});
  EXPECT_EQ(build.products, (std::set<std::int64_t>{PARTS}));  // the P1s are left out
  EXPECT_EQ(build.schematic_tiers, (SchematicTiers{{71, 2}, {121, 1}, {122, 1}}));
  std::vector<CatalogueKey> keys;
  for (const auto& [key, plans] : build.catalogue) {
    keys.push_back(key);
    ASSERT_EQ(plans.size(), 1u);
    EXPECT_EQ(plans[0].product_id, PARTS);
    EXPECT_EQ(plans[0].plan, *plan_chain(PARTS, recipe_index(barren_recipes()), build.schematic_tiers, std::get<1>(key),
                                         std::get<0>(key)));
  }
  EXPECT_EQ(keys, (std::vector<CatalogueKey>{
                      {400, 3, "Barren"}, {400, 4, "Barren"}, {600, 3, "Barren"}, {600, 4, "Barren"}}));
}

TEST(PiCatalogue, PriceFromHubAndAverage) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    std::optional<double> hub, average, want;
  } cases[] = {
      {10, 8, 8},  // the 30-day average below the hub's sell
      {10, 12, 10},
      {10, std::nullopt, 10},  // no sales history
      {std::nullopt, 5, 5},
      {10, -1, 10},
      {10, nan, 10},
      {std::nullopt, 0, std::nullopt},
      {std::nullopt, std::nullopt, std::nullopt},
  };
  for (const auto& c : cases)
    EXPECT_EQ(plan_price(c.hub, c.average), c.want) << c.hub.value_or(-9) << " " << c.average.value_or(-9);
}

TEST(PiCatalogue, ChainsOfAPlanetAreProfitableOnlyBestFirst) {
  HaulRates rates{0, 0, 0, 10, 0};  // 10 ISK a m³ of one's own hauling
  // Null-sec at 0 office tax: no export tax, so hauling alone decides. 100 units of 1 m³ a day
  // cost 1,000 to haul: a sale of exactly 1,000 is not profitable.
  ValuedCatalogue cat{
      {{400, 5, "Barren"},
       {valued(1, 100, 1000, 1), valued(2, 100, 3000, 1), valued(3, 100, 1001, 1), valued(4, 100, 3000, 1)}}};
  auto chains = chains_for_planet(cat, terms(-0.3), 0, 5, "Barren", 0, rates);
  ASSERT_EQ(chains.size(), 3u);
  EXPECT_EQ(chains[0].product_id, 2);  // equal net values keep the catalogue's order
  EXPECT_EQ(chains[1].product_id, 4);
  EXPECT_EQ(chains[2].product_id, 3);
  EXPECT_DOUBLE_EQ(chains[2].haul_per_day, 1000);
  EXPECT_DOUBLE_EQ(chain_net_value(chains[0]), 2000);
  EXPECT_EQ(chains[0].per_head, 400);
  EXPECT_TRUE(chains_for_planet(cat, terms(-0.3, 400, false), 0, 5, "Barren", 0, rates).empty());  // no route
  EXPECT_TRUE(chains_for_planet(cat, terms(-0.3, 500), 0, 5, "Barren", 0, rates).empty());         // no such yield
  // The owner's tax counts: 10 % of 100 × 7,200 a day is more than any sale.
  EXPECT_TRUE(chains_for_planet(cat, terms(-0.3), 0.1, 5, "Barren", 0, rates).empty());

  EXPECT_DOUBLE_EQ(pilot_planet_value(terms(-0.3), 5, 0, "Barren", cat, rates), 2000);
  EXPECT_EQ(pilot_planet_value(terms(-0.3), 4, 0, "Barren", cat, rates), 0);
  auto taxed = terms(-0.3);
  taxed.owner_tax = 0.1;
  EXPECT_EQ(pilot_planet_value(taxed, 5, 0, "Barren", cat, rates), 0);  // never below 0
}

TEST(PiCatalogue, RankingFiltersScoresAndSorts) {
  ValuedCatalogue cat{{{400, 5, "Barren"}, {valued(1, 0.01, 1000)}}, {{400, 5, "Gas"}, {valued(2, 0.01, 500)}}};
  std::map<std::int64_t, CandidateTerms> by_id{
      {1, terms(0.449)}, {2, terms(0.45)}, {3, terms(0.9)}, {4, terms(0.0)}, {5, terms(0.9, 400, false)}};
  std::vector<RankInput> systems{
      {{"Barren"}, 3, 1, 0.449}, {{"Barren"}, 3, 2, 0.45}, {{"Gas", "Barren", "Gas"}, 30, 3, 0.9},
      {{}, 1, 4, 0.0},           {{"Barren"}, 1, 5, 0.9},
  };
  const std::vector<PilotCaps> pilots{{5, 2, 5}, {0, 6, 5}};
  HaulRates rates{};
  auto ranked = rank_systems(systems, 0.5, false, 0, pilots, by_id, cat, rates);
  // 0.449 shows as 0.4 and fails 0.5; 0.45 shows as 0.5. The two-planet pilot takes the Barren
  // and one Gas planet; no planets or no route: nothing scores.
  ASSERT_EQ(ranked.size(), 2u);
  EXPECT_EQ(ranked[0].system_id, 3);
  EXPECT_EQ(ranked[0].pairs, 2u);
  EXPECT_NEAR(ranked[0].total, 1000 + 500 - 0.01 * 7200 * 0.05 * 2, 1e-9);
  EXPECT_EQ(ranked[1].system_id, 2);
  EXPECT_EQ(ranked[1].pairs, 1u);

  // A jump limit drops systems farther away or of unknown distance.
  systems[2].jumps.reset();
  EXPECT_EQ(rank_systems(systems, 0.5, true, 5, pilots, by_id, cat, rates), (std::vector<SystemScore>{ranked[1]}));
  // Without a pilot who can plant, nothing scores.
  EXPECT_TRUE(rank_systems(systems, -1, false, 0, {{0, 6, 5}}, by_id, cat, rates).empty());
  EXPECT_EQ(displayed_security(0.04), 0.1);
  EXPECT_EQ(displayed_security(-0.45), -0.5);
}

}  // namespace
}  // namespace kestrin::domain
