/*
 * Copies the proxy variables through a caller-supplied reader into one process-wide value, from
 * which the proxy for an address is picked without reading the environment again.
 */
#include "core/proxy.hpp"

#include "domain/text.hpp"
#include "platform/env.hpp"

namespace kestrin::core {

ProxySettings read_proxy_settings(const EnvReader& get) {
  auto either = [&](const char* lower, const char* upper) {
    auto v = get(lower);
    // Set but empty still counts as found: with https_proxy="" the upper-case HTTPS_PROXY is not
    // looked at.
    return v ? v : get(upper);
  };
  ProxySettings s;
  s.http = get("http_proxy");
  s.https = either("https_proxy", "HTTPS_PROXY");
  s.all = either("all_proxy", "ALL_PROXY");
  s.no_proxy = either("no_proxy", "NO_PROXY");
  return s;
}

const ProxySettings& proxy_settings() {
  static const ProxySettings settings =
      read_proxy_settings([](const std::string& name) { return platform::env_get(name); });
  return settings;
}

std::string proxy_for(const ProxySettings& settings, std::string_view url) {
  const auto colon = url.find("://");
  const std::string_view scheme = colon == std::string_view::npos ? std::string_view() : url.substr(0, colon);
  const std::optional<std::string>* own = nullptr;
  if (domain::iequals_ascii(scheme, "http")) own = &settings.http;
  if (domain::iequals_ascii(scheme, "https")) own = &settings.https;
  // An empty own value is returned too, so it overrides all_proxy; an address without "://"
  // matches neither scheme and falls through to all_proxy.
  if (own != nullptr && own->has_value()) return **own;
  return settings.all.value_or("");
}

}  // namespace kestrin::core
