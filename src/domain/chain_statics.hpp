#pragma once
// The wormhole statics table: for each wormhole-space system its class, its system effect and
// the wormholes it always has. The program carries the table as tab-separated text; this
// module parses it.
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace kestrin::domain {

struct WormholeStatics {
  std::int64_t id = 0;
  std::string name;
  std::int32_t wh_class = 0;  // 0 when the field does not read
  std::string effect;         // "Pulsar", ... or empty
  std::vector<std::string> statics;
  bool operator==(const WormholeStatics&) const = default;
};

using WormholeStaticsMap = std::unordered_map<std::int64_t, WormholeStatics>;

// One record per line "id<TAB>name<TAB>class<TAB>effect<TAB>codes,..."; lines starting with
// "#", empty lines and lines whose id does not read are skipped; a later line replaces an
// earlier one of the same id.
WormholeStaticsMap parse_wh_statics(std::string_view text);

}  // namespace kestrin::domain
