// Fuzz target: pasted text (probe scanner signatures, wormhole statics lists, D-scan windows,
// the chain as text, EFT fits). A chain text written out from what was read must read back
// with no line errors, and to the same text once written twice.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "domain/chain_dscan.hpp"
#include "domain/chain_sigs.hpp"
#include "domain/chain_statics.hpp"
#include "domain/chain_text.hpp"
#include "domain/eft.hpp"

namespace {

using namespace kestrin::domain;

const StarMap& names_map() {
  static const StarMap map = [] {
    StarMap m;
    m.systems[30000142] = SolarSystem{30000142, "Jita", 0, 0, "", 0.9, std::nullopt};
    m.systems[31000005] = SolarSystem{31000005, "J123456", 0, 0, "", -1.0, 3};
    m.systems[30002187] = SolarSystem{30002187, "Amarr", 0, 0, "", 1.0, std::nullopt};
    return m;
  }();
  return map;
}

void check_chain_text(std::string_view text) {
  const StarMap& map = names_map();
  SystemResolver resolve = [&map](std::string_view t) { return resolve_chain_system(map, t); };
  SystemNamer name_of = [&map](std::int64_t id) { return chain_system_name(&map, id); };
  const auto parsed = parse_chain_text(text, resolve);
  (void)links_to_import(parsed.links, {}, 1.7e9);
  // The first write may still change a note (white space at its start is not read back); from
  // the second on the text stays as it is.
  const auto again = parse_chain_text(chain_to_text(parsed.links, name_of), resolve);
  const std::string written = chain_to_text(again.links, name_of);
  const auto third = parse_chain_text(written, resolve);
  if (!again.errors.empty() || !third.errors.empty() || chain_to_text(third.links, name_of) != written) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  (void)parse_probe_paste(text);
  (void)parse_wh_statics(text);

  const auto rows = parse_dscan_paste(text);
  DscanClassifier classify = [](const DscanRow& row) -> std::optional<std::pair<std::string, std::string>> {
    switch (row.type_name.size() % 4) {
      case 0: return std::nullopt;
      case 1: return std::pair<std::string, std::string>{row.type_name, "Ship"};
      case 2: return std::pair<std::string, std::string>{"Combat Drone", "Drone"};
      default: return std::pair<std::string, std::string>{"Citadel", "Structure"};
    }
  };
  (void)summarize_dscan(rows, classify);
  (void)parse_distance_km(text);
  (void)dscan_age_text(static_cast<double>(size) * 1e3, 1.7e9);

  check_chain_text(text);
  (void)parse_eft(text);
  return 0;
}
