#pragma once
// How to build one planned colony: its one-line layout and the numbered build steps.
#include <string>

#include "app/pi/pi_plan.hpp"

namespace kestrin::app {

// "Extractors: … . Factories: … . Plus 1 launchpad." (plain text, not escaped).
std::string pi_layout_summary(const PiChain& chain, const PiScanResult& result);
// The seven build steps as an escaped "<ol class=\"pi-steps\">" list.
std::string pi_build_steps(const PiChain& chain, const PiScanResult& result, const PiSettings& settings);

// A raw resource's name; its decimal type id when the result lacks it.
std::string pi_resource_name(const PiScanResult& result, std::int64_t type_id);

}  // namespace kestrin::app
