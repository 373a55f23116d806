#pragma once
// The one table of outside services' base addresses. VARNHOLT_ENDPOINTS overrides any entry:
// comma-separated name=address pairs, an address being scheme://host[:port][/path-prefix].
#include <expected>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace kestrin::core {

struct Endpoint {
  std::string scheme;  // "http" or "https"
  std::string host;    // host name or address, brackets kept for IPv6
  int port = 0;        // 0: the scheme's default
  std::string prefix;  // path prefix without a trailing "/", "" or "/static-data"

  // scheme://host[:port]
  std::string origin() const;
  // origin + prefix
  std::string base() const;
};

// The fixed names, in table order.
const std::vector<std::string>& endpoint_names();

std::expected<Endpoint, std::string> parse_endpoint_address(std::string_view address);
// Parses a VARNHOLT_ENDPOINTS value into name -> endpoint; refuses unknown names and bad addresses.
std::expected<std::map<std::string, Endpoint>, std::string> parse_endpoint_overrides(std::string_view text);

// Reads VARNHOLT_ENDPOINTS and rebuilds the table; an error names the bad entry.
// Programs call it at start-up; tests call it again after changing the variable.
std::expected<void, std::string> load_endpoints();

// The entry for a fixed name (throws std::out_of_range for a name not in the table: a bug).
Endpoint endpoint(std::string_view name);
// base of the entry followed by path (path begins with "/").
std::string endpoint_url(std::string_view name, std::string_view path);

}  // namespace kestrin::core
