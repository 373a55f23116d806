#pragma once
// The rows of the industry import: sixteen lists, one per universe.db table they fill, and the
// working state that the row builders hand to each other while one archive is read.
#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

namespace kestrin::core {

struct TypeInfoRow {
  std::int64_t id = 0;
  std::string name;
  std::int64_t group_id = 0;
  std::string group_name;
  std::int64_t category_id = 0;
  std::string category_name;
  std::optional<std::int64_t> meta_group;
  std::int64_t portion = 0;
  double volume = 0.0;
  bool market = false;
  bool operator==(const TypeInfoRow&) const = default;
};

struct BpActivityRow {
  std::int64_t bp_id = 0;
  std::string activity;
  std::int64_t time = 0;
  std::optional<std::int64_t> product_id;
  std::optional<std::int64_t> product_qty;
  bool operator==(const BpActivityRow&) const = default;
};

// bp_materials, inv_materials and reprocess: (owner, material, quantity).
struct MaterialRow {
  std::int64_t owner_id = 0;  // bp_id, or type_id for reprocess
  std::int64_t material_id = 0;
  std::int64_t qty = 0;
  bool operator==(const MaterialRow&) const = default;
};

// bp_skills and inv_skills.
struct SkillRow {
  std::int64_t bp_id = 0;
  std::int64_t skill_id = 0;
  std::int64_t level = 0;
  bool operator==(const SkillRow&) const = default;
};

struct InvActivityRow {
  std::int64_t bp_id = 0;
  std::int64_t product_bp = 0;
  std::int64_t runs = 0;
  double probability = 0.0;
  std::int64_t time = 0;
  bool operator==(const InvActivityRow&) const = default;
};

struct DogmaAttrRow {
  std::int64_t id = 0;
  std::string name;
  double default_value = 0.0;
  bool stackable = true;
  bool high_is_good = true;
  bool operator==(const DogmaAttrRow&) const = default;
};

struct DogmaEffectRow {
  std::int64_t id = 0;
  std::string name;
  std::int64_t category = 0;
  std::string modifiers;  // compact JSON, object members in key order
  bool operator==(const DogmaEffectRow&) const = default;
};

struct TypeAttrRow {
  std::int64_t type_id = 0;
  std::int64_t attr_id = 0;
  double value = 0.0;
  bool operator==(const TypeAttrRow&) const = default;
};

struct TypeEffectRow {
  std::int64_t type_id = 0;
  std::int64_t effect_id = 0;
  bool is_default = false;
  bool operator==(const TypeEffectRow&) const = default;
};

struct NpcStationRow {
  std::int64_t id = 0;
  std::int64_t system_id = 0;
  std::int64_t owner_id = 0;
  std::string operation;
  double reprocess_eff = 0.5;
  double reprocess_take = 0.05;
  bool factory = false;
  bool lab = false;
  bool operator==(const NpcStationRow&) const = default;
};

struct PiSchematicRow {
  std::int64_t id = 0;
  std::string name;
  std::int64_t cycle = 0;
  std::int64_t output_id = 0;
  std::int64_t output_qty = 0;
  bool operator==(const PiSchematicRow&) const = default;
};

struct PiInputRow {
  std::int64_t schematic_id = 0;
  std::int64_t type_id = 0;
  std::int64_t qty = 0;
  bool operator==(const PiInputRow&) const = default;
};

struct PiPinRow {
  std::int64_t schematic_id = 0;
  std::int64_t pin_id = 0;
  std::string pin_name;
  bool operator==(const PiPinRow&) const = default;
};

// The sixteen lists, named after their tables; rows keep the order they were appended in.
struct IndustryRows {
  std::vector<TypeInfoRow> type_info;
  std::vector<BpActivityRow> bp_activity;
  std::vector<MaterialRow> bp_materials;
  std::vector<SkillRow> bp_skills;
  std::vector<InvActivityRow> inv_activity;
  std::vector<MaterialRow> inv_materials;
  std::vector<SkillRow> inv_skills;
  std::vector<DogmaAttrRow> dogma_attrs;
  std::vector<DogmaEffectRow> dogma_effects;
  std::vector<TypeAttrRow> type_attrs;
  std::vector<TypeEffectRow> type_effects;
  std::vector<MaterialRow> reprocess;
  std::vector<NpcStationRow> npc_stations;
  std::vector<PiSchematicRow> pi_schematics;
  std::vector<PiInputRow> pi_inputs;
  std::vector<PiPinRow> pi_pins;
};

// Working state of one read.
using CategoryNames = std::unordered_map<std::int64_t, std::string>;
struct GroupInfo {
  std::string name;
  std::int64_t category_id = 0;
};
using GroupMap = std::unordered_map<std::int64_t, GroupInfo>;
// Pin type id -> the schematics that name it, in schematic order.
using PinMap = std::unordered_map<std::int64_t, std::vector<std::int64_t>>;
using TypeSet = std::unordered_set<std::int64_t>;
struct StationOperation {
  std::string name;
  std::unordered_set<std::int64_t> services;
};
using StationOperations = std::unordered_map<std::int64_t, StationOperation>;

}  // namespace kestrin::core
