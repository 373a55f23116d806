#pragma once
// The PI page's action routes.
#include <httplib.h>

#include <expected>
#include <functional>
#include <memory>
#include <string>

#include "app/web/forms.hpp"
#include "app/web/router.hpp"
#include "app/web/shell.hpp"

namespace kestrin::app {

using PiSave = std::function<std::expected<std::string, std::string>(const FormPairs&)>;

// Runs the save on the blocking pool and answers with the PI page, its reply or error as the
// note ("Couldn't save that." when the save throws).
void pi_form_action(httplib::Response& res, const ShellEnv& env, const FormPairs& pairs, const PiSave& save);

// POST /pi/rescan: starts the PI scan (on the blocking pool), 303 back to /pi. POST
// /pi/settings, /pi/terms, /pi/systems and /pi/planet-tax: the save, then the PI page with its
// reply or error as the note.
void add_pi_routes(RouteTable& routes, const std::shared_ptr<const ShellEnv>& env);

}  // namespace kestrin::app
