#pragma once
// The missions page's routes: name suggestions for the look-up box.
#include <string>
#include <string_view>
#include <vector>

#include "app/web/router.hpp"

namespace kestrin::app {

// The mission names for a typed text: nothing for fewer than three characters (trimmed),
// else the names of search_mission_wiki in byte order, once each, the first 15; a wiki error
// gives none.
std::vector<std::string> mission_name_suggestions(std::string_view q);

void add_missions_routes(RouteTable& routes);

}  // namespace kestrin::app
