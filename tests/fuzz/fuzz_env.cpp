// Fuzz target: the .env reader and VARNHOLT_ENDPOINTS.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "core/config.hpp"
#include "core/endpoints.hpp"

// Gives the same bytes to three separate parsers, then checks each parsed value and builds each
// accepted endpoint's base.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // The view is not NUL-terminated, so the parsers have only its length to stop at.
  std::string_view text(reinterpret_cast<const char*>(data), size);
  for (const auto& [key, value] : kestrin::core::parse_env_text(text)) {
    (void)kestrin::core::line_break_problem(value);
    (void)kestrin::core::contact_problem(value);
  }
  if (auto parsed = kestrin::core::parse_endpoint_overrides(text)) {
    for (const auto& [name, endpoint] : *parsed) (void)endpoint.base();
  }
  (void)kestrin::core::parse_endpoint_address(text);
  return 0;
}
