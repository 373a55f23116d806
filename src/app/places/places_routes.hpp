#pragma once
// The Routes screen's bookmark forms: saving and removing a bookmark, then the screen again
// with the outcome as its note.
#include <memory>

#include "app/web/router.hpp"

namespace kestrin::app {

struct ShellEnv;

void add_places_routes(RouteTable& routes, const std::shared_ptr<const ShellEnv>& env);

}  // namespace kestrin::app
