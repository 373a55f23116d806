#pragma once
// The item-type facts the chain panels read from type_info in universe.db: a D-scan row's
// group and category, whether a lost ship type is a structure, and the ids of type names.
// Each takes the connection the page build opened (or nothing when the open failed).
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/db.hpp"
#include "domain/chain_dscan.hpp"
#include "domain/chain_kills.hpp"

namespace kestrin::app {

using GroupCategory = std::pair<std::string, std::string>;

// By id first, then (when no id, no row or a failure) by the exact name; nothing otherwise.
std::optional<GroupCategory> type_group_category(core::Db* db, std::optional<std::int64_t> type_id,
                                                 std::string_view type_name);
// Category "Structure" or group "Control Tower"; false without a connection or a row.
bool is_structure_type(core::Db* db, std::int64_t type_id);
// The ids of the names that have a row, in order (repeats kept).
std::vector<std::int64_t> type_ids_by_names(core::Db& db, const std::vector<std::string>& names);

// (group, category) of each name that has a row, in one read (by 500 names a statement).
std::map<std::string, GroupCategory> type_group_categories_by_name(core::Db& db, const std::vector<std::string>& names);

// The lookups as the domain computations take them, holding the connection. The classifier
// answers as type_group_category does, reading the given names at once and remembering each
// answer for its own life (one page build).
domain::DscanClassifier dscan_classifier(core::Db* db, const std::vector<std::string>& names = {});
domain::StructureTest structure_test(core::Db* db);

}  // namespace kestrin::app
