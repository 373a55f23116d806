/*
 * Selects the types that carry dogma data and flattens the attribute, effect and per-type records
 * into rows. One category test decides membership for both set builders, whether the category
 * comes from finished type rows or from raw type records joined to their groups. The resulting set
 * then limits which per-type records build_type_dogma expands, so it has to be complete before
 * that call. Definition rows need no set and can be built at any time.
 */
#include "core/sde/sde_dogma.hpp"

#include "core/sde/sde_archive.hpp"

namespace kestrin::core {
namespace {

std::string plain_string_or_empty(const nlohmann::json& rec, std::string_view key) {
  const auto* v = sde_field(rec, key);
  if (v != nullptr && v->is_string()) return v->get<std::string>();
  return {};
}

// A missing or non-boolean value counts as true; only an explicit false turns the flag off.
bool flag_or_true(const nlohmann::json& rec, std::string_view key) {
  const auto* v = sde_field(rec, key);
  if (v != nullptr && v->is_boolean()) return v->get<bool>();
  return true;
}

}  // namespace

bool dogma_category(std::int64_t category_id) {
  switch (category_id) {
    case 6:
    case 7:
    case 8:
    case 16:
    case 18:
    case 20:
    case 32:
    case 87: return true;
    default: return false;
  }
}

TypeSet dogma_type_set(const std::vector<TypeInfoRow>& type_info) {
  TypeSet set;
  for (const auto& t : type_info) {
    if (dogma_category(t.category_id)) set.insert(t.id);
  }
  return set;
}

TypeSet dogma_candidate_types(const std::vector<nlohmann::json>& types, const GroupMap& groups) {
  TypeSet set;
  for (const auto& rec : types) {
    auto id = sde_record_id(rec);
    if (!id) continue;
    // A type whose group is not in `groups` has no category to test and is left out.
    auto g = groups.find(sde_integer_or_0(rec, "groupID"));
    if (g != groups.end() && dogma_category(g->second.category_id)) set.insert(*id);
  }
  return set;
}

void build_dogma_attrs(const std::vector<nlohmann::json>& records, IndustryRows& rows) {
  for (const auto& rec : records) {
    auto id = sde_record_id(rec);
    if (!id) continue;
    rows.dogma_attrs.push_back({*id, plain_string_or_empty(rec, "name"), sde_number_or_0(rec, "defaultValue"),
                                flag_or_true(rec, "stackable"), flag_or_true(rec, "highIsGood")});
  }
}

void build_dogma_effects(const std::vector<nlohmann::json>& records, IndustryRows& rows) {
  for (const auto& rec : records) {
    auto id = sde_record_id(rec);
    if (!id) continue;
    const auto* modifiers = sde_field(rec, "modifierInfo");
    // An effect without modifierInfo is stored as an empty JSON array, so the column holds JSON
    // text in either case.
    rows.dogma_effects.push_back({*id, plain_string_or_empty(rec, "name"), sde_integer_or_0(rec, "effectCategoryID"),
                                  modifiers == nullptr ? std::string("[]") : modifiers->dump()});
  }
}

void build_type_dogma(const std::vector<nlohmann::json>& records, const TypeSet& dogma_set, IndustryRows& rows) {
  for (const auto& rec : records) {
    auto id = sde_record_id(rec);
    // Checked here even if the reader has already filtered by id, because the records may also
    // arrive unfiltered.
    if (!id || !dogma_set.contains(*id)) continue;
    if (const auto* attrs = sde_field(rec, "dogmaAttributes"); attrs != nullptr && attrs->is_array()) {
      for (const auto& a : *attrs) {
        rows.type_attrs.push_back({*id, sde_integer_or_0(a, "attributeID"), sde_number_or_0(a, "value")});
      }
    }
    if (const auto* effects = sde_field(rec, "dogmaEffects"); effects != nullptr && effects->is_array()) {
      for (const auto& e : *effects) {
        rows.type_effects.push_back({*id, sde_integer_or_0(e, "effectID"), sde_true_flag(e, "isDefault")});
      }
    }
  }
}

}  // namespace kestrin::core
