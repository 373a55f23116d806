#include "app/chain/chain_types.hpp"

namespace kestrin::app {

namespace {

std::optional<GroupCategory> group_category_row(core::Db& db, std::string_view sql, const auto& key) {
  std::optional<GroupCategory> out;
  auto r = db.each(
      sql,
      [&](const core::Row& row) -> core::DbResult<void> {
        if (out) return {};
        auto group = row.text(0);
        auto category = row.text(1);
        if (!group || !category) return std::unexpected(group ? category.error() : group.error());
        out = GroupCategory{std::move(*group), std::move(*category)};
        return {};
      },
      key);
  if (!r) return std::nullopt;
  return out;
}

}  // namespace

std::optional<GroupCategory> type_group_category(core::Db* db, std::optional<std::int64_t> type_id,
                                                 std::string_view type_name) {
  if (!db) return std::nullopt;
  if (type_id) {
    if (auto hit = group_category_row(*db, "SELECT group_name, category_name FROM type_info WHERE id = ?1", *type_id))
      return hit;
  }
  return group_category_row(*db, "SELECT group_name, category_name FROM type_info WHERE name = ?1", type_name);
}

bool is_structure_type(core::Db* db, std::int64_t type_id) {
  if (!db) return false;
  const auto row = group_category_row(*db, "SELECT category_name, group_name FROM type_info WHERE id = ?1", type_id);
  return row && (row->first == "Structure" || row->second == "Control Tower");
}

std::vector<std::int64_t> type_ids_by_names(core::Db& db, const std::vector<std::string>& names) {
  std::vector<std::int64_t> out;
  for (const auto& name : names) {
    auto id = db.query_i64("SELECT id FROM type_info WHERE name = ?1", name);
    if (id && *id) out.push_back(**id);
  }
  return out;
}

domain::DscanClassifier dscan_classifier(core::Db* db) {
  return [db](const domain::DscanRow& row) { return type_group_category(db, row.type_id, row.type_name); };
}

domain::StructureTest structure_test(core::Db* db) {
  return [db](std::int64_t type_id) { return is_structure_type(db, type_id); };
}

}  // namespace kestrin::app
