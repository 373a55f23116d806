#pragma once
// The haul tab of the flip finder page: the haul scan's progress or failure, and its last
// result as a table of items to buy at another hub and courier home.
#include <string>

namespace kestrin::app {

// The tab body, rendered under the HAUL_SCAN lock; never fails.
std::string render_haul_tab();

}  // namespace kestrin::app
