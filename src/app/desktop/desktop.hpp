#pragma once
// The desktop program's start-up (single instance, server thread, readiness, hotkeys, previews,
// window) and the two ways other code reaches the main window.
#include <expected>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

namespace kestrin::app {

// How the dashboard server's start ended: stopped without error, or failed with a text.
using ServeOutcome = std::expected<void, std::string>;

// What the main window is built from.
struct DesktopWindowPlan {
  int port = 8770;
  std::string start_url;              // "http://127.0.0.1:{port}/?k={token}"
  std::filesystem::path webview_dir;  // "webview" in the home folder
};

// The pieces the desktop start-up runs; the program connects them to the dashboard server and
// the window toolkit.
struct DesktopHooks {
  // Runs the dashboard server on the calling thread (the server thread) until it stops.
  std::function<ServeOutcome()> serve;
  // The configured dashboard port and the session token, read when needed.
  std::function<int()> port;
  std::function<std::string()> session_token;
  // Starts the preview threads (optional).
  std::function<void()> start_previews;
  // Builds the main window and runs its event loop on the main thread. Returns the exit code
  // when the loop ends, or a failure text ("window: ..." / "webview: ...").
  std::function<std::expected<int, std::string>(const DesktopWindowPlan&)> run_window;
};

// The program's start-up; returns the process exit code: 0 after the window closed or when
// another instance runs (that one is asked to come to the front; nothing is written), 1 after a
// start-up failure, whose text is appended to app.log as a bare line.
int desktop_main(const DesktopHooks& hooks);

// "http://127.0.0.1:{port}/?k={token}"
std::string desktop_start_url(int port, std::string_view token);

// One GET of /health on 127.0.0.1:port (connect 300 ms, answer within about a second): ready
// when the answer holds "200" and "ok".
bool probe_health(int port);

// The link rule: an http(s) address whose host is neither 127.0.0.1 nor localhost leaves the
// dashboard and belongs in the user's browser.
bool is_external_url(std::string_view url);

// Opens an external address in the default browser (xdg-open, without a shell); failures are
// ignored.
void open_external_url(const std::string& url);

// The main window's event proxy: a function that hands a dashboard path to the window's event
// loop (from any thread), which opens it, restores the window and brings it to the front. An
// empty path only restores and raises the window. Set once by the window code.
void set_main_window_proxy(std::function<void(std::string)> proxy);
// Hands the path to the main window; nothing happens while no window exists.
void post_to_main_window(std::string_view path);

}  // namespace kestrin::app
