/*
 * Builds the monitor list in steps: rectangles from XRandR, or the whole screen when it gives
 * none, then a work area read from root window properties and cut to each rectangle, then sorting
 * and numbering. Numbering comes last because it follows the sorted order. One overload works on
 * the caller's connection; the other opens its own and answers a missing display or a failed open
 * with an empty list.
 */
#include "platform/x11_screens.hpp"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/Xrandr.h>

#include <algorithm>
#include <optional>

namespace kestrin::platform {

namespace {

std::vector<long> cardinals(Display* d, Window w, Atom prop) {
  Atom type = 0;
  int format = 0;
  unsigned long n = 0, after = 0;
  unsigned char* data = nullptr;
  std::vector<long> out;
  if (XGetWindowProperty(d, w, prop, 0, 1024, False, XA_CARDINAL, &type, &format, &n, &after, &data) == Success &&
      data != nullptr) {
    // Xlib returns format 32 items as an array of C long, even where long has 64 bits, so the cast
    // must stay long. Another format gives an empty list.
    if (format == 32) {
      auto* v = reinterpret_cast<long*>(data);
      out.assign(v, v + n);
    }
    XFree(data);
  }
  return out;
}

ScreenRect intersect(const ScreenRect& a, const ScreenRect& b) {
  ScreenRect r{std::max(a.left, b.left), std::max(a.top, b.top), std::min(a.right, b.right),
               std::min(a.bottom, b.bottom)};
  // Rectangles that miss each other or only touch give a back whole, so a monitor outside the work
  // area never gets an empty one.
  if (r.right <= r.left || r.bottom <= r.top) return a;
  return r;
}

}  // namespace

std::vector<MonitorInfo> list_monitors(X11Display& display) {
  Display* d = display.handle();
  Window root = display.root();
  std::vector<MonitorInfo> out;
  int event_base = 0, error_base = 0;
  if (XRRQueryExtension(d, &event_base, &error_base)) {
    int n = 0;
    XRRMonitorInfo* mons = XRRGetMonitors(d, root, True, &n);
    if (mons != nullptr) {
      for (int i = 0; i < n; ++i) {
        MonitorInfo m;
        m.handle = mons[i].name;
        m.monitor = {mons[i].x, mons[i].y, mons[i].x + mons[i].width, mons[i].y + mons[i].height};
        m.primary = mons[i].primary != 0;
        out.push_back(m);
      }
      XRRFreeMonitors(mons);
    }
  }
  if (out.empty()) {
    MonitorInfo m;
    int screen = DefaultScreen(d);
    m.monitor = {0, 0, DisplayWidth(d, screen), DisplayHeight(d, screen)};
    m.primary = true;
    out.push_back(m);
  }
  if (std::none_of(out.begin(), out.end(), [](const MonitorInfo& m) { return m.primary; })) out.front().primary = true;

  auto area = cardinals(d, root, display.atom("_NET_WORKAREA"));
  auto desktop = cardinals(d, root, display.atom("_NET_CURRENT_DESKTOP"));
  std::size_t index = desktop.empty() ? 0 : static_cast<std::size_t>(std::max(0L, desktop[0]));
  std::optional<ScreenRect> work;
  // Each desktop has four values: x, y, width, height. Desktop 1 uses a[4] to a[7], so 8 are
  // needed; with fewer, monitors keep their full rectangles.
  if (area.size() >= 4 * (index + 1)) {
    const long* a = area.data() + 4 * index;
    work = ScreenRect{static_cast<std::int32_t>(a[0]), static_cast<std::int32_t>(a[1]),
                      static_cast<std::int32_t>(a[0] + a[2]), static_cast<std::int32_t>(a[1] + a[3])};
  }
  for (auto& m : out) m.work = work ? intersect(m.monitor, *work) : m.monitor;

  std::stable_sort(out.begin(), out.end(), [](const MonitorInfo& a, const MonitorInfo& b) {
    if (a.monitor.left != b.monitor.left) return a.monitor.left < b.monitor.left;
    return a.monitor.top < b.monitor.top;
  });
  for (std::size_t i = 0; i < out.size(); ++i) out[i].number = static_cast<unsigned>(i + 1);
  return out;
}

std::vector<MonitorInfo> list_monitors() {
  if (!x11_display_named()) return {};
  auto display = X11Display::open();
  if (!display) return {};
  return list_monitors(**display);
}

}  // namespace kestrin::platform
