#include "core/public_feeds.hpp"

#include <chrono>
#include <map>
#include <mutex>

#include <fmt/format.h>

#include "core/answer_json.hpp"
#include "core/clock.hpp"
#include "core/config.hpp"
#include "core/endpoints.hpp"
#include "core/esi/esi_deadline.hpp"
#include "core/http.hpp"
#include "core/http_failure.hpp"
#include "core/log.hpp"
#include "core/recent_failures.hpp"
#include "core/user_db.hpp"

namespace kestrin::core {

namespace {

// The endpoint of a zKillboard address: R2Z2 or the site when the endpoint table says so, else
// the API (also when its address is another service's as well: the table can't tell them apart).
std::string_view zkb_service_of(const std::string& url) {
  const std::string_view service = answer_cap(url).service;
  return service == "r2z2" || service == "zkb_site" ? service : std::string_view("zkb_api");
}

// The JSON of an answer, or what kept it from being read, naming the service.
std::expected<nlohmann::json, std::string> answer_value(const HttpResponse& resp, const std::string& service) {
  auto value = parse_answer_json(resp);
  if (!value) return std::unexpected(unreadable_answer_text(service, value.error()));
  return value;
}

// GET of the path on the endpoint of that name, decoded as JSON; what happened otherwise, naming
// the service.
std::expected<nlohmann::json, std::string> get_json(std::string_view endpoint_name, const std::string& path,
                                                    std::chrono::milliseconds timeout) {
  const std::string service(service_answer_cap(endpoint_name).label);
  HttpRequest req;
  req.url = endpoint_url(endpoint_name, path);
  req.service = endpoint_name;
  req.headers = {{"User-Agent", user_agent()}, {"Accept", "application/json"}};
  req.timeout = timeout;
  req.follow_redirects = true;
  auto resp = http_send(req);
  if (!resp) return std::unexpected(http_failure_text(service, resp.error()));
  if (resp->status < 200 || resp->status > 299) return std::unexpected(status_failure_text(service, resp->status));
  return answer_value(*resp, service);
}

// The last failure of each feed, by its key and the service's address.
// A few feeds a page, one per system for the kill counts: at most this many are remembered.
RecentFailures<std::string>& failed_feeds() {
  static RecentFailures<std::string> failed(256);
  return failed;
}

// The fresh cached value of the key, else the fetch stored under it (a storage failure is
// ignored; a failed fetch stores nothing, and gives its failure again until
// FAILED_FEED_RETRY_SECS have passed; one a page's deadline cut short is not remembered). The
// chain page reads these on every view: the value read last is kept while the cache file is
// unchanged.
template <class Fetch>
std::expected<nlohmann::json, std::string> cached_feed(const StaticCache& cache, std::string_view endpoint_name,
                                                       const std::string& key, double lifetime, Fetch&& fetch) {
  if (auto hit = ttl_get_kept(cache, key); hit && *hit) return std::move(**hit);
  const std::string failure_key = key + " " + endpoint_url(endpoint_name, "");
  const double now = now_unix_secs();
  if (auto failed = failed_feeds().find(failure_key, now, FAILED_FEED_RETRY_SECS)) return std::unexpected(*failed);
  auto fresh = fetch();
  if (fresh) {
    (void)ttl_put(cache, key, *fresh, lifetime);
    return fresh;
  }
  const EsiDeadlinePtr& deadline = current_page_deadline();
  if (deadline && deadline->left().count() <= 0) return fresh;
  failed_feeds().keep(failure_key, now, fresh.error());
  return fresh;
}

}  // namespace

std::expected<nlohmann::json, std::string> zkb_api_get(const std::string& path) {
  return get_json("zkb_api", path, std::chrono::seconds(20));
}

std::expected<nlohmann::json, std::string> zkb_system_kills(const StaticCache& cache, std::int64_t system_id) {
  return cached_feed(cache, "zkb_api", fmt::format("zkill:system:{}", system_id), ZKILL_SYSTEM_TTL_SECS,
                     [&]() -> std::expected<nlohmann::json, std::string> {
                       return zkb_api_get(fmt::format("/systemID/{}/", system_id));
                     });
}

std::shared_ptr<const ZkbClient> zkb_client() {
  std::lock_guard lock(ZKB_HTTP_CLIENT.mutex);
  std::string contact = config().contact;
  if (!ZKB_HTTP_CLIENT.client || ZKB_HTTP_CLIENT.client->contact != contact) {
    auto built = std::make_shared<ZkbClient>();
    built->contact = contact;
    built->user_agent = user_agent();
    ZKB_HTTP_CLIENT.client = std::move(built);
  }
  return ZKB_HTTP_CLIENT.client;
}

std::expected<std::optional<nlohmann::json>, std::string> zkb_get(const std::string& url) {
  const std::string_view endpoint_name = zkb_service_of(url);
  auto send = [&] {
    auto client = zkb_client();
    HttpRequest req;
    req.url = url;
    req.service = endpoint_name;
    req.headers = {{"User-Agent", client->user_agent}};
    req.timeout = client->timeout;
    req.follow_redirects = true;
    return http_send(req);
  };
  auto resp = send();
  // A page whose deadline has passed doesn't wait for the second try.
  const EsiDeadlinePtr& deadline = current_page_deadline();
  const std::string service(service_answer_cap(endpoint_name).label);
  if (!resp) {
    if (deadline && deadline->left() < ZKB_RETRY_PAUSE) {
      return std::unexpected(http_failure_text(service, resp.error()));
    }
    log_debug("kestrin::gankers", "zKillboard retry after: {}", resp.error().text());
    sleep_for(ZKB_RETRY_PAUSE);
    resp = send();
    if (!resp) return std::unexpected(http_failure_text(service, resp.error()));
  }
  if (resp->status == 404) return std::optional<nlohmann::json>{};
  if (resp->status != 200) return std::unexpected(status_failure_text(service, resp->status));
  auto value = answer_value(*resp, service);
  if (!value) return std::unexpected(std::move(value.error()));
  return std::optional<nlohmann::json>(std::move(*value));
}

std::expected<nlohmann::json, std::string> evescout_signatures(const StaticCache& cache) {
  return cached_feed(cache, "evescout", "evescout:signatures", EVESCOUT_TTL_SECS,
                     [&]() -> std::expected<nlohmann::json, std::string> {
                       return get_json("evescout", "/v2/public/signatures", std::chrono::seconds(15));
                     });
}

void forget_failed_feeds() { failed_feeds().clear(); }

}  // namespace kestrin::core
