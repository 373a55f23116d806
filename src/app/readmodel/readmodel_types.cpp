#include "app/readmodel/readmodel_types.hpp"

#include "core/cache.hpp"

#include <fmt/format.h>
#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <memory>

#include "app/readmodel/readmodel_file_key.hpp"
#include "core/sde/sde_schema.hpp"
#include "domain/dogma_tables.hpp"
#include "domain/json_read.hpp"
#include "domain/text.hpp"

namespace kestrin::app {

namespace {

bool universe_file_exists() {
  struct stat st {};
  return ::stat(core::universe_db_path().c_str(), &st) == 0;
}

// "!" escapes LIKE's wildcards.
std::string like_escape(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 4);
  for (char c : text) {
    if (c == '!' || c == '%' || c == '_') out += '!';
    out += c;
  }
  return out;
}

// ---- The name index ----
//
// SQLite's LIKE (without ICU) matches character by character and ignores the case of ASCII
// letters only; length() counts characters; lower() lowers ASCII letters; NOCASE compares bytes
// with ASCII letters folded; the final `name` of the search's ORDER BY compares bytes. For texts
// SQLite reads exactly as their bytes (plain_text below), a LIKE '%q%' with every wildcard of q
// escaped is a byte search of the folded q in the folded name, and the prefix LIKE a folded
// prefix. The search's order is then (exact, prefix, length in characters, name bytes); equal
// names come out in id order, as the scan (the NOCASE name index or the table, both ordered by
// id within one name) hands them to the ORDER BY, which keeps the first of equal rows.

// Valid UTF-8 without NUL (which ends LIKE's and length()'s reading) and without U+FFFE and
// U+FFFF (which SQLite's character reader turns into U+FFFD).
bool plain_text(std::string_view s) {
  return s.find('\0') == std::string_view::npos && s.find("\xEF\xBF\xBE") == std::string_view::npos &&
         s.find("\xEF\xBF\xBF") == std::string_view::npos && domain::is_valid_utf8(s);
}

std::size_t char_count(std::string_view s) {
  return static_cast<std::size_t>(
      std::count_if(s.begin(), s.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
}

using TypeHits = std::vector<std::pair<std::int64_t, std::string>>;

// The market types of one universe.db state, in the search's order: characters of the name,
// then its bytes, then the id. servable: every row was read and every name is plain text;
// otherwise the look-ups go to the database.
class TypeIndex {
 public:
  TypeIndex() = default;
  TypeIndex(const TypeIndex&) = delete;  // by_folded_ points into folded_
  TypeIndex& operator=(const TypeIndex&) = delete;

  // Reads market_types; false (not servable) when a row can't be read or a name isn't plain.
  bool read(core::UniverseDb& db);

  bool servable() const { return servable_; }
  TypeNameMap names(const std::vector<std::int64_t>& ids) const;
  std::optional<std::pair<std::int64_t, std::int64_t>> by_name(std::string_view name) const;
  // `trimmed`: plain text of two bytes or more.
  TypeHits search(std::string_view trimmed, std::uint32_t limit) const;

 private:
  struct Entry {
    std::int64_t id = 0;
    std::uint32_t at = 0;  // name bytes at names_[at], folded at folded_[at]
    std::uint32_t size = 0;
    bool group_readable = true;  // group_id NULL or an integer
    std::int64_t group = 0;
  };
  std::string_view name(const Entry& e) const { return {names_.data() + e.at, e.size}; }
  std::string_view folded(const Entry& e) const { return {folded_.data() + e.at, e.size}; }
  static std::size_t pair_key(char a, char b) {
    return (std::size_t{static_cast<unsigned char>(a)} << 8) | static_cast<unsigned char>(b);
  }

  bool servable_ = false;
  std::size_t like_limit_ = 0;  // longest LIKE pattern in bytes (a longer one is an error)
  std::string names_;
  std::string folded_;
  std::vector<Entry> entries_;
  std::unordered_map<std::int64_t, std::uint32_t> by_id_;
  std::unordered_map<std::string_view, std::uint32_t> by_folded_;  // the lowest id of each folded name
  // Entries (ascending) whose folded name holds each byte pair: pairs_[pair_offsets_[k] ..
  // pair_offsets_[k + 1]).
  std::vector<std::uint32_t> pair_offsets_;
  std::vector<std::uint32_t> pairs_;
};

bool TypeIndex::read(core::UniverseDb& db) {
  struct TypeRow {
    std::int64_t id;
    std::string name;
    bool group_readable;
    std::int64_t group;
  };
  std::vector<TypeRow> rows;
  bool plain = true;
  auto r = db.each("SELECT id, name, group_id FROM market_types", [&](const core::Row& row) {
    auto id = row.i64(0);
    auto name = row.text(1);
    if (!id || !name || !plain_text(*name)) {
      plain = false;
      return;
    }
    auto group = row.is_null(2) ? core::DbResult<std::int64_t>(0) : row.i64(2);
    rows.push_back(TypeRow{*id, std::move(*name), group.has_value(), group.value_or(0)});
  });
  if (!r || !plain) return false;
  std::size_t bytes = 0;
  for (const auto& row : rows) bytes += row.name.size();
  if (bytes > std::numeric_limits<std::uint32_t>::max() || rows.size() > std::numeric_limits<std::uint32_t>::max()) {
    return false;
  }
  std::vector<std::uint32_t> chars(rows.size());
  std::vector<std::uint32_t> order(rows.size());
  for (std::size_t i = 0; i < rows.size(); ++i) {
    chars[i] = static_cast<std::uint32_t>(char_count(rows[i].name));
    order[i] = static_cast<std::uint32_t>(i);
  }
  std::sort(order.begin(), order.end(), [&](std::uint32_t a, std::uint32_t b) {
    if (chars[a] != chars[b]) return chars[a] < chars[b];
    if (int c = rows[a].name.compare(rows[b].name); c != 0) return c < 0;
    return rows[a].id < rows[b].id;
  });
  names_.reserve(bytes);
  entries_.reserve(rows.size());
  for (std::uint32_t i : order) {
    const TypeRow& row = rows[i];
    entries_.push_back(Entry{row.id, static_cast<std::uint32_t>(names_.size()),
                             static_cast<std::uint32_t>(row.name.size()), row.group_readable, row.group});
    names_ += row.name;
  }
  folded_ = domain::to_lower_ascii(names_);

  std::vector<std::uint32_t> count(65536 + 1, 0);
  std::vector<std::uint32_t> last(65536, std::numeric_limits<std::uint32_t>::max());
  auto each_pair = [&](auto&& on_pair) {
    for (std::uint32_t k = 0; k < entries_.size(); ++k) {
      const std::string_view f = folded(entries_[k]);
      for (std::size_t i = 0; i + 1 < f.size(); ++i) {
        const std::size_t key = pair_key(f[i], f[i + 1]);
        if (last[key] == k) continue;  // once per entry
        last[key] = k;
        on_pair(key, k);
      }
    }
  };
  each_pair([&](std::size_t key, std::uint32_t) { ++count[key + 1]; });
  for (std::size_t key = 0; key < 65536; ++key) count[key + 1] += count[key];
  pair_offsets_ = count;
  pairs_.resize(count[65536]);
  std::fill(last.begin(), last.end(), std::numeric_limits<std::uint32_t>::max());
  each_pair([&](std::size_t key, std::uint32_t k) { pairs_[count[key]++] = k; });

  by_id_.reserve(entries_.size());
  by_folded_.reserve(entries_.size());
  for (std::uint32_t k = 0; k < entries_.size(); ++k) {
    const Entry& e = entries_[k];
    by_id_.emplace(e.id, k);
    auto [it, inserted] = by_folded_.try_emplace(folded(e), k);
    if (!inserted && e.id < entries_[it->second].id) it->second = k;
  }
  like_limit_ = static_cast<std::size_t>(sqlite3_limit(db.raw(), SQLITE_LIMIT_LIKE_PATTERN_LENGTH, -1));
  servable_ = true;
  return true;
}

TypeNameMap TypeIndex::names(const std::vector<std::int64_t>& ids) const {
  TypeNameMap out;
  for (std::int64_t id : ids) {
    if (auto it = by_id_.find(id); it != by_id_.end()) out[id] = std::string(name(entries_[it->second]));
  }
  return out;
}

std::optional<std::pair<std::int64_t, std::int64_t>> TypeIndex::by_name(std::string_view name) const {
  const std::string key = domain::to_lower_ascii(name);
  auto it = by_folded_.find(key);
  if (it == by_folded_.end()) return std::nullopt;
  const Entry& e = entries_[it->second];
  if (!e.group_readable) return std::nullopt;
  return std::pair{e.id, e.group};
}

TypeHits TypeIndex::search(std::string_view trimmed, std::uint32_t limit) const {
  TypeHits out;
  // The pattern '%' + escaped + '%' must fit SQLite's limit; a longer one fails the query.
  const std::size_t wildcards = static_cast<std::size_t>(
      std::count_if(trimmed.begin(), trimmed.end(), [](char c) { return c == '!' || c == '%' || c == '_'; }));
  if (trimmed.size() + wildcards + 2 > like_limit_ || limit == 0) return out;
  const std::string q = domain::to_lower_ascii(trimmed);
  // Candidates: the entries holding the query's rarest byte pair.
  std::size_t best = pair_key(q[0], q[1]);
  for (std::size_t i = 1; i + 1 < q.size(); ++i) {
    const std::size_t key = pair_key(q[i], q[i + 1]);
    if (pair_offsets_[key + 1] - pair_offsets_[key] < pair_offsets_[best + 1] - pair_offsets_[best]) best = key;
  }
  std::vector<std::uint32_t> exact, prefix, rest;
  for (std::uint32_t p = pair_offsets_[best]; p < pair_offsets_[best + 1]; ++p) {
    const std::uint32_t k = pairs_[p];
    const Entry& e = entries_[k];
    // Exact matches have the query's length in characters, other prefix matches more, so all
    // exact matches come before the first other prefix match: once there are enough of the two,
    // nothing later makes the cut.
    if (exact.size() + prefix.size() >= limit) break;
    const std::string_view f = folded(e);
    if (f.size() < q.size()) continue;
    if (f.starts_with(q)) {
      auto& into = f.size() == q.size() ? exact : prefix;
      if (into.size() < limit) into.push_back(k);
    } else if (rest.size() < limit && f.find(q, 1) != std::string_view::npos) {
      rest.push_back(k);
    }
  }
  for (const auto* part : {&exact, &prefix, &rest}) {
    for (std::uint32_t k : *part) {
      if (out.size() >= limit) return out;
      out.emplace_back(entries_[k].id, std::string(name(entries_[k])));
    }
  }
  return out;
}

// TYPE_INDEX_CACHE: the index of the last universe.db state read, with that state's key.
KeptPerUniverseFile<TypeIndex>& type_index_cache() {
  static KeptPerUniverseFile<TypeIndex> TYPE_INDEX_CACHE;
  return TYPE_INDEX_CACHE;
}

// The servable index of universe.db as it is now, built when the kept one is of another file
// state; nullptr when the database answers instead.
std::shared_ptr<const TypeIndex> type_index() {
  const auto path = core::universe_db_path();
  auto& kept = type_index_cache();
  auto found = kept.find(path);
  if (found.value) return found.value->servable() ? found.value : nullptr;
  if (!found.key) return nullptr;  // missing, unreadable or in WAL mode
  auto db = core::open_universe_plain();
  if (!db) return nullptr;
  auto built = std::make_shared<TypeIndex>();
  built->read(*db);
  std::shared_ptr<const TypeIndex> index = std::move(built);
  // A file changed during the read is read again at the next call; this one asks the database.
  if (!kept.keep(path, *found.key, index) || !index->servable()) return nullptr;
  return index;
}

}  // namespace

// ---- The look-ups run on the database ----

TypeNameMap market_type_names_in_db(const std::vector<std::int64_t>& ids) {
  TypeNameMap out;
  if (!universe_file_exists() || ids.empty()) return out;
  auto db = core::open_universe_plain();
  if (!db) return out;
  for (std::int64_t id : ids) {
    auto st = db->prepare("SELECT name FROM market_types WHERE id = ?1");
    if (!st || !(*st)->bind_all(id)) continue;
    if (auto more = (*st)->step(); more && *more) {
      if (auto name = (*st)->row().text(0)) out[id] = std::move(*name);
    }
    (*st)->reset();
  }
  return out;
}

std::optional<std::pair<std::int64_t, std::int64_t>> market_type_by_name_in_db(std::string_view name) {
  auto db = core::open_universe_plain();
  if (!db) return std::nullopt;
  auto st = db->prepare("SELECT id, COALESCE(group_id, 0) FROM market_types WHERE name = ?1 COLLATE NOCASE");
  if (!st || !(*st)->bind_all(name)) return std::nullopt;
  std::optional<std::pair<std::int64_t, std::int64_t>> out;
  if (auto more = (*st)->step(); more && *more) {
    auto row = (*st)->row();
    auto id = row.i64(0);
    auto group = row.i64(1);
    if (id && group) out.emplace(*id, *group);
  }
  (*st)->reset();
  return out;
}

std::vector<std::pair<std::int64_t, std::string>> search_market_types_in_db(std::string_view query,
                                                                            std::uint32_t limit) {
  std::vector<std::pair<std::int64_t, std::string>> out;
  const std::string_view trimmed = domain::trim_unicode(query);
  if (trimmed.size() < 2) return out;
  if (!universe_file_exists()) return out;
  auto db = core::open_universe_plain();
  if (!db) return out;
  const std::string escaped = like_escape(trimmed);
  auto st = db->prepare(
      "SELECT id, name FROM market_types WHERE name LIKE ?1 ESCAPE '!'\n"
      "ORDER BY lower(name) = lower(?2) DESC, name LIKE ?3 ESCAPE '!' DESC, length(name), name\n"
      "LIMIT ?4");
  if (!st) return out;
  if (!(*st)->bind_all("%" + escaped + "%", std::string(trimmed), escaped + "%", static_cast<std::int64_t>(limit))) {
    return out;
  }
  while (true) {
    auto more = (*st)->step();
    if (!more || !*more) break;
    auto row = (*st)->row();
    auto id = row.i64(0);
    auto name = row.text(1);
    if (id && name) out.emplace_back(*id, std::move(*name));
  }
  (*st)->reset();
  return out;
}

// ---- The look-ups ----

TypeNameMap market_type_names(const std::vector<std::int64_t>& ids) {
  if (ids.empty()) return {};
  if (auto index = type_index()) return index->names(ids);
  return market_type_names_in_db(ids);
}

TypeNameMap market_type_name(const std::vector<std::int64_t>& ids) { return market_type_names(ids); }

std::optional<std::pair<std::int64_t, std::int64_t>> market_type_by_name(std::string_view name) {
  if (name.find('\0') == std::string_view::npos) {
    if (auto index = type_index()) return index->by_name(name);
  }
  return market_type_by_name_in_db(name);
}

std::vector<std::pair<std::int64_t, std::string>> search_market_types(std::string_view query, std::uint32_t limit) {
  const std::string_view trimmed = domain::trim_unicode(query);
  if (trimmed.size() < 2) return {};
  if (plain_text(trimmed)) {
    if (auto index = type_index()) return index->search(trimmed, limit);
  }
  return search_market_types_in_db(query, limit);
}

bool market_types_loaded() {
  if (!universe_file_exists()) return false;
  auto db = core::open_universe_plain();
  if (!db) return false;
  auto any = db->query_i64("SELECT count(*) FROM (SELECT 1 FROM market_types LIMIT 1)");
  return any && *any && **any > 0;
}

std::string no_market_type_found(std::string_view query) {
  const std::string_view trimmed = domain::trim_unicode(query);
  if (trimmed.size() < 2) return "Type at least two characters to search the items.";
  if (!market_types_loaded()) {
    return "The star map isn't loaded yet, so no item can be found by name. The status line at the bottom shows "
           "its download.";
  }
  return fmt::format("No item matches \"{}\".", trimmed);
}

bool market_type_index_serves() { return type_index() != nullptr; }

void forget_market_type_index() { type_index_cache().forget(); }

std::vector<RequiredSkill> required_skills(const nlohmann::json& type_record) {
  std::vector<RequiredSkill> out;
  if (!type_record.is_object()) return out;
  auto it = type_record.find("dogma_attributes");
  if (it == type_record.end() || !it->is_array()) return out;
  std::map<std::int64_t, double> attrs;
  for (const auto& a : *it) attrs[domain::json_i64(a, "attribute_id")] = domain::json_f64(a, "value");
  auto value = [&](std::int64_t id) {
    auto f = attrs.find(id);
    return f == attrs.end() ? 0.0 : f->second;
  };
  static constexpr std::pair<std::int64_t, std::int64_t> PAIRS[] = {{182, 277},   {183, 278},   {184, 279},
                                                                    {1285, 1286}, {1289, 1287}, {1290, 1288}};
  for (auto [skill_attr, level_attr] : PAIRS) {
    std::int64_t skill = domain::dogma_i64(value(skill_attr));
    std::int32_t level = domain::dogma_i32(value(level_attr));
    if (skill >= 1 && level >= 1) out.push_back({skill, level});
  }
  return out;
}

TypeNameMap resolve_names(const core::EsiClient& client, const std::vector<std::int64_t>& ids,
                          const CachedNameLookup& cached) {
  TypeNameMap names = market_type_names(ids);
  std::vector<std::int64_t> rest;
  for (std::int64_t id : ids) {
    if (id > 0 && !names.contains(id)) rest.push_back(id);
  }
  if (!rest.empty() && cached) {
    for (auto& [id, name] : cached(client, rest)) names[id] = name;
  }
  return names;
}

bool ship_type_name_order(const TypeNameMap& names, const nlohmann::json& a, const nlohmann::json& b) {
  auto hull = [&](const nlohmann::json& r) -> std::string_view {
    auto it = names.find(domain::json_i64(r, "ship_type_id"));
    return it == names.end() ? std::string_view{} : std::string_view(it->second);
  };
  auto name = [](const nlohmann::json& r) -> std::string_view {
    if (!r.is_object()) return {};
    auto it = r.find("name");
    return it != r.end() && it->is_string() ? std::string_view(it->get_ref<const std::string&>()) : std::string_view{};
  };
  // string_view compares byte-wise as unsigned char (char_traits<char>::compare is memcmp-like).
  auto ha = hull(a), hb = hull(b);
  if (ha != hb) return ha < hb;
  return name(a) < name(b);
}

TypeNameMap resolve_names(const core::EsiClient& client, const std::vector<std::int64_t>& ids) {
  return resolve_names(client, ids, [](const core::EsiClient& c, const std::vector<std::int64_t>& rest) {
    return core::resolve_names_cached(core::open_static_cache(), c, rest);
  });
}

}  // namespace kestrin::app
