#include "app/gankers/gank_affiliations.hpp"

#include <algorithm>

#include "core/clock.hpp"
#include "core/esi/esi.hpp"
#include "domain/json_read.hpp"

namespace kestrin::app {

Affiliations lookup_affiliations(const std::vector<std::int64_t>& character_ids) {
  const double now = core::now_unix_secs();
  Affiliations out;
  std::vector<std::int64_t> missing;
  {
    std::lock_guard lock(AFFILIATION_CACHE.mutex);
    for (auto id : character_ids) {
      auto it = AFFILIATION_CACHE.entries.find(id);
      if (it != AFFILIATION_CACHE.entries.end() && now - it->second.fetched_at < AFFILIATION_TTL_SECS) {
        out[id] = {it->second.corporation_id, it->second.alliance_id};
      } else {
        missing.push_back(id);
      }
    }
  }
  if (missing.empty()) return out;
  auto client = core::public_esi();
  if (!client) return out;
  for (std::size_t at = 0; at < missing.size(); at += AFFILIATION_CHUNK) {
    const std::size_t end = std::min(missing.size(), at + AFFILIATION_CHUNK);
    nlohmann::json body(std::vector<std::int64_t>(missing.begin() + static_cast<std::ptrdiff_t>(at),
                                                  missing.begin() + static_cast<std::ptrdiff_t>(end)));
    auto answer = core::esi_post(*client, "/characters/affiliation", body);
    if (!answer || !*answer || !(*answer)->is_array()) continue;
    std::lock_guard lock(AFFILIATION_CACHE.mutex);
    for (const auto& e : **answer) {
      const std::int64_t character = domain::json_i64(e, "character_id");
      const std::int64_t corp = domain::json_i64(e, "corporation_id");
      const std::int64_t alliance = domain::json_i64(e, "alliance_id");
      AFFILIATION_CACHE.entries[character] = {now, corp, alliance};
      out[character] = {corp, alliance};
    }
  }
  return out;
}

}  // namespace kestrin::app
