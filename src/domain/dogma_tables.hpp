#pragma once
// The dogma tables: base attribute values, effects with their modifiers, attribute defaults and
// stacking flags, and the name, group and category of every type, as the fit calculator reads
// them; built once (from universe.db or by a test) and read-only afterwards.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace kestrin::domain {

// One entry of an effect's modifier list (the JSON keys in the comments).
struct Modifier {
  std::string domain;                 // "domain": "itemID", "shipID", "charID", "otherID"
  std::string func;                   // "func": "ItemModifier", "LocationModifier", ...
  std::int64_t modified_attr = 0;     // "modifiedAttributeID"
  std::int64_t modifying_attr = 0;    // "modifyingAttributeID"
  std::int64_t operation = 0;         // "operation", -1 .. 7
  std::optional<std::int64_t> group;  // "groupID"
  std::optional<std::int64_t> skill;  // "skillTypeID"; -1: the source item's own type
  bool operator==(const Modifier&) const = default;
};

// The modifier list of a dogma_effects row: a JSON array of modifier objects. Anything that does
// not read as one (bad JSON, text after the array, an object without "domain" or "func", a
// null, text, fraction or out-of-range number where an integer belongs) gives an empty list.
std::vector<Modifier> parse_modifier_list(std::string_view json_text);

struct DogmaEffect {
  std::int64_t category = 0;
  std::vector<Modifier> modifiers;
};

struct DogmaAttr {
  double default_value = 0.0;
  bool stackable = true;
  bool high_is_good = false;
};

struct TypeGroup {
  std::int64_t group = 0;
  std::int64_t category = 0;
};

struct AttrValue {
  std::int64_t attr = 0;
  double value = 0.0;
};

// A required skill of a type: a (skill attribute, level attribute) pair both present.
struct SkillLevel {
  std::int64_t skill = 0;
  std::int32_t level = 0;
};

// The skill attributes of a type's required skills, and their level attributes, in pair order.
inline constexpr std::int64_t REQUIRED_SKILL_ATTRS[6] = {182, 183, 184, 1285, 1289, 1290};
inline constexpr std::int64_t REQUIRED_LEVEL_ATTRS[6] = {277, 278, 279, 1286, 1287, 1288};
inline constexpr std::int64_t SKILL_CATEGORY = 16;

// A stored attribute value as an integer: truncated toward zero, saturated, NaN as 0.
std::int64_t dogma_i64(double value);
std::int32_t dogma_i32(double value);

class DogmaTablesBuilder;

class DogmaTables {
 public:
  DogmaTables() = default;
  DogmaTables(DogmaTables&&) = default;
  DogmaTables& operator=(DogmaTables&&) = default;
  DogmaTables(const DogmaTables&) = delete;  // type_effect_defs points into effects
  DogmaTables& operator=(const DogmaTables&) = delete;

  // The type's own value of the attribute (nullptr when it has none).
  const double* type_attr(std::int64_t type, std::int64_t attr) const;
  // Every attribute value of the type, by attribute id.
  std::span<const AttrValue> type_attrs(std::int64_t type) const;
  // The type's effect ids in stored order (duplicates kept).
  std::span<const std::int64_t> type_effects(std::int64_t type) const;
  const DogmaEffect* effect(std::int64_t id) const;
  // The type's effects found in the effect table, in stored order (missing ids left out).
  std::span<const DogmaEffect* const> type_effect_defs(std::int64_t type) const;
  std::size_t effect_count() const { return effects_.size(); }
  const DogmaAttr* attr(std::int64_t id) const;
  const TypeGroup* type_group(std::int64_t type) const;
  const std::string* type_name(std::int64_t type) const;
  // The name lookup: the whole name lower-cased (full Unicode) and matched exactly.
  std::optional<std::int64_t> type_by_name(std::string_view name) const;

  // Precomputed at build: the distinct skill ids any of the type's skill attributes name (the
  // stored value as an integer, in attribute order), and its required (skill, level) pairs.
  std::span<const std::int64_t> required_skill_ids(std::int64_t type) const;
  std::span<const SkillLevel> required_skill_levels(std::int64_t type) const;
  // Every type of the skill category, ascending.
  std::span<const std::int64_t> skill_types() const { return skill_types_; }

 private:
  friend class DogmaTablesBuilder;
  struct Range {
    std::uint32_t begin = 0;
    std::uint32_t end = 0;
  };
  struct TypeInfo {
    TypeGroup group;
    std::string name;
  };
  struct Requirements {
    std::vector<std::int64_t> ids;
    std::vector<SkillLevel> levels;
  };

  std::unordered_map<std::int64_t, Range> attr_ranges_;
  std::vector<AttrValue> attr_values_;
  std::unordered_map<std::int64_t, std::vector<std::int64_t>> type_effects_;
  std::unordered_map<std::int64_t, DogmaEffect> effects_;
  std::unordered_map<std::int64_t, std::vector<const DogmaEffect*>> effect_defs_;
  std::unordered_map<std::int64_t, DogmaAttr> attrs_;
  std::unordered_map<std::int64_t, TypeInfo> types_;
  std::unordered_map<std::string, std::int64_t> ids_by_name_;
  std::unordered_map<std::int64_t, Requirements> requirements_;
  std::vector<std::int64_t> skill_types_;
};

// Collects the rows of the five tables in read order; a later row with the same key replaces an
// earlier one, as the tables' rules say (type effects append).
class DogmaTablesBuilder {
 public:
  void reserve_attrs(std::size_t rows) { rows_.reserve(rows); }
  void type_attr(std::int64_t type, std::int64_t attr, double value);
  void type_effect(std::int64_t type, std::int64_t effect);
  void effect(std::int64_t id, DogmaEffect effect);
  void attr(std::int64_t id, DogmaAttr attr);
  void type_info(std::int64_t id, std::string name, std::int64_t group, std::int64_t category);
  DogmaTables build() &&;

 private:
  struct Row {
    std::int64_t type;
    std::int64_t attr;
    double value;
  };
  std::vector<Row> rows_;
  DogmaTables t_;
};

}  // namespace kestrin::domain
