#pragma once
// The PI page's action routes.
#include "app/web/router.hpp"

namespace kestrin::app {

// POST /pi/rescan: starts the PI scan (on the blocking pool), 303 back to /pi.
void add_pi_routes(RouteTable& routes);

}  // namespace kestrin::app
