/*
 * Talks to the X server for window queries, activation, properties and global hotkeys. Xlib
 * reports protocol errors through one process-wide handler, so on_x_error sorts them: into the
 * current ErrorScope's trap, dropped for displays opened here, or passed to the handler installed
 * before. Queries on windows that may vanish at any moment run in an ErrorScope, whose finish()
 * tells whether they failed. X11Hotkeys uses a connection of its own: grab() registers keys,
 * next_press() blocks until one is pressed, and stop() ends that wait.
 */
#include "platform/x11.hpp"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <set>

#include "platform/env.hpp"

namespace kestrin::platform {

namespace {

// Displays opened by this layer; their errors never reach another handler.
std::mutex& displays_mutex() {
  static std::mutex m;
  return m;
}
// Read by on_x_error on whichever thread meets an error, so hold displays_mutex() for this set and
// for previous_handler().
std::set<Display*>& own_displays() {
  static std::set<Display*> s;
  return s;
}
XErrorHandler& previous_handler() {
  static XErrorHandler h = nullptr;
  return h;
}

// The error code caught on this thread while a trap is set for that display.
struct Trap {
  Display* display;
  int code;
};
// Per thread, because Xlib runs the handler on the thread that is reading from the connection;
// scopes on different threads don't see each other's trap.
thread_local Trap* current_trap = nullptr;

int on_x_error(Display* d, XErrorEvent* e) {
  if (current_trap != nullptr && current_trap->display == d) {
    // Keeps the first error, which is the cause; later ones are often its consequences.
    if (current_trap->code == 0) current_trap->code = e->error_code;
    return 0;
  }
  bool own;
  XErrorHandler prev;
  {
    std::lock_guard lock(displays_mutex());
    own = own_displays().contains(d);
    prev = previous_handler();
  }
  // The lock is released by now, so the other handler runs without it.
  if (own || prev == nullptr) return 0;
  return prev(d, e);
}

void ensure_error_handler() {
  static std::once_flag once;
  std::call_once(once, [] { x11_install_error_handler(); });
}

// Collects the errors of the requests made in its scope (it syncs before looking).
class ErrorScope {
 public:
  // Scopes nest: the outer trap is saved and comes back when this one ends. The first sync runs
  // while the outer trap is still set, so errors of its requests land there.
  explicit ErrorScope(Display* d) : trap_{d, 0}, saved_(current_trap) {
    XSync(d, False);  // errors of earlier requests are not ours
    current_trap = &trap_;
  }
  // Repeats what finish() did, and covers an exit by exception, which would otherwise leave
  // current_trap pointing at a dead object.
  ~ErrorScope() { current_trap = saved_; }
  // Errors arrive asynchronously; the sync waits until the server has handled every request so
  // far. The result is 0 when none failed.
  int finish() {
    XSync(trap_.display, False);
    current_trap = saved_;
    return trap_.code;
  }

