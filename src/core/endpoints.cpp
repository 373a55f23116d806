/*
 * Builds one process-wide map from service name to parsed base address and hands out copies of its
 * entries. The built-in defaults and the overrides go through the same address parser. A load
 * prepares a complete new map first and swaps it in under the table's mutex only when every
 * override parsed, so a failed load leaves the previous map in use. Lookups take the same mutex,
 * and the first one triggers a load if none has happened yet.
 */
#include "core/endpoints.hpp"

#include <mutex>
#include <stdexcept>

#include "domain/text.hpp"
#include "platform/env.hpp"

namespace kestrin::core {
namespace {

struct DefaultEntry {
  const char* name;
  const char* address;
};

// The one list of services: endpoint_names follows its order and overrides are checked against it.
// Each address must parse, because default_entries uses the parser's result without testing for an
// error.
constexpr DefaultEntry DEFAULTS[] = {
    {"esi", "https://esi.evetech.net"},
    {"sso", "https://login.eveonline.com"},
    {"sde", "https://developers.eveonline.com/static-data"},
    {"fuzzwork", "https://market.fuzzwork.co.uk"},
    {"r2z2", "https://r2z2.zkillboard.com"},
    {"zkb_api", "https://zkillboard.com/api"},
    {"zkb_site", "https://zkillboard.com"},
    {"evescout", "https://api.eve-scout.com"},
    {"wiki", "https://wiki.eveuniversity.org"},
    {"update", "https://updates.varnholt.app"},
    {"images", "https://images.evetech.net"},
};

// The mutex guards both other members.
struct Table {
  std::mutex mutex;
  std::map<std::string, Endpoint, std::less<>> entries;
  bool loaded = false;
};

// A function-local static is built on first use and thread-safely, so a caller running during
// static initialisation finds it ready.
Table& table() {
  static Table t;
  return t;
}

std::map<std::string, Endpoint, std::less<>> default_entries() {
  std::map<std::string, Endpoint, std::less<>> out;
  for (const auto& d : DEFAULTS) out.emplace(d.name, *parse_endpoint_address(d.address));
  return out;
}

bool valid_host_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.' || c == '_';
}

}  // namespace

std::string Endpoint::origin() const {
  std::string s = scheme + "://" + host;
  // A port that was given is kept even if it is the scheme's usual one: https with 443 still
  // yields ":443".
  if (port != 0) s.append(":").append(std::to_string(port));
  return s;
}

std::string Endpoint::base() const { return origin() + prefix; }

const std::vector<std::string>& endpoint_names() {
  static const std::vector<std::string> names = [] {
    std::vector<std::string> v;
    for (const auto& d : DEFAULTS) v.emplace_back(d.name);
    return v;
  }();
  return names;
}

std::expected<Endpoint, std::string> parse_endpoint_address(std::string_view address) {
  Endpoint e;
  auto sep = address.find("://");
  if (sep == std::string_view::npos) return std::unexpected("has no scheme (http:// or https://)");
  e.scheme = domain::to_lower_ascii(address.substr(0, sep));
  if (e.scheme != "http" && e.scheme != "https") return std::unexpected("has a scheme other than http or https");
  auto rest = address.substr(sep + 3);
  auto slash = rest.find('/');
  auto authority = rest.substr(0, slash);
  std::string_view path = slash == std::string_view::npos ? std::string_view() : rest.substr(slash);
  if (authority.empty()) return std::unexpected("has no host");
  if (authority.find('@') != std::string_view::npos) return std::unexpected("must not carry user information");
  std::string_view host = authority;
  std::string_view port_text;
  if (authority.front() == '[') {
    auto close = authority.find(']');
    if (close == std::string_view::npos) return std::unexpected("has an unclosed IPv6 address");
    host = authority.substr(0, close + 1);
    auto after = authority.substr(close + 1);
    if (!after.empty()) {
      if (after.front() != ':') return std::unexpected("has text after its IPv6 address");
      port_text = after.substr(1);
      if (port_text.empty()) return std::unexpected("has an empty port");
    }
  } else {
    // An IPv6 address without brackets fails below: the split takes the last colon, and those left
    // in the host are not valid host characters.
    auto colon = authority.rfind(':');
    if (colon != std::string_view::npos) {
      host = authority.substr(0, colon);
      port_text = authority.substr(colon + 1);
      if (port_text.empty()) return std::unexpected("has an empty port");
    }
    if (host.empty()) return std::unexpected("has no host");
    for (char c : host) {
      if (!valid_host_char(c)) return std::unexpected("has a bad character in its host");
    }
  }
  if (!port_text.empty()) {
    int port = 0;
    for (char c : port_text) {
      // Testing the value before the next digit keeps it from overflowing: it can reach at most
      // 655359 before a further digit is refused.
      if (c < '0' || c > '9' || port > 65535) return std::unexpected("has a bad port");
      port = port * 10 + (c - '0');
    }
    // Catches an excess made by the last digit, such as 65536, and refuses 0, which in Endpoint
    // stands for no port given.
    if (port < 1 || port > 65535) return std::unexpected("has a port out of range");
    e.port = port;
  }
  e.host = std::string(host);
  // Request paths are appended to the prefix, so a query or fragment here would swallow them.
  if (path.find_first_of("?#") != std::string_view::npos) return std::unexpected("must not carry a query or fragment");
  while (!path.empty() && path.back() == '/') path.remove_suffix(1);
  for (char c : path) {
    // Where char is signed, bytes of non-ASCII text are negative and would count as control
    // characters without the cast.
    if (static_cast<unsigned char>(c) <= 0x20 || c == 0x7f)
      return std::unexpected("has a blank or control character in its path");
  }
  e.prefix = std::string(path);
  return e;
}

