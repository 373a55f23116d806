#pragma once
// The running EVE clients (under Wine/Proton) among the desktop's windows, and bringing one to
// the front.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/x11.hpp"

namespace kestrin::app {

struct ClientWindow {
  std::string name;  // the pilot name from the title; empty at the character selection
  platform::XWindowId window = 0;
  std::uint32_t pid = 0;
  bool minimised = false;
};

// "EVE" -> an empty name; "EVE - " + name -> the name without surrounding white space;
// anything else -> nothing.
std::optional<std::string> pilot_from_window_title(std::string_view title);

// Whether a process is a game client: its program is "exefile.exe" (ASCII case ignored), read
// from the first argument (a Windows or Unix path under Wine), from the argument after a
// wine/wine64/wine-preloader launcher, or from the kernel's process name. Remembered per
// process id (at most 500 verdicts, then the memory is emptied).
bool is_client_process(std::uint32_t pid);
// Forgets every remembered verdict.
void clear_client_process_cache();

std::optional<ClientWindow> client_window_info(platform::X11Display& display, platform::XWindowId window);

// Every game client among the top-level windows: the window manager's client list, or without
// one (_NET_CLIENT_LIST absent) the viewable children of the root window. Without a display
// (none named, or it can't be opened) they can't be looked for: the reason.
inline constexpr std::string_view NO_DISPLAY_NAMED = "there is no X display to look at (DISPLAY is unset)";
std::vector<ClientWindow> find_client_windows(platform::X11Display& display);
std::expected<std::vector<ClientWindow>, std::string> find_client_windows();

// Brings the window to the front with the keyboard focus; whether it is in front at the end.
bool activate_client_window(platform::X11Display& display, platform::XWindowId window);
// The client of the named pilot (blanks trimmed, ASCII case ignored) to the front.
bool focus_pilot_client(std::string_view name);
bool focus_pilot_client(platform::X11Display& display, std::string_view name);

}  // namespace kestrin::app
