#include "app/readmodel/readmodel_types.hpp"

#include "core/cache.hpp"

#include <sys/stat.h>

#include <cmath>
#include <limits>
#include <map>

#include "core/sde/sde_schema.hpp"
#include "domain/json_read.hpp"
#include "domain/text.hpp"

namespace kestrin::app {

namespace {

bool universe_file_exists() {
  struct stat st {};
  return ::stat(core::universe_db_path().c_str(), &st) == 0;
}

TypeNameMap names_by_id(const std::vector<std::int64_t>& ids) {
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

}  // namespace

TypeNameMap market_type_names(const std::vector<std::int64_t>& ids) { return names_by_id(ids); }
TypeNameMap market_type_name(const std::vector<std::int64_t>& ids) { return names_by_id(ids); }

std::optional<std::pair<std::int64_t, std::int64_t>> market_type_by_name(std::string_view name) {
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

std::vector<std::pair<std::int64_t, std::string>> search_market_types(std::string_view query, std::uint32_t limit) {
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

namespace {

std::int64_t saturate_i64(double v) {
  if (std::isnan(v)) return 0;
  if (v >= 9223372036854775807.0) return std::numeric_limits<std::int64_t>::max();
  if (v <= -9223372036854775808.0) return std::numeric_limits<std::int64_t>::min();
  return static_cast<std::int64_t>(v);
}

std::int32_t saturate_i32(double v) {
  if (std::isnan(v)) return 0;
  if (v >= 2147483647.0) return std::numeric_limits<std::int32_t>::max();
  if (v <= -2147483648.0) return std::numeric_limits<std::int32_t>::min();
  return static_cast<std::int32_t>(v);
}

}  // namespace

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
    std::int64_t skill = saturate_i64(value(skill_attr));
    std::int32_t level = saturate_i32(value(level_attr));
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
