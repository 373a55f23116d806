/*
 * Finds game client windows by checking title and owning process together, and brings a chosen one
 * to the front. A search walks the window list and passes each window through client_window_info,
 * which reads the title first and asks for the process verdict only when the title fits. Verdicts
 * are shared by all callers through one cache guarded by a mutex. Focusing a pilot runs the same
 * search, then activate_client_window tries up to three ways and checks after each whether the
 * window really came forward.
 */
#include "app/desktop/client_windows.hpp"

#include <chrono>
#include <mutex>
#include <thread>
#include <unordered_map>

#include "core/log.hpp"
#include "domain/text.hpp"
#include "platform/process.hpp"

namespace kestrin::app {

namespace {

// Holds negative verdicts as well as positive ones, so other programs aren't examined again
// either. The map may only be touched with the mutex held.
struct ProcessCache {
  std::mutex mutex;
  std::unordered_map<std::uint32_t, bool> verdicts;
};
ProcessCache& CLIENT_PROCESS_CACHE() {
  static ProcessCache c;
  return c;
}

// Cuts at the last slash of either kind, because Wine may report Windows paths: both
// "C:\\EVE\\exefile.exe" and "/opt/exefile.exe" give "exefile.exe". A text without a separator is
// returned whole. The result is a view into the argument.
std::string_view base_name(std::string_view path) {
  auto cut = path.find_last_of("/\\");
  return cut == std::string_view::npos ? path : path.substr(cut + 1);
}

bool names_client(std::string_view path) { return domain::iequals_ascii(base_name(path), "exefile.exe"); }

bool is_wine_launcher(std::string_view path) {
  auto b = base_name(path);
  return b == "wine" || b == "wine64" || b == "wine-preloader" || b == "wine64-preloader";
}

// The command line is asked first. If it is unreadable, empty or names something else, the
// kernel's process name still gets a say.
bool decide_client_process(std::uint32_t pid) {
  if (auto args = platform::process_command_line(pid); args && !args->empty()) {
    if (names_client((*args)[0])) return true;
    if (args->size() > 1 && is_wine_launcher((*args)[0]) && names_client((*args)[1])) return true;
  }
  if (auto comm = platform::process_comm(pid)) return domain::iequals_ascii(*comm, "exefile.exe");
  return false;
}

// Code points of a UTF-8 text (each byte that doesn't start a sequence counts as one).
std::size_t char_count(std::string_view s) {
  std::size_t n = 0;
  for (unsigned char c : s) {
    if ((c & 0xC0) != 0x80) ++n;
  }
  return n;
}

// Invalid UTF-8 sequences replaced by U+FFFD, byte by byte.
std::string valid_utf8(std::string_view s) {
  if (domain::is_valid_utf8(s)) return std::string(s);
  std::string out;
  std::size_t i = 0;
  while (i < s.size()) {
    std::size_t len = 1;
    unsigned char c = static_cast<unsigned char>(s[i]);
    // The lead byte announces the sequence length. In "A", 0xFF, "B" the middle byte asks for four
    // bytes where only two remain, so it alone becomes U+FFFD and "B" is kept. A stray
    // continuation byte keeps length 1 and fails the validity check below.
    if (c >= 0xC0) len = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : 2;
    if (c < 0x80 || (i + len <= s.size() && domain::is_valid_utf8(s.substr(i, len)))) {
      out.append(s.substr(i, len));
      i += len;
    } else {
      out += "\xEF\xBF\xBD";
      ++i;
    }
  }
  return out;
}

// Whether the window is in front, polling briefly while a window manager acts on a request.
bool in_front(platform::X11Display& d, platform::XWindowId w, bool wait) {
  // Without waiting, the deadline is already reached after the first look, so the loop checks
  // exactly once.
  auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(wait ? 250 : 0);
  for (;;) {
    auto active = d.active_window();
    if (active && *active == w) return true;
    if (std::chrono::steady_clock::now() >= until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

}  // namespace

std::optional<std::string> pilot_from_window_title(std::string_view title) {
  if (title == "EVE") return std::string();
  // A title of just "EVE - " gives an empty name, the same result as plain "EVE"; "EVE -" without
  // the last blank gives nothing.
  if (title.size() >= 6 && title.substr(0, 6) == "EVE - ") return std::string(domain::trim(title.substr(6)));
  return std::nullopt;
}

bool is_client_process(std::uint32_t pid) {
  auto& cache = CLIENT_PROCESS_CACHE();
  // The lock is held through the examination too, so two threads asking about the same new process
  // don't both examine it.
  std::lock_guard lock(cache.mutex);
  if (auto it = cache.verdicts.find(pid); it != cache.verdicts.end()) return it->second;
  bool verdict = decide_client_process(pid);
  // Clearing comes before the insertion, so the verdict just reached survives it.
  if (cache.verdicts.size() > 500) cache.verdicts.clear();
  cache.verdicts[pid] = verdict;
  return verdict;
}

void clear_client_process_cache() {
  auto& cache = CLIENT_PROCESS_CACHE();
  std::lock_guard lock(cache.mutex);
  cache.verdicts.clear();
}

std::optional<ClientWindow> client_window_info(platform::X11Display& display, platform::XWindowId window) {
  auto title = display.window_title(window);
  // The limit counts characters, not bytes, so a long title in a non-Latin script isn't rejected
  // early.
  if (!title || title->empty() || char_count(*title) > 256) return std::nullopt;
  auto name = pilot_from_window_title(valid_utf8(*title));
  if (!name) return std::nullopt;
  auto pid = display.window_pid(window);
  if (!pid || !is_client_process(*pid)) return std::nullopt;
  return ClientWindow{*name, window, *pid, display.is_minimized(window)};
}

std::vector<ClientWindow> find_client_windows(platform::X11Display& display) {
  std::vector<ClientWindow> out;
  auto managed = display.client_list();
  // Only a missing list leads to the root window's children; a list that is present but empty is
  // taken as it is.
  const auto windows = managed ? *managed : display.root_children();
  for (auto w : windows) {
    if (auto c = client_window_info(display, w)) out.push_back(std::move(*c));
  }
  return out;
}

std::expected<std::vector<ClientWindow>, std::string> find_client_windows() {
  if (!platform::x11_display_named()) return std::unexpected(std::string(NO_DISPLAY_NAMED));
  auto display = platform::X11Display::open();
  if (!display) return std::unexpected(display.error());
  return find_client_windows(**display);
}

bool activate_client_window(platform::X11Display& d, platform::XWindowId w) {
  if (!d.window_exists(w)) return false;
  const bool wm = d.has_window_manager();
  // A hidden or minimised window is mapped first, since X refuses the input focus to a window that
  // isn't viewable.
  if (d.is_minimized(w) || !d.is_viewable(w)) {
    if (wm) d.request_activate(w, 2);
    d.map_raised(w);
    d.sync();
  }
  auto before = d.active_window();
  // Nothing to switch, so no strategy runs and no timing is logged.
  if (before && *before == w) return true;

  auto start = std::chrono::steady_clock::now();
  // "direct": ask the window manager, as a pager does (no focus-stealing check).
  std::string_view strategy = "direct";
  d.request_activate(w, 2);
  d.flush();
  // Polling makes sense only with a window manager, which acts on requests in its own time. Each
  // try then waits about 250 ms at most, so three refusals take roughly 750 ms.
  bool ok = in_front(d, w, wm);
  if (!ok) {
    // "attached": raise it and set the input focus ourselves.
    strategy = "attached";
    d.raise_and_focus(w);
    ok = in_front(d, w, wm);
  }
  if (!ok) {
    // "alt-tab": map it on top and ask again as the application itself.
    strategy = "alt-tab";
    d.map_raised(w);
    d.request_activate(w, 1);
    d.flush();
    ok = in_front(d, w, wm);
  }
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
  core::log_info("kestrin::previews", "previews: switch took {} ms ({}{})", ms, strategy, ok ? "" : ", refused");
  return ok;
}

bool focus_pilot_client(platform::X11Display& display, std::string_view name) {
  auto wanted = domain::trim(name);
  if (wanted.empty()) return false;
  for (const auto& c : find_client_windows(display)) {
    // The wanted name is never empty here, so clients at the character selection, whose name is
    // empty, can't match.
    if (c.name.size() == wanted.size() && domain::iequals_ascii(c.name, wanted)) {
      // The first match decides: if it can't be brought forward, no further window is tried.
      return activate_client_window(display, c.window);
    }
  }
  return false;
}

bool focus_pilot_client(std::string_view name) {
  // Both checks come before opening the display, which spares a connection that could lead to
  // nothing.
  if (domain::trim(name).empty() || !platform::x11_display_named()) return false;
  auto display = platform::X11Display::open();
  if (!display) return false;
  return focus_pilot_client(**display, name);
}

}  // namespace kestrin::app
