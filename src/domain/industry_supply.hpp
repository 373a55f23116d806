#pragma once
// The supply chain's arithmetic: what a build plan needs, what an ore stack gives when
// reprocessed, and how finished products split into courier contracts.
#include <cstdint>
#include <map>
#include <utility>
#include <vector>

namespace kestrin::domain {

// One plan line's part of the bill: (type id, base quantity a run), runs and material efficiency.
struct PlanNeedsItem {
  std::vector<std::pair<std::int64_t, std::int64_t>> materials;
  std::int64_t runs = 1;
  std::int32_t me = 0;
};
// Units of each material the plan needs (ME clamped to 0..10, at least one unit a run).
std::map<std::int64_t, std::int64_t> plan_material_needs(const std::vector<PlanNeedsItem>& items);

struct ReprocessOutput {
  std::vector<std::pair<std::int64_t, std::int64_t>> minerals;  // only above 0, in yield order
  std::int64_t left = 0;                                        // units short of a whole portion
  bool operator==(const ReprocessOutput&) const = default;
};
// Whole portions of the stack at the given yield (a portion below 2 counts as 1).
ReprocessOutput reprocess_ore(std::int64_t units, std::int64_t portion,
                              const std::vector<std::pair<std::int64_t, std::int64_t>>& yields, double yield);

struct ShipItem {
  std::int64_t type_id = 0;
  std::int64_t quantity = 0;
  double unit_volume = 0.0;  // m³ a unit; 0 when unknown
  double unit_value = 0.0;   // ISK a unit for the collateral; 0 when unknown
  bool operator==(const ShipItem&) const = default;
};

struct ContractLoad {
  std::vector<ShipItem> items;
  double volume = 0.0;
  double collateral = 0.0;
  bool operator==(const ContractLoad&) const = default;
};

// Most valuable per m³ first (stable), whole blocks per contract under both limits; a unit
// that fits no empty contract travels alone.
std::vector<ContractLoad> pack_courier_contracts(std::vector<ShipItem> items, double max_volume, double max_collateral);
// max(0, jumps) × per_jump.
double courier_reward(double per_jump, std::int32_t jumps);

}  // namespace kestrin::domain
