#pragma once
// The dogma modifier engine: a fit (ship, modules with charges, drones) and a pilot's skill
// levels become final attribute values. Effects in force put their modifiers on target items
// once per fit (apply_modifiers); attribute_value then computes one value on demand, through
// the modifiers' own source values, with a cache and a cut for cycles.
#include <cstdint>
#include <map>
#include <optional>
#include <unordered_map>
#include <utility>
#include <vector>

#include "domain/dogma_tables.hpp"

namespace kestrin::domain {

// Item states.
inline constexpr std::uint8_t STATE_OFFLINE = 0;
inline constexpr std::uint8_t STATE_ONLINE = 1;
inline constexpr std::uint8_t STATE_ACTIVE = 2;
inline constexpr std::uint8_t STATE_OVERLOADED = 3;

inline constexpr std::int64_t PILOT_TYPE = 1373;
inline constexpr std::int64_t SKILL_LEVEL_ATTR = 280;
// Fixed item indices.
inline constexpr std::size_t PILOT_ITEM = 0;
inline constexpr std::size_t SHIP_ITEM = 1;

struct FitModule {
  std::int64_t type_id = 0;
  std::uint8_t state = STATE_ONLINE;
  std::optional<std::int64_t> charge;
};

using SkillsById = std::map<std::int64_t, std::int32_t>;

struct FitInput {
  std::int64_t ship_type = 0;
  std::vector<FitModule> modules;
  std::vector<std::int64_t> extras;                      // further modifier sources of the pilot
  std::vector<std::pair<std::int64_t, bool>> drones;     // (type, active), one per drone
  SkillsById skills;                                    // skill type -> trained level
};

enum class ItemKind : std::uint8_t { Pilot, Ship, Module, Charge, Extra, Skill, Drone };

struct FitItem {
  ItemKind kind = ItemKind::Pilot;
  std::int64_t type_id = 0;
  std::uint8_t state = STATE_ONLINE;
  std::size_t module = 0;  // a Charge: the index of its module's item
};

struct AppliedModifier {
  std::size_t source = 0;
  std::int64_t modifying_attr = 0;
  std::int64_t operation = 0;
};

// Whether an effect of this category is in force for an item in this state.
bool effect_in_force(std::int64_t category, std::uint8_t state);

// The stacking penalty's factor for the i-th (from 0) strongest penalised modifier.
double stacking_weight(std::size_t i);

class FitContext {
 public:
  const std::vector<FitItem>& items() const { return items_; }
  const DogmaTables& tables() const { return *tables_; }
  // The modifiers on (item, attribute) in the order they were found.
  const std::vector<AppliedModifier>* modifiers_on(std::size_t item, std::int64_t attr) const;

 private:
  struct Key {
    std::size_t item;
    std::int64_t attr;
    bool operator==(const Key&) const = default;
  };
  struct KeyHash {
    std::size_t operator()(const Key& k) const noexcept {
      std::uint64_t h = static_cast<std::uint64_t>(k.attr) * 0x9E3779B97F4A7C15ULL;
      h ^= static_cast<std::uint64_t>(k.item) + 0x7F4A7C159E3779B9ULL + (h << 6) + (h >> 2);
      return static_cast<std::size_t>(h);
    }
  };

  friend FitContext apply_modifiers(const DogmaTables& tables, const FitInput& input);
  friend double attribute_value(const FitContext& ctx, std::size_t item, std::int64_t attr);

  const DogmaTables* tables_ = nullptr;
  std::vector<FitItem> items_;
  SkillsById skills_;
  std::unordered_map<Key, std::vector<AppliedModifier>, KeyHash> applied_;
  // Values depend only on the tables and the input, so the cache fills through const access.
  mutable std::unordered_map<Key, double, KeyHash> cache_;
  mutable std::vector<Key> in_progress_;
};

// Builds the item list (pilot, ship, modules, charges, extras, skills of level 1 or more in
// ascending id, drones) and puts every modifier of every effect in force on its targets.
FitContext apply_modifiers(const DogmaTables& tables, const FitInput& input);

// The final value of one attribute of one item (index below the item count).
double attribute_value(const FitContext& ctx, std::size_t item, std::int64_t attr);

// Whether the item's type names the skill in one of its required-skill attributes.
bool requires_skill(const FitContext& ctx, std::size_t item, std::int64_t skill);

}  // namespace kestrin::domain
