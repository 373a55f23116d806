#pragma once
// The LP store page's action route and its form record.
#include <memory>
#include <string>
#include <string_view>

#include "app/web/forms.hpp"
#include "app/web/router.hpp"

namespace kestrin::app {

struct ShellEnv;

struct LpTabForm {
  std::string tab;
  KESTRIN_FORM(LpTabForm) { return {{"tab", &Self::tab}}; }
};

// The tab POST /lp/rescan returns to: "offers" when none was posted, "buy", "offers" or
// "points" as posted, else empty.
std::string lp_rescan_tab(std::string_view posted);

// POST /lp/rescan: starts the scan, then 303 back to the tab.
void add_lp_routes(RouteTable& routes, const std::shared_ptr<const ShellEnv>& env);

}  // namespace kestrin::app
