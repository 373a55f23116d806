// The static cache in front of ESI: permanent static answers and id names.
#include <charconv>

#include "core/cache.hpp"
#include "core/log.hpp"

namespace kestrin::core {
namespace {

// Ids above this are dropped by resolve_names_cached before either the cache or ESI sees them.
constexpr std::int64_t MAX_NAMED_ID = 999'999'999'999;

// Reads the id back out of a cache key: "name:42" and "name:+42" both give 42, while "name:",
// "name:42x" and a number too big for 64 bits give nothing.
std::optional<std::int64_t> id_of_name_key(std::string_view key) {
  if (!key.starts_with("name:")) return std::nullopt;
  key.remove_prefix(5);
  // std::from_chars takes no leading plus, so it is removed first.
  if (!key.empty() && key.front() == '+') key.remove_prefix(1);
  if (key.empty()) return std::nullopt;
  std::int64_t id = 0;
  auto [end, ec] = std::from_chars(key.data(), key.data() + key.size(), id);
  if (ec != std::errc() || end != key.data() + key.size()) return std::nullopt;
  return id;
}

// Fills out as it builds the rows, so the caller gets the names even when the store fails.
void store_names(const StaticCache& cache, const NameMap& names, NameMap& out) {
  std::vector<std::pair<std::string, nlohmann::json>> rows;
  rows.reserve(names.size());
  for (const auto& [id, name] : names) {
    rows.emplace_back("name:" + std::to_string(id), nlohmann::json(name));
    out[id] = name;
  }
  (void)static_put(cache, rows);  // a failed store only costs a later lookup
}

}  // namespace

// The path itself is the cache key. A hit returns without asking ESI, and an error is not stored,
// so the next call asks again.
EsiResult<nlohmann::json> cached_static_get(const StaticCache& cache, const EsiClient& client, std::string_view path) {
  std::string key(path);
  auto hit = static_get_many(cache, {key});
  if (auto it = hit.find(key); it != hit.end()) return it->second;
  auto response = esi_fetch(client, path);
  if (!response) return std::unexpected(response.error());
  nlohmann::json body = *response->body;
  (void)static_put(cache, {{key, body}});
  return body;
}

// The result can lack ids: those out of range and those left unnamed when the lookup fails. For
// ids 5, 5 and 0 it holds at most one entry, for 5.
NameMap resolve_names_cached(const StaticCache& cache, const EsiClient& client, const std::vector<std::int64_t>& ids) {
  std::vector<std::int64_t> kept;
  for (auto id : ids) {
    if (id >= 1 && id <= MAX_NAMED_ID) kept.push_back(id);
  }
  std::vector<std::string> keys;
  keys.reserve(kept.size());
  for (auto id : kept) keys.push_back("name:" + std::to_string(id));

  NameMap out;
  for (const auto& [key, value] : static_get_many(cache, keys)) {
    auto id = id_of_name_key(key);
    // A cached value that isn't a string is passed over, so its id counts as missing and is asked
    // for again.
    if (id && value.is_string()) out[*id] = value.get<std::string>();
  }
  std::vector<std::int64_t> missing;
  for (auto id : kept) {
    if (!out.contains(id)) missing.push_back(id);
  }
  if (missing.empty()) return out;

  auto names = esi_names(client, missing);
  if (names) {
    store_names(cache, *names, out);
  } else {
    log_warn("kestrin_core::cache", "Name lookup stopped early: {}", fmt_esi_error(names.error()));
    // Names that arrived before the error are kept and cached like a full answer.
    store_names(cache, names.error().partial_names, out);
  }
  return out;
}

}  // namespace kestrin::core