std::expected<std::map<std::string, Endpoint>, std::string> parse_endpoint_overrides(std::string_view text) {
  std::map<std::string, Endpoint> out;
  const auto& names = endpoint_names();
  std::size_t start = 0;
  // Position size + 1 marks the end; a start equal to size is still valid and gives an empty last
  // item, as after a trailing comma.
  while (start <= text.size()) {
    auto comma = text.find(',', start);
    auto item =
        domain::trim(text.substr(start, comma == std::string_view::npos ? std::string_view::npos : comma - start));
    start = comma == std::string_view::npos ? text.size() + 1 : comma + 1;
    if (item.empty()) continue;
    // Splits at the first "=", so an address may contain more of them.
    auto eq = item.find('=');
    if (eq == std::string_view::npos) {
      return std::unexpected("VARNHOLT_ENDPOINTS: entry \"" + std::string(item) + "\" is not name=address");
    }
    std::string name(domain::trim(item.substr(0, eq)));
    auto address = domain::trim(item.substr(eq + 1));
    bool known = false;
    for (const auto& n : names) known = known || n == name;
    if (!known) return std::unexpected("VARNHOLT_ENDPOINTS: unknown service name \"" + name + "\"");
    // Which of two addresses was meant can't be told; neither is taken.
    if (out.contains(name)) {
      return std::unexpected("VARNHOLT_ENDPOINTS: \"" + name +
                             "\" is given more than once; give each service one address");
    }
    auto e = parse_endpoint_address(address);
    if (!e) {
      return std::unexpected("VARNHOLT_ENDPOINTS: address of \"" + name + "\" (" + std::string(address) + ") " +
                             e.error());
    }
    out[name] = *e;
  }
  return out;
}

std::expected<void, std::string> load_endpoints() {
  // Starting from the defaults means an override dropped from the variable since the last load
  // goes back to its default.
  auto entries = default_entries();
  if (auto text = platform::env_get("VARNHOLT_ENDPOINTS")) {
    auto overrides = parse_endpoint_overrides(*text);
    if (!overrides) return std::unexpected(overrides.error());
    for (auto& [name, e] : *overrides) entries[name] = e;
  }
  auto& t = table();
  std::lock_guard lock(t.mutex);
  t.entries = std::move(entries);
  t.loaded = true;
  return {};
}

Endpoint endpoint(std::string_view name) {
  auto& t = table();
  {
    // This scope must end before load_endpoints runs, which locks the same non-recursive mutex.
    std::lock_guard lock(t.mutex);
    if (t.loaded) {
      auto it = t.entries.find(name);
      if (it == t.entries.end()) throw std::out_of_range("unknown endpoint " + std::string(name));
      return it->second;
    }
  }
  // Not loaded yet: load from the environment; a bad override falls back to... nothing:
  // programs load the table at start-up and refuse to run on an error, so this path only
  // serves library users that skipped it, and they must not reach real hosts by mistake.
  if (auto r = load_endpoints(); !r) throw std::runtime_error(r.error());
  // Recurses once at most: a successful load sets loaded, and nothing clears it.
  return endpoint(name);
}

std::string endpoint_url(std::string_view name, std::string_view path) {
  // Plain joining: prefix "/static-data" and path "/x" end in "/static-data/x", while a path
  // without its slash would run into the host or prefix.
  return endpoint(name).base() + std::string(path);
}

}  // namespace kestrin::core
