// Fuzz target: the guard's header checks (origin, host, session token, the token-free URL).
// The input is split at NUL bytes into method, host, origin, referer, fetch site, cookie,
// token header and query; a missing piece stands for a missing header.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "app/web/guard.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  std::vector<std::string_view> parts;
  while (parts.size() < 7) {
    auto nul = text.find('\0');
    if (nul == std::string_view::npos) break;
    parts.push_back(text.substr(0, nul));
    text.remove_prefix(nul + 1);
  }
  parts.push_back(text);
  auto part = [&](std::size_t i) -> kestrin::app::OptText {
    if (i < parts.size()) return parts[i];
    return std::nullopt;
  };
  constexpr std::uint16_t port = 8765;
  (void)kestrin::app::host_allowed(parts[0], port);
  (void)kestrin::app::check_origin(parts[0], part(1), part(2), part(3), part(4), port);
  (void)kestrin::app::check_session_token(part(5), part(6), part(7), "0123456789abcdef");
  (void)kestrin::app::url_without_token(parts[0], part(7));
  return 0;
}
