#pragma once
// The missions page's routes: name suggestions for the look-up box and the mark buttons.
#include <expected>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "app/web/forms.hpp"
#include "app/web/router.hpp"

namespace kestrin::app {

// The mission names for a typed text: nothing for fewer than three characters (trimmed),
// else the names of search_mission_wiki in byte order, once each, the first 15; a wiki error
// gives none.
std::vector<std::string> mission_name_suggestions(std::string_view q);

struct ShellEnv;

struct MissionMarkForm {
  std::string title, mark, note, tab;
  KESTRIN_FORM(MissionMarkForm) {
    return {{"title", &Self::title, true}, {"mark", &Self::mark}, {"note", &Self::note}, {"tab", &Self::tab}};
  }
};

// Stores (or, for any mark but "fav" and "skip", removes) the title's entry of "mission_marks"
// dated today (UTC); the read or write error on failure, leaving the stored marks as they were.
std::expected<void, std::string> save_mission_mark(const MissionMarkForm& form);
// The missions screen's query after a mark: tab (default "lookup") and page = the title.
QueryMap mission_mark_query(const MissionMarkForm& form);

void add_missions_routes(RouteTable& routes, const std::shared_ptr<const ShellEnv>& env);

}  // namespace kestrin::app