 private:
  Trap trap_;
  Trap* saved_;
};

struct PropertyData {
  Atom type = 0;
  int format = 0;
  unsigned long count = 0;
  std::vector<unsigned char> bytes;  // for format 32, count longs
};

// Gives nothing when the property is missing or the window is gone. A property of a type other
// than req_type comes back with count 0 and no bytes, so callers see an empty value instead.
std::optional<PropertyData> get_property(Display* d, Window w, Atom prop, Atom req_type) {
  ErrorScope scope(d);
  Atom type = 0;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  // The length is in 32-bit units, so at most 4 MiB is read; the rest of a longer value is left
  // out.
  int rc = XGetWindowProperty(d, w, prop, 0, 1 << 20, False, req_type, &type, &format, &count, &after, &data);
  int err = scope.finish();
  if (rc != Success || err != 0 || type == 0) {
    if (data) XFree(data);
    return std::nullopt;
  }
  PropertyData p;
  p.type = type;
  p.format = format;
  p.count = count;
  // Xlib hands format 32 items over as longs, 8 bytes each on a 64-bit system: three window ids
  // take 24 bytes, not 12.
  std::size_t unit = format == 32 ? sizeof(long) : format == 16 ? sizeof(short) : 1;
  if (data && count > 0) p.bytes.assign(data, data + count * unit);
  if (data) XFree(data);
  return p;
}

std::vector<unsigned long> as_longs(const PropertyData& p) {
  std::vector<unsigned long> out;
  if (p.format != 32) return out;
  out.resize(p.count);
  std::memcpy(out.data(), p.bytes.data(), p.count * sizeof(long));
  return out;
}

}  // namespace

bool x11_display_named() {
  auto d = env_get("DISPLAY");
  return d && !d->empty();
}

void x11_install_error_handler() {
  XErrorHandler prev = XSetErrorHandler(on_x_error);
  std::lock_guard lock(displays_mutex());
  // On a repeated install the handler replaced may be on_x_error itself; storing it would make it
  // call itself without end.
  if (prev != on_x_error) previous_handler() = prev;
}

// Returns the first X error code that requests caused, or 0. It waits for the server, so the
// answer is final on return.
int x11_error_of(X11Display& display, const std::function<void()>& requests) {
  ErrorScope scope(display.handle());
  requests();
  return scope.finish();
}

// ---- X11Display ----

X11Display::X11Display(Display* display) : display_(display), root_(DefaultRootWindow(display)) {}

std::expected<std::unique_ptr<X11Display>, std::string> X11Display::open(const std::string& name) {
  ensure_error_handler();
  Display* d = XOpenDisplay(name.empty() ? nullptr : name.c_str());
  if (d == nullptr) {
    std::string shown = name.empty() ? env_get("DISPLAY").value_or("") : name;
    return std::unexpected("can't open X display \"" + shown + "\"");
  }
  {
    std::lock_guard lock(displays_mutex());
    own_displays().insert(d);
  }
  return std::unique_ptr<X11Display>(new X11Display(d));
}

X11Display::~X11Display() {
  if (display_ == nullptr) return;
  XCloseDisplay(display_);
  std::lock_guard lock(displays_mutex());
  own_displays().erase(display_);
}

// False makes the server create a missing atom, so looking up a name also registers it.
unsigned long X11Display::atom(const std::string& name) { return XInternAtom(display_, name.c_str(), False); }

std::optional<std::vector<XWindowId>> X11Display::client_list() {
  auto p = get_property(display_, root_, atom("_NET_CLIENT_LIST"), XA_WINDOW);
  if (!p) return std::nullopt;
  auto ids = as_longs(*p);
  return std::vector<XWindowId>(ids.begin(), ids.end());
}

// Top-level windows in stacking order, bottom first. Unmapped and override-redirect ones (menus,
// tooltips) are left out.
std::vector<XWindowId> X11Display::root_children() {
  std::vector<XWindowId> out;
  Window root_ret = 0, parent = 0;
  Window* children = nullptr;
  unsigned n = 0;
  {
    ErrorScope scope(display_);
    Status ok = XQueryTree(display_, root_, &root_ret, &parent, &children, &n);
    if (scope.finish() != 0 || !ok) {
      if (children) XFree(children);
      return out;
    }
  }
  for (unsigned i = 0; i < n; ++i) {
    XWindowAttributes a;
    ErrorScope scope(display_);
    Status ok = XGetWindowAttributes(display_, children[i], &a);
    // A window can close between the tree query and this call; it is skipped and the rest are
    // still listed.
    if (scope.finish() != 0 || !ok) continue;
    if (a.map_state == IsViewable && !a.override_redirect) out.push_back(children[i]);
  }
  if (children) XFree(children);
  return out;
}

bool X11Display::window_exists(XWindowId w) {
  if (w == 0) return false;
  XWindowAttributes a;
  ErrorScope scope(display_);
  Status ok = XGetWindowAttributes(display_, w, &a);
  return scope.finish() == 0 && ok;
}

bool X11Display::is_viewable(XWindowId w) {
  XWindowAttributes a;
  ErrorScope scope(display_);
  Status ok = XGetWindowAttributes(display_, w, &a);
  return scope.finish() == 0 && ok && a.map_state == IsViewable;
}

// Asks two conventions in turn: the hidden state of _NET_WM_STATE, then the first value of the
// older WM_STATE. A window with neither counts as not minimized.
bool X11Display::is_minimized(XWindowId w) {
  if (auto p = get_property(display_, w, atom("_NET_WM_STATE"), XA_ATOM)) {
    Atom hidden = atom("_NET_WM_STATE_HIDDEN");
    for (auto a : as_longs(*p)) {
      if (a == hidden) return true;
    }
  }
  Atom wm_state = atom("WM_STATE");
  // WM_STATE is both the property's name and its type.
  if (auto p = get_property(display_, w, wm_state, wm_state)) {
    auto v = as_longs(*p);
    if (!v.empty() && v[0] == IconicState) return true;
  }
  return false;
}

std::optional<std::string> X11Display::window_title(XWindowId w) {
  // An empty _NET_WM_NAME still counts as the title; WM_NAME is read when this property is missing
  // or not in 8-bit format.
  if (auto p = get_property(display_, w, atom("_NET_WM_NAME"), atom("UTF8_STRING")); p && p->format == 8) {
    return std::string(p->bytes.begin(), p->bytes.end());
  }
  XTextProperty tp{};
  {
    ErrorScope scope(display_);
    Status ok = XGetWMName(display_, w, &tp);
    if (scope.finish() != 0 || !ok || tp.value == nullptr) {
      if (tp.value) XFree(tp.value);
      return std::nullopt;
    }
  }
  std::optional<std::string> out;
  if (tp.encoding == XA_STRING) {
    // ISO 8859-1 to UTF-8.
    std::string s;
    for (unsigned long i = 0; i < tp.nitems; ++i) {
      unsigned char c = tp.value[i];
      if (c < 0x80) {
        s.push_back(static_cast<char>(c));
      } else {
        // Bytes from 0x80 up become two: 0xE9 (é) gives 0xC0 | 3 = 0xC3 and 0x80 | 0x29 = 0xA9.
        s.push_back(static_cast<char>(0xC0 | (c >> 6)));
        s.push_back(static_cast<char>(0x80 | (c & 0x3F)));
      }
    }
    out = s;
  } else {
    char** list = nullptr;
    int count = 0;
    // A positive result counts characters that couldn't be converted, so a partly converted title
    // is accepted. Negative means failure, and the raw bytes are used as they are.
    if (Xutf8TextPropertyToTextList(display_, &tp, &list, &count) >= Success && count > 0 && list) {
      out = std::string(list[0]);
    } else {
      out = std::string(reinterpret_cast<char*>(tp.value), tp.nitems);
    }
    if (list) XFreeStringList(list);
  }
  XFree(tp.value);
  return out;
}

// The client itself sets this property, so it may be missing, and for a remote client it names a
// process on another machine.
std::optional<std::uint32_t> X11Display::window_pid(XWindowId w) {
  auto p = get_property(display_, w, atom("_NET_WM_PID"), XA_CARDINAL);
  if (!p) return std::nullopt;
  auto v = as_longs(*p);
  if (v.empty()) return std::nullopt;
  return static_cast<std::uint32_t>(v[0]);
}

bool X11Display::has_window_manager() {
  auto p = get_property(display_, root_, atom("_NET_SUPPORTING_WM_CHECK"), XA_WINDOW);
  if (!p) return false;
  auto v = as_longs(*p);
  // The property can outlive a window manager that crashed, so the window it names must still
  // exist.
  return !v.empty() && window_exists(v[0]);
}

// With a window manager its word counts, and a 0 there means no window is active. Without one, or
// when it doesn't publish the property, the input focus is used.
std::optional<XWindowId> X11Display::active_window() {
  if (has_window_manager()) {
    if (auto p = get_property(display_, root_, atom("_NET_ACTIVE_WINDOW"), XA_WINDOW)) {
      auto v = as_longs(*p);
      if (!v.empty() && v[0] != 0) return v[0];
      return std::nullopt;
    }
  }
  Window focus = 0;
  int revert = 0;
  XGetInputFocus(display_, &focus, &revert);
  // None and PointerRoot are the special values 0 and 1, not windows.
  if (focus == None || focus == PointerRoot) return std::nullopt;
  return focus;
}

// Asks the window manager to activate w; it may refuse, and nothing is reported back. By the EWMH
// convention source is 1 for an application and 2 for a pager.
void X11Display::request_activate(XWindowId w, long source) {
  XEvent ev{};
  ev.xclient.type = ClientMessage;
  ev.xclient.serial = 0;
  ev.xclient.send_event = True;
  ev.xclient.display = display_;
  ev.xclient.window = w;
  ev.xclient.message_type = atom("_NET_ACTIVE_WINDOW");
  ev.xclient.format = 32;
  ev.xclient.data.l[0] = source;
  ev.xclient.data.l[1] = CurrentTime;
  ev.xclient.data.l[2] = 0;
  ErrorScope scope(display_);
  // Sent to the root window with these masks because the window manager selects those events
  // there.
  XSendEvent(display_, root_, False, SubstructureRedirectMask | SubstructureNotifyMask, &ev);
  scope.finish();
}

void X11Display::map_raised(XWindowId w) {
  ErrorScope scope(display_);
  XMapRaised(display_, w);
  scope.finish();
}

bool X11Display::raise_and_focus(XWindowId w) {
  // Focusing a window that isn't viewable is an X error (BadMatch). One that is unmapped after
  // this check is caught by the scope and gives false.
  if (!is_viewable(w)) return false;
  ErrorScope scope(display_);
  XRaiseWindow(display_, w);
  XSetInputFocus(display_, w, RevertToParent, CurrentTime);
  return scope.finish() == 0;
}

void X11Display::flush() { XFlush(display_); }
void X11Display::sync() { XSync(display_, False); }

// This and the other property setters only queue the request; flush(), sync() or a later call that
// waits for the server sends it. Their errors aren't reported to the caller.
void X11Display::set_utf8_property(XWindowId w, const std::string& name, const std::string& value) {
  XChangeProperty(display_, w, atom(name), atom("UTF8_STRING"), 8, PropModeReplace,
                  reinterpret_cast<const unsigned char*>(value.data()), static_cast<int>(value.size()));
}

void X11Display::set_cardinal_property(XWindowId w, const std::string& name, const std::vector<long>& values) {
  XChangeProperty(display_, w, atom(name), XA_CARDINAL, 32, PropModeReplace,
                  reinterpret_cast<const unsigned char*>(values.data()), static_cast<int>(values.size()));
}

void X11Display::set_window_list_property(XWindowId w, const std::string& name, const std::vector<XWindowId>& windows) {
  // Format 32 data must be passed as an array of long, whatever the size of XWindowId.
  std::vector<long> v(windows.begin(), windows.end());
  XChangeProperty(display_, w, atom(name), XA_WINDOW, 32, PropModeReplace,
                  reinterpret_cast<const unsigned char*>(v.data()), static_cast<int>(v.size()));
}

void X11Display::delete_property(XWindowId w, const std::string& name) { XDeleteProperty(display_, w, atom(name)); }

// ---- X11Hotkeys ----

std::expected<std::unique_ptr<X11Hotkeys>, std::string> X11Hotkeys::open(const std::string& name) {
  auto display = X11Display::open(name);
  if (!display) return std::unexpected(display.error());
  std::unique_ptr<X11Hotkeys> h(new X11Hotkeys());
  h->display_ = std::move(*display);
  h->wake_fd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (h->wake_fd_ < 0) return std::unexpected(std::string("eventfd: ") + std::strerror(errno));

  // NumLock sits on whichever modifier the keyboard map gives it (usually Mod2).
  Display* d = h->display_->handle();
  unsigned numlock = 0;
  KeyCode nl = XKeysymToKeycode(d, XK_Num_Lock);
  if (XModifierKeymap* map = XGetModifierMapping(d)) {
    // Unused slots of the map hold 0, so a keyboard without NumLock (nl of 0) must not be searched
    // for.
    for (int m = 0; m < 8 && nl != 0; ++m) {
      for (int k = 0; k < map->max_keypermod; ++k) {
        // The map has max_keypermod slots for each of 8 modifiers. With 4 slots, a match in slots
        // 16 to 19 is m = 4, and 1 << 4 = 16 is Mod2Mask.
        if (map->modifiermap[m * map->max_keypermod + k] == nl) numlock = 1u << m;
      }
    }
    XFreeModifiermap(map);
  }
  h->lock_masks_[0] = 0;
  h->lock_masks_[1] = LockMask;
  h->lock_masks_[2] = numlock;
  h->lock_masks_[3] = numlock | LockMask;
  return h;
}

X11Hotkeys::~X11Hotkeys() {
  if (wake_fd_ >= 0) ::close(wake_fd_);
}

// Grabs Ctrl+Alt plus the key for the whole screen, all lock variants or none. False when the
// keyboard lacks the key or another client holds it. grabs_ and the connection aren't locked here,
// so don't call this while another thread is in next_press().
bool X11Hotkeys::grab(int id, unsigned long keysym) {
  Display* d = display_->handle();
  KeyCode code = XKeysymToKeycode(d, keysym);
  if (code == 0) return false;
  Window root = display_->root();
  const unsigned mods = ControlMask | Mod1Mask;
  int err;
  {
    ErrorScope scope(d);
    // A grab matches the exact modifiers, so each CapsLock and NumLock state needs its own: with
    // NumLock on Mod2, 12, 14, 28 and 30. Without a NumLock modifier two masks repeat, which is
    // harmless for the same client.
    for (unsigned extra : lock_masks_) {
      XGrabKey(d, code, mods | extra, root, True, GrabModeAsync, GrabModeAsync);
    }
    err = scope.finish();
  }
  if (err != 0) {
    // Another client holds at least one variant: release the ones we got.
    ErrorScope scope(d);
    // Ungrabbing a variant this client doesn't hold does nothing, so another client's grab stays.
    for (unsigned extra : lock_masks_) XUngrabKey(d, code, mods | extra, root);
    scope.finish();
    return false;
  }
  grabs_.push_back({id, code});
  return true;
}

// Returns the id of the next grabbed key pressed; nothing after stop() or when the connection or
// poll fails. If two grabs share a keycode, the first one registered wins.
std::optional<int> X11Hotkeys::next_press() {
  Display* d = display_->handle();
  const unsigned ignored = LockMask | lock_masks_[2];
  const unsigned wanted = ControlMask | Mod1Mask;
  int xfd = ConnectionNumber(d);
  while (!stopped_.load()) {
    // Xlib may already have read events into its own queue, where poll can't see them, so the
    // queue is emptied before each wait. XPending also sends buffered requests.
    while (XPending(d) > 0) {
      XEvent ev;
      XNextEvent(d, &ev);
      if (ev.type == MappingNotify) {
        XRefreshKeyboardMapping(&ev.xmapping);
        continue;
      }
      if (ev.type != KeyPress) continue;
      // Drops lock and mouse button bits: Ctrl+Alt with NumLock is 28, and 28 without 16 is 12,
      // which matches. With Shift it would be 13 and is passed over.
      unsigned state = ev.xkey.state & ~ignored & (ShiftMask | ControlMask | Mod1Mask | Mod3Mask | Mod4Mask | Mod5Mask);
      if (state != wanted) continue;
      for (const auto& g : grabs_) {
        if (g.keycode == ev.xkey.keycode) return g.id;
      }
    }
    if (stopped_.load()) break;
    pollfd fds[2] = {{xfd, POLLIN, 0}, {wake_fd_, POLLIN, 0}};
    int rc = ::poll(fds, 2, -1);
    if (rc < 0 && errno != EINTR) return std::nullopt;
    // The eventfd is never read, so it stays readable and a stop that comes before the poll isn't
    // lost. It also makes stopping final.
    if (fds[1].revents != 0) break;
    if ((fds[0].revents & (POLLHUP | POLLERR)) != 0) return std::nullopt;
  }
  return std::nullopt;
}

// Meant for another thread than the one in next_press(), as it touches only the flag and the
// eventfd. The object must outlive both calls, because the destructor closes the eventfd.
void X11Hotkeys::stop() {
  stopped_.store(true);
  std::uint64_t one = 1;
  [[maybe_unused]] auto n = ::write(wake_fd_, &one, sizeof one);
}

}  // namespace kestrin::platform
