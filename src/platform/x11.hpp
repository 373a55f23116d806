#pragma once
// A small X11 client layer: top-level windows and their properties (EWMH), activation, and
// global key grabs on the root window. Nothing here needs a display until one is opened, so
// programs that never ask run headless. Each X11Display belongs to one thread at a time.
#include <atomic>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

struct _XDisplay;

namespace kestrin::platform {

using XWindowId = unsigned long;

// Whether a display is named for this process (DISPLAY set and not empty).
bool x11_display_named();

// Makes this layer's X error handler the process's handler again. X errors on displays of this
// layer become plain negative answers; errors on other connections go to the handler that was
// installed before (a toolkit's). Called on first use; call it again after a toolkit has
// installed its own handler.
void x11_install_error_handler();

class X11Display;
// Runs the requests of `requests` on the display and gives the first X error code they caused
// (0 for none); the errors go nowhere else.
int x11_error_of(X11Display& display, const std::function<void()>& requests);

class X11Display {
 public:
  // Opens the named display ("" means $DISPLAY); an error text when it can't be opened.
  static std::expected<std::unique_ptr<X11Display>, std::string> open(const std::string& name = "");
  ~X11Display();
  X11Display(const X11Display&) = delete;
  X11Display& operator=(const X11Display&) = delete;

  _XDisplay* handle() const { return display_; }
  XWindowId root() const { return root_; }

  // The window manager's list of managed windows (_NET_CLIENT_LIST, in mapping order);
  // nothing when the root window doesn't carry it (no EWMH window manager runs).
  std::optional<std::vector<XWindowId>> client_list();
  // Viewable children of the root window that are not override-redirect (menus, tooltips),
  // bottom to top: the top-level windows when no window manager reparents them.
  std::vector<XWindowId> root_children();
  bool window_exists(XWindowId w);
  bool is_viewable(XWindowId w);
  // Iconified: _NET_WM_STATE holds _NET_WM_STATE_HIDDEN, or WM_STATE is IconicState.
  bool is_minimized(XWindowId w);
  // _NET_WM_NAME (UTF-8), else WM_NAME converted to UTF-8; nothing when the window has neither.
  std::optional<std::string> window_title(XWindowId w);
  // _NET_WM_PID.
  std::optional<std::uint32_t> window_pid(XWindowId w);
  // Whether an EWMH window manager announces itself (_NET_SUPPORTING_WM_CHECK).
  bool has_window_manager();
  // The window in front: _NET_ACTIVE_WINDOW when a window manager keeps it, else the window
  // with the input focus (nothing for none / pointer root).
  std::optional<XWindowId> active_window();
  // Asks the window manager to activate the window (a _NET_ACTIVE_WINDOW client message to
  // the root window; source 1 = application, 2 = pager). Also de-iconifies it.
  void request_activate(XWindowId w, long source);
  // Maps and raises the window (de-iconifies it without a window manager).
  void map_raised(XWindowId w);
  // Raises the window and gives it the input focus; false when the server refused.
  bool raise_and_focus(XWindowId w);
  void flush();
  void sync();

  // Sets or removes string/cardinal/window properties; for tests and for the window code.
  void set_utf8_property(XWindowId w, const std::string& name, const std::string& value);
  void set_cardinal_property(XWindowId w, const std::string& name, const std::vector<long>& values);
  void set_window_list_property(XWindowId w, const std::string& name, const std::vector<XWindowId>& windows);
  void delete_property(XWindowId w, const std::string& name);
  unsigned long atom(const std::string& name);

 private:
  X11Display(_XDisplay* display);
  _XDisplay* display_ = nullptr;
  XWindowId root_ = 0;
};

// Global hotkeys: Ctrl+Alt plus a key, grabbed on the root window of a display of its own.
class X11Hotkeys {
 public:
  static std::expected<std::unique_ptr<X11Hotkeys>, std::string> open(const std::string& name = "");
  ~X11Hotkeys();
  X11Hotkeys(const X11Hotkeys&) = delete;
  X11Hotkeys& operator=(const X11Hotkeys&) = delete;

  // Grabs Ctrl+Alt+keysym, also with NumLock and CapsLock on; false when another client
  // already holds the combination or the key has no key code (nothing stays grabbed then).
  bool grab(int id, unsigned long keysym);
  // Waits for the next press of a grabbed combination and gives its id; nothing when stop()
  // was called or the display connection broke. Held keys repeat as the server repeats them.
  std::optional<int> next_press();
  // Wakes next_press for good; safe from any thread.
  void stop();

 private:
  X11Hotkeys() = default;
  struct Grab {
    int id;
    unsigned keycode;
  };
  std::unique_ptr<X11Display> display_;
  std::vector<Grab> grabs_;
  unsigned lock_masks_[4] = {0, 0, 0, 0};
  int wake_fd_ = -1;
  std::atomic<bool> stopped_{false};
};

}  // namespace kestrin::platform
