#pragma once
// The LP store page's action route.
#include <memory>
#include <string>
#include <string_view>

#include "app/web/router.hpp"
#include "app/web/tab_form.hpp"

namespace kestrin::app {

struct ShellEnv;

// The tab POST /lp/rescan returns to: "offers" when none was posted, "buy", "offers" or
// "points" as posted, else empty.
std::string lp_rescan_tab(std::string_view posted);

// POST /lp/rescan: starts the scan, then 303 back to the tab.
void add_lp_routes(RouteTable& routes, const std::shared_ptr<const ShellEnv>& env);

}  // namespace kestrin::app
