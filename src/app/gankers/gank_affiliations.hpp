#pragma once
// Whom the gank watch must never mark: the corporations and alliances of characters, from
// ESI's affiliation look-up behind a process-wide cache of an hour.
#include <cstdint>
#include <mutex>
#include <unordered_map>
#include <vector>

#include "domain/gankers.hpp"

namespace kestrin::app {

using domain::Affiliations;
using domain::is_npc_corp;

struct AffiliationEntry {
  double fetched_at = 0.0;
  std::int64_t corporation_id = 0;
  std::int64_t alliance_id = 0;
};
struct AffiliationCache {
  std::mutex mutex;
  std::unordered_map<std::int64_t, AffiliationEntry> entries;
};
// Innermost of the gank watch's locks; never held across a request.
inline AffiliationCache AFFILIATION_CACHE;
inline constexpr double AFFILIATION_TTL_SECS = 3600.0;
inline constexpr std::size_t AFFILIATION_CHUNK = 1000;

// Character id -> (corporation id, alliance id), from the cache while younger than an hour,
// else asked of ESI in chunks of 1,000; ids ESI did not answer are absent. Never fails.
Affiliations lookup_affiliations(const std::vector<std::int64_t>& character_ids);

}  // namespace kestrin::app
