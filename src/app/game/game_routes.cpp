/*
 * Connects the dashboard's game buttons to the functions that do the work. Each handler wraps its
 * call in a lambda that goes through run_blocking, with a failed result holding the button's own
 * text as the fallback, and the outcome is sent as one JSON reply shape. Failures therefore reach
 * the page as a message and not as a different kind of answer.
 */
#include "app/game/game_routes.hpp"

#include <httplib.h>

#include "app/game/autopilot.hpp"
#include "app/game/fleet.hpp"
#include "app/game/launcher.hpp"
#include "app/web/forms.hpp"
#include "app/web/reply.hpp"
#include "app/web/request.hpp"

namespace kestrin::app {

namespace {

void reply_play(httplib::Response& res, const std::function<PlayResult()>& work, const char* fallback) {
  const PlayResult r = run_blocking<PlayResult>(work, PlayResult{false, fallback});
  // A PlayResult has no access flag, so the reply says false.
  send_json(res, action_reply(r.ok, r.message, false));
}

// Differs from reply_play in passing on needs_access, which lets the page tell a missing grant
// from other failures.
void reply_outcome(httplib::Response& res, const std::function<ActionOutcome()>& work, const char* fallback) {
  const ActionOutcome r = run_blocking<ActionOutcome>(work, ActionOutcome{fallback, false, false});
  send_json(res, action_reply(r.ok, r.message, r.needs_access));
}

}  // namespace

void add_game_routes(RouteTable& routes) {
  post_plain(routes, "/launch", [](const httplib::Request&, httplib::Response& res) {
    reply_play(
        res,
        [] {
          // Both sides of the expected hold display text; only the ok flag tells them apart.
          auto started = start_eve_launcher();
          return started ? PlayResult{true, *started} : PlayResult{false, started.error()};
        },
        "Couldn't start the launcher.");
  });
  post_form<AccountForm>(routes, "/launch/account",
                         [](const httplib::Request&, httplib::Response& res, AccountForm form) {
                           // The lambda borrows form, so the work must not outlive this handler.
                           reply_play(
                               res, [&] { return play_account(form.account); }, "Play failed.");
                         });
  post_plain(routes, "/launch/all", [](const httplib::Request&, httplib::Response& res) {
    reply_play(
        res, [] { return play_all_accounts(); }, "Play all failed.");
  });
  post_plain(routes, "/fleet/invite", [](const httplib::Request&, httplib::Response& res) {
    reply_outcome(
        res, [] { return invite_all_to_fleet(); }, "Fleet invite failed.");
  });
  post_form<BookmarkTargetForm>(
      routes, "/bookmarks/go", [](const httplib::Request&, httplib::Response& res, BookmarkTargetForm form) {
        // An empty mode means "destination". Other values go on unchanged, and waypoint_query
        // refuses the ones it doesn't know.
        const std::string mode = form.mode.empty() ? "destination" : form.mode;
        reply_outcome(
            res, [&] { return set_route_to(form.location_id, mode); }, "Couldn't set the route.");
      });
}

}  // namespace kestrin::app
