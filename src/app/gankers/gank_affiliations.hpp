#pragma once
// Whom the gank watch must never mark: the corporations and alliances of characters, the
// user's own side and the friendly set, each from ESI behind a process-wide cache.
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <unordered_map>
#include <unordered_set>
#include <utility>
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
// True when lookup_affiliations of these (distinct) ids would give `seen` again from the cache
// alone: each has an entry younger than an hour holding what `seen` holds for it.
bool affiliations_still(const std::vector<std::int64_t>& character_ids, const Affiliations& seen);

using IdSet = std::unordered_set<std::int64_t>;
// A set of ids built at a time (Unix seconds), behind a mutex held across its rebuild, so
// concurrent callers wait for one rebuild and share it.
struct BuiltIdSet {
  std::mutex mutex;
  std::optional<std::pair<double, std::shared_ptr<const IdSet>>> slot;  // never empty
};
// Lock order: OWN_SIDE_CACHE or CONTACTS_CACHE (never both), then AFFILIATION_CACHE.
inline BuiltIdSet OWN_SIDE_CACHE;
inline BuiltIdSet CONTACTS_CACHE;
inline constexpr double OWN_SIDE_TTL_SECS = 3600.0;
inline constexpr double CONTACTS_TTL_SECS = 900.0;

// The user's pilots with their corporations and alliances (NPC corporations included), built
// at most once an hour; ESI failing leaves the pilots alone. Never fails.
IdSet own_side_ids();
// The same set as built, shared (the same object until it is built again).
std::shared_ptr<const IdSet> shared_own_side_ids();
// The friendly set: the pilots' player corporations and alliances, and every contact at a
// positive standing of a pilot, its corporation or its alliance (each read once per rebuild,
// as the pilot's scopes allow), built at most once every 900 s. Only ids above 0. Never fails.
IdSet read_contacts();
// The same set as built, shared (the same object until it is built again).
std::shared_ptr<const IdSet> shared_contacts();

}  // namespace kestrin::app
