#pragma once
// The main window: a GTK 3 window whose whole content is a WebKitGTK view of the dashboard.
#include <expected>
#include <string>

#include "app/desktop/desktop.hpp"

namespace kestrin::app {

// Builds the window (title "Varnholt", 1440 x 900 or less within the screen's work area) on the
// plan's start address, sets the main window proxy and runs the event loop on the calling (main)
// thread. Returns 0 when the window
// was closed; "window: ..." or "webview: ..." when it can't be built.
std::expected<int, std::string> run_main_window(const DesktopWindowPlan& plan);

// Closes the window as the user does, from any thread: run_main_window then returns 0. Before
// the event loop runs, it returns as soon as it starts.
void close_main_window();

}  // namespace kestrin::app
