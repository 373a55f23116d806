#pragma once
// The LP store scan's reads of ESI through the static cache's time-limited table.
#include <nlohmann/json.hpp>

#include <expected>
#include <string>
#include <string_view>

namespace kestrin::app {

inline constexpr double LP_FACTIONS_TTL_SECS = 604800;  // "lp:factions"
inline constexpr double LP_CORP_TTL_SECS = 604800;      // "lp:corp:{}"
inline constexpr double LP_OFFERS_TTL_SECS = 86400;     // "lpoffers:{}"

// The cached body of a public ESI read: an unexpired entry under the key, else the path fetched
// and stored for ttl_secs. A 404 is stored and returned as an empty array for the same time;
// any other failure returns its text and stores nothing. Cache faults are ignored.
std::expected<nlohmann::json, std::string> cached_lp_get(std::string_view key, double ttl_secs, std::string_view path);

}  // namespace kestrin::app
