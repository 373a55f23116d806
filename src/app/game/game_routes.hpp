#pragma once
// The dashboard's buttons that act on the game: the launcher, Play, fleet invites and the
// autopilot route.
#include "app/web/forms.hpp"
#include "app/web/router.hpp"

namespace kestrin::app {

struct AccountForm {
  std::string account;
  KESTRIN_FORM(AccountForm) { return {{"account", &Self::account, true}}; }
};

struct BookmarkTargetForm {
  std::int64_t location_id = 0;
  std::string mode;
  KESTRIN_FORM(BookmarkTargetForm) { return {{"location_id", &Self::location_id, true}, {"mode", &Self::mode}}; }
};

void add_game_routes(RouteTable& routes);

}  // namespace kestrin::app
