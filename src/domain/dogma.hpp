#pragma once
// The dogma modifier engine: a fit (ship, modules with charges, drones) and a pilot's skill
// levels become final attribute values. Effects in force put their modifiers on target items
// once per fit (apply_modifiers); attribute_value then computes one value on demand, through
// the modifiers' own source values, with a cache and a cut for cycles.
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <span>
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
// Deeper chains of modifier values than this are cut like cycles (the game's data has a few links).
inline constexpr std::size_t MAX_VALUE_DEPTH = 1000;
// Fixed item indices.
inline constexpr std::size_t PILOT_ITEM = 0;
inline constexpr std::size_t SHIP_ITEM = 1;

struct FitModule {
  std::int64_t type_id = 0;
  std::uint8_t state = STATE_ONLINE;
  std::optional<std::int64_t> charge;
};

// Skill type id -> trained level, kept in ascending id order.
class SkillsById {
 public:
  SkillsById() = default;
  SkillsById(std::initializer_list<std::pair<std::int64_t, std::int32_t>> levels);
  // Sets the level (replacing one set before).
  void set(std::int64_t skill, std::int32_t level);
  std::optional<std::int32_t> find(std::int64_t skill) const;
  std::size_t size() const { return levels_.size(); }
  bool empty() const { return levels_.empty(); }
  auto begin() const { return levels_.begin(); }
  auto end() const { return levels_.end(); }
  bool operator==(const SkillsById&) const = default;

 private:
  std::vector<std::pair<std::int64_t, std::int32_t>> levels_;
};

struct FitInput {
  std::int64_t ship_type = 0;
  std::vector<FitModule> modules;
  std::vector<std::int64_t> extras;                   // further modifier sources of the pilot
  std::vector<std::pair<std::int64_t, bool>> drones;  // (type, active), one per drone
  SkillsById skills;                                  // skill type -> trained level
};

enum class ItemKind : std::uint8_t { Pilot, Ship, Module, Charge, Extra, Skill, Drone };

struct FitItem {
  ItemKind kind = ItemKind::Pilot;
  std::int64_t type_id = 0;
  std::uint8_t state = STATE_ONLINE;
  std::size_t module = 0;  // a Charge: the index of its module's item
  std::int32_t level = 0;  // a Skill: its trained level
};

struct AppliedModifier {
  std::size_t source = 0;
  std::int64_t modifying_attr = 0;
  std::int64_t operation = 0;
};

namespace detail {

// An open-addressing table from (item index, attribute id) to V, for the per-fit index and
// value cache (no allocation per entry).
template <class V>
class ItemAttrTable {
 public:
  V* find(std::size_t item, std::int64_t attr) {
    if (slots_.empty()) return nullptr;
    for (std::size_t i = hash(item, attr) & mask();; i = (i + 1) & mask()) {
      Slot& s = slots_[i];
      if (s.item == 0) return nullptr;
      if (s.item == item + 1 && s.attr == attr) return &s.value;
    }
  }
  const V* find(std::size_t item, std::int64_t attr) const {
    return const_cast<ItemAttrTable*>(this)->find(item, attr);
  }
  // The entry of the key, made with a default value when missing.
  V& at(std::size_t item, std::int64_t attr) {
    if ((size_ + 1) * 2 > slots_.size()) grow();
    for (std::size_t i = hash(item, attr) & mask();; i = (i + 1) & mask()) {
      Slot& s = slots_[i];
      if (s.item == 0) {
        s.item = item + 1;
        s.attr = attr;
        ++size_;
        return s.value;
      }
      if (s.item == item + 1 && s.attr == attr) return s.value;
    }
  }
  void reserve(std::size_t entries) {
    std::size_t want = 64;
    while (want < entries * 2) want *= 2;
    if (want > slots_.size()) grow(want);
  }

 private:
  struct Slot {
    std::size_t item = 0;  // item index + 1; 0: empty
    std::int64_t attr = 0;
    V value{};
  };
  static std::size_t hash(std::size_t item, std::int64_t attr) {
    std::uint64_t h = static_cast<std::uint64_t>(attr) * 0x9E3779B97F4A7C15ULL ^ (item * 0xC2B2AE3D27D4EB4FULL);
    h ^= h >> 31;
    h *= 0xBF58476D1CE4E5B9ULL;
    h ^= h >> 29;
    return static_cast<std::size_t>(h);
  }
  std::size_t mask() const { return slots_.size() - 1; }
  void grow(std::size_t slots = 0) {
    std::vector<Slot> old = std::move(slots_);
    slots_.assign(slots != 0 ? slots : old.empty() ? 64 : old.size() * 2, Slot{});
    size_ = 0;
    for (Slot& s : old) {
      if (s.item != 0) at(s.item - 1, s.attr) = std::move(s.value);
    }
  }
  std::vector<Slot> slots_;
  std::size_t size_ = 0;
};

}  // namespace detail

// Whether an effect of this category is in force for an item in this state.
bool effect_in_force(std::int64_t category, std::uint8_t state);

// The stacking penalty's factor for the i-th (from 0) strongest penalised modifier.
double stacking_weight(std::size_t i);

class FitContext {
 public:
  const std::vector<FitItem>& items() const { return items_; }
  const DogmaTables& tables() const { return *tables_; }
  // The modifiers on (item, attribute) in the order they were found.
  std::span<const AppliedModifier> modifiers_on(std::size_t item, std::int64_t attr) const;

 private:
  struct Range {
    std::uint32_t begin = 0;
    std::uint32_t end = 0;
  };
  struct Key {
    std::size_t item;
    std::int64_t attr;
    bool operator==(const Key&) const = default;
  };

  friend FitContext apply_modifiers(const DogmaTables& tables, const FitInput& input);
  friend double attribute_value(const FitContext& ctx, std::size_t item, std::int64_t attr);

  const DogmaTables* tables_ = nullptr;
  std::vector<FitItem> items_;
  std::vector<AppliedModifier> applied_;     // grouped by target, each group in the order found
  detail::ItemAttrTable<Range> applied_at_;  // (target item, modified attribute) -> its group
  // Values depend only on the tables and the input, so the cache fills through const access.
  mutable detail::ItemAttrTable<double> cache_;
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
