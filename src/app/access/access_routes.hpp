#pragma once
// The actions of the EVE access screen (saving the ESI settings, downloading the star map) and
// the star-map check the server start runs once in the background.
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/sde/sde_sync.hpp"

#include "app/web/forms.hpp"

namespace httplib {
struct Response;
}

namespace kestrin::app {

struct AccessSetupForm {
  std::string client_id, contact, callback;
  KESTRIN_FORM(AccessSetupForm) {
    return {{"client_id", &Self::client_id}, {"contact", &Self::contact}, {"callback", &Self::callback}};
  }
};

class RouteTable;
struct ShellEnv;

// The status-line text of a finished sync: the contact error itself, the installed build, or
// `none_text` when none is installed; a failed update is named after it.
std::string star_map_outcome(const std::expected<core::SdeSyncResult, std::string>& result, std::string_view none_text);

// POST /access/sde: a forced sync, its outcome as the note above the EVE access page.
void star_map_action(httplib::Response& res, const ShellEnv& env);
// POST /access/setup: save_access_setup, its message as a "good" or "bad" note.
void access_setup_action(httplib::Response& res, const ShellEnv& env, const AccessSetupForm& form);
// The start-up check: an unforced sync with its outcome left in the status line.
void check_star_map_at_start();
// Starts check_star_map_at_start on a detached thread.
void spawn_star_map_check();

void add_access_routes(RouteTable& routes, const std::shared_ptr<const ShellEnv>& env);

}  // namespace kestrin::app
