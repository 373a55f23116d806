#pragma once
// The pure rules of manufacturing and research: facility and rig bonuses, the costs and time of
// one run, research times, ore shares, skill levels, slot counts, the pilot and research-list
// orders, packaged ship volumes and ore processing skills, with the records they read.
#include <array>
#include <compare>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <tuple>
#include <unordered_map>
#include <utility>
#include <vector>

namespace kestrin::domain {

// ---- Pilots as read for industry ----

struct OwnedBlueprint {
  std::int64_t type_id = 0;
  std::string owner;
  std::int64_t item_id = 0;
  std::int64_t runs = 0;  // -1 for an original
  std::int32_t me = 0;
  std::int32_t te = 0;
  bool operator==(const OwnedBlueprint&) const = default;
};

struct PilotJob {
  std::int64_t facility_id = 0;
  std::int64_t activity_id = 0;
  std::string end_date;
  bool operator==(const PilotJob&) const = default;
};

struct CourierContract {
  std::string date_issued;  // "YYYY-MM-DD"
  std::string status;
  std::optional<std::uint32_t> route_jumps;
  std::int64_t start_location_id = 0;
  std::int64_t end_location_id = 0;
  double volume = 0.0;
  double collateral = 0.0;
  double reward = 0.0;
  bool operator==(const CourierContract&) const = default;
};

using TrainedSkills = std::map<std::int64_t, std::int32_t>;
// Skill name -> skill type id.
using SkillIds = std::unordered_map<std::string, std::int64_t>;

struct IndustryPilot {
  std::string name;
  std::int64_t character_id = 0;
  TrainedSkills skills;
  std::map<std::int64_t, double> standings;
  std::vector<OwnedBlueprint> blueprints;
  std::map<std::int64_t, std::int64_t> in_production;  // product type id -> runs
  std::uint32_t manufacturing_jobs = 0;
  std::uint32_t other_jobs = 0;
  std::vector<std::string> problems;
  bool operator==(const IndustryPilot&) const = default;
};

// Location id -> (type id -> quantity).
using LocationAssets = std::map<std::int64_t, std::map<std::int64_t, std::int64_t>>;

struct IndustryPilotReads {
  std::vector<IndustryPilot> pilots;
  std::vector<PilotJob> jobs;
  std::vector<CourierContract> couriers;
  LocationAssets assets;
  std::map<std::int64_t, std::int64_t> hub_sell_volume;
  std::string trader;
};

// ---- Blueprints ----

struct BlueprintMaterial {
  std::int64_t material_id = 0;
  std::int64_t qty = 0;
  bool operator==(const BlueprintMaterial&) const = default;
};

struct BlueprintSkill {
  std::int64_t skill_id = 0;
  std::int64_t level = 0;
  bool operator==(const BlueprintSkill&) const = default;
};

struct Blueprint {
  std::int64_t bp_id = 0;
  std::int64_t product_id = 0;
  std::int64_t product_qty = 1;
  std::int64_t time = 0;
  std::vector<BlueprintMaterial> materials;
  std::vector<BlueprintSkill> skills;
  bool operator==(const Blueprint&) const = default;
};

// ---- Cost rules ----

struct StructureBonus {
  double material = 1.0;
  double time = 1.0;
  double cost = 1.0;
  bool operator==(const StructureBonus&) const = default;
};

using PriceById = std::unordered_map<std::int64_t, double>;

struct CostContext {
  PriceById buy_prices;
  PriceById adjusted_prices;
  PriceById volumes;
  double cost_index = 0.0;
  double facility_tax = 0.0;
  double sales_fee_rate = 0.0;
  double per_jump = 0.0;
  double load_m3 = 0.0;
  double collateral_cap = 0.0;
  double own_per_m3 = 0.0;
  std::int32_t hub_jumps = 0;
  StructureBonus bonus;
};

struct CostLine {
  std::int64_t type_id = 0;
  std::int64_t quantity = 0;
  double unit_price = 0.0;
  bool operator==(const CostLine&) const = default;
};

// The money of ONE run, in ISK.
struct BuildCost {
  std::vector<CostLine> lines;
  std::vector<std::int64_t> missing;
  std::int64_t units_per_run = 1;
  double materials = 0.0;
  double job_fee = 0.0;
  double haul_in = 0.0;
  double haul_out = 0.0;
  double sale_fees = 0.0;
  double revenue = 0.0;
  bool operator==(const BuildCost&) const = default;
};

// Research multipliers of efficiency levels 1 to 10.
inline constexpr std::array<double, 10> RESEARCH_LEVELS = {105,  250,   595,   1414,   3360,
                                                           8000, 19000, 45255, 107700, 256000};

// The multipliers of a facility ("raitaru", "azbel", "sotiyo"; anything else: none) with its
// material and time rigs ("t1", "t2"; anything else: none) at a system's security.
StructureBonus structure_bonus(std::string_view facility, std::string_view me_rig, std::string_view te_rig,
                               double security);
// Seconds of one run after time efficiency (0..20) and the two industry skills (0..5).
double manufacturing_time(std::int64_t base_time, std::int32_t te, std::int32_t industry,
                          std::int32_t advanced_industry);
// Base quantities times adjusted prices (a type without a price counts 0).
double estimated_item_value(const std::vector<BlueprintMaterial>& materials, const PriceById& adjusted_prices);
// The materials, fee, hauling, selling costs and revenue of one run at that ME and unit price.
BuildCost material_cost(const Blueprint& blueprint, std::int32_t me, double unit_price, const CostContext& ctx);

struct OreShare {
  bool all = false;
  double share = 0.0;
  bool operator==(const OreShare&) const = default;
};
// How much of the bill falls on the given types.
OreShare ore_share(const std::vector<CostLine>& lines, const std::set<std::int64_t>& types);
// Seconds of research from one efficiency to another in steps (1 for ME, 2 for TE), less the
// skills' bonus (at most 90 %); 0 when there is nothing to research or the step is below 1.
double research_time(std::int64_t base_time, std::int32_t from, std::int32_t to, std::int32_t step, double bonus);

// One entry of the research list: a pilot and one of its blueprints.
struct ResearchEntry {
  const IndustryPilot* pilot = nullptr;
  const OwnedBlueprint* blueprint = nullptr;
};
// Unfinished blueprints first, then by pilot name, then higher ME first (use with a stable sort).
std::weak_ordering research_order(const ResearchEntry& a, const ResearchEntry& b);

// ---- Skills, slots and pilot order ----

inline constexpr std::string_view MASS_PRODUCTION = "Mass Production";
inline constexpr std::string_view ADVANCED_MASS_PRODUCTION = "Advanced Mass Production";
inline constexpr std::string_view INDUSTRY_SKILL = "Industry";
inline constexpr std::string_view ADVANCED_INDUSTRY = "Advanced Industry";

// The pilot's trained level in the named skill; 0 when the name or the skill is unknown.
std::int32_t skill_level(const IndustryPilot& pilot, const SkillIds& skill_ids, std::string_view name);
// 1 + both levels, each clamped to 0..5.
std::int32_t skill_slots(std::int32_t first, std::int32_t second);
// More manufacturing slots first, then the higher Industry + Advanced Industry (stable sort).
std::weak_ordering pilot_order(const IndustryPilot& a, const IndustryPilot& b, const SkillIds& skill_ids);

// ---- Item and ore rules ----

// A ship's packaged volume by its group name; any other item keeps its volume.
double packaged_ship_volume(std::string_view category, std::string_view group, double volume);
// The processing skill of an ore, by the ore words in its name.
std::optional<std::string_view> ore_processing_skill(std::string_view ore_name);

}  // namespace kestrin::domain
