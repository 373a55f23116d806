/*
 * Draws live, scaled images of other programs' windows into windows of its own, and gives a main
 * loop plain events, global key grabs and a popup menu. After open, watch_client prepares a window
 * as an image source. A paint runs begin_paint, then fill, text and thumbnail into an off-screen
 * Buffer, then end_paint, which copies it to the window; painting_ links these calls, so one
 * window is painted at a time. next_event gives queued events, starting with those popup_menu set
 * aside in held_ during its own loop. Requests on other programs' windows run inside x11_error_of,
 * since such windows can vanish between two calls.
 */
#include "platform/x11_preview.hpp"

#include <X11/XKBlib.h>
#include <X11/Xatom.h>
#include <X11/Xft/Xft.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/Xcomposite.h>
#include <X11/extensions/Xdamage.h>
#include <X11/extensions/Xrender.h>
#include <X11/keysym.h>

#include <unistd.h>
#include <algorithm>
#include <cstring>

namespace kestrin::platform {

// The off-screen image of one preview window, kept between paints. picture and draw are two ways
// into the same pixmap: fill and thumbnail go through picture, text goes through draw. Both must
// be released before the pixmap when the size changes.
struct PreviewConnection::Buffer {
  Pixmap pixmap = 0;
  Picture picture = 0;
  XftDraw* draw = nullptr;
  std::int32_t w = 0, h = 0;
  // Where end_paint copies the pixmap to.
  XWindowId window = 0;
};

// What is held on the server for a watched window. A picture of 0 marks a window that can't be
// drawn, and a damage of 0 one that sends no change events.
struct PreviewConnection::Client {
  Picture picture = 0;
  Damage damage = 0;
  // Size at the last look; thumbnail asks again before it scales, because the window can be
  // resized at any time.
  std::int32_t w = 0, h = 0;
  bool has_alpha = false;
};

namespace {

// Widens 8-bit channels to the 16 bits XRender wants. Multiplying by 0x101 repeats the byte, so
// 0xFF becomes 0xFFFF and 0x23 becomes 0x2323; a shift by 8 would leave full white slightly dark.
// Alpha is fixed at opaque.
XRenderColor render_colour(std::uint32_t rgb) {
  XRenderColor c;
  c.red = static_cast<unsigned short>(((rgb >> 16) & 0xFF) * 0x101);
  c.green = static_cast<unsigned short>(((rgb >> 8) & 0xFF) * 0x101);
  c.blue = static_cast<unsigned short>((rgb & 0xFF) * 0x101);
  c.alpha = 0xFFFF;
  return c;
}

// Turns this layer's modifier bits (1 Alt, 2 Ctrl, 4 Shift) into X masks: 3 gives Mod1Mask |
// ControlMask. Other bits are dropped.
unsigned x_modifiers(unsigned m) {
  unsigned out = 0;
  if (m & 1) out |= Mod1Mask;
  if (m & 2) out |= ControlMask;
  if (m & 4) out |= ShiftMask;
  return out;
}

// The reverse of x_modifiers. Lock and button bits in the state fall away, so Ctrl+Alt gives 3
// whether NumLock is on or off, and the result can be compared with the modifiers stored in
// grabs_.
unsigned our_modifiers(unsigned state) {
  unsigned out = 0;
  if (state & Mod1Mask) out |= 1;
  if (state & ControlMask) out |= 2;
  if (state & ShiftMask) out |= 4;
  return out;
}

}  // namespace

std::expected<std::unique_ptr<PreviewConnection>, std::string> PreviewConnection::open(const std::string& name) {
  auto d = X11Display::open(name);
  if (!d) return std::unexpected(d.error());
  Display* x = (*d)->handle();
  int ev = 0, err = 0;
  // Composite and XRender are required, as the thumbnails are built on them. An early return here
  // also closes the display, which d still owns.
  if (!XCompositeQueryExtension(x, &ev, &err)) return std::unexpected(std::string("the X server has no Composite"));
  if (!XRenderQueryExtension(x, &ev, &err)) return std::unexpected(std::string("the X server has no XRender"));
  std::unique_ptr<PreviewConnection> c(new PreviewConnection());
  int damage_major = 0, damage_minor = 0;
  // Damage is optional: without it open still succeeds, but windows send no Changed events. The
  // version call is part of the extension's protocol and has to come before its other requests.
  if (XDamageQueryExtension(x, &ev, &err) && XDamageQueryVersion(x, &damage_major, &damage_minor)) {
    c->damage_event_ = ev;
  }
  // From here the connection owns the display, so a later failure releases what was made so far
  // through the destructor.
  c->display_ = std::move(*d);
  int screen = DefaultScreen(x);
  c->label_font_ = XftFontOpenName(x, screen, "DejaVu Sans,sans-serif:pixelsize=13:weight=bold");
  c->detail_font_ = XftFontOpenName(x, screen, "DejaVu Sans,sans-serif:pixelsize=12");
  if (!c->label_font_ || !c->detail_font_) return std::unexpected(std::string("no font for the preview labels"));
  // The lock modifiers a grab must also cover.
  unsigned num = 0;
  XModifierKeymap* map = XGetModifierMapping(x);
  KeyCode num_code = XKeysymToKeycode(x, XK_Num_Lock);
  if (map) {
    // The map has 8 rows, one for each modifier, of max_keypermod key codes; the row holding
    // NumLock gives its mask. Found in row 4, it gives 1 << 4 = 16, which is Mod2Mask. With no
    // NumLock key num stays 0 and two of the four lock masks repeat, which only grabs the same
    // combination twice.
    for (int i = 0; i < 8; ++i) {
      for (int j = 0; j < map->max_keypermod; ++j) {
        if (num_code != 0 && map->modifiermap[i * map->max_keypermod + j] == num_code) num = 1u << i;
      }
    }
    XFreeModifiermap(map);
  }
  c->lock_masks_[0] = 0;
  c->lock_masks_[1] = LockMask;
  c->lock_masks_[2] = num;
  c->lock_masks_[3] = num | LockMask;
  // Property changes on the root window, such as a new active window or window list, then arrive
  // as Property events.
  XSelectInput(x, c->display_->root(), PropertyChangeMask);
  // A held key repeats as presses with no release between them (see key_repeat).
  Bool detectable = False;
  // The answer isn't needed, because key_repeat also copes with servers that send a release before
  // each repeated press.
  XkbSetDetectableAutoRepeat(x, True, &detectable);
  return c;
}

// Also runs when open gives up over a missing font, hence the test of each handle. The display
// itself closes after this body, when its member is destroyed, so X calls still work here.
PreviewConnection::~PreviewConnection() {
  if (!display_) return;
  Display* x = display_->handle();
  for (auto& [w, b] : buffers_) {
    if (b->draw) XftDrawDestroy(b->draw);
    if (b->picture) XRenderFreePicture(x, b->picture);
    if (b->pixmap) XFreePixmap(x, b->pixmap);
  }
  // A watched window may be gone already, and the server drops its damage and picture with it;
  // freeing them again is then an error that must not reach another handler.
  x11_error_of(*display_, [&] {
    for (auto& [w, c] : clients_) {
      if (c->damage) XDamageDestroy(x, c->damage);
      if (c->picture) XRenderFreePicture(x, c->picture);
    }
  });
  for (auto& [rgb, col] : colours_) {
    XftColorFree(x, DefaultVisual(x, DefaultScreen(x)), DefaultColormap(x, DefaultScreen(x)),
                 static_cast<XftColor*>(col));
    delete static_cast<XftColor*>(col);
  }
  if (label_font_) XftFontClose(x, static_cast<XftFont*>(label_font_));
  if (detail_font_) XftFontClose(x, static_cast<XftFont*>(detail_font_));
  XSync(x, False);
}

// For waiting in a poll loop. It becomes readable for new bytes from the server, not for events
// already in Xlib's queue or in held_, so call next_event until it gives nothing before waiting.
int PreviewConnection::fd() const { return ConnectionNumber(display_->handle()); }
void PreviewConnection::flush() { XFlush(display_->handle()); }

// Creates the window unmapped; show makes it visible. Gives nothing when the server refuses it.
// The depth and visual come from the root window, and begin_paint makes its pixmaps to the
// screen's default depth so that end_paint can copy between the two.
std::optional<XWindowId> PreviewConnection::create_window(std::int32_t x, std::int32_t y, std::int32_t w,
                                                          std::int32_t h, const std::string& title) {
  Display* d = display_->handle();
  XSetWindowAttributes a;
  std::memset(&a, 0, sizeof a);
  // The window manager leaves such a window alone: no frame, no placement, and mapping takes
  // effect at once.
  a.override_redirect = True;
  a.background_pixel = 0x0a1018;
  a.event_mask = ExposureMask | ButtonPressMask | ButtonReleaseMask | PointerMotionMask | StructureNotifyMask;
  Window win = 0;
  int err = x11_error_of(*display_, [&] {
    // X rejects a width or height of 0, so sizes are raised to at least 1, here and in resize.
    win = XCreateWindow(d, display_->root(), x, y, static_cast<unsigned>(std::max(1, w)),
                        static_cast<unsigned>(std::max(1, h)), 0, CopyFromParent, InputOutput, CopyFromParent,
                        CWOverrideRedirect | CWBackPixel | CWEventMask, &a);
  });
  if (err != 0 || win == 0) return std::nullopt;
  display_->set_utf8_property(win, "_NET_WM_NAME", title);
  XStoreName(d, win, title.c_str());
  // Never takes the keyboard focus; kept above other windows; not in task bars.
  XWMHints hints;
  std::memset(&hints, 0, sizeof hints);
  hints.flags = InputHint;
  hints.input = False;
  XSetWMHints(d, win, &hints);
  long pid = static_cast<long>(::getpid());
  display_->set_cardinal_property(win, "_NET_WM_PID", {pid});
  Atom states[3] = {static_cast<Atom>(display_->atom("_NET_WM_STATE_ABOVE")),
                    static_cast<Atom>(display_->atom("_NET_WM_STATE_SKIP_TASKBAR")),
                    static_cast<Atom>(display_->atom("_NET_WM_STATE_SKIP_PAGER"))};
  // Format 32 property data is passed to Xlib as an array of long-sized items, even where long has
  // 64 bits; Atom has that size.
  XChangeProperty(d, win, display_->atom("_NET_WM_STATE"), XA_ATOM, 32, PropModeReplace,
                  reinterpret_cast<unsigned char*>(states), 3);
  Cursor hand = XCreateFontCursor(d, 60 /* XC_hand2 */);
  XDefineCursor(d, win, hand);
  // The server keeps the cursor for as long as the window uses it, so the handle can be given up
  // at once.
  XFreeCursor(d, hand);
  return win;
}

// Frees the off-screen image before the window. Must not be called between begin_paint and
// end_paint for this window, because painting_ would still point at the Buffer erased here.
void PreviewConnection::destroy_window(XWindowId w) {
  Display* d = display_->handle();
  if (auto it = buffers_.find(w); it != buffers_.end()) {
    if (it->second->draw) XftDrawDestroy(it->second->draw);
    if (it->second->picture) XRenderFreePicture(d, it->second->picture);
    if (it->second->pixmap) XFreePixmap(d, it->second->pixmap);
    buffers_.erase(it);
  }
  x11_error_of(*display_, [&] { XDestroyWindow(d, w); });
}

void PreviewConnection::move(XWindowId w, std::int32_t x, std::int32_t y) { XMoveWindow(display_->handle(), w, x, y); }

void PreviewConnection::resize(XWindowId w, std::int32_t width, std::int32_t height) {
  XResizeWindow(display_->handle(), w, static_cast<unsigned>(std::max(1, width)),
                static_cast<unsigned>(std::max(1, height)));
}

void PreviewConnection::show(XWindowId w, bool shown) {
  if (shown) {
    XMapRaised(display_->handle(), w);
  } else {
    XUnmapWindow(display_->handle(), w);
  }
}

void PreviewConnection::raise(XWindowId w) { XRaiseWindow(display_->handle(), w); }

// The outer rectangle in root coordinates, border included. The translated point is the corner
// inside the border: with that at (102, 52), a border of 2 and a size of 300 x 200, the result is
// 100, 50, 404, 254, right and bottom being one past the last pixel.
std::optional<ScreenRect> PreviewConnection::window_rect(XWindowId w) {
  Display* d = display_->handle();
  XWindowAttributes a;
  Window child = 0;
  int x = 0, y = 0;
  bool ok = false;
  int err = x11_error_of(*display_, [&] {
    ok = XGetWindowAttributes(d, w, &a) != 0 && XTranslateCoordinates(d, w, display_->root(), 0, 0, &x, &y, &child);
  });
  if (err != 0 || !ok) return std::nullopt;
  return ScreenRect{x - a.border_width, y - a.border_width, x + a.width + a.border_width,
                    y + a.height + a.border_width};
}

// The size without the border, which is the area a picture of the window covers. Nothing when the
// window is gone.
std::optional<std::pair<std::int32_t, std::int32_t>> PreviewConnection::window_size(XWindowId w) {
  XWindowAttributes a;
  bool ok = false;
  int err = x11_error_of(*display_, [&] { ok = XGetWindowAttributes(display_->handle(), w, &a) != 0; });
  if (err != 0 || !ok || a.width <= 0 || a.height <= 0) return std::nullopt;
  return std::pair{a.width, a.height};
}

std::optional<std::pair<std::int32_t, std::int32_t>> PreviewConnection::pointer() {
  Window root = 0, child = 0;
  int rx = 0, ry = 0, wx = 0, wy = 0;
  unsigned mask = 0;
  // Fails when the pointer is on another screen of the display.
  if (!XQueryPointer(display_->handle(), display_->root(), &root, &child, &rx, &ry, &wx, &wy, &mask)) {
    return std::nullopt;
  }
  return std::pair{rx, ry};
}

// Keeps a drag going when the pointer leaves the window: until ungrab_pointer, motion and releases
// are reported to w wherever they happen. Presses are not in the mask, so they don't arrive during
// the grab.
void PreviewConnection::grab_pointer(XWindowId w) {
  XGrabPointer(display_->handle(), w, False, ButtonReleaseMask | PointerMotionMask, GrabModeAsync, GrabModeAsync, 0, 0,
               CurrentTime);
}

void PreviewConnection::ungrab_pointer() { XUngrabPointer(display_->handle(), CurrentTime); }

// Prepares a window for thumbnail and for change events. A second call gives the stored answer
// without asking the server, also for a window that couldn't be set up; forget_client has to come
// first for a new try.
bool PreviewConnection::watch_client(XWindowId client) {
  if (auto it = clients_.find(client); it != clients_.end()) return it->second->picture != 0;
  Display* d = display_->handle();
  auto c = std::make_unique<Client>();
  x11_error_of(*display_, [&] {
    // Makes the server keep the window's image off-screen, so that parts covered by other windows
    // can still be read. Automatic means the server goes on showing the window itself.
    XCompositeRedirectWindow(d, client, CompositeRedirectAutomatic);
    // Event masks are kept per connection, so this doesn't disturb what the owner of the window
    // has selected.
    XSelectInput(d, client, PropertyChangeMask | StructureNotifyMask);
    XWindowAttributes a;
    if (XGetWindowAttributes(d, client, &a)) {
      XRenderPictFormat* f = XRenderFindVisualFormat(d, a.visual);
      if (f) {
        XRenderPictureAttributes pa;
        // Without this, areas covered by the window's child windows would be left out of the
        // picture.
        pa.subwindow_mode = IncludeInferiors;
        c->picture = XRenderCreatePicture(d, client, f, CPSubwindowMode, &pa);
        c->has_alpha = f->type == PictTypeDirect && f->direct.alphaMask != 0;
        XRenderSetPictureFilter(d, c->picture, const_cast<char*>(FilterBilinear), nullptr, 0);
        // One event when the image stops matching what was last drawn; thumbnail resets it.
        if (damage_event_ >= 0) c->damage = XDamageCreate(d, client, XDamageReportNonEmpty);
      }
      c->w = a.width;
      c->h = a.height;
    }
  });
  bool ok = c->picture != 0;
  // Stored even when there is no picture, so that the event selection and the redirection are
  // undone by forget_client.
  clients_[client] = std::move(c);
  return ok;
}

// Undoes watch_client; unknown windows are ignored. Often the window is destroyed by now, so
// errors are dropped. The unredirect has to name the same mode as the redirect did.
void PreviewConnection::forget_client(XWindowId client) {
  auto it = clients_.find(client);
  if (it == clients_.end()) return;
  Display* d = display_->handle();
  x11_error_of(*display_, [&] {
    if (it->second->damage) XDamageDestroy(d, it->second->damage);
    if (it->second->picture) XRenderFreePicture(d, it->second->picture);
    XCompositeUnredirectWindow(d, client, CompositeRedirectAutomatic);
    XSelectInput(d, client, NoEventMask);
  });
  clients_.erase(it);
}

// Makes w the target of the drawing calls until end_paint. True means the image of the last paint
// is still there, so the caller may redraw just the parts that changed. False means a new pixmap,
// whose contents are undefined, so the whole area must be painted.
bool PreviewConnection::begin_paint(XWindowId w, std::int32_t width, std::int32_t height) {
  Display* d = display_->handle();
  width = std::max(1, width);
  height = std::max(1, height);
  auto& slot = buffers_[w];
  if (!slot) slot = std::make_unique<Buffer>();
  Buffer& b = *slot;
  b.window = w;
  const bool kept = b.pixmap != 0 && b.w == width && b.h == height;
  if (!kept) {
    if (b.draw) XftDrawDestroy(b.draw);
    if (b.picture) XRenderFreePicture(d, b.picture);
    if (b.pixmap) XFreePixmap(d, b.pixmap);
    int screen = DefaultScreen(d);
    b.pixmap = XCreatePixmap(d, w, static_cast<unsigned>(width), static_cast<unsigned>(height),
                             static_cast<unsigned>(DefaultDepth(d, screen)));
    b.picture = XRenderCreatePicture(d, b.pixmap, XRenderFindVisualFormat(d, DefaultVisual(d, screen)), 0, nullptr);
    b.draw = XftDrawCreate(d, b.pixmap, DefaultVisual(d, screen), DefaultColormap(d, screen));
    b.w = width;
    b.h = height;
  }
  // Stays valid while other windows are added to buffers_, because the map holds pointers to the
  // Buffers.
  painting_ = &b;
  return kept;
}

// Does nothing outside a paint. Empty and negative sizes are refused here, as the cast to unsigned
// would turn -1 into a huge width.
void PreviewConnection::fill(std::int32_t x, std::int32_t y, std::int32_t w, std::int32_t h, std::uint32_t rgb) {
  if (!painting_ || w <= 0 || h <= 0) return;
  XRenderColor c = render_colour(rgb);
  XRenderFillRectangle(display_->handle(), PictOpSrc, painting_->picture, &c, x, y, static_cast<unsigned>(w),
                       static_cast<unsigned>(h));
}

// Allocates a colour at its first use and keeps it until the destructor frees it; callers must not
// free the pointer.
void* PreviewConnection::colour(std::uint32_t rgb) {
  if (auto it = colours_.find(rgb); it != colours_.end()) return it->second;
  Display* d = display_->handle();
  auto* col = new XftColor;
  XRenderColor rc = render_colour(rgb);
  XftColorAllocValue(d, DefaultVisual(d, DefaultScreen(d)), DefaultColormap(d, DefaultScreen(d)), &rc, col);
  colours_[rgb] = col;
  return col;
}

std::int32_t PreviewConnection::text_width(PreviewFont font, const std::string& s) {
  auto* f = static_cast<XftFont*>(font == PreviewFont::Label ? label_font_ : detail_font_);
  XGlyphInfo g;
  XftTextExtentsUtf8(display_->handle(), f, reinterpret_cast<const FcChar8*>(s.data()), static_cast<int>(s.size()), &g);
  // The advance, meaning how far the next text would start from this one, and not the width of the
  // inked pixels.
  return g.xOff;
}

// Draws one line inside the given box, shortened with an ellipsis when it is too wide. When not
// even one character fits beside the ellipsis, the ellipsis is drawn alone and the clip cuts what
// sticks out.
void PreviewConnection::text(PreviewFont font, std::int32_t x, std::int32_t y, std::int32_t w, std::int32_t h,
                             const std::string& s, std::uint32_t rgb, bool centred) {
  if (!painting_ || w <= 0 || s.empty()) return;
  auto* f = static_cast<XftFont*>(font == PreviewFont::Label ? label_font_ : detail_font_);
  std::string shown = s;
  if (text_width(font, shown) > w) {
    // Cut whole characters until the text with an ellipsis fits.
    while (!shown.empty()) {
      // Steps back over UTF-8 continuation bytes (10xxxxxx) to the start of the last character.
      // For a final é, bytes C3 A9, the cut moves from A9 to C3 and both bytes go; cutting one
      // byte would leave invalid text.
      std::size_t cut = shown.size() - 1;
      while (cut > 0 && (static_cast<unsigned char>(shown[cut]) & 0xC0) == 0x80) --cut;
      shown.resize(cut);
      if (text_width(font, shown + "…") <= w) break;
    }
    shown += "…";
  }
  std::int32_t tw = text_width(font, shown);
  std::int32_t tx = centred ? x + (w - tw) / 2 : x;
  // Xft wants the baseline, not the top. With h = 22, ascent 12 and descent 3, the free space of 7
  // gives 3 above the text, and the baseline lies at y + 15.
  std::int32_t ty = y + (h - (f->ascent + f->descent)) / 2 + f->ascent;
  XRectangle clip{static_cast<short>(x), static_cast<short>(y), static_cast<unsigned short>(w),
                  static_cast<unsigned short>(std::max(0, h))};
  XftDrawSetClipRectangles(painting_->draw, 0, 0, &clip, 1);
  XftDrawStringUtf8(painting_->draw, static_cast<XftColor*>(colour(rgb)), f, tx, ty,
                    reinterpret_cast<const FcChar8*>(shown.data()), static_cast<int>(shown.size()));
  // The draw object outlives this call, so a clip left behind would also cut the next text.
  XftDrawSetClip(painting_->draw, nullptr);
}

// Draws the watched window's current image, stretched to w x h. False when the window isn't
// watched, has no picture or vanished on the way; the caller can then draw something else in its
// place.
bool PreviewConnection::thumbnail(XWindowId client, std::int32_t x, std::int32_t y, std::int32_t w, std::int32_t h) {
  if (!painting_ || w <= 0 || h <= 0) return false;
  auto it = clients_.find(client);
  if (it == clients_.end() || it->second->picture == 0) return false;
  Client& c = *it->second;
  auto size = window_size(client);
  if (!size) return false;
  c.w = size->first;
  c.h = size->second;
  Display* d = display_->handle();
  XTransform t;
  std::memset(&t, 0, sizeof t);
  // The transform maps target pixels to source pixels, so the factor is source over target: a
  // window 1200 wide drawn 300 wide needs 4.0, not 0.25. The axes are scaled separately, so
  // keeping the proportions is up to the caller.
  t.matrix[0][0] = XDoubleToFixed(static_cast<double>(c.w) / w);
  t.matrix[1][1] = XDoubleToFixed(static_cast<double>(c.h) / h);
  t.matrix[2][2] = XDoubleToFixed(1.0);
  int err = x11_error_of(*display_, [&] {
    // Taken as seen before the image is read: a change after this reports again.
    if (c.damage) XDamageSubtract(d, c.damage, None, None);
    XRenderSetPictureTransform(d, c.picture, &t);
    XRenderComposite(d, PictOpSrc, c.picture, 0, painting_->picture, 0, 0, 0, 0, x, y, static_cast<unsigned>(w),
                     static_cast<unsigned>(h));
  });
  return err == 0;
}

// Copies the finished image to the window, so half-drawn states are never seen, and ends the
// paint. No parts means the whole window.
void PreviewConnection::end_paint(const std::vector<ScreenRect>& parts) {
  if (!painting_) return;
  Display* d = display_->handle();
  GC gc = DefaultGC(d, DefaultScreen(d));
  x11_error_of(*display_, [&] {
    if (parts.empty()) {
      XCopyArea(d, painting_->pixmap, painting_->window, gc, 0, 0, static_cast<unsigned>(painting_->w),
                static_cast<unsigned>(painting_->h), 0, 0);
    }
    for (const auto& r : parts) {
      // Parts are cut to the image. In a 200 x 300 image, a part from (-5, 10) to (50, 400) is
      // copied from (0, 10), 50 wide and 290 high; one that lies fully outside is skipped.
      const std::int32_t left = std::max(0, r.left), top = std::max(0, r.top);
      const std::int32_t right = std::min(painting_->w, r.right), bottom = std::min(painting_->h, r.bottom);
      if (right <= left || bottom <= top) continue;
      XCopyArea(d, painting_->pixmap, painting_->window, gc, left, top, static_cast<unsigned>(right - left),
                static_cast<unsigned>(bottom - top), left, top);
    }
  });
  painting_ = nullptr;
}

// Grabs the key once for each lock state, because X matches modifiers exactly and a grab of plain
// Ctrl+Alt would miss the press while NumLock is on. False when the key has no key code or the
// server refuses.
bool PreviewConnection::grab_key(unsigned modifiers, unsigned long keysym) {
  Display* d = display_->handle();
  KeyCode code = XKeysymToKeycode(d, keysym);
  if (code == 0) return false;
  unsigned mods = x_modifiers(modifiers);
  int err = x11_error_of(*display_, [&] {
    for (unsigned lock : lock_masks_)
      XGrabKey(d, code, mods | lock, display_->root(), True, GrabModeAsync, GrabModeAsync);
  });
  if (err != 0) {
    // One refusal undoes the whole set, so the key doesn't work in some lock states only.
    // Ungrabbing doesn't touch grabs that other clients hold.
    x11_error_of(*display_, [&] {
      for (unsigned lock : lock_masks_) XUngrabKey(d, code, mods | lock, display_->root());
    });
    return false;
  }
  // Keeps the modifiers in this layer's bits, the form grab_of and key events use.
  grabs_.push_back({code, modifiers});
  return true;
}

void PreviewConnection::ungrab_keys() {
  Display* d = display_->handle();
  x11_error_of(*display_, [&] {
    for (const auto& g : grabs_) {
      for (unsigned lock : lock_masks_) XUngrabKey(d, g.keycode, x_modifiers(g.modifiers) | lock, display_->root());
    }
  });
  grabs_.clear();
  // The release of a key still held may not arrive once its grab is gone; left in the set, the
  // key's next press would be taken for a repeat.
  keys_down_.clear();
}

// The index counts successful grab_key calls since the last ungrab_keys; a refused grab takes no
// number. Modifiers must match exactly, in the form our_modifiers gives.
std::optional<std::size_t> PreviewConnection::grab_of(unsigned keycode, unsigned modifiers) const {
  for (std::size_t i = 0; i < grabs_.size(); ++i) {
    if (grabs_[i].keycode == keycode && grabs_[i].modifiers == modifiers) return i;
  }
  return std::nullopt;
}

namespace {
unsigned our_modifiers(unsigned state);

// Whether a key event is the server's repeat of a key held down, so one physical press counts
// once: a press of a key already down, or (where the server sends a release before each
// repeated press) a release followed at once by a press of the same key at the same time,
// which is then taken from the queue as well. `down` holds the keys pressed and not released.
bool key_repeat(Display* d, std::set<unsigned>& down, const XEvent& e) {
  if (e.type == KeyPress) return !down.insert(e.xkey.keycode).second;
  if (e.type != KeyRelease) return false;
  // XPeekEvent waits when the queue is empty, so look first; this also reads what has already
  // arrived on the connection.
  if (XEventsQueued(d, QueuedAfterReading) > 0) {
    XEvent next;
    XPeekEvent(d, &next);
    if (next.type == KeyPress && next.xkey.keycode == e.xkey.keycode && next.xkey.time == e.xkey.time) {
      // Takes out the press that belongs to this release. The key stays in `down`, since it was
      // never let go.
      XNextEvent(d, &next);
      return true;
    }
  }
  down.erase(e.xkey.keycode);
  return false;
}
}  // namespace

// Reduces an X event to what the main loop uses. Kinds without a case, such as key releases, keep
// the default kind and must be ignored by the receiver.
static PreviewEvent translate_event(const XEvent& e, int damage_event) {
  PreviewEvent out;
  out.window = e.xany.window;
  // Extension events have no fixed number: theirs is the base found in open plus an offset, so
  // this can't be a case of the switch. The window meant is the damaged drawable.
  if (damage_event >= 0 && e.type == damage_event + XDamageNotify) {
    out.kind = PreviewEvent::Kind::Changed;
    out.window = reinterpret_cast<const XDamageNotifyEvent&>(e).drawable;
    return out;
  }
  switch (e.type) {
    case Expose:
      // The server sends exposed areas as a series counting down to 0; repainting at the last one
      // avoids a paint for each area.
      if (e.xexpose.count == 0) out.kind = PreviewEvent::Kind::Repaint;
      break;
    case ButtonPress:
      out.root_x = e.xbutton.x_root;
      out.root_y = e.xbutton.y_root;
      if (e.xbutton.button == Button1) out.kind = PreviewEvent::Kind::LeftPress;
      if (e.xbutton.button == Button4) out.kind = PreviewEvent::Kind::WheelUp;
      if (e.xbutton.button == Button5) out.kind = PreviewEvent::Kind::WheelDown;
      break;
    case ButtonRelease:
      out.root_x = e.xbutton.x_root;
      out.root_y = e.xbutton.y_root;
      if (e.xbutton.button == Button1) out.kind = PreviewEvent::Kind::LeftRelease;
      if (e.xbutton.button == Button3) out.kind = PreviewEvent::Kind::RightRelease;
      break;
    case MotionNotify:
      out.kind = PreviewEvent::Kind::Motion;
      out.root_x = e.xmotion.x_root;
      out.root_y = e.xmotion.y_root;
      out.left_down = (e.xmotion.state & Button1Mask) != 0;
      break;
    case PropertyNotify:
      out.kind = PreviewEvent::Kind::Property;
      out.atom = e.xproperty.atom;
      break;
    case DestroyNotify:
    case UnmapNotify:
    case MapNotify:
      // Mapping is reported with the same kind as unmapping and destruction, so the kind alone
      // doesn't prove that the window is gone. Unmap and map events hold their window in the same
      // place, which lets xmap serve for both.
      out.kind = PreviewEvent::Kind::Gone;
      out.window = e.type == DestroyNotify ? e.xdestroywindow.window : e.xmap.window;
      break;
    case KeyPress:
      out.kind = PreviewEvent::Kind::Key;
      out.keycode = e.xkey.keycode;
      out.modifiers = our_modifiers(e.xkey.state);
      break;
    default: break;
  }
  return out;
}

// Never waits: gives nothing when no event is ready. Held events go first, as they were read from
// the queue earlier.
std::optional<PreviewEvent> PreviewConnection::next_event() {
  Display* d = display_->handle();
  if (!held_.empty()) {
    PreviewEvent e = held_.front();
    held_.erase(held_.begin());
    return e;
  }
  if (XPending(d) <= 0) return std::nullopt;
  XEvent e;
  XNextEvent(d, &e);
  // A repeat gives an event of the default kind rather than nothing, so a caller that loops until
  // nothing comes doesn't stop with events still queued.
  if (key_repeat(d, keys_down_, e)) return PreviewEvent{};
  return translate_event(e, damage_event_);
}

}  // namespace kestrin::platform

