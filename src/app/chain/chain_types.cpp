#include "app/chain/chain_types.hpp"

#include <algorithm>
#include <map>
#include <memory>
#include <set>
#include <unordered_map>

#include <sqlite3.h>

#include "core/universe_file_key.hpp"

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

// Every type name of a universe.db with the first row of that name (by id) whose columns read:
// the panels look names up by the thousand, and type_info has no index on them. Read once per
// state of the file, as the gate graph is.
struct TypeNameRow {
  std::int64_t id = 0;
  GroupCategory group_category;
};
using TypeNameIndex = std::unordered_map<std::string, TypeNameRow>;

core::KeptPerUniverseFile<TypeNameIndex>& type_name_index_cache() {
  static auto* kept = new core::KeptPerUniverseFile<TypeNameIndex>();
  return *kept;
}

// The index of the file the connection has open, as the file is now; nullptr when the file
// can't be keyed or read (the callers then ask the connection).
std::shared_ptr<const TypeNameIndex> type_name_index(core::Db& db) {
  const char* file = sqlite3_db_filename(db.raw(), "main");
  if (file == nullptr || *file == '\0') return nullptr;
  const std::filesystem::path path(file);
  auto& kept = type_name_index_cache();
  auto found = kept.find(path);
  if (found.value) return found.value;
  if (!found.key) return nullptr;
  // The names are read through a connection opened after the state was read: the page's own
  // may hold a file that an import has since replaced, whose names would be kept under the
  // new file's state.
  core::DbOpenOptions options;
  options.wal = false;
  options.read_only = true;
  options.busy_timeout_ms = 5000;
  auto fresh = core::Db::open(path, options);
  if (!fresh) return nullptr;
  auto index = std::make_shared<TypeNameIndex>();
  auto r =
      fresh->each("SELECT id, name, group_name, category_name FROM type_info ORDER BY id", [&](const core::Row& row) {
        auto id = row.i64(0);
        auto name = row.text(1);
        auto group = row.text(2);
        auto category = row.text(3);
        if (id && name && group && category) {
          index->try_emplace(std::move(*name), TypeNameRow{*id, {std::move(*group), std::move(*category)}});
        }
      });
  if (!r) return nullptr;
  // A file changed during the read is read again next time; this answer is still of one state.
  kept.keep(path, *found.key, index);
  return index;
}

std::optional<GroupCategory> group_category_by_name(core::Db& db, std::string_view type_name) {
  if (auto index = type_name_index(db)) {
    auto it = index->find(std::string(type_name));
    if (it == index->end()) return std::nullopt;
    return it->second.group_category;
  }
  return group_category_row(db, "SELECT group_name, category_name FROM type_info WHERE name = ?1", type_name);
}

}  // namespace

std::optional<GroupCategory> type_group_category(core::Db* db, std::optional<std::int64_t> type_id,
                                                 std::string_view type_name) {
  if (!db) return std::nullopt;
  if (type_id) {
    if (auto hit = group_category_row(*db, "SELECT group_name, category_name FROM type_info WHERE id = ?1", *type_id))
      return hit;
  }
  return group_category_by_name(*db, type_name);
}

bool is_structure_type(core::Db* db, std::int64_t type_id) {
  if (!db) return false;
  const auto row = group_category_row(*db, "SELECT category_name, group_name FROM type_info WHERE id = ?1", type_id);
  return row && (row->first == "Structure" || row->second == "Control Tower");
}

std::vector<std::int64_t> type_ids_by_names(core::Db& db, const std::vector<std::string>& names) {
  std::vector<std::int64_t> out;
  if (auto index = type_name_index(db)) {
    for (const auto& name : names) {
      if (auto it = index->find(name); it != index->end() && it->second.id) out.push_back(it->second.id);
    }
    return out;
  }
  for (const auto& name : names) {
    auto id = db.query_i64("SELECT id FROM type_info WHERE name = ?1", name);
    if (id && *id) out.push_back(**id);
  }
  return out;
}

std::map<std::string, GroupCategory> type_group_categories_by_name(core::Db& db,
                                                                   const std::vector<std::string>& names) {
  std::map<std::string, GroupCategory> out;
  if (auto index = type_name_index(db)) {
    for (const auto& name : names) {
      if (out.contains(name)) continue;
      if (auto it = index->find(name); it != index->end()) out.emplace(name, it->second.group_category);
    }
    return out;
  }
  std::vector<std::string> wanted(names.begin(), names.end());
  std::sort(wanted.begin(), wanted.end());
  wanted.erase(std::unique(wanted.begin(), wanted.end()), wanted.end());
  constexpr std::size_t CHUNK = 500;
  for (std::size_t at = 0; at < wanted.size(); at += CHUNK) {
    const std::size_t n = std::min(CHUNK, wanted.size() - at);
    std::string sql = "SELECT name, group_name, category_name FROM type_info WHERE name IN (";
    for (std::size_t i = 0; i < n; ++i) sql += i ? ", ?" + std::to_string(i + 1) : "?1";
    sql += ")";
    auto st = db.prepare(sql);
    if (!st) return out;
    for (std::size_t i = 0; i < n; ++i) {
      if (!(*st)->bind(static_cast<int>(i + 1), wanted[at + i])) return out;
    }
    while (true) {
      auto more = (*st)->step();
      if (!more || !*more) break;
      const core::Row row = (*st)->row();
      auto name = row.text(0);
      auto group = row.text(1);
      auto category = row.text(2);
      // The first row of a name answers, as the single lookup's does.
      if (name && group && category) out.try_emplace(std::move(*name), std::move(*group), std::move(*category));
    }
    (*st)->reset();
  }
  return out;
}

domain::DscanClassifier dscan_classifier(core::Db* db, const std::vector<std::string>& names) {
  // A page build classifies thousands of rows of few types: the names come from one read, and
  // each (id, name) is answered once per classifier.
  auto by_name = std::make_shared<std::map<std::string, GroupCategory>>();
  auto asked = std::make_shared<std::set<std::string>>(names.begin(), names.end());
  if (db && !names.empty()) *by_name = type_group_categories_by_name(*db, names);
  using Key = std::pair<std::optional<std::int64_t>, std::string>;
  auto memo = std::make_shared<std::map<Key, std::optional<GroupCategory>>>();
  return [db, by_name, asked, memo](const domain::DscanRow& row) {
    Key key{row.type_id, row.type_name};
    auto it = memo->find(key);
    if (it != memo->end()) return it->second;
    std::optional<GroupCategory> answer;
    if (db && row.type_id) {
      answer = group_category_row(*db, "SELECT group_name, category_name FROM type_info WHERE id = ?1", *row.type_id);
    }
    if (!answer && db) {
      if (asked->contains(row.type_name)) {
        if (auto hit = by_name->find(row.type_name); hit != by_name->end()) answer = hit->second;
      } else {
        answer = type_group_category(db, std::nullopt, row.type_name);
      }
    }
    return memo->emplace(std::move(key), std::move(answer)).first->second;
  };
}

domain::StructureTest structure_test(core::Db* db) {
  return [db](std::int64_t type_id) { return is_structure_type(db, type_id); };
}

}  // namespace kestrin::app
