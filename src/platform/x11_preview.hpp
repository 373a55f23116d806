#pragma once
// The preview thread's X11 connection: override-redirect preview windows that never take the
// focus, live scaled images of other windows (Composite redirection + XRender) and notice of
// their changes (Damage), drawing into a back buffer (XRender fills, Xft text) copied to the
// window in one request, key grabs on the root window and the events of all of them. One thread
// uses an instance.
#include <cstdint>
#include <expected>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "platform/x11.hpp"
#include "platform/x11_screens.hpp"

namespace kestrin::platform {

struct PreviewEvent {
  // Changed: the image of a watched client (window) changed since it was last drawn.
  enum class Kind {
    Other,
    Repaint,
    LeftPress,
    LeftRelease,
    Motion,
    WheelUp,
    WheelDown,
    RightRelease,
    Property,
    Gone,
    Key,
    Changed
  };
  Kind kind = Kind::Other;
  XWindowId window = 0;
  std::int32_t root_x = 0, root_y = 0;
  bool left_down = false;
  unsigned long atom = 0;
  unsigned keycode = 0;
  unsigned modifiers = 0;  // Ctrl/Alt/Shift as in x11_key_modifiers
};

enum class PreviewFont { Label, Detail };

class PreviewConnection {
 public:
  static std::expected<std::unique_ptr<PreviewConnection>, std::string> open(const std::string& name = "");
  ~PreviewConnection();
  PreviewConnection(const PreviewConnection&) = delete;
  PreviewConnection& operator=(const PreviewConnection&) = delete;

  X11Display& display() { return *display_; }
  // Whether the server tells when a watched client's image changes (Changed events); without
  // it the images must be drawn again on a timer.
  bool reports_changes() const { return damage_event_ >= 0; }
  int fd() const;
  void flush();

  // A hidden, override-redirect window (no window manager decorations or focus).
  std::optional<XWindowId> create_window(std::int32_t x, std::int32_t y, std::int32_t w, std::int32_t h,
                                         const std::string& title);
  void destroy_window(XWindowId w);
  void move(XWindowId w, std::int32_t x, std::int32_t y);
  void resize(XWindowId w, std::int32_t width, std::int32_t height);
  void show(XWindowId w, bool shown);
  void raise(XWindowId w);
  // Outer rectangle in root coordinates.
  std::optional<ScreenRect> window_rect(XWindowId w);
  // Size of another program's window (nothing when it is gone or empty).
  std::optional<std::pair<std::int32_t, std::int32_t>> window_size(XWindowId w);
  std::optional<std::pair<std::int32_t, std::int32_t>> pointer();
  void grab_pointer(XWindowId w);
  void ungrab_pointer();

  // Keeps another program's window drawn off-screen so its image can be read while covered,
  // and follows its property and structure changes and (reports_changes) changes of its image:
  // one Changed event after the image was last drawn by thumbnail. False when its image can't
  // be read.
  bool watch_client(XWindowId client);
  void forget_client(XWindowId client);

  // Painting into the window's back buffer; end_paint copies it to the window. True when the
  // buffer still holds what was last painted for the window (same size), so only the parts
  // that changed need painting again; false for a new, blank buffer.
  bool begin_paint(XWindowId w, std::int32_t width, std::int32_t height);
  void fill(std::int32_t x, std::int32_t y, std::int32_t w, std::int32_t h, std::uint32_t rgb);
  // Text in the box, vertically centred; cut with "…" when too wide. centred: horizontally.
  void text(PreviewFont font, std::int32_t x, std::int32_t y, std::int32_t w, std::int32_t h, const std::string& s,
            std::uint32_t rgb, bool centred = false);
  std::int32_t text_width(PreviewFont font, const std::string& s);
  // The client window's image scaled into the rectangle; false when it can't be read. Changes
  // from here on are reported again.
  bool thumbnail(XWindowId client, std::int32_t x, std::int32_t y, std::int32_t w, std::int32_t h);
  // Copies the given parts of the buffer (buffer coordinates), or all of it when none is given.
  void end_paint(const std::vector<ScreenRect>& parts = {});

  // Grabs a key combination on the root window (also with NumLock / CapsLock); false when
  // another program holds it. Modifiers: 1 Alt, 2 Ctrl, 4 Shift. key: an X keysym.
  bool grab_key(unsigned modifiers, unsigned long keysym);
  void ungrab_keys();
  // The grab a key event belongs to: index in grab order, or nothing.
  std::optional<std::size_t> grab_of(unsigned keycode, unsigned modifiers) const;

  std::optional<PreviewEvent> next_event();

  // A small pop-up menu at the root position: items are (id, text), id 0 a separator. Runs
  // until an item is clicked (its id) or the menu is dismissed by a click elsewhere or Escape
  // (0). Other events that arrive meanwhile are kept for next_event.
  int popup_menu(const std::vector<std::pair<int, std::string>>& items, std::int32_t x, std::int32_t y);

 private:
  PreviewConnection() = default;
  struct Buffer;
  struct Client;
  std::unique_ptr<X11Display> display_;
  std::map<XWindowId, std::unique_ptr<Buffer>> buffers_;
  std::map<XWindowId, std::unique_ptr<Client>> clients_;
  std::map<std::uint32_t, void*> colours_;
  void* label_font_ = nullptr;
  void* detail_font_ = nullptr;
  Buffer* painting_ = nullptr;
  struct Grab {
    unsigned keycode;
    unsigned modifiers;
  };
  std::vector<Grab> grabs_;
  std::set<unsigned> keys_down_;  // keycodes pressed and not yet released
  unsigned lock_masks_[4] = {0, 0, 0, 0};
  int damage_event_ = -1;  // the Damage extension's first event code; -1 without it
  void* colour(std::uint32_t rgb);
  std::vector<PreviewEvent> held_;
};

}  // namespace kestrin::platform

namespace kestrin::platform {
// The X keysym of a key code of the settings' key texts (F1..F24 0x70.., letters 0x41..,
// digits 0x30..); 0 for any other.
unsigned long keysym_for_key(std::uint32_t key);
}  // namespace kestrin::platform
