#pragma once
// The chain map screen ("map"): every mapped wormhole chain as trees of systems with its tools
// and way-out line, the import box, the side panels of the selected system and the EVE-Scout
// panel.
#include <cstdint>
#include <optional>
#include <string>

namespace kestrin::app {

// `sys` above 0 selects that system; anything else leaves the default selection.
std::string render_chain_page(std::optional<std::int64_t> sys);

}  // namespace kestrin::app
