#pragma once
// The public feeds of the chain map and the gank watch: a system's recent kills from the
// zKillboard API and EVE-Scout's public Thera and Turnur signatures, each kept in the static
// cache's time-limited table so that page loads within its lifetime make no request.
#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "core/http.hpp"

#include "core/cache.hpp"

namespace kestrin::core {

inline constexpr double ZKILL_SYSTEM_TTL_SECS = 3600.0;
inline constexpr double EVESCOUT_TTL_SECS = 300.0;

// GET of a zKillboard API path (under the zkb_api entry) decoded as JSON; 20 s time-out. A
// transport failure, a non-success status or a body that isn't JSON is an error text that says
// which (core/http_failure).
std::expected<nlohmann::json, std::string> zkb_api_get(const std::string& path);
// The system's kill list ("systemID/{}/"), from the cache key "zkill:system:{}" while fresh,
// else fetched and stored for an hour. Errors are zkb_api_get's and store nothing; the same
// error is given again, without a request, for FAILED_FEED_RETRY_SECS (unless a page's deadline
// cut the request short).
std::expected<nlohmann::json, std::string> zkb_system_kills(const StaticCache& cache, std::int64_t system_id);

// The gank watch's zKillboard client: the request settings every zKillboard GET of the feed
// and the sweep shares (20 s in all, the User-Agent), kept with the contact it was built for.
struct ZkbClient {
  std::string contact;
  std::string user_agent;
  std::chrono::milliseconds timeout{20'000};
};
struct ZkbClientSlot {
  std::mutex mutex;
  std::shared_ptr<const ZkbClient> client;
};
inline ZkbClientSlot ZKB_HTTP_CLIENT;
inline constexpr std::chrono::milliseconds ZKB_RETRY_PAUSE{2'000};

// The shared client, built again (under the slot's mutex) when the configured contact changed.
std::shared_ptr<const ZkbClient> zkb_client();
// GET of a full zKillboard address: the JSON of a 200, nothing for a 404, else an error text
// naming the service as its address does ("zKillboard answered {}" for any other status,
// "zKillboard refused the connection", ...). A transport failure is sent once more after 2 s
// (through the sleeper seam).
std::expected<std::optional<nlohmann::json>, std::string> zkb_get(const std::string& url);

// EVE-Scout's "/v2/public/signatures", from the cache key "evescout:signatures" while fresh,
// else fetched (15 s time-out) and stored for 300 s. Errors name what happened ("EVE-Scout
// refused the connection", "EVE-Scout answered 503", ...), store nothing and are given again
// like zkb_system_kills'.
std::expected<nlohmann::json, std::string> evescout_signatures(const StaticCache& cache);

// How long a feed's failure is given again before the feed is asked again: the pages read
// these at every view, and each would otherwise wait on a service that can't be reached (up to
// its time limit where packets are dropped).
inline constexpr double FAILED_FEED_RETRY_SECS = 30.0;
// Forgets the feeds' failures, so that the next read of each asks again (tests).
void forget_failed_feeds();

}  // namespace kestrin::core
