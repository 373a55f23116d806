#pragma once
// The Slots tab: every manufacturing slot of the industry pilots filled with what earns most.
#include <string>

#include "app/industry/industry.hpp"

namespace kestrin::app {

// The tab's section from the last scan, the slot settings and the running jobs of the archive.
std::string render_slots_tab(const IndustryScan& scan);

}  // namespace kestrin::app
