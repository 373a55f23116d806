/*
 * Turns collected rows into read-only lookup tables, and reads an effect's modifier list from
 * JSON. The builder stores most rows straight in their maps, but attribute values wait in a plain
 * list until build() sorts and packs them into one array. From that array and the maps, build()
 * derives skill requirements, effect pointers and the skill list. Lookups answer an unknown id
 * with nullptr, nullopt or an empty span; the pointers and spans they return refer to the tables'
 * own storage and must not outlive it.
 */
#include "domain/dogma_tables.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>
#include <limits>

#include "domain/json_read.hpp"
#include "domain/unicode_case.hpp"

namespace kestrin::domain {

namespace {

using nlohmann::json;

// An integer member: absent gives `absent`; anything but a signed 64-bit integer fails.
bool read_integer(const json& object, const char* key, std::int64_t& out) {
  // A missing member leaves out untouched, so the default already in the Modifier stands.
  auto it = object.find(key);
  if (it == object.end()) return true;
  auto v = json_as_i64(*it);
  if (!v) return false;
  out = *v;
  return true;
}

// An optional integer member: absent or null gives none.
bool read_optional_integer(const json& object, const char* key, std::optional<std::int64_t>& out) {
  auto it = object.find(key);
  if (it == object.end() || it->is_null()) return true;
  auto v = json_as_i64(*it);
  if (!v) return false;
  out = *v;
  return true;
}

bool read_text(const json& object, const char* key, std::string& out) {
  auto it = object.find(key);
  if (it == object.end() || !it->is_string()) return false;
  out = it->get<std::string>();
  return true;
}

}  // namespace

std::vector<Modifier> parse_modifier_list(std::string_view json_text) {
  json list = json::parse(json_text, nullptr, false);
  if (list.is_discarded() || !list.is_array()) return {};
  std::vector<Modifier> out;
  out.reserve(list.size());
  for (const auto& entry : list) {
    // One bad entry empties the whole list, even the modifiers already read, so an effect is never
    // left with part of its modifiers.
    if (!entry.is_object()) return {};
    Modifier m;
    if (!read_text(entry, "domain", m.domain) || !read_text(entry, "func", m.func) ||
        !read_integer(entry, "modifiedAttributeID", m.modified_attr) ||
        !read_integer(entry, "modifyingAttributeID", m.modifying_attr) ||
        !read_integer(entry, "operation", m.operation) || !read_optional_integer(entry, "groupID", m.group) ||
        !read_optional_integer(entry, "skillTypeID", m.skill)) {
      return {};
    }
    out.push_back(std::move(m));
  }
  return out;
}

std::int64_t dogma_i64(double value) {
  if (std::isnan(value)) return 0;
  // The literal rounds to 2^63, one above the largest int64, so >= catches the first double that
  // does not fit; casting it would be undefined behaviour. Below it the cast truncates: 2.9 gives
  // 2 and -2.9 gives -2.
  if (value >= 9223372036854775807.0) return std::numeric_limits<std::int64_t>::max();
  if (value <= -9223372036854775808.0) return std::numeric_limits<std::int64_t>::min();
  return static_cast<std::int64_t>(value);
}

std::int32_t dogma_i32(double value) {
  if (std::isnan(value)) return 0;
  if (value >= 2147483647.0) return std::numeric_limits<std::int32_t>::max();
  if (value <= -2147483648.0) return std::numeric_limits<std::int32_t>::min();
  return static_cast<std::int32_t>(value);
}

// ---- Reading ----

std::span<const AttrValue> DogmaTables::type_attrs(std::int64_t type) const {
  auto it = attr_ranges_.find(type);
  if (it == attr_ranges_.end()) return {};
  return {attr_values_.data() + it->second.begin, it->second.end - it->second.begin};
}

const double* DogmaTables::type_attr(std::int64_t type, std::int64_t attr) const {
  auto values = type_attrs(type);
  // Binary search works because build() orders each type's values by attribute. It may land on the
  // next higher attribute, hence the equality test.
  auto it = std::lower_bound(values.begin(), values.end(), attr,
                             [](const AttrValue& v, std::int64_t a) { return v.attr < a; });
  if (it == values.end() || it->attr != attr) return nullptr;
  return &it->value;
}

std::span<const std::int64_t> DogmaTables::type_effects(std::int64_t type) const {
  auto it = type_effects_.find(type);
  if (it == type_effects_.end()) return {};
  return it->second;
}

const DogmaEffect* DogmaTables::effect(std::int64_t id) const {
  auto it = effects_.find(id);
  return it == effects_.end() ? nullptr : &it->second;
}

std::span<const DogmaEffect* const> DogmaTables::type_effect_defs(std::int64_t type) const {
  auto it = effect_defs_.find(type);
  if (it == effect_defs_.end()) return {};
  return it->second;
}

const DogmaAttr* DogmaTables::attr(std::int64_t id) const {
  auto it = attrs_.find(id);
  return it == attrs_.end() ? nullptr : &it->second;
}

const TypeGroup* DogmaTables::type_group(std::int64_t type) const {
  auto it = types_.find(type);
  return it == types_.end() ? nullptr : &it->second.group;
}

const std::string* DogmaTables::type_name(std::int64_t type) const {
  auto it = types_.find(type);
  return it == types_.end() ? nullptr : &it->second.name;
}

std::optional<std::int64_t> DogmaTables::type_by_name(std::string_view name) const {
  // The name must be lowered by the same function that type_info uses for its keys, or stored
  // names would stop matching.
  auto it = ids_by_name_.find(to_lower_unicode(name));
  if (it == ids_by_name_.end()) return std::nullopt;
  return it->second;
}

std::span<const std::int64_t> DogmaTables::required_skill_ids(std::int64_t type) const {
  auto it = requirements_.find(type);
  if (it == requirements_.end()) return {};
  return it->second.ids;
}

std::span<const SkillLevel> DogmaTables::required_skill_levels(std::int64_t type) const {
  auto it = requirements_.find(type);
  if (it == requirements_.end()) return {};
  return it->second.levels;
}

// ---- Building ----

void DogmaTablesBuilder::type_attr(std::int64_t type, std::int64_t attr, double value) {
  rows_.push_back(Row{type, attr, value});
}

void DogmaTablesBuilder::type_effect(std::int64_t type, std::int64_t effect) {
  t_.type_effects_[type].push_back(effect);
}

void DogmaTablesBuilder::effect(std::int64_t id, DogmaEffect effect) { t_.effects_[id] = std::move(effect); }

void DogmaTablesBuilder::attr(std::int64_t id, DogmaAttr attr) { t_.attrs_[id] = attr; }

void DogmaTablesBuilder::type_info(std::int64_t id, std::string name, std::int64_t group, std::int64_t category) {
  // Lowered before the move below takes the text. When two types share a lowered name the later
  // one owns the lookup, while both keep their own entry in types_.
  t_.ids_by_name_[to_lower_unicode(name)] = id;
  auto& info = t_.types_[id];
  info.group = TypeGroup{group, category};
  info.name = std::move(name);
}

DogmaTables DogmaTablesBuilder::build() && {
  // Attribute values packed by type, each type's values ordered by attribute; of two rows with
  // the same type and attribute the later one stays.
  auto before = [](const Row& a, const Row& b) { return a.type != b.type ? a.type < b.type : a.attr < b.attr; };
  // Rows already in order skip the sort. It has to be stable, since the loop below takes the last
  // row of an equal run as the latest one added: of (5, 10, 1.0) and then (5, 10, 2.0), 2.0 is
  // stored.
  if (!std::is_sorted(rows_.begin(), rows_.end(), before)) std::stable_sort(rows_.begin(), rows_.end(), before);
  DogmaTables& t = t_;
  t.attr_values_.clear();
  t.attr_values_.reserve(rows_.size());
  for (std::size_t i = 0; i < rows_.size(); ++i) {
    if (i + 1 < rows_.size() && rows_[i + 1].type == rows_[i].type && rows_[i + 1].attr == rows_[i].attr) continue;
    const Row& row = rows_[i];
    const auto at = static_cast<std::uint32_t>(t.attr_values_.size());
    // The first row of a type opens its range and later rows only move the end, which works
    // because sorting made each type contiguous: two values for one type and one for the next give
    // [0, 2) and [2, 3).
    auto [it, fresh] = t.attr_ranges_.try_emplace(row.type, DogmaTables::Range{at, at});
    (void)fresh;
    t.attr_values_.push_back(AttrValue{row.attr, row.value});
    it->second.end = at + 1;
  }
  std::vector<Row>().swap(rows_);

  for (const auto& [type, range] : t.attr_ranges_) {
    DogmaTables::Requirements req;
    for (std::size_t k = 0; k < 6; ++k) {
      // A skill without its level attribute still enters ids but not levels. A skill named by two
      // pairs appears once in ids, yet each pair with a level adds its own entry to levels.
      const double* skill = t.type_attr(type, REQUIRED_SKILL_ATTRS[k]);
      if (skill == nullptr) continue;
      const std::int64_t id = dogma_i64(*skill);
      if (std::find(req.ids.begin(), req.ids.end(), id) == req.ids.end()) req.ids.push_back(id);
      if (const double* level = t.type_attr(type, REQUIRED_LEVEL_ATTRS[k])) {
        req.levels.push_back(SkillLevel{id, dogma_i32(*level)});
      }
    }
    if (!req.ids.empty()) t.requirements_.emplace(type, std::move(req));
  }
  // Resolved only after all effects are in, so type_effect and effect calls may come in either
  // order. The pointers survive the move at the end, because an unordered_map's elements keep
  // their addresses.
  for (const auto& [type, ids] : t.type_effects_) {
    std::vector<const DogmaEffect*> defs;
    for (std::int64_t id : ids) {
      if (auto it = t.effects_.find(id); it != t.effects_.end()) defs.push_back(&it->second);
    }
    if (!defs.empty()) t.effect_defs_.emplace(type, std::move(defs));
  }
  for (const auto& [id, info] : t.types_) {
    if (info.group.category == SKILL_CATEGORY) t.skill_types_.push_back(id);
  }
  // The loop above follows hash map order, which is arbitrary, while skill_types() promises
  // ascending ids.
  std::sort(t.skill_types_.begin(), t.skill_types_.end());
  return std::move(t_);
}

}  // namespace kestrin::domain
