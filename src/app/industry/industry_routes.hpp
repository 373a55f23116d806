#pragma once
// The industry page's action routes and their form records.
#include <string>

#include "app/web/forms.hpp"
#include "app/web/router.hpp"

namespace kestrin::app {

struct IndustryTabForm {
  std::string tab;
  KESTRIN_FORM(IndustryTabForm) { return {{"tab", &Self::tab}}; }
};

// POST /industry/rescan: starts the scan and sends the browser back to the posted tab.
void add_industry_routes(RouteTable& routes);

}  // namespace kestrin::app
