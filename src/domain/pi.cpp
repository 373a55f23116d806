// The planetary-industry chain planner: commodity tiers, what a planet type can make, the demand
// and size of one colony, extractor yields, a running colony's product and the PI economics.
#include "domain/pi.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

namespace kestrin::domain {

// Works out what a colony can make and what it earns, in functions that keep no state between
// calls. Recipes are indexed by output type, and tiers and a planet's possible products are found
// from that index by repeated passes until nothing changes. Sizing a colony walks the index down
// to raw materials for one unit an hour, then searches for the highest rate whose buildings fit
// the command center. The same walk caps a running colony's output by its raw supply.
const std::array<PlanetResources, 8> PLANET_RESOURCES = {{
    {"Barren", {"Aqueous Liquids", "Base Metals", "Carbon Compounds", "Microorganisms", "Noble Metals"}},
    {"Gas", {"Aqueous Liquids", "Base Metals", "Ionic Solutions", "Noble Gas", "Reactive Gas"}},
    {"Ice", {"Aqueous Liquids", "Heavy Metals", "Microorganisms", "Noble Gas", "Planktic Colonies"}},
    {"Lava", {"Base Metals", "Felsic Magma", "Heavy Metals", "Non-CS Crystals", "Suspended Plasma"}},
    {"Oceanic", {"Aqueous Liquids", "Carbon Compounds", "Complex Organisms", "Microorganisms", "Planktic Colonies"}},
    {"Plasma", {"Base Metals", "Heavy Metals", "Noble Metals", "Non-CS Crystals", "Suspended Plasma"}},
    {"Storm", {"Aqueous Liquids", "Base Metals", "Ionic Solutions", "Noble Gas", "Suspended Plasma"}},
    {"Temperate", {"Aqueous Liquids", "Autotrophs", "Carbon Compounds", "Complex Organisms", "Microorganisms"}},
}};

namespace {

struct CommandCenter {
  double pg;
  double cpu;
};
// Indexed by command center level, with power grid before CPU, the reverse of Fitting below. The
// 1675 CPU of level 0 is less than the launchpad's 3600, so plan_chain finds no plan there.
constexpr std::array<CommandCenter, 6> COMMAND_CENTERS = {
    {{6000, 1675}, {9000, 7057}, {12000, 12136}, {15000, 17215}, {17000, 21315}, {19000, 25415}}};

struct Fitting {
  double cpu;
  double pg;
};
constexpr Fitting LAUNCHPAD{3600, 700};
constexpr Fitting ECU{400, 2600};
constexpr Fitting HEAD{110, 550};
constexpr Fitting BASIC{200, 800};
constexpr Fitting ADVANCED{500, 700};
constexpr Fitting HIGH_TECH{1100, 400};
constexpr Fitting LINK{75, 55};
constexpr std::uint32_t MAX_HEADS = 10;
constexpr double EPS = 0.000000001;

// A schematic without a known tier is costed like tier 1.
Fitting factory_kind(const SchematicTiers& tiers, std::int64_t schematic) {
  auto it = tiers.find(schematic);
  if (it == tiers.end() || it->second == 1) return BASIC;
  if (it->second == 4) return HIGH_TECH;
  return ADVANCED;
}

void demand_walk(std::int64_t type_id, double rate, const RecipeIndex& index, ChainDemand& demand,
                 std::vector<std::int64_t>& path) {
  auto it = index.find(type_id);
  if (it == index.end()) {
    demand.raw[type_id] += rate;
    return;
  }
  const PiRecipe& r = it->second;
  if (std::find(path.begin(), path.end(), r.id) != path.end()) return;
  double factories = rate / (static_cast<double>(r.output_qty) * 3600.0 / r.cycle);
  demand.factories[r.id] += factories;
  path.push_back(r.id);
  for (const auto& [input, qty] : r.inputs)
    demand_walk(input, static_cast<double>(qty) * factories * 3600.0 / r.cycle, index, demand, path);
  // The path holds just the recipes above the current one, so a sibling branch can use this recipe
  // again and add its own need.
  path.pop_back();
}

}  // namespace

std::set<std::int64_t> p0_type_ids(const std::map<std::string, std::int64_t>& ids_by_name) {
  std::set<std::int64_t> ids;
  for (const auto& row : PLANET_RESOURCES)
    for (auto name : row.resources)
      if (auto it = ids_by_name.find(std::string(name)); it != ids_by_name.end()) ids.insert(it->second);
  return ids;
}

// When two recipes make the same type, the later one in the list wins.
RecipeIndex recipe_index(const std::vector<PiRecipe>& recipes) {
  RecipeIndex index;
  for (const auto& r : recipes) index.insert_or_assign(r.output_id, r);
  return index;
}

// Passes repeat because the map's id order may put a recipe before its inputs have tiers. Inputs
// of tiers 0 and 2 give 3, a recipe without inputs gives 1, and an output whose inputs never get a
// tier is left out.
TierMap commodity_tiers(const std::set<std::int64_t>& p0_ids, const RecipeIndex& index) {
  TierMap tiers;
  for (auto id : p0_ids) tiers[id] = 0;
  for (bool changed = true; changed;) {
    changed = false;
    for (const auto& [output, r] : index) {
      std::uint8_t tier = 1;
      if (!r.inputs.empty()) {
        bool all =
            std::all_of(r.inputs.begin(), r.inputs.end(), [&](const auto& in) { return tiers.contains(in.first); });
        if (!all) continue;
        std::uint8_t top = 0;
        for (const auto& in : r.inputs) top = std::max(top, tiers.at(in.first));
        // Saturate so cyclic data settles instead of wrapping around for ever.
        tier = top == 255 ? 255 : static_cast<std::uint8_t>(top + 1);
      }
      auto it = tiers.find(output);
      if (it == tiers.end() || it->second != tier) {
        tiers[output] = tier;
        changed = true;
      }
    }
  }
  return tiers;
}

// The ids in p0_ids count as at hand and are part of the result.
std::set<std::int64_t> makeable_on_planet(std::string_view planet_type, const std::set<std::int64_t>& p0_ids,
                                          const RecipeIndex& index) {
  std::set<std::int64_t> made = p0_ids;
  for (bool changed = true; changed;) {
    changed = false;
    for (const auto& [output, r] : index) {
      if (made.contains(output)) continue;
      if (std::find(r.planet_types.begin(), r.planet_types.end(), planet_type) == r.planet_types.end()) continue;
      if (!std::all_of(r.inputs.begin(), r.inputs.end(), [&](const auto& in) { return made.contains(in.first); }))
        continue;
      made.insert(output);
      changed = true;
    }
  }
  return made;
}

void chain_demand(std::int64_t type_id, double rate, const RecipeIndex& index, ChainDemand& demand) {
  std::vector<std::int64_t> path;
  demand_walk(type_id, rate, index, demand, path);
}

// Scales the demand for 1 unit an hour by each trial rate. Grid and CPU use never fall as the rate
// rises, so halving the interval closes in on the highest rate that fits, and the last plan kept
// is the fastest one.
std::optional<ChainPlan> plan_chain(std::int64_t product_id, const RecipeIndex& index,
                                    const SchematicTiers& schematic_tiers, std::uint64_t level, double per_head) {
  if (!(per_head > 0)) return std::nullopt;
  ChainDemand demand;
  chain_demand(product_id, 1.0, index, demand);
  if (demand.raw.empty()) return std::nullopt;
  const CommandCenter cc = COMMAND_CENTERS[std::min<std::uint64_t>(level, 5)];

  double hi = std::numeric_limits<double>::max();
  for (const auto& [id, need] : demand.raw) {
    // With 1000 per head and a need of 1200, ten heads carry at most 10000 / 1200, about 8.33
    // units an hour.
    double bound = MAX_HEADS * per_head / need;
    if (!std::isnan(bound)) hi = std::min(hi, bound);
  }
  double lo = 0;

  std::optional<ChainPlan> best;
  ChainPlan trial;
  for (int step = 0; step < 60; ++step) {
    double mid = (lo + hi) * 0.5;
    trial.extractors.clear();
    trial.factories.clear();
    bool too_many = false;
    for (const auto& [id, need] : demand.raw) {
      // EPS keeps a rounding error from costing a whole head: 3.0000000001 gives 3, not 4.
      double h = std::max(std::ceil(need * mid / per_head - EPS), 1.0);
      if (h > MAX_HEADS) {
        too_many = true;
        break;
      }
      trial.extractors.emplace_back(id, static_cast<std::uint32_t>(h));
    }
    if (too_many) {
      hi = mid;
      continue;
    }
    double cpu = LAUNCHPAD.cpu;
    double pg = LAUNCHPAD.pg;
    double links = 0;
    for (const auto& [id, heads] : trial.extractors) {
      cpu += ECU.cpu + HEAD.cpu * heads;
      pg += ECU.pg + HEAD.pg * heads;
      links += 1;
    }
    for (const auto& [schematic, f] : demand.factories) {
      double count = std::max(std::ceil(f * mid - EPS), 1.0);
      Fitting kind = factory_kind(schematic_tiers, schematic);
      cpu += count * kind.cpu;
      pg += count * kind.pg;
      links += count;
      trial.factories.emplace_back(schematic, static_cast<std::uint32_t>(count));
    }
    cpu += LINK.cpu * links;
    pg += LINK.pg * links;
    if (pg <= cc.pg && cpu <= cc.cpu) {
      trial.rate = mid;
      trial.pg_used = pg;
      trial.cpu_used = cpu;
      trial.pg_cap = cc.pg;
      trial.cpu_cap = cc.cpu;
      best = trial;
      lo = mid;
    } else {
      hi = mid;
    }
  }
  if (!best) return std::nullopt;

  ChainPlan& plan = *best;
  // Spare heads change the head counts and fitting totals; the rate stays as the search found it.
  add_spare_heads(plan);
  if (!(plan.rate > 0)) return std::nullopt;
  return best;
}

void add_spare_heads(ChainPlan& plan) {
  auto fits = [&] { return plan.pg_used + HEAD.pg <= plan.pg_cap && plan.cpu_used + HEAD.cpu <= plan.cpu_cap; };
  while (true) {
    // An empty list gives the end, so that test must come before the count is read. Heads of 3 and
    // 5 with 1200 spare grid and ample CPU become 5 and 5, leaving 100.
    auto low = std::min_element(plan.extractors.begin(), plan.extractors.end(),
                                [](const auto& a, const auto& b) { return a.second < b.second; });
    if (low == plan.extractors.end() || low->second >= MAX_HEADS || !fits()) break;
    ++low->second;
    plan.pg_used += HEAD.pg;
    plan.cpu_used += HEAD.cpu;
  }
}

// Averages a program's summed output per hour and per head: 48 cycles of 1800 s divide the total
// by 24 hours. The negated comparisons also turn NaN away.
std::optional<double> head_rate(double qty_per_cycle, double cycle_secs, std::uint64_t cycles, std::uint64_t heads) {
  if (!(cycle_secs > 0) || cycles == 0 || heads == 0) return std::nullopt;
  if (!(qty_per_cycle > 0)) return std::nullopt;
  if (cycles > HEAD_RATE_MAX_CYCLES) return std::nullopt;
  const double w = cycle_secs * 10000000.0;
  const double bar = w / 10000000.0 / 900.0;
  const double phase = std::pow(qty_per_cycle, 0.7);
  double total = 0;
  for (std::uint64_t i = 0; i < cycles; ++i) {
    // This comes to i plus 1 / cycle_secs, so t lies near the middle of the cycle, counted in
    // steps of 900 s.
    double n = std::max((static_cast<double>(i + 1) * w + 10000000.0) / w - 1.0, 0.0);
    double t = (n + 0.5) * bar;
    double wave =
        std::max((std::cos(t / 12.0 + phase) + std::cos(t / 5.0 + phase * 0.5) + std::cos(t * 0.5)) / 3.0, 0.0);
    double out = (1.0 + 0.8 * wave) * (qty_per_cycle / (1.0 + 0.012 * t) * bar);
    // A cycle yields its whole units less one, never below zero: 12.7 counts as 11.
    total += std::max(out - std::fmod(out, 1.0) - 1.0, 0.0);
  }
  if (!(total > 0)) return std::nullopt;
  return total / (cycle_secs * static_cast<double>(cycles) / 3600.0) / static_cast<double>(heads);
}

// Takes the highest-tier known schematic, the later pin on a tie, and caps its output by raw
// supply. Two pins of 5 per 3600 s could make 10 an hour, but 6000 raw at 1200 a unit allows 5.
// Without a known schematic, the raw in largest supply is the product.
std::optional<std::pair<std::int64_t, double>> colony_product(const std::vector<std::int64_t>& pin_schematics,
                                                              const std::map<std::int64_t, double>& supply,
                                                              const std::map<std::int64_t, PiRecipe>& by_schematic,
                                                              const RecipeIndex& index, const TierMap& tiers) {
  auto tier_of = [&](std::int64_t type) {
    auto it = tiers.find(type);
    return it == tiers.end() ? std::uint8_t{0} : it->second;
  };
  const PiRecipe* chosen = nullptr;
  for (auto id : pin_schematics) {
    auto it = by_schematic.find(id);
    if (it == by_schematic.end()) continue;
    if (!chosen || tier_of(it->second.output_id) >= tier_of(chosen->output_id)) chosen = &it->second;
  }
  if (chosen) {
    auto v = static_cast<double>(std::count(pin_schematics.begin(), pin_schematics.end(), chosen->id));
    double rate = static_cast<double>(chosen->output_qty) * v * 3600.0 / chosen->cycle;
    ChainDemand demand;
    chain_demand(chosen->output_id, 1.0, index, demand);
    bool any = false;
    for (const auto& [raw, need] : demand.raw) {
      auto s = supply.find(raw);
      // A raw without positive supply sets no limit, but when none has any the product is returned
      // at rate 0.
      if (s == supply.end() || !(s->second > 0)) continue;
      any = true;
      double ratio = s->second / need;
      if (!std::isnan(ratio)) rate = std::min(rate, ratio);
    }
    if (!any) rate = 0;
    return std::pair{chosen->output_id, rate};
  }
  std::optional<std::pair<std::int64_t, double>> best;
  for (const auto& [type, rate] : supply)
    if (rate > 0 && (!best || rate > best->second)) best = std::pair{type, rate};
  return best;
}

// Security 0.46 rounds to 0.5 and so draws the surcharge; at level 3 with an owner tax of 0.05 the
// rate is 0.05 + 0.07 = 0.12.
double export_tax_rate(double owner_tax, double security, std::uint8_t cce_level) {
  double extra = 0;
  if (!(security > 0 && security < 0.05)) {
    double r = std::round(security * 10.0) / 10.0;
    if (r >= 0.499999999) extra = std::max(0.1 - 0.01 * std::min<int>(cce_level, 5), 0.0);
  }
  return std::max(owner_tax, 0.0) + extra;
}

double export_tax(std::uint8_t tier, double units, double rate) {
  return units * TIER_BASE_VALUES[std::min<std::size_t>(tier, 4)] * rate;
}

// Charges each unit the share of a trip it fills, by volume or collateral, whichever is larger. A
// 2 m3 unit fills 0.002 of a 1000 m3 load, but a price of 10 million fills 0.01 of a 1 billion
// cap, so 5 jumps at 100000 cost 5000 a unit. A load or cap of 0 sets no limit.
double haul_cost(const ChainValue& value, const HaulTerms& haul) {
  double by_volume = haul.load_m3 > 0 ? value.volume_per_unit / haul.load_m3 : 0.0;
  double by_value = haul.collateral_cap > 0 ? value.price / haul.collateral_cap : 0.0;
  double trips = std::isnan(by_value) ? by_volume : std::max(by_volume, by_value);
  double per_unit =
      value.volume_per_unit * haul.own_per_m3 + trips * (static_cast<double>(std::max(haul.jumps, 0)) * haul.per_jump);
  return per_unit * value.units_per_day;
}

double net_value(const ChainValue& value, double rate, const HaulTerms& haul) {
  return value.sells_for_per_day - export_tax(value.tier, value.units_per_day, rate) - haul_cost(value, haul);
}

}  // namespace kestrin::domain