namespace kestrin::platform {
// Maps three ranges of key numbers to keysyms, and 0 for the rest: 0x74 gives XK_F5, 0x43 gives
// XK_c and 0x35 gives XK_5. Letters use the lower-case keysym; Shift is passed to grab_key as a
// modifier.
unsigned long keysym_for_key(std::uint32_t key) {
  if (key >= 0x70 && key <= 0x87) return XK_F1 + (key - 0x70);
  if (key >= 0x41 && key <= 0x5A) return XK_a + (key - 0x41);
  if (key >= 0x30 && key <= 0x39) return XK_0 + (key - 0x30);
  return 0;
}
}  // namespace kestrin::platform

namespace kestrin::platform {

// Shows a menu and blocks until the user decides; gives the chosen item's id. Id 0 marks a
// separator and is also the answer for a dismissed or empty menu or a failed window, and -2 stands
// for "not decided yet", so real items can use neither. Must not be called during a paint, because
// its own paint takes over painting_ and clears it.
int PreviewConnection::popup_menu(const std::vector<std::pair<int, std::string>>& items, std::int32_t x,
                                  std::int32_t y) {
  constexpr std::int32_t ROW = 22, SEP = 7, PAD = 10;
  if (items.empty()) return 0;
  Display* d = display_->handle();
  std::int32_t width = 120, height = 4;
  std::vector<std::int32_t> tops;
  for (const auto& [id, text] : items) {
    // A row, a separator and a row get tops 4, 26 and 33, and the height ends at 55 + 4 = 59.
    tops.push_back(height);
    height += id == 0 ? SEP : ROW;
    if (id != 0) width = std::max(width, text_width(PreviewFont::Detail, text) + 2 * PAD);
  }
  height += 4;
  int screen = DefaultScreen(d);
  // Moves the menu back onto the screen: at x = 1900 with width 120 on a 1920 screen it starts at
  // 1800. The outer max wins when the menu is larger than the screen.
  x = std::max(0, std::min(x, DisplayWidth(d, screen) - width));
  y = std::max(0, std::min(y, DisplayHeight(d, screen) - height));
  auto w = create_window(x, y, width, height, "Preview menu");
  if (!w) return 0;
  // Replaces the mask from create_window: keys are added, and structure events are left out, so
  // the menu's own mapping and destruction send nothing to the main loop.
  XSelectInput(d, *w, ExposureMask | ButtonPressMask | ButtonReleaseMask | PointerMotionMask | KeyPressMask);
  // Must come before the grabs, which the server refuses for a window that isn't viewable.
  XMapRaised(d, *w);
  // Clicks outside the menu are then reported to it too, which is how the ButtonPress case can
  // dismiss it.
  XGrabPointer(d, *w, False, ButtonPressMask | ButtonReleaseMask | PointerMotionMask, GrabModeAsync, GrabModeAsync, 0,
               0, CurrentTime);
  XGrabKeyboard(d, *w, False, GrabModeAsync, GrabModeAsync, CurrentTime);
  int hover = -1;
  // Gives an index into items, not an id; separators and the margins give -1. With tops 4, 26 and
  // 33, a y of 40 gives 2 and a y of 30 gives -1.
  auto item_at = [&](int py) {
    for (std::size_t i = 0; i < items.size(); ++i) {
      std::int32_t h = items[i].first == 0 ? SEP : ROW;
      if (items[i].first != 0 && py >= tops[i] && py < tops[i] + h) return static_cast<int>(i);
    }
    return -1;
  };
  auto paint = [&] {
    begin_paint(*w, width, height);
    fill(0, 0, width, height, 0x23344a);
    // Leaves one pixel of the first fill showing around the edge as a frame.
    fill(1, 1, width - 2, height - 2, 0x0a1018);
    for (std::size_t i = 0; i < items.size(); ++i) {
      if (items[i].first == 0) {
        fill(PAD / 2, tops[i] + SEP / 2, width - PAD, 1, 0x23344a);
        continue;
      }
      if (static_cast<int>(i) == hover) fill(2, tops[i], width - 4, ROW, 0x23344a);
      text(PreviewFont::Detail, PAD, tops[i], width - 2 * PAD, ROW, items[i].second, 0xdbe5ee);
    }
    end_paint();
    XFlush(d);
  };
  paint();
  int chosen = -2;
  bool pressed_inside = false;
  while (chosen == -2) {
    XEvent e;
    XNextEvent(d, &e);
    // Shares keys_down_ with next_event, so a key held while the menu opens isn't taken for a new
    // press, and releases during the menu are noted.
    if (key_repeat(d, keys_down_, e)) continue;
    if (e.xany.window != *w && e.type != ButtonPress && e.type != ButtonRelease && e.type != MotionNotify) {
      // Not ours: kept for the main loop (only the kinds it looks at).
      held_.push_back(translate_event(e, damage_event_));
      continue;
    }
    switch (e.type) {
      case Expose: paint(); break;
      case MotionNotify: {
        int h = e.xmotion.window == *w ? item_at(e.xmotion.y) : -1;
        if (h != hover) {
          hover = h;
          paint();
        }
        break;
      }
      case ButtonPress:
        pressed_inside = e.xbutton.window == *w && e.xbutton.x >= 0 && e.xbutton.x < width && e.xbutton.y >= 0 &&
                         e.xbutton.y < height;
        if (!pressed_inside) chosen = 0;
        break;
      case ButtonRelease:
        // An item is picked on release, not on press; a release on a separator or margin leaves
        // the menu open.
        if (e.xbutton.window == *w && e.xbutton.x >= 0 && e.xbutton.x < width) {
          int i = item_at(e.xbutton.y);
          if (i >= 0) chosen = items[static_cast<std::size_t>(i)].first;
        }
        break;
      case KeyPress:
        if (XLookupKeysym(&e.xkey, 0) == XK_Escape) chosen = 0;
        break;
      default: break;
    }
  }
  XUngrabKeyboard(d, CurrentTime);
  XUngrabPointer(d, CurrentTime);
  destroy_window(*w);
  XFlush(d);
  return chosen;
}

}  // namespace kestrin::platform
