#pragma once
// The dashboard's buttons that act on the game: the launcher, Play, fleet invites and the
// autopilot route.
#include "app/web/bookmark_forms.hpp"
#include "app/web/forms.hpp"
#include "app/web/router.hpp"

namespace kestrin::app {

struct AccountForm {
  std::string account;
  KESTRIN_FORM(AccountForm) { return {{"account", &Self::account, true}}; }
};

void add_game_routes(RouteTable& routes);

}  // namespace kestrin::app
