#pragma once
// Global hotkeys for the trade ticket: Ctrl+Alt+F9..F12 anywhere on the desktop become POSTs of
// /hotkey to the dashboard server, and the reply's message is shown as a toast.
#include <array>
#include <atomic>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace kestrin::platform {
class X11Hotkeys;
}

namespace kestrin::app {

struct HotkeyBinding {
  std::string_view label;
  std::string_view description;
  std::string_view command;
  unsigned long keysym;  // the X key symbol pressed with Ctrl+Alt
};

// The row number (1 to 4) is the hotkey id. Note: X servers with their default keyboard map
// bind Ctrl+Alt+F1..F12 to virtual-terminal switches and keep those presses to themselves; for
// the hotkeys to arrive that binding has to be off (for example "setxkbmap -option srvrkeys:none").
inline constexpr std::array<HotkeyBinding, 4> HOTKEYS = {{
    {"Ctrl+Alt+F9", "Next (marks this one done)", "ticket.next", 0xffc6},
    {"Ctrl+Alt+F10", "Copy quantity", "ticket.copy_qty", 0xffc7},
    {"Ctrl+Alt+F11", "Switch mode: buy / sell / re-price", "ticket.cycle_mode", 0xffc8},
    {"Ctrl+Alt+F12", "Skip this item", "ticket.skip", 0xffc9},
}};

// Where presses go: the dashboard server on 127.0.0.1 and its session token.
struct HotkeyTarget {
  int port = 8770;
  std::string token;
};

// The JSON body sent for a command: {"command":"<command>"}.
std::string hotkey_body(std::string_view command);

// Sends one command to the dashboard server and shows the reply's "message" as a toast titled
// "Trade ticket". Every failure (no answer, not JSON, no text "message") ends silently.
void post_hotkey_command(std::string_view command, const HotkeyTarget& target);

// The hotkey thread. Grabs the four combinations (one another program holds is skipped
// silently) and turns each press into post_hotkey_command on a short-lived thread of its own.
// Without an X display (a Wayland session without X11, a headless start) it logs one line and
// starts nothing.
class HotkeyListener {
 public:
  static std::unique_ptr<HotkeyListener> start(HotkeyTarget target);
  // Stops listening and waits for the thread (the desktop program never does: it lives on).
  ~HotkeyListener();
  HotkeyListener(const HotkeyListener&) = delete;
  HotkeyListener& operator=(const HotkeyListener&) = delete;

  // Ids of the combinations that were grabbed, in table order.
  const std::vector<int>& registered() const { return registered_; }

 private:
  HotkeyListener() = default;
  std::unique_ptr<platform::X11Hotkeys> keys_;
  std::vector<int> registered_;
  std::thread thread_;
};

}  // namespace kestrin::app
