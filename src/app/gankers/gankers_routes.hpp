#pragma once
// The gank watch's action routes: "/gankers/apply" runs the contacts writer quietly and
// answers with its message.
#include <memory>

#include "app/web/router.hpp"

namespace kestrin::app {

struct ShellEnv;

void add_gankers_routes(RouteTable& routes, const std::shared_ptr<const ShellEnv>& env);

}  // namespace kestrin::app
