#pragma once
// The update page: the panel with the state of the last check and the waiting release, and the
// four routes that show it, check now, install and switch the daily check.
#include <memory>
#include <string>
#include <string_view>

#include "app/web/forms.hpp"

namespace kestrin::app {

struct CheckingForm {
  std::string on;
  KESTRIN_FORM(CheckingForm) { return {{"on", &Self::on}}; }
};

class RouteTable;
struct ShellEnv;

// The panel of the update page, with the note (if any) at its top.
std::string render_update_panel(std::string_view note);

// Connects the updater to the "updates" preference of the user database (idempotent).
void connect_update_settings();

// GET /update, POST /update/check, /update/install, /update/checking.
void add_update_routes(RouteTable& routes, const std::shared_ptr<const ShellEnv>& env);

}  // namespace kestrin::app
