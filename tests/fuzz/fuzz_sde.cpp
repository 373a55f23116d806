// Fuzz target: the static data member line readers (planets; market and wormhole types from
// JSON Lines records).
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/sde/sde_archive.hpp"
#include "core/sde/sde_planets.hpp"
#include "core/sde/sde_types.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  std::vector<nlohmann::json> records;
  // The text is cut at each newline. An empty line in the middle is still read, as in "a\n\nb",
  // but a newline at the very end adds no empty last line.
  while (!text.empty()) {
    auto end = text.find('\n');
    auto line = text.substr(0, end);
    (void)kestrin::core::parse_planet_line(line);
    // With exceptions turned off, a malformed line gives a discarded value and is left out of the
    // records; the planet reader has already had its raw text.
    auto record = nlohmann::json::parse(line, nullptr, false);
    if (!record.is_discarded()) {
      (void)kestrin::core::sde_integer(record, "_key");
      records.push_back(std::move(record));
    }
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  (void)kestrin::core::build_market_types(records);
  auto codes = kestrin::core::build_wormhole_codes(records);
  (void)kestrin::core::build_wormholes(codes, records);
  return 0;
}
