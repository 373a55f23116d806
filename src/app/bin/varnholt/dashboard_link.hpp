#pragma once
// What the desktop program needs of the dashboard server: its start, port and session token.
#include "app/desktop/desktop.hpp"

namespace kestrin::app {

// The serve, port and session-token hooks of the desktop start-up, connected to the dashboard
// server of this build.
DesktopHooks dashboard_hooks();

}  // namespace kestrin::app
