#pragma once
// The planetary-industry chain planner: commodity tiers, what a planet type can make, the demand
// and size of one colony, extractor yields, a running colony's product and the PI economics.
#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kestrin::domain {

// One PI schematic (a factory program).
struct PiRecipe {
  std::int64_t id = 0;
  std::string name;
  double cycle = 0;  // seconds
  std::int64_t output_id = 0;
  std::int64_t output_qty = 0;
  std::vector<std::pair<std::int64_t, std::int64_t>> inputs;  // (type id, quantity)
  std::vector<std::string> planet_types;
  bool operator==(const PiRecipe&) const = default;
};

// The raw resources extractors can pull from each planet type.
struct PlanetResources {
  std::string_view planet_type;
  std::array<std::string_view, 5> resources;
};
extern const std::array<PlanetResources, 8> PLANET_RESOURCES;

// Export tax base value per unit by tier (tier 4 and above share the last).
inline constexpr std::array<double, 5> TIER_BASE_VALUES = {5, 400, 7200, 60000, 1200000};

using RecipeIndex = std::map<std::int64_t, PiRecipe>;         // output type id -> recipe
using TierMap = std::map<std::int64_t, std::uint8_t>;         // type id -> tier
using SchematicTiers = std::map<std::int64_t, std::uint8_t>;  // schematic id -> output tier

struct ChainDemand {
  std::map<std::int64_t, double> raw;        // raw type id -> units an hour
  std::map<std::int64_t, double> factories;  // schematic id -> factories (fractional)
};

struct ChainPlan {
  std::vector<std::pair<std::int64_t, std::uint32_t>> extractors;  // (type id, heads)
  std::vector<std::pair<std::int64_t, std::uint32_t>> factories;   // (schematic id, count)
  double rate = 0;
  double pg_used = 0;
  double cpu_used = 0;
  double pg_cap = 0;
  double cpu_cap = 0;
  bool operator==(const ChainPlan&) const = default;
};

struct ChainValue {
  double units_per_day = 0;
  double sells_for_per_day = 0;
  double volume_per_unit = 0;
  double price = 0;
  std::uint8_t tier = 0;
};

struct HaulTerms {
  double per_jump = 0;
  double load_m3 = 0;
  double collateral_cap = 0;
  double own_per_m3 = 0;
  std::int32_t jumps = 0;
};

// The type ids of every P0 name of PLANET_RESOURCES that the name map knows.
std::set<std::int64_t> p0_type_ids(const std::map<std::string, std::int64_t>& ids_by_name);

RecipeIndex recipe_index(const std::vector<PiRecipe>& recipes);
TierMap commodity_tiers(const std::set<std::int64_t>& p0_ids, const RecipeIndex& index);
std::set<std::int64_t> makeable_on_planet(std::string_view planet_type, const std::set<std::int64_t>& p0_ids,
                                          const RecipeIndex& index);
// Adds what `rate` units an hour of `type_id` needs. The walk stops at a recipe already on its
// own path (adding nothing for it), so cyclic recipe data cannot recurse without bound.
void chain_demand(std::int64_t type_id, double rate, const RecipeIndex& index, ChainDemand& demand);
std::optional<ChainPlan> plan_chain(std::int64_t product_id, const RecipeIndex& index,
                                    const SchematicTiers& schematic_tiers, std::uint64_t level, double per_head);
// Fills spare power grid and CPU with extractor heads, the extractor with the fewest heads first
// (the earlier one on a tie), up to 10 each; stops at the first extractor that cannot grow.
void add_spare_heads(ChainPlan& plan);
// Programs of more than this many cycles give no yield (a bogus cycle time would otherwise make
// the walk over the cycles run practically forever).
inline constexpr std::uint64_t HEAD_RATE_MAX_CYCLES = 100000;
std::optional<double> head_rate(double qty_per_cycle, double cycle_secs, std::uint64_t cycles, std::uint64_t heads);
std::optional<std::pair<std::int64_t, double>> colony_product(const std::vector<std::int64_t>& pin_schematics,
                                                              const std::map<std::int64_t, double>& supply,
                                                              const std::map<std::int64_t, PiRecipe>& by_schematic,
                                                              const RecipeIndex& index, const TierMap& tiers);
double export_tax_rate(double owner_tax, double security, std::uint8_t cce_level);
double export_tax(std::uint8_t tier, double units, double rate);
double haul_cost(const ChainValue& value, const HaulTerms& haul);
double net_value(const ChainValue& value, double rate, const HaulTerms& haul);

}  // namespace kestrin::domain
