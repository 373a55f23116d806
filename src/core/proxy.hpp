#pragma once
// The proxy settings of the environment, copied once at start-up: libcurl would otherwise read
// them from the environment for every request, while saving the EVE access settings may be
// changing it on another thread.
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace kestrin::core {

// The variables libcurl reads, each as found (an empty value counts: it means no proxy).
struct ProxySettings {
  std::optional<std::string> http;      // http_proxy (libcurl never reads HTTP_PROXY)
  std::optional<std::string> https;     // https_proxy, else HTTPS_PROXY
  std::optional<std::string> all;       // all_proxy, else ALL_PROXY
  std::optional<std::string> no_proxy;  // no_proxy, else NO_PROXY
};

using EnvReader = std::function<std::optional<std::string>(const std::string& name)>;
ProxySettings read_proxy_settings(const EnvReader& get);

// The process's copy, read from the environment on the first call (each program's start-up
// makes that call before it starts a thread).
const ProxySettings& proxy_settings();

// The proxy libcurl would take for this address from those settings: the scheme's own variable,
// else the catch-all; empty for a direct connection.
std::string proxy_for(const ProxySettings& settings, std::string_view url);

}  // namespace kestrin::core
