/*
 * Draws small live previews of the running game clients in X11 windows, either one window per
 * client or one shared strip. A single thread owns the state and loops over X events, posted
 * commands, a 200 ms tick and the paint frames. Events and ticks change the state and mark windows
 * or tiles as dirty; a frame then paints what is marked and shown. A second thread looks up each
 * pilot's system and ship. The two threads and the rest of the program exchange data through the
 * shared PREVIEW_ values, not through the state itself.
 */
#include "app/previews/preview_thread.hpp"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <map>
#include <optional>
#include <set>
#include <thread>

#include "app/desktop/client_windows.hpp"
#include "app/desktop/desktop.hpp"
#include "app/previews/previews.hpp"
#include "core/log.hpp"
#include "domain/text.hpp"
#include "domain/url.hpp"
#include "platform/x11_preview.hpp"

namespace kestrin::app {

namespace {

using platform::XWindowId;
using Clock = std::chrono::steady_clock;
using domain::PreviewPoint;
using domain::PreviewSize;

// Colours are 0xRRGGBB, the layout that hex_colour returns too.
constexpr std::uint32_t BACKGROUND = 0x0a1018;
constexpr std::uint32_t FRAME = 0x23344a;
constexpr std::uint32_t NAME = 0xdbe5ee;
constexpr std::uint32_t ON_HIGHLIGHT = 0x06131b;
constexpr std::uint32_t MUTED = 0x6f8295;
constexpr std::uint32_t WARNING = 0xf0a93a;

// Expects "#rrggbb" and skips the first character. A pair that is cut off or doesn't parse in full
// counts as 0: "#12" gives 0x120000.
std::uint32_t hex_colour(std::string_view hex) {
  auto pair = [&](std::size_t i) -> std::uint32_t {
    if (hex.size() < i + 2) return 0;
    char buf[3] = {hex[i], hex[i + 1], 0};
    char* end = nullptr;
    long v = std::strtol(buf, &end, 16);
    return end == buf + 2 ? static_cast<std::uint32_t>(v) : 0;
  };
  return (pair(1) << 16) | (pair(3) << 8) | pair(5);
}

// One game client and its tile. `window` is the client's own preview window, or the shared strip
// window in the strip layout; `tile_pos` is the tile's offset inside that window and stays 0,0
// when the window is its own.
struct ClientPreview {
  std::optional<double> security;
  std::string system, ship, warning;
  std::string name;
  XWindowId client = 0;
  std::uint32_t pid = 0;
  bool minimised = false;
  std::optional<XWindowId> window;
  bool thumbnail = false;
  // The shape assumed until the client's size has been read. A client first seen minimised keeps
  // it until it is restored.
  std::int32_t client_w = 16, client_h = 9;
  PreviewPoint tile_pos{0, 0};
  PreviewSize tile;
  bool active = false;
  bool visible = false;
  // The key under which positions, hidden previews and focus keys are kept in the settings, and by
  // which the strip lists its members.
  std::string label() const { return domain::client_label(name, pid); }
};

struct PreviewHotkey {
  std::uint32_t id = 0;
  int cycle = 0;      // +1 / -1, or 0 for a focus key
  std::string label;  // focus keys
};

// Belongs to the preview thread alone, so nothing here is locked. Other threads see the published
// copies and send commands.
struct PreviewState {
  explicit PreviewState(platform::PreviewConnection& c) : x(c) {}
  platform::PreviewConnection& x;
  // Keeps its value while focus is on a window that isn't a client, so the highlight and the
  // cycling keys hold their place.
  std::optional<XWindowId> last_active;
  Settings settings;
  std::vector<ClientPreview> previews;
  // The labels last laid out in the strip. Clearing it makes the next update_preview_visibility
  // differ from it and lay the strip out again, if there are members.
  std::vector<std::string> strip;
  std::vector<PreviewHotkey> hotkeys;
  Clock::time_point last_label_refresh = Clock::now();
  // Empty means that a sync is due at the next tick.
  std::optional<Clock::time_point> last_sync;
  std::map<XWindowId, std::optional<XWindowId>> windows;  // preview window -> client (none: the strip)
  std::map<XWindowId, PreviewSize> window_sizes;
  std::map<std::string, std::size_t> order_cache;
  std::optional<XWindowId> strip_window;
  // A left press that hasn't yet become a drag; released in this state it is a click.
  bool pressed = false;
  std::int32_t press_x = 0, press_y = 0;
  std::optional<XWindowId> dragging;
  // Where inside the window the pointer took hold of it.
  std::int32_t drag_dx = 0, drag_dy = 0;
  bool strip_shown = false;
  // What the next frame paints: whole windows, and single tiles (by client) whose image,
  // label, highlight or note changed.
  std::set<XWindowId> dirty_windows;
  std::set<XWindowId> dirty_tiles;
};

std::vector<std::size_t> sorted_preview_indices(const PreviewState& st) {
  // Sorts indices instead of the previews, which keep the order they were found in; the stable
  // sort leaves equal keys in that order.
  std::vector<std::size_t> idx(st.previews.size());
  for (std::size_t i = 0; i < idx.size(); ++i) idx[i] = i;
  std::stable_sort(idx.begin(), idx.end(), [&](std::size_t a, std::size_t b) {
    const auto& pa = st.previews[a];
    const auto& pb = st.previews[b];
    return domain::client_sort_key(pa.name, pa.pid, st.order_cache) <
           domain::client_sort_key(pb.name, pb.pid, st.order_cache);
  });
  return idx;
}

bool on_some_display(const std::vector<platform::MonitorInfo>& monitors, const platform::ScreenRect& r) {
  return std::any_of(monitors.begin(), monitors.end(), [&](const platform::MonitorInfo& m) {
    // Any overlap will do, but touching edges is none: on a display from 0 to 1920, a window whose
    // left is 1920 is off it.
    return r.left < m.monitor.right && m.monitor.left < r.right && r.top < m.monitor.bottom && m.monitor.top < r.bottom;
  });
}

// The display a window is on: the one holding its top-left corner, else the first.
const platform::MonitorInfo* display_of(PreviewState& st, const std::vector<platform::MonitorInfo>& monitors,
                                        XWindowId w) {
  if (monitors.empty()) return nullptr;
  if (auto r = st.x.window_rect(w)) {
    for (const auto& m : monitors) {
      if (m.monitor.left <= r->left && r->left < m.monitor.right && m.monitor.top <= r->top &&
          r->top < m.monitor.bottom) {
        return &m;
      }
    }
  }
  return &monitors.front();
}

domain::PreviewRect to_rect(const platform::ScreenRect& r) { return {r.left, r.top, r.right, r.bottom}; }

void repaint(PreviewState& st, std::optional<XWindowId> w);
void repaint_tile(PreviewState& st, const ClientPreview& p);
// A null only_tiles asks for the whole window.
void paint_preview_window(PreviewState& st, XWindowId w, const std::set<XWindowId>* only_tiles = nullptr);
void update_preview_visibility(PreviewState& st);
void sync_client_previews(PreviewState& st);
void publish_preview_state(PreviewState& st);

// Only marks the window; the next frame paints it when it is shown.
void repaint(PreviewState& st, std::optional<XWindowId> w) {
  if (w) st.dirty_windows.insert(*w);
}

// Only marks the tile; the next frame paints it when its window is shown.
void repaint_tile(PreviewState& st, const ClientPreview& p) {
  if (p.window) st.dirty_tiles.insert(p.client);
}

void repaint_all(PreviewState& st) {
  for (const auto& [w, client] : st.windows) st.dirty_windows.insert(w);
}

// Whether a preview window is on screen: a client's window while its tile is visible, the
// strip while it is shown.
bool window_shown(const PreviewState& st, XWindowId w, const std::optional<XWindowId>& client) {
  if (!client) return st.strip_shown;
  return std::any_of(st.previews.begin(), st.previews.end(),
                     [&](const ClientPreview& p) { return p.window == w && p.visible; });
}

void publish_preview_state(PreviewState& st) {
  // The whole list is replaced, so a client that has gone disappears for readers as well.
  std::vector<PreviewClientState> out;
  for (const auto& p : st.previews) out.push_back({p.label(), p.active, p.visible});
  PREVIEW_CLIENT_STATE.replace(std::move(out));
}

bool refresh_preview_size(PreviewState& st, std::size_t i) {
  auto& p = st.previews[i];
  // A minimised client keeps the last size read, so its tile doesn't change shape while it is
  // down.
  if (!p.minimised) {
    if (auto s = st.x.window_size(p.client)) {
      p.client_w = s->first;
      p.client_h = s->second;
    }
  }
  auto size = domain::preview_size(st.settings.width, p.client_w, p.client_h);
  // Callers resize windows on true alone; this function changes just the stored tile size.
  if (size == p.tile) return false;
  p.tile = size;
  return true;
}

void layout_strip(PreviewState& st) {
  if (!st.strip_window) return;
  std::vector<std::size_t> found;
  // `found` follows the strip's order, so sizes[k], offsets[k] and found[k] all speak of the same
  // tile.
  for (const auto& label : st.strip) {
    auto it = std::find_if(st.previews.begin(), st.previews.end(),
                           [&](const ClientPreview& p) { return p.label() == label; });
    if (it == st.previews.end()) break;
    found.push_back(static_cast<std::size_t>(it - st.previews.begin()));
  }
  std::vector<PreviewSize> sizes;
  for (auto i : found) sizes.push_back(st.previews[i].tile);
  auto layout = domain::strip_offsets(sizes, st.settings.strip_dir, domain::PREVIEW_STRIP_GAP);
  // All strip tiles are hidden first and the placed ones shown again, so a client that left the
  // strip is no longer painted or clickable.
  for (auto& p : st.previews) {
    if (p.window == st.strip_window) p.visible = false;
  }
  for (std::size_t k = 0; k < found.size(); ++k) {
    st.previews[found[k]].tile_pos = layout.offsets[k];
    st.previews[found[k]].visible = true;
  }
  // An empty strip keeps its old size; update_preview_visibility hides its window.
  if (!found.empty()) {
    st.x.resize(*st.strip_window, layout.total.w, layout.total.h);
    st.window_sizes[*st.strip_window] = layout.total;
  }
  repaint(st, st.strip_window);
}

void apply_preview_sizes(PreviewState& st) {
  // The strip is one window for all its tiles, so it is laid out as a whole; the loop below
  // handles windows of their own.
  if (st.settings.layout == "strip") return layout_strip(st);
  for (auto& p : st.previews) {
    if (!p.window) continue;
    st.x.resize(*p.window, p.tile.w, p.tile.h);
    st.window_sizes[*p.window] = p.tile;
    repaint(st, p.window);
  }
}

void save_preview_layout(PreviewState& st) {
  // The stored settings are read again and just the fields changed from the previews are replaced.
  // Writing st.settings as a whole would undo a change to the keys or colours saved elsewhere
  // since the last reload.
  Settings stored = load_preview_settings();
  stored.pos = st.settings.pos;
  stored.width = st.settings.width;
  stored.hidden = st.settings.hidden;
  stored.layout = st.settings.layout;
  stored.strip_dir = st.settings.strip_dir;
  stored.strip_pos = st.settings.strip_pos;
  if (auto r = store_preview_settings(stored); !r) {
    core::log_warn("kestrin::previews", "previews: couldn't save settings: {}", r.error());
  }
}

void remove_client_preview(PreviewState& st, XWindowId client) {
  auto it =
      std::find_if(st.previews.begin(), st.previews.end(), [&](const ClientPreview& p) { return p.client == client; });
  if (it == st.previews.end()) return;
  // Taken out before the erase, as its window id is still needed below.
  ClientPreview p = std::move(*it);
  st.previews.erase(it);
  if (st.last_active == client) st.last_active.reset();
  bool still_shown =
      std::any_of(st.previews.begin(), st.previews.end(), [&](const ClientPreview& q) { return q.client == client; });
  if (!still_shown) st.x.forget_client(client);
  // The strip window is shared by the other tiles, so it stays here; remove_all_previews destroys
  // it.
  if (p.window && p.window != st.strip_window) {
    st.windows.erase(*p.window);
    st.window_sizes.erase(*p.window);
    st.x.destroy_window(*p.window);
  }
}

// Clients go first and the shared strip window last. The strip's fields are reset with it, so a
// later sync creates it anew.
void remove_all_previews(PreviewState& st) {
  while (!st.previews.empty()) remove_client_preview(st, st.previews.front().client);
  if (st.strip_window) {
    st.windows.erase(*st.strip_window);
    st.window_sizes.erase(*st.strip_window);
    st.x.destroy_window(*st.strip_window);
  }
  st.strip_window.reset();
  st.strip_shown = false;
  st.strip.clear();
}

void register_preview_hotkeys(PreviewState& st) {
  // Old grabs are dropped before new ones are made, so a reload leaves no key of the former
  // settings bound.
  st.x.ungrab_keys();
  st.hotkeys.clear();
  struct Binding {
    std::string text;
    int cycle;
    std::string label;
  };
  std::vector<Binding> bindings = {{st.settings.next_key, 1, ""}, {st.settings.prev_key, -1, ""}};
  for (const auto& [label, key] : st.settings.keys) bindings.push_back({key, 0, label});
  std::vector<std::string> failures;
  std::uint32_t counter = 0x5000;
  for (const auto& b : bindings) {
    // A blank key means that none is set and isn't reported as a failure.
    if (domain::trim(b.text).empty()) continue;
    auto combo = domain::parse_key_combo(b.text);
    if (!combo) {
      failures.push_back(b.text);
      continue;
    }
    ++counter;
    if (st.x.grab_key(combo->modifiers, platform::keysym_for_key(combo->key))) {
      // Added after the grab succeeded, since the loop uses the index from grab_of as an index
      // into this list; an entry for a refused key would shift those after it.
      st.hotkeys.push_back({counter, b.cycle, b.label});
    } else {
      failures.push_back(b.text);
    }
  }
  // Also replaced when nothing failed, which clears the failures of an earlier run.
  PREVIEW_HOTKEY_FAILURES.replace(std::move(failures));
}

// Picks the client for a hotkey and updates the highlight; raising the client's window is left to
// the caller. Nothing is returned for an unknown index, a focus key whose client isn't running or
// a cycle without named clients.
std::optional<XWindowId> preview_hotkey_target(PreviewState& st, std::size_t grab_index) {
  if (grab_index >= st.hotkeys.size()) return std::nullopt;
  const auto& hk = st.hotkeys[grab_index];
  std::optional<XWindowId> target;
  if (hk.cycle != 0) {
    std::vector<XWindowId> named;
    for (auto i : sorted_preview_indices(st)) {
      // Clients without a name take no part in cycling, though a focus key can still reach them by
      // label.
      if (!st.previews[i].name.empty()) named.push_back(st.previews[i].client);
    }
    if (named.empty()) return std::nullopt;
    auto it = st.last_active ? std::find(named.begin(), named.end(), *st.last_active) : named.end();
    if (it != named.end()) {
      auto n = static_cast<long>(named.size());
      // Wraps at both ends. With 3 clients, +1 from index 2 gives 3 % 3 = 0; -1 from index 0 gives
      // -1, as % keeps the sign, and adding 3 makes it 2.
      long p = (static_cast<long>(it - named.begin()) + hk.cycle) % n;
      if (p < 0) p += n;
      target = named[static_cast<std::size_t>(p)];
    } else {
      // With no current client in the list, forward starts at the first and backward at the last.
      target = hk.cycle > 0 ? named.front() : named.back();
    }
  } else {
    for (const auto& p : st.previews) {
      if (p.label() == hk.label) {
        target = p.client;
        break;
      }
    }
  }
  if (!target) return std::nullopt;
  // update_preview_visibility puts a focused client above this value, so it counts while focus is
  // on some other window.
  st.last_active = *target;
  update_preview_visibility(st);
  return target;
}

// Paints the window, or only the tiles of only_tiles (clients) when the back buffer still holds
// the rest; each tile covers its whole rectangle.
void paint_preview_window(PreviewState& st, XWindowId w, const std::set<XWindowId>* only_tiles) {
  auto size = st.window_sizes.count(w) ? st.window_sizes[w] : PreviewSize{1, 1};
  // False means that the back buffer no longer holds the earlier picture, so the whole window is
  // painted even when single tiles were asked for.
  const bool kept = st.x.begin_paint(w, size.w, size.h);
  const bool whole = !only_tiles || !kept;
  if (whole) st.x.fill(0, 0, std::max(1, size.w), std::max(1, size.h), BACKGROUND);
  const bool is_strip = st.strip_window == w;
  const std::uint32_t highlight = hex_colour(domain::colour_hex(st.settings.active_colour));
  std::vector<std::string> painted;
  // Filled for a partial paint alone, with the rectangles that were redrawn.
  std::vector<platform::ScreenRect> parts;
  for (const auto& p : st.previews) {
    // A strip tile that isn't visible may hold an offset from an earlier layout, so it is passed
    // over.
    if (p.window != w || (is_strip && !p.visible)) continue;
    if (!whole && !only_tiles->contains(p.client)) continue;
    painted.push_back(p.label());
    if (!whole)
      parts.push_back({p.tile_pos.first, p.tile_pos.second, p.tile_pos.first + p.tile.w, p.tile_pos.second + p.tile.h});
    const auto [x, y] = p.tile_pos;
    const auto [tw, th] = p.tile;
    struct Item {
      std::string text;
      platform::PreviewFont font;
      std::uint32_t colour;
    };
    std::vector<Item> items;
    const std::string display = domain::preview_display_name(p.name);
    if (p.active) {
      st.x.fill(x, y, tw, th, highlight);
      items.push_back({"▶ " + display, platform::PreviewFont::Label, ON_HIGHLIGHT});
      for (const auto* t : {&p.system, &p.ship, &p.warning}) {
        if (!t->empty()) items.push_back({*t, platform::PreviewFont::Detail, ON_HIGHLIGHT});
      }
    } else {
      // The full tile in the frame colour with a fill inset by 1 on top leaves a border one pixel
      // wide.
      st.x.fill(x, y, tw, th, FRAME);
      st.x.fill(x + 1, y + 1, tw - 2, th - 2, BACKGROUND);
      items.push_back({display, platform::PreviewFont::Label, NAME});
      if (!p.system.empty()) {
        items.push_back({p.system, platform::PreviewFont::Detail, hex_colour(domain::security_colour(p.security))});
      }
      if (!p.ship.empty()) items.push_back({p.ship, platform::PreviewFont::Detail, MUTED});
      if (!p.warning.empty()) items.push_back({p.warning, platform::PreviewFont::Detail, WARNING});
    }
    // The texts run left to right on one line with 8 pixels between them, cut off 7 before the
    // tile's right edge. In a tile 200 wide at x 0, a name 60 wide starts at 8, the next text at
    // 76, and that one may take 193 - 76 = 117.
    std::int32_t cursor = x + 8;
    for (const auto& item : items) {
      if (cursor >= x + tw - 7) break;
      st.x.text(item.font, cursor, y + 3, x + tw - 7 - cursor, 18, item.text, item.colour);
      cursor += st.x.text_width(item.font, item.text) + 8;
    }
    // The image area leaves 3 pixels at the sides and bottom and 21 on top for the text line: a
    // 200 by 130 tile has 194 by 106 at (3, 21).
    const std::int32_t ix = x + 3, iy = y + 21, iw = tw - 6, ih = th - 24;
    if (p.minimised) {
      st.x.text(platform::PreviewFont::Detail, ix, iy, iw, ih, "Minimised: click to restore", MUTED, true);
    } else if (p.thumbnail) {
      st.x.thumbnail(p.client, ix, iy, iw, ih);
    }
  }
  st.x.end_paint(parts);
  // Taken once drawing is over, so readers of the counts don't wait for a paint.
  std::lock_guard lock(PREVIEW_TILE_PAINTS.mutex);
  for (const auto& label : painted) ++PREVIEW_TILE_PAINTS.value[label];
}

// Paints what is marked and shown, then clears the marks; true when anything was painted.
bool paint_frame(PreviewState& st) {
  bool painted = false;
  for (const auto& [w, client] : st.windows) {
    if (!window_shown(st, w, client)) continue;
    // A mark on the window covers its tiles, so a window is painted at most once per frame. In the
    // strip, a marked tile counts here just when it is visible.
    if (st.dirty_windows.contains(w)) {
      paint_preview_window(st, w);
      painted = true;
    } else if (std::any_of(st.previews.begin(), st.previews.end(), [&](const ClientPreview& p) {
                 return p.window == w && (client || p.visible) && st.dirty_tiles.contains(p.client);
               })) {
      paint_preview_window(st, w, &st.dirty_tiles);
      painted = true;
    }
  }
  // Marks on hidden windows are dropped too; update_preview_visibility marks a window again when
  // it shows it.
  st.dirty_windows.clear();
  st.dirty_tiles.clear();
  return painted;
}

// Brings the highlight, the strip's members and the shown windows in line with the focus and the
// settings. It runs at every tick and after many events, so it compares first and sends the X
// server nothing when nothing changed.
void update_preview_visibility(PreviewState& st) {
  auto fg = st.x.display().active_window();
  if (fg &&
      std::any_of(st.previews.begin(), st.previews.end(), [&](const ClientPreview& p) { return p.client == *fg; })) {
    st.last_active = *fg;
  }
  bool show = true;
  // Previews then stay up while focus is on a client, on a preview window or on another window of
  // this process. Without the last two, clicking a preview or opening the app would make them
  // vanish.
  if (st.settings.only_with_eve) {
    show = false;
    if (fg) {
      bool client =
          std::any_of(st.previews.begin(), st.previews.end(), [&](const ClientPreview& p) { return p.client == *fg; });
      auto pid = st.x.display().window_pid(*fg);
      show = client || st.windows.contains(*fg) || (pid && *pid == static_cast<std::uint32_t>(::getpid()));
    }
  }
  bool highlight_changed = false;
  for (auto& p : st.previews) {
    bool active = st.last_active && *st.last_active == p.client;
    if (active != p.active) {
      p.active = active;
      highlight_changed = true;
      repaint_tile(st, p);
    }
  }
  if (st.settings.layout == "strip") {
    std::vector<std::string> labels;
    std::optional<std::string> active;
    for (auto i : sorted_preview_indices(st)) labels.push_back(st.previews[i].label());
    for (const auto& p : st.previews) {
      if (p.active) {
        active = p.label();
        break;
      }
    }
    auto members = domain::strip_members(labels, active, st.settings.active_client, st.settings.hidden);
    // Laying out again is tied to a change of members, which is why other causes, such as a new
    // direction, clear st.strip first.
    if (members != st.strip) {
      st.strip = std::move(members);
      layout_strip(st);
      publish_preview_state(st);
    }
    // `visible` on a strip tile means that it has a place in the layout; whether the window itself
    // is up is kept in strip_shown.
    bool wanted = show && !st.strip.empty();
    if (st.strip_window && wanted != st.strip_shown) {
      st.x.show(*st.strip_window, wanted);
      st.strip_shown = wanted;
      // Frames skip hidden windows, so the picture may be out of date when the strip returns.
      if (wanted) repaint(st, st.strip_window);
    }
  } else {
    for (auto& p : st.previews) {
      if (!p.window) continue;
      bool hidden =
          std::find(st.settings.hidden.begin(), st.settings.hidden.end(), p.label()) != st.settings.hidden.end();
      bool wanted = show && !hidden && !(st.settings.active_client == "hide" && p.active);
      if (wanted != p.visible) {
        p.visible = wanted;
        st.x.show(*p.window, wanted);
        if (wanted) repaint(st, p.window);
      }
    }
  }
  // Visibility that changed in the free layout without a new highlight is published by the next
  // sync.
  if (highlight_changed) publish_preview_state(st);
}

void keep_previews_topmost(PreviewState& st) {
  for (const auto& [w, client] : st.windows) {
    if (window_shown(st, w, client)) st.x.raise(w);
  }
}

// Matches the previews to the client windows that exist now: the gone are removed, the known
// updated and the new given a tile and a window. At the end the names are handed to the label
// thread.
void sync_client_previews(PreviewState& st) {
  if (!st.settings.enabled) {
    // The empty list is published as well, so readers don't keep showing clients from before the
    // switch-off.
    remove_all_previews(st);
    publish_preview_state(st);
    return;
  }
  if (auto order = PREVIEW_ORDER.copy(); order && *order != st.order_cache) {
    st.order_cache = *order;
    // A new order can rearrange the strip, so it is cleared to be laid out again.
    st.strip.clear();
  }
  auto found = find_client_windows(st.x.display());
  // Collected first, because remove_client_preview erases from the vector this loop walks.
  std::vector<XWindowId> gone;
  for (const auto& p : st.previews) {
    bool kept = std::any_of(found.begin(), found.end(),
                            [&](const ClientWindow& c) { return c.window == p.client && c.name == p.name; });
    if (!kept) gone.push_back(p.client);
  }
  for (auto w : gone) remove_client_preview(st, w);
  auto labels = PREVIEW_LABELS.copy();
  for (const auto& c : found) {
    auto it = std::find_if(st.previews.begin(), st.previews.end(),
                           [&](const ClientPreview& p) { return p.client == c.window; });
    if (it != st.previews.end()) {
      std::size_t i = static_cast<std::size_t>(it - st.previews.begin());
      // The size is read when the minimised state held since the last look; after a change just
      // the picture is marked, and the size follows with a later sync.
      if (it->minimised == c.minimised) {
        if (refresh_preview_size(st, i)) apply_preview_sizes(st);
      } else {
        it->minimised = c.minimised;
        repaint(st, it->window);
      }
      continue;
    }
    ClientPreview p;
    p.name = c.name;
    p.client = c.window;
    p.pid = c.pid;
    p.minimised = c.minimised;
    // Added before its window exists, so each failure below has to take it off again with
    // pop_back.
    st.previews.push_back(std::move(p));
    std::size_t i = st.previews.size() - 1;
    refresh_preview_size(st, i);
    auto& np = st.previews[i];
    auto monitors = platform::list_monitors(st.x.display());
    if (st.settings.layout != "strip") {
      std::optional<PreviewPoint> at;
      // A saved position is used if some part of the tile would be on a display; one left from a
      // monitor now unplugged gives way to an automatic place.
      if (auto s = st.settings.pos.find(np.label()); s != st.settings.pos.end()) {
        platform::ScreenRect r{s->second.first, s->second.second, s->second.first + np.tile.w,
                               s->second.second + np.tile.h};
        if (on_some_display(monitors, r)) at = s->second;
      }
      if (!at) {
        std::vector<domain::PreviewRect> occupied;
        for (const auto& q : st.previews) {
          // The new preview has no window yet and so doesn't block its own spot.
          if (q.window) {
            if (auto r = st.x.window_rect(*q.window)) occupied.push_back(to_rect(*r));
          }
        }
        const platform::MonitorInfo* m = nullptr;
        // The new preview joins the display of the first placed one, or the first display if that
        // one is off them all. With none placed yet, it goes where its client is.
        if (!occupied.empty() && !monitors.empty()) {
          for (const auto& mm : monitors) {
            if (mm.monitor.left <= occupied[0].left && occupied[0].left < mm.monitor.right &&
                mm.monitor.top <= occupied[0].top && occupied[0].top < mm.monitor.bottom) {
              m = &mm;
              break;
            }
          }
          if (!m) m = &monitors.front();
        } else {
          m = display_of(st, monitors, np.client);
        }
        at = m ? domain::find_free_spot(to_rect(m->work), np.tile.w, np.tile.h, occupied, domain::PREVIEW_GAP)
               : domain::PREVIEW_FALLBACK_POS;
      }
      auto w = st.x.create_window(at->first, at->second, np.tile.w, np.tile.h,
                                  "Preview: " + domain::preview_display_name(np.name));
      if (!w) {
        core::log_warn("kestrin::previews", "previews: couldn't create a window ({})", "the X server refused");
        st.previews.pop_back();
        continue;
      }
      np.window = *w;
      st.windows[*w] = np.client;
      st.window_sizes[*w] = np.tile;
    } else {
      if (!st.strip_window) {
        // The strip window starts at the size of one 16:9 tile; layout_strip resizes it once its
        // members are known.
        auto one = domain::preview_size(st.settings.width, 16, 9);
        std::optional<PreviewPoint> at;
        if (st.settings.strip_pos) {
          platform::ScreenRect r{st.settings.strip_pos->first, st.settings.strip_pos->second,
                                 st.settings.strip_pos->first + one.w, st.settings.strip_pos->second + one.h};
          if (on_some_display(monitors, r)) at = st.settings.strip_pos;
        }
        if (!at) {
          const auto* m = display_of(st, monitors, np.client);
          if (!m) {
            at = domain::PREVIEW_FALLBACK_POS;
          } else if (st.settings.strip_dir == "down") {
            // A strip going down starts at the top right, others at the top left, 8 pixels in.
            // With a work area ending at 1920 and a tile 240 wide, x is 1920 - 240 - 8 = 1672.
            at = PreviewPoint{m->work.right - one.w - 8, m->work.top + 8};
          } else {
            at = PreviewPoint{m->work.left + 8, m->work.top + 8};
          }
        }
        auto w = st.x.create_window(at->first, at->second, one.w, one.h, "EVE client previews");
        if (!w) {
          core::log_warn("kestrin::previews", "previews: couldn't create a window ({})", "the X server refused");
          st.previews.pop_back();
          continue;
        }
        st.strip_window = *w;
        // No client is what marks this window as the strip for window_shown and hit_test_preview.
        st.windows[*w] = std::nullopt;
        st.window_sizes[*w] = one;
      }
      np.window = st.strip_window;
    }
    np.thumbnail = st.x.watch_client(np.client);
    repaint(st, np.window);
    // The tile stays without an image and still shows its texts.
    if (!np.thumbnail) {
      core::log_warn("kestrin::previews", "previews: thumbnail for {} failed ({})",
                     domain::preview_display_name(np.name), "the window's image can't be read");
    }
    // Applied at once, so a new tile needn't wait for the next label refresh to show its system
    // and ship.
    if (labels) {
      if (auto l = labels->find(np.name); l != labels->end()) {
        np.security = l->second.security;
        np.system = l->second.system;
        np.ship = l->second.ship;
        np.warning = l->second.warning;
      }
    }
    // The tile starts out hidden; this call shows its window or gives it a place in the strip.
    update_preview_visibility(st);
  }
  // The label thread looks up these names and no others, so unnamed clients are left out.
  std::vector<std::string> names;
  for (const auto& p : st.previews) {
    if (!p.name.empty()) names.push_back(p.name);
  }
  PREVIEW_CLIENT_NAMES.replace(std::move(names));
  publish_preview_state(st);
}

void arrange_previews(PreviewState& st, std::uint64_t number) {
  auto monitors = platform::list_monitors(st.x.display());
  if (monitors.empty() || st.previews.empty()) return;
  // The first display is used when none has the number asked for.
  const platform::MonitorInfo* m = &monitors.front();
  for (const auto& mm : monitors) {
    if (mm.number == number) m = &mm;
  }
  if (st.settings.layout != "strip") {
    auto idx = sorted_preview_indices(st);
    // The grid cell takes the greatest width and the greatest height, which may come from
    // different tiles: 240 by 135 and 200 by 150 give 240 by 150.
    std::int32_t cw = 0, ch = 0;
    for (const auto& p : st.previews) {
      cw = std::max(cw, p.tile.w);
      ch = std::max(ch, p.tile.h);
    }
    auto positions = domain::grid_positions(idx.size(), to_rect(m->work), cw, ch, domain::PREVIEW_GAP);
    // positions[k] belongs to the k-th preview in sorted order, hence the step through idx. The
    // place is saved under the label, so it returns when the client is opened again.
    for (std::size_t k = 0; k < idx.size(); ++k) {
      auto& p = st.previews[idx[k]];
      if (p.window) st.x.move(*p.window, positions[k].first, positions[k].second);
      st.settings.pos[p.label()] = positions[k];
    }
    save_preview_layout(st);
  } else {
    if (!st.strip_window) return;
    auto r = st.x.window_rect(*st.strip_window);
    if (!r) return;
    std::int32_t w = r->right - r->left;
    std::int32_t x = st.settings.strip_dir == "down" ? m->work.right - w - 8 : m->work.left + 8;
    std::int32_t y = m->work.top + 8;
    st.x.move(*st.strip_window, x, y);
    st.settings.strip_pos = PreviewPoint{x, y};
    save_preview_layout(st);
  }
}

void rebuild(PreviewState& st) {
  remove_all_previews(st);
  st.last_sync.reset();
  // Counts this sync as the latest, so the timer waits its full 1.5 seconds before the next one.
  st.last_sync = Clock::now();
  sync_client_previews(st);
  update_preview_visibility(st);
}

void reload_preview_settings(PreviewState& st) {
  // The old values are kept, since a changed layout or on/off switch needs other windows, while
  // the rest can be applied to the present ones.
  const std::string layout = st.settings.layout;
  const bool enabled = st.settings.enabled;
  st.settings = load_preview_settings();
  std::map<std::string, std::size_t> order;
  auto names = preview_order_names(st.settings.order);
  // emplace keeps the first place of a name listed twice: A, B, A gives A 0 and B 1.
  for (std::size_t i = 0; i < names.size(); ++i) order.emplace(names[i], i);
  PREVIEW_ORDER.replace(order);
  st.order_cache = order;
  // Done before the branch below, which returns early, so new keys take effect on both paths.
  register_preview_hotkeys(st);
  if (st.settings.layout != layout || st.settings.enabled != enabled) {
    rebuild(st);
    return;
  }
  bool changed = false;
  // The refresh stands left of || so that it runs for each preview; the other way round it would
  // stop after the first change.
  for (std::size_t i = 0; i < st.previews.size(); ++i) changed = refresh_preview_size(st, i) || changed;
  // With the strip empty, the visibility update below works out its members again and lays them
  // out by the new settings.
  st.strip.clear();
  if (changed || st.settings.layout == "strip") apply_preview_sizes(st);
  repaint_all(st);  // the highlight colour may have changed
  update_preview_visibility(st);
  publish_preview_state(st);
}

// Forgets the saved places, then builds the windows anew so that each gets an automatic one. The
// clearing has to come before the rebuild, which reads st.settings. Width and hidden previews are
// kept.
void reset_previews(PreviewState& st) {
  st.settings.pos.clear();
  st.settings.strip_pos.reset();
  save_preview_layout(st);
  rebuild(st);
}

// Runs on the 200 ms tick, but looks for client windows every 1.5 seconds and takes new labels
// every 2, while the visibility is checked each time.
void on_preview_timer(PreviewState& st) {
  auto now = Clock::now();
  if (!st.last_sync || now - *st.last_sync >= std::chrono::milliseconds(1500)) {
    st.last_sync = now;
    sync_client_previews(st);
  }
  if (now - st.last_label_refresh >= std::chrono::seconds(2)) {
    st.last_label_refresh = now;
    if (auto labels = PREVIEW_LABELS.copy()) {
      for (auto& p : st.previews) {
        auto l = labels->find(p.name);
        if (l == labels->end()) continue;
        // Compared field by field, so a label that stayed the same causes no repaint.
        if (l->second.security != p.security || l->second.system != p.system || l->second.ship != p.ship ||
            l->second.warning != p.warning) {
          p.security = l->second.security;
          p.system = l->second.system;
          p.ship = l->second.ship;
          p.warning = l->second.warning;
          repaint_tile(st, p);
        }
      }
    }
  }
  update_preview_visibility(st);
}

std::optional<std::size_t> hit_test_preview(PreviewState& st, XWindowId w, std::int32_t x, std::int32_t y) {
  auto it = st.windows.find(w);
  // A client's own window answers for its client wherever the pointer is; the strip needs the
  // position to find the tile.
  if (it != st.windows.end() && it->second) {
    for (std::size_t i = 0; i < st.previews.size(); ++i) {
      if (st.previews[i].client == *it->second) return i;
    }
    return std::nullopt;
  }
  auto r = st.x.window_rect(w);
  if (!r) return std::nullopt;
  for (std::size_t i = 0; i < st.previews.size(); ++i) {
    const auto& p = st.previews[i];
    if (p.window != w || !p.visible) continue;
    // Tile offsets are relative to the window and the pointer is in root coordinates. With the
    // strip at 100 and a tile 240 wide at offset 244, x from 344 to 583 hits it. The gaps between
    // tiles hit nothing.
    std::int32_t l = r->left + p.tile_pos.first, t = r->top + p.tile_pos.second;
    if (l <= x && x < l + p.tile.w && t <= y && y < t + p.tile.h) return i;
  }
  return std::nullopt;
}

void remember_window_position(PreviewState& st, XWindowId w) {
  // The place is read back from the X server, so what is saved is where the window ended up and
  // not where it was asked to go.
  auto r = st.x.window_rect(w);
  if (!r) return;
  if (st.strip_window == w) {
    st.settings.strip_pos = PreviewPoint{r->left, r->top};
  } else {
    for (const auto& p : st.previews) {
      if (p.window == w) {
        st.settings.pos[p.label()] = PreviewPoint{r->left, r->top};
        break;
      }
    }
  }
  save_preview_layout(st);
}

void context_menu(PreviewState& st, const platform::PreviewEvent& e) {
  auto hit = hit_test_preview(st, e.window, e.root_x, e.root_y);
  std::vector<std::pair<int, std::string>> items;
  std::optional<ClientPreview> tile;
  if (hit) {
    // Copied, so the choice acts on the client under the pointer and doesn't depend on its index
    // after the menu closes.
    tile = st.previews[*hit];
    items.emplace_back(1, "Bring " + domain::preview_display_name(tile->name) + " to front");
    if (!tile->name.empty()) items.emplace_back(2, "Open " + tile->name + " in Varnholt");
    items.emplace_back(3, "Hide this preview");
    items.emplace_back(0, "");
  }
  if (st.settings.layout == "strip") {
    items.emplace_back(6, st.settings.strip_dir == "down" ? "Lay the strip across" : "Lay the strip down");
    items.emplace_back(7, "Separate thumbnails (move each one)");
  } else {
    items.emplace_back(4, "Line up all previews on this screen");
    items.emplace_back(8, "Join them into one strip");
  }
  items.emplace_back(5, "Preview settings…");
  const XWindowId window = e.window;
  int chosen = st.x.popup_menu(items, e.root_x, e.root_y);
  switch (chosen) {
    case 1:
      if (tile) {
        st.last_active = tile->client;
        update_preview_visibility(st);
        activate_client_window(st.x.display(), tile->client);
      }
      break;
    case 2:
      if (tile && !tile->name.empty()) post_to_main_window("/previews/open?name=" + domain::percent_encode(tile->name));
      break;
    case 3:
      if (tile) {
        st.settings.hidden.push_back(tile->label());
        save_preview_layout(st);
        update_preview_visibility(st);
      }
      break;
    case 4: {
      auto monitors = platform::list_monitors(st.x.display());
      const auto* m = display_of(st, monitors, window);
      arrange_previews(st, m ? m->number : 1);
      break;
    }
    case 5: post_to_main_window("/previews"); break;
    case 6:
      st.settings.strip_dir = st.settings.strip_dir == "down" ? "right" : "down";
      save_preview_layout(st);
      // The members don't depend on the direction, so without this the strip would count as
      // unchanged and keep its old layout.
      st.strip.clear();
      update_preview_visibility(st);
      break;
    case 7:
    case 8:
      st.settings.layout = chosen == 7 ? "free" : "strip";
      save_preview_layout(st);
      // The two layouts use different windows, so the previews are removed and created again.
      rebuild(st);
      break;
    default: break;
  }
}

void on_window_event(PreviewState& st, const platform::PreviewEvent& e) {
  using Kind = platform::PreviewEvent::Kind;
  switch (e.kind) {
    case Kind::Repaint:
      if (st.windows.contains(e.window)) {
        // Painted at once, without waiting for a frame; dropping the mark spares the next frame
        // the same work.
        paint_preview_window(st, e.window);
        st.dirty_windows.erase(e.window);
      }
      break;
    case Kind::LeftPress:
      st.press_x = e.root_x;
      st.press_y = e.root_y;
      st.pressed = true;
      // With the pointer grabbed, motion and release arrive even when it leaves the small window.
      st.x.grab_pointer(e.window);
      break;
    case Kind::Motion:
      if (st.dragging) {
        st.x.move(*st.dragging, e.root_x - st.drag_dx, e.root_y - st.drag_dy);
      } else if (e.left_down && st.pressed && std::abs(e.root_x - st.press_x) + std::abs(e.root_y - st.press_y) >= 5) {
        // The press becomes a drag once the pointer has moved 5 pixels, across and down added: 3 +
        // 2 is a drag, 2 + 2 is still a click.
        st.pressed = false;
        if (auto r = st.x.window_rect(e.window)) {
          st.dragging = e.window;
          // Measured from the press, not from the present pointer, so the window doesn't jump.
          // Pressed at 110 on a window at 100 the offset is 10, and a pointer at 116 puts the
          // window at 106.
          st.drag_dx = st.press_x - r->left;
          st.drag_dy = st.press_y - r->top;
          st.x.move(e.window, e.root_x - st.drag_dx, e.root_y - st.drag_dy);
        }
      }
      break;
    case Kind::LeftRelease: {
      if (st.dragging) {
        auto w = *st.dragging;
        st.dragging.reset();
        st.x.ungrab_pointer();
        // The last move is sent off before the position is read back and saved.
        st.x.flush();
        remember_window_position(st, w);
        break;
      }
      std::optional<XWindowId> target;
      if (st.pressed) {
        st.pressed = false;
        if (auto i = hit_test_preview(st, e.window, e.root_x, e.root_y)) {
          target = st.previews[*i].client;
          st.last_active = target;
          update_preview_visibility(st);
        }
      }
      st.x.ungrab_pointer();
      // The client is activated after the pointer has been released from the preview window.
      if (target) activate_client_window(st.x.display(), *target);
      break;
    }
    case Kind::RightRelease:
      if (st.windows.contains(e.window)) context_menu(st, e);
      break;
    case Kind::WheelUp:
    case Kind::WheelDown: {
      // One notch is 20 pixels within the allowed range and changes the width of all previews, not
      // just the one under the pointer.
      st.settings.width = domain::clamp_preview_width(st.settings.width + (e.kind == Kind::WheelUp ? 20 : -20));
      bool changed = false;
      for (std::size_t i = 0; i < st.previews.size(); ++i) changed = refresh_preview_size(st, i) || changed;
      if (changed) apply_preview_sizes(st);
      save_preview_layout(st);
      break;
    }
    default: break;
  }
}

void run_commands(PreviewState& st) {
  std::vector<PreviewCommand> commands;
  {
    std::lock_guard lock(PREVIEW_COMMANDS.mutex);
    // The swap empties the queue under the lock, and the commands run without it, so other threads
    // can post more meanwhile; those wait for the next wake-up.
    commands.swap(PREVIEW_COMMANDS.value);
  }
  for (const auto& c : commands) {
    if (c.code == PREVIEW_CMD_RELOAD) {
      reload_preview_settings(st);
      // Raised after the reload, so whoever sees the new number knows that the new settings are in
      // use.
      PREVIEW_SETTINGS_GEN.fetch_add(1);
    } else if (c.code == PREVIEW_CMD_ARRANGE) {
      arrange_previews(st, c.arg);
    } else {
      // Codes other than reload and arrange end up here.
      reset_previews(st);
    }
  }
}

}  // namespace

void run_previews_thread(const std::string& display_name, std::stop_token stop) {
  auto conn = platform::PreviewConnection::open(display_name);
  if (!conn) {
    core::log_warn("kestrin::previews", "previews: no display ({})", conn.error());
    return;
  }
  platform::PreviewConnection& x = **conn;
  // An eventfd can be polled next to the X connection, so another thread can end the wait as soon
  // as it has posted a command.
  int wake = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  if (wake < 0) {
    core::log_warn("kestrin::previews", "previews: no wake-up channel");
    return;
  }
  PreviewState st(x);
  st.settings = load_preview_settings();
  register_preview_hotkeys(st);
  const unsigned long active_atom = x.display().atom("_NET_ACTIVE_WINDOW");
  const unsigned long state_atom = x.display().atom("_NET_WM_STATE");
  const unsigned long wm_state_atom = x.display().atom("WM_STATE");
  const unsigned long name_atom = x.display().atom("_NET_WM_NAME");
  const unsigned long wm_name_atom = x.display().atom("WM_NAME");
  // Published once the settings and hotkeys are in place, so commands arrive at a state that is
  // ready for them.
  PREVIEW_WAKE_FD.store(wake);
  PREVIEW_THREAD_ID.store(static_cast<std::uint32_t>(::syscall(SYS_gettid)));

  // With word of changed client images a frame paints only what changed, at most every
  // PREVIEW_FRAME_MS; without it every shown window is painted that often.
  const bool timed = !x.reports_changes();
  if (timed) core::log_info("kestrin::previews", "previews: the X server has no Damage; images are redrawn on a timer");
  auto next_tick = Clock::now() + std::chrono::milliseconds(200);
  auto next_frame = Clock::now();
  while (!stop.stop_requested()) {
    try {
      // Requests from the last pass go out before the thread sleeps in poll.
      x.flush();
      auto now = Clock::now();
      const bool frame_wanted = timed || !st.dirty_windows.empty() || !st.dirty_tiles.empty();
      auto due = frame_wanted ? std::min(next_tick, next_frame) : next_tick;
      // Rounded up: with 0.4 ms left, rounding down would give 0 and spin until the time came. The
      // poll below is also capped at 200 ms, which bounds how late a stop request is noticed.
      int timeout =
          static_cast<int>(std::max<long long>(0, std::chrono::ceil<std::chrono::milliseconds>(due - now).count()));
      pollfd fds[2] = {{x.fd(), POLLIN, 0}, {wake, POLLIN, 0}};
      ::poll(fds, 2, std::min(timeout, 200));
      if (fds[1].revents & POLLIN) {
        // Reading sets the eventfd back to 0; otherwise the next poll would return at once. It
        // comes before run_commands, so a command posted in between raises it again and isn't
        // lost.
        eventfd_t v = 0;
        (void)::eventfd_read(wake, &v);
        run_commands(st);
      }
      // All waiting events are taken before a frame is painted, so many changes to one client end
      // in a single paint.
      while (auto e = x.next_event()) {
        using Kind = platform::PreviewEvent::Kind;
        if (e->kind == Kind::Key) {
          if (auto g = x.grab_of(e->keycode, e->modifiers)) {
            if (auto target = preview_hotkey_target(st, *g)) activate_client_window(x.display(), *target);
          }
        } else if (e->kind == Kind::Property) {
          if (e->window == x.display().root() && e->atom == active_atom) {
            update_preview_visibility(st);
            auto fg = x.display().active_window();
            // The newly focused window may cover the previews, so they are raised again, unless
            // focus went to one of them.
            if (!fg || !st.windows.contains(*fg)) keep_previews_topmost(st);
          } else if (e->atom == state_atom || e->atom == wm_state_atom) {
            for (auto& p : st.previews) {
              if (p.client != e->window) continue;
              bool min = x.display().is_minimized(p.client);
              if (min != p.minimised) {
                p.minimised = min;
                repaint_tile(st, p);
              }
            }
          } else if (e->atom == name_atom || e->atom == wm_name_atom) {
            st.last_sync.reset();  // a title change: sync at the next tick
          }
        } else if (e->kind == Kind::Gone) {
          // A client that closed calls for a sync at the next tick. The previews' own windows are
          // ignored here.
          if (!st.windows.contains(e->window)) st.last_sync.reset();
        } else if (e->kind == Kind::Changed) {
          for (const auto& p : st.previews) {
            if (p.client == e->window) repaint_tile(st, p);
          }
        } else {
          on_window_event(st, *e);
        }
      }
      now = Clock::now();
      if (now >= next_tick) {
        on_preview_timer(st);
        // Counted from now, so a late tick isn't made up for by a burst of them.
        next_tick = now + std::chrono::milliseconds(200);
      }
      if (now >= next_frame && (timed || !st.dirty_windows.empty() || !st.dirty_tiles.empty())) {
        // Without reports of changes any image may be out of date, so all windows are marked;
        // paint_frame still skips the hidden ones.
        if (timed) repaint_all(st);
        const bool painted = paint_frame(st);
        if (painted) PREVIEW_FRAMES.fetch_add(1);
        if (painted || timed) {
          // On a steady beat while the images keep changing (a late wake-up doesn't slow the
          // rate); after a pause the beat starts again from now.
          const auto frame = std::chrono::milliseconds(PREVIEW_FRAME_MS);
          // Taking a frame of 50 ms that was due at 100: at 110 the next is due at 150, while at
          // 300 the beat has been missed and the next is due at 350.
          next_frame = next_frame + frame > now ? next_frame + frame : now + frame;
        }
      }
    } catch (const std::exception& e) {
      // An error ends this pass alone; the loop goes on with the state as it stands.
      core::log_warn("kestrin::previews", "previews: {}", e.what());
    } catch (...) {
      core::log_warn("kestrin::previews", "previews: the preview loop failed");
    }
  }
  PREVIEW_THREAD_ID.store(0);
  // Withdrawn before the descriptor is closed, so later readers find -1 instead of a number the
  // system may hand out again.
  PREVIEW_WAKE_FD.store(-1);
  remove_all_previews(st);
  x.ungrab_keys();
  x.flush();
  ::close(wake);
  PREVIEW_CLIENT_STATE.replace({});
}

// Publishes the sort order and a label for each running pilot about every two seconds. On its own
// thread, a slow lookup doesn't hold up the drawing.
void run_preview_labels(std::stop_token stop) {
  while (!stop.stop_requested()) {
    try {
      Settings s = load_preview_settings();
      auto names = preview_order_names(s.order);
      std::map<std::string, std::size_t> order;
      for (std::size_t i = 0; i < names.size(); ++i) order.emplace(names[i], i);
      PREVIEW_ORDER.replace(std::move(order));
      // The names come from the last sync, so a new client gets its label one pass later at most,
      // once it has been seen.
      auto running = PREVIEW_CLIENT_NAMES.copy();
      std::map<std::string, LiveLabel> labels;
      for (const auto& n : running) labels[n] = preview_live_label(n);
      PREVIEW_LABELS.replace(std::move(labels));
    } catch (...) {
      // The next pass tries again.
    }
    // The two seconds are slept in steps of 100 ms, so a stop request isn't kept waiting for the
    // whole pause.
    for (int i = 0; i < 20 && !stop.stop_requested(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
}

void start_previews() {
  static std::atomic<bool> PREVIEWS_STARTED{false};
  // The exchange lets the first caller through, even when two threads call at once; later calls do
  // nothing.
  if (PREVIEWS_STARTED.exchange(true)) return;
  try {
    // A default stop_token can't be stopped, so the detached threads run until the process ends.
    std::thread([] { run_previews_thread("", std::stop_token{}); }).detach();
  } catch (...) {
  }
  // Has its own try, so a failure to start the first thread doesn't keep this one from starting.
  try {
    std::thread([] { run_preview_labels(std::stop_token{}); }).detach();
  } catch (...) {
  }
}

}  // namespace kestrin::app
