#include "app/lp/lp_scan.hpp"

#include "core/cache.hpp"
#include "core/esi/esi.hpp"

namespace kestrin::app {

std::expected<nlohmann::json, std::string> cached_lp_get(std::string_view key, double ttl_secs, std::string_view path) {
  const auto cache = core::open_static_cache();
  if (auto hit = core::ttl_get(cache, key); hit && *hit) return std::move(**hit);
  auto client = core::public_esi_client();
  if (!client) return std::unexpected(client.error().text());
  auto body = core::esi_get(*client, path);
  if (!body) {
    if (body.error().status != 404) return std::unexpected(body.error().text());
    auto empty = nlohmann::json::array();
    (void)core::ttl_put(cache, key, empty, ttl_secs);
    return empty;
  }
  (void)core::ttl_put(cache, key, **body, ttl_secs);
  return **body;
}

}  // namespace kestrin::app
