#pragma once
// The dashboard's buttons that act on the game: the launcher, Play, fleet invites and the
// autopilot route.
#include "app/web/router.hpp"

namespace kestrin::app {

void add_game_routes(RouteTable& routes);

}  // namespace kestrin::app
