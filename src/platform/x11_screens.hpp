#pragma once
// The displays of an X screen (XRandR monitors) with their work areas (_NET_WORKAREA).
#include <cstdint>
#include <vector>

#include "platform/x11.hpp"

namespace kestrin::platform {

struct ScreenRect {
  std::int32_t left = 0, top = 0, right = 0, bottom = 0;
  bool operator==(const ScreenRect&) const = default;
};

struct MonitorInfo {
  unsigned number = 0;       // 1-based, in the sorted order
  unsigned long handle = 0;  // the monitor's name atom (0 for the whole screen)
  ScreenRect monitor;
  ScreenRect work;
  bool primary = false;
};

// Every display sorted by left edge, then top edge, numbered from 1. Without XRandR monitors,
// the whole screen counts as one primary display. The work area is the window manager's
// _NET_WORKAREA (of the current desktop) cut to the display, or the display itself.
std::vector<MonitorInfo> list_monitors(X11Display& display);
// Opens $DISPLAY; empty without one.
std::vector<MonitorInfo> list_monitors();

}  // namespace kestrin::platform
