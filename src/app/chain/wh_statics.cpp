#include "app/chain/wh_statics.hpp"

#include "app/web/embedded.hpp"

namespace kestrin::app {

namespace {

// WH_STATICS: built once, under the once-guard of the function-local static.
const domain::WormholeStaticsMap& WH_STATICS() {
  static const domain::WormholeStaticsMap table =
      domain::parse_wh_statics(embedded_asset("wh_statics.tsv").value_or(std::string_view()));
  return table;
}

}  // namespace

const WormholeStatics* wh_statics_of(std::int64_t system_id) {
  const auto& table = WH_STATICS();
  auto it = table.find(system_id);
  return it == table.end() ? nullptr : &it->second;
}

}  // namespace kestrin::app
