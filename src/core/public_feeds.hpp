#pragma once
// The public feeds of the chain map and the gank watch: a system's recent kills from the
// zKillboard API and EVE-Scout's public Thera and Turnur signatures, each kept in the static
// cache's time-limited table so that page loads within its lifetime make no request.
#include <nlohmann/json.hpp>

#include <cstdint>
#include <expected>
#include <string>

#include "core/cache.hpp"

namespace kestrin::core {

inline constexpr double ZKILL_SYSTEM_TTL_SECS = 3600.0;
inline constexpr double EVESCOUT_TTL_SECS = 300.0;

// GET of a zKillboard API path (under the zkb_api entry) decoded as JSON; 20 s time-out. A
// transport failure, a non-success status or a body that isn't JSON is an error text.
std::expected<nlohmann::json, std::string> zkb_api_get(const std::string& path);
// The system's kill list ("systemID/{}/"), from the cache key "zkill:system:{}" while fresh,
// else fetched and stored for an hour. Errors read "zKillboard didn't answer: {}" and store
// nothing.
std::expected<nlohmann::json, std::string> zkb_system_kills(const StaticCache& cache, std::int64_t system_id);

// EVE-Scout's "/v2/public/signatures", from the cache key "evescout:signatures" while fresh,
// else fetched (15 s time-out) and stored for 300 s. Errors read "EVE-Scout didn't answer: {}"
// and store nothing.
std::expected<nlohmann::json, std::string> evescout_signatures(const StaticCache& cache);

}  // namespace kestrin::core
