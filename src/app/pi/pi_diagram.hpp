#pragma once
// The flow diagram of one planned colony (extractors, launchpad, factories by tier) and the
// layout cards of the plan's best chain per planet type.
#include <string>

#include "app/pi/pi_plan.hpp"

namespace kestrin::app {

// An inline SVG element; schematic, not to scale.
std::string pi_chain_svg(const PiChain& chain, const PiScanResult& result);
// One card per (plan system, planet type) with chains: title, diagram and build steps.
std::string pi_layout_cards(const PiScanResult& result, const PiSettings& settings);

}  // namespace kestrin::app
