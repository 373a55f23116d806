/*
 * Computes what one manufacturing run costs, takes and earns, how long research lasts, and how
 * pilots and blueprints are ranked. A facility's multipliers travel inside the cost context into
 * the cost calculation, whose bill lines can then be measured for their ore share. Pilot ranking
 * builds on the skill lookup and slot count. The functions keep no state, and most bad input is
 * clamped or replaced by a neutral value instead of being reported.
 */
#include "domain/industry.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "domain/text.hpp"

namespace kestrin::domain {
namespace {

// Rig bonuses grow as security falls: 0.45 and up gives 1.0, anything between 0 and 0.45 gives
// 1.9, and the rest gives 2.1. Not a number fails both comparisons and so lands in the last case.
double security_multiplier(double security) {
  if (security >= 0.45) return 1.0;
  if (security > 0.0) return 1.9;
  return 2.1;  // null and low security alike, and not a number
}

double material_rig(std::string_view rig) {
  if (rig == "t1") return 0.02;
  if (rig == "t2") return 0.024;
  return 0.0;
}

double time_rig(std::string_view rig) {
  if (rig == "t1") return 0.2;
  if (rig == "t2") return 0.24;
  return 0.0;
}

// A real quantity to whole units: saturating, not a number gives 0.
std::int64_t saturate_i64(double value) {
  if (std::isnan(value)) return 0;
  // The largest int64 becomes 2^63 as a double, one more than fits, so the test needs >= to keep
  // the cast below within range.
  if (value >= static_cast<double>(std::numeric_limits<std::int64_t>::max()))
    return std::numeric_limits<std::int64_t>::max();
  if (value <= static_cast<double>(std::numeric_limits<std::int64_t>::min()))
    return std::numeric_limits<std::int64_t>::min();
  return static_cast<std::int64_t>(value);
}

double lookup(const PriceById& map, std::int64_t id) {
  auto it = map.find(id);
  return it != map.end() ? it->second : 0.0;
}

}  // namespace

StructureBonus structure_bonus(std::string_view facility, std::string_view me_rig, std::string_view te_rig,
                               double security) {
  double time_bonus = 0.0;
  double cost_bonus = 0.0;
  if (facility == "raitaru") {
    time_bonus = 0.15;
    cost_bonus = 0.03;
  } else if (facility == "azbel") {
    time_bonus = 0.2;
    cost_bonus = 0.04;
  } else if (facility == "sotiyo") {
    time_bonus = 0.3;
    cost_bonus = 0.05;
  } else {
    // An unknown facility gets neutral multipliers of 1.0, and its rigs are ignored.
    return {};
  }
  const double sec = security_multiplier(security);
  StructureBonus b;
  // A raitaru with a t1 rig at security 0.3 gives 0.99 * (1 - 0.02 * 1.9) = 0.95238.
  b.material = 0.99 * (1.0 - material_rig(me_rig) * sec);
  b.time = (1.0 - time_bonus) * std::max(0.0, 1.0 - time_rig(te_rig) * sec);
  b.cost = 1.0 - cost_bonus;
  return b;
}

double manufacturing_time(std::int64_t base_time, std::int32_t te, std::int32_t industry,
                          std::int32_t advanced_industry) {
  const double t = std::clamp(te, 0, 20);
  const double i = std::clamp(industry, 0, 5);
  const double a = std::clamp(advanced_industry, 0, 5);
  // The reductions multiply instead of adding up: base 1000 with efficiency 20 and both skills at
  // 5 gives 1000 * 0.8 * 0.8 * 0.85 = 544.
  double time = static_cast<double>(base_time) * (1.0 - t / 100.0);
  time *= 1.0 - 0.04 * i;
  time *= 1.0 - 0.03 * a;
  return time;
}

double estimated_item_value(const std::vector<BlueprintMaterial>& materials, const PriceById& adjusted_prices) {
  double sum = 0.0;
  for (const auto& m : materials) sum += static_cast<double>(m.qty) * lookup(adjusted_prices, m.material_id);
  return sum;
}

BuildCost material_cost(const Blueprint& blueprint, std::int32_t me, double unit_price, const CostContext& ctx) {
  BuildCost cost;
  const double me_factor = 1.0 - std::clamp(me, 0, 10) / 100.0;
  const double material_factor = std::clamp(ctx.bonus.material, 0.0, 1.0);
  for (const auto& m : blueprint.materials) {
    const double exact = static_cast<double>(m.qty) * me_factor * material_factor;
    // Rounding to hundredths first removes floating-point noise, so 90.0000001 stays 90 instead of
    // becoming 91. A real fraction still rounds up: 10 units at ME 10 and factor 0.99 give 8.91,
    // then 9.
    const double rounded = std::ceil(std::round(exact * 100.0) / 100.0);
    // Every material needs at least one unit per run, however strong the reductions.
    const std::int64_t quantity = std::max<std::int64_t>(1, saturate_i64(rounded));
    auto price = ctx.buy_prices.find(m.material_id);
    if (price != ctx.buy_prices.end() && price->second > 0.0) {
      cost.lines.push_back({m.material_id, quantity, price->second});
      cost.materials += static_cast<double>(quantity) * price->second;
    } else {
      // An unpriced material keeps its line and quantity but adds nothing to the materials sum, so
      // that sum is complete only when missing is empty.
      cost.lines.push_back({m.material_id, quantity, 0.0});
      cost.missing.push_back(m.material_id);
    }
    // Hauling is charged for unpriced materials too; one without a known volume adds 0.
    cost.haul_in += static_cast<double>(quantity) * lookup(ctx.volumes, m.material_id) * ctx.own_per_m3;
  }
  const double v = lookup(ctx.volumes, blueprint.product_id);
  cost.units_per_run = std::max<std::int64_t>(1, blueprint.product_qty);
  const double units = static_cast<double>(cost.units_per_run);
  // The fee rests on the blueprint's base quantities and adjusted prices, so neither ME nor the
  // buy prices change it.
  cost.job_fee = (ctx.cost_index + ctx.facility_tax + 0.04) *
                 estimated_item_value(blueprint.materials, ctx.adjusted_prices) * ctx.bonus.cost;
  const double by_volume = ctx.load_m3 > 0.0 ? v / ctx.load_m3 : 0.0;
  const double by_value = ctx.collateral_cap > 0.0 ? unit_price / ctx.collateral_cap : 0.0;
  // A unit uses up a courier load by volume or by collateral, whichever is larger. 10 m3 of a 1000
  // m3 load is 0.01, but a price at 5 % of the cap makes it 0.05. A limit of 0 or less is left
  // out.
  const double courier_share = std::max(by_volume, by_value);
  cost.haul_out = (ctx.own_per_m3 * v + std::max(0, ctx.hub_jumps) * ctx.per_jump * courier_share) * units;
  cost.sale_fees = ctx.sales_fee_rate * unit_price * units;
  cost.revenue = unit_price * units;
  return cost;
}

OreShare ore_share(const std::vector<CostLine>& lines, const std::set<std::int64_t>& types) {
  if (lines.empty()) return {};
  const bool every_inside =
      std::all_of(lines.begin(), lines.end(), [&](const CostLine& l) { return types.contains(l.type_id); });
  // Decided before any prices are read, so a bill wholly inside the set is a full share even when
  // its lines are unpriced.
  if (!types.empty() && every_inside) return {true, 1.0};
  double total = 0.0;
  double inside = 0.0;
  for (const auto& l : lines) {
    const double value = static_cast<double>(l.quantity) * l.unit_price;
    total += value;
    if (types.contains(l.type_id)) {
      inside += value;
    } else if (l.unit_price <= 0.0) {
      // An unpriced line outside the set would make the share look too high, so no share is given
      // at all.
      return {};
    }
  }
  if (total <= 0.0) return {};
  return {false, std::max(0.0, inside / total)};
}

double research_time(std::int64_t base_time, std::int32_t from, std::int32_t to, std::int32_t step, double bonus) {
  if (step < 1) return 0.0;  // no level can be reached without a step
  const std::int32_t a = std::max(0, from / step);
  // Capping at 10 keeps the loop within the ten table entries. For TE with step 2, going from 4 to
  // 20 sums indexes 2 to 9.
  const std::int32_t b = std::clamp(to / step, 0, 10);
  if (a >= b) return 0.0;
  double sum = 0.0;
  for (std::int32_t i = a; i < b; ++i) sum += RESEARCH_LEVELS[static_cast<std::size_t>(i)];
  const double kept = 1.0 - std::min(0.9, std::max(0.0, bonus));
  // The table is scaled by its first entry, so level 1 takes exactly the base time. Base 105 from
  // 0 to 2 in steps of 1 without bonus gives 105 * (105 + 250) / 105 = 355.
  return kept * (static_cast<double>(base_time) * sum / 105.0);
}

std::weak_ordering research_order(const ResearchEntry& a, const ResearchEntry& b) {
  // Both pointers of an entry must be set. A blueprint is finished only when ME has reached 10 and
  // TE 20.
  const bool a_done = a.blueprint->me >= 10 && a.blueprint->te >= 20;
  const bool b_done = b.blueprint->me >= 10 && b.blueprint->te >= 20;
  if (a_done != b_done) return a_done ? std::weak_ordering::greater : std::weak_ordering::less;
  if (auto c = a.pilot->name.compare(b.pilot->name); c != 0)
    return c < 0 ? std::weak_ordering::less : std::weak_ordering::greater;
  // The operands are swapped to put higher ME first. Entries that differ only in TE compare as
  // equivalent, so a stable sort keeps their input order.
  return b.blueprint->me <=> a.blueprint->me;
}

// Looks up name to id, then id to level; a miss at either step gives 0.
std::int32_t skill_level(const IndustryPilot& pilot, const SkillIds& skill_ids, std::string_view name) {
  auto id = skill_ids.find(std::string(name));
  if (id == skill_ids.end()) return 0;
  auto level = pilot.skills.find(id->second);
  return level != pilot.skills.end() ? level->second : 0;
}

std::int32_t skill_slots(std::int32_t first, std::int32_t second) {
  return 1 + std::clamp(first, 0, 5) + std::clamp(second, 0, 5);
}

std::weak_ordering pilot_order(const IndustryPilot& a, const IndustryPilot& b, const SkillIds& skill_ids) {
  auto slots = [&](const IndustryPilot& p) {
    return skill_slots(skill_level(p, skill_ids, MASS_PRODUCTION), skill_level(p, skill_ids, ADVANCED_MASS_PRODUCTION));
  };
  auto industry = [&](const IndustryPilot& p) {
    // Widened to 64 bits so that adding two levels cannot overflow.
    return static_cast<std::int64_t>(skill_level(p, skill_ids, INDUSTRY_SKILL)) +
           skill_level(p, skill_ids, ADVANCED_INDUSTRY);
  };
  // Greater counts sort first.
  if (auto c = slots(b) <=> slots(a); c != 0) return c;
  return industry(b) <=> industry(a);
}

double packaged_ship_volume(std::string_view category, std::string_view group, double volume) {
  if (category != "Ship") return volume;
  // The first text found in the group name wins, so order matters: "battlecruiser" contains
  // "cruiser" and must come before it to get 15000 and not 10000.
  static constexpr std::pair<std::string_view, double> SIZES[] = {
      {"shuttle", 500},         {"corvette", 500},     {"frigate", 2500},     {"destroyer", 5000},
      {"battlecruiser", 15000}, {"cruiser", 10000},    {"battleship", 50000}, {"mining barge", 3750},
      {"exhumer", 3750},        {"industrial", 20000}, {"hauler", 20000},     {"transport", 20000},
  };
  const std::string lower = to_lower_ascii(group);
  for (const auto& [text, size] : SIZES) {
    if (lower.find(text) != std::string::npos) return size;
  }
  return volume;
}

std::optional<std::string_view> ore_processing_skill(std::string_view ore_name) {
  static constexpr std::pair<std::string_view, std::string_view> ORES[] = {
      {"veldspar", "Simple Ore Processing"},       {"scordite", "Simple Ore Processing"},
      {"pyroxeres", "Simple Ore Processing"},      {"plagioclase", "Simple Ore Processing"},
      {"omber", "Coherent Ore Processing"},        {"kernite", "Coherent Ore Processing"},
      {"jaspet", "Coherent Ore Processing"},       {"hemorphite", "Coherent Ore Processing"},
      {"hedbergite", "Coherent Ore Processing"},   {"gneiss", "Variegated Ore Processing"},
      {"dark ochre", "Variegated Ore Processing"}, {"crokite", "Variegated Ore Processing"},
      {"spodumain", "Complex Ore Processing"},     {"bistot", "Complex Ore Processing"},
      {"arkonor", "Complex Ore Processing"},       {"mercoxit", "Mercoxit Ore Processing"},
  };
  const std::string lower = to_lower_ascii(ore_name);
  // Matches anywhere in the name, so "Concentrated Veldspar" finds "veldspar". The returned view
  // points at a string literal and outlives the call.
  for (const auto& [word, skill] : ORES) {
    if (lower.find(word) != std::string::npos) return skill;
  }
  return std::nullopt;
}

}  // namespace kestrin::domain
