#pragma once
// The industry page's Settings tab: the form of the build place, hauling, market share and
// structure, with a note on what the last scan applied.
#include <string>

#include "app/industry/industry.hpp"

namespace kestrin::app {

// The tab body; `scan` is the last result, or null before the first scan.
std::string render_industry_settings_tab(const IndustryScan* scan);

}  // namespace kestrin::app
