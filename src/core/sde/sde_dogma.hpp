#pragma once
// Dogma: attribute and effect definitions, and the attributes and effects of the types in the
// dogma set (ships, modules, charges, drones and the like).
#include <vector>

#include <nlohmann/json.hpp>

#include "core/sde/sde_industry_rows.hpp"

namespace kestrin::core {

// The categories whose types carry dogma rows: 6, 7, 8, 16, 18, 20, 32 and 87.
bool dogma_category(std::int64_t category_id);

// The ids of the type_info rows in a dogma category.
TypeSet dogma_type_set(const std::vector<TypeInfoRow>& type_info);
// The ids of the "types.jsonl" records whose group (by `groups`, of "groups.jsonl") is in a
// dogma category: known before the type catalogue is built, and holding every id of
// dogma_type_set of it (the catalogue adds only the published and named rule).
TypeSet dogma_candidate_types(const std::vector<nlohmann::json>& types, const GroupMap& groups);

// "dogmaAttributes.jsonl" -> dogma_attrs.
void build_dogma_attrs(const std::vector<nlohmann::json>& records, IndustryRows& rows);
// "dogmaEffects.jsonl" -> dogma_effects; modifierInfo is stored as compact JSON in key order.
void build_dogma_effects(const std::vector<nlohmann::json>& records, IndustryRows& rows);
// "typeDogma.jsonl" -> type_attrs and type_effects of the types in `dogma_set`.
void build_type_dogma(const std::vector<nlohmann::json>& records, const TypeSet& dogma_set, IndustryRows& rows);

}  // namespace kestrin::core
