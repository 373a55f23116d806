// Fuzz target: pasted text (probe scanner signatures, wormhole statics lists).
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "domain/chain_sigs.hpp"
#include "domain/chain_statics.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  (void)kestrin::domain::parse_probe_paste(text);
  (void)kestrin::domain::parse_wh_statics(text);
  return 0;
}
