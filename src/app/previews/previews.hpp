#pragma once
// Client previews, dashboard side: the stored setting, the values the preview threads publish,
// the command queue to the preview thread, the Client previews screen and its actions.
#include <atomic>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/web/forms.hpp"
#include "domain/previews.hpp"

namespace kestrin::app {

struct FocusForm {
  std::string name;
  KESTRIN_FORM(FocusForm) { return {{"name", &Self::name, true}}; }
};

struct PreviewShowForm {
  std::string key, show;
  KESTRIN_FORM(PreviewShowForm) { return {{"key", &Self::key, true}, {"show", &Self::show}}; }
};

struct PreviewOrderForm {
  std::string names;
  KESTRIN_FORM(PreviewOrderForm) { return {{"names", &Self::names}}; }
};

struct ArrangeForm {
  std::uint64_t monitor = 0;
  KESTRIN_FORM(ArrangeForm) { return {{"monitor", &Self::monitor, true}}; }
};

class RouteTable;
struct ShellEnv;

using Settings = domain::PreviewSettings;

// The "previews" setting; the defaults when it is missing or can't be read.
Settings load_preview_settings();
// Brings the named pilot's game client to the front when the previews settings ask for it
// (focus_on_open) after its market window was opened; does nothing otherwise.
void focus_client_if_enabled(std::string_view pilot_name);
// Stores the whole record; the database's error text on failure.
std::expected<void, std::string> store_preview_settings(const Settings& s);

// What is known about a pilot for the tile's label line.
struct LiveLabel {
  std::optional<double> security;
  std::string system;
  std::string ship;
  std::string warning;  // "log in again" when the stored login needs renewing
  bool operator==(const LiveLabel&) const = default;
};
// The label of one pilot name: the live tracker's pilot_live_label, with the security only
// when the system was found on the star map and the note as the warning.
LiveLabel preview_live_label(const std::string& name);
using LiveLabelSource = std::function<LiveLabel(const std::string&)>;
// Replaces the source (tests set their own). Empty: the live tracker's label.
void set_live_label_source(LiveLabelSource source);

// One published preview: its label, whether it is highlighted and whether it is shown.
struct PreviewClientState {
  std::string label;
  bool active = false;
  bool visible = false;
  bool operator==(const PreviewClientState&) const = default;
};

template <class T>
struct Guarded {
  std::mutex mutex;
  T value{};
  T copy() {
    std::lock_guard lock(mutex);
    return value;
  }
  void replace(T v) {
    std::lock_guard lock(mutex);
    value = std::move(v);
  }
};

struct PreviewCommand {
  std::uint64_t code = 0;
  std::uint64_t arg = 0;
};

// Process-wide values between the dashboard, the preview thread and the labels thread.
inline std::atomic<std::uint32_t> PREVIEW_THREAD_ID{0};  // 0: no preview thread runs
inline std::atomic<std::uint64_t> PREVIEW_SETTINGS_GEN{0};
inline Guarded<std::vector<PreviewCommand>> PREVIEW_COMMANDS;
inline Guarded<std::vector<PreviewClientState>> PREVIEW_CLIENT_STATE;
inline Guarded<std::vector<std::string>> PREVIEW_HOTKEY_FAILURES;
inline Guarded<std::vector<std::string>> PREVIEW_CLIENT_NAMES;
inline Guarded<std::optional<std::map<std::string, std::size_t>>> PREVIEW_ORDER;
inline Guarded<std::optional<std::map<std::string, LiveLabel>>> PREVIEW_LABELS;
// The preview thread's wake-up (an eventfd); -1 while none runs.
inline std::atomic<int> PREVIEW_WAKE_FD{-1};

inline constexpr std::uint64_t PREVIEW_CMD_RELOAD = 0;
inline constexpr std::uint64_t PREVIEW_CMD_ARRANGE = 1;
inline constexpr std::uint64_t PREVIEW_CMD_RESET = 2;

// Queues a command and wakes the preview thread when one runs.
void send_preview_command(std::uint64_t code, std::uint64_t arg);

// The pilot names in preview order: the saved order merged with the stored characters.
std::vector<std::string> preview_order_names(const std::vector<std::string>& order);

// The screen's actions.
std::pair<bool, std::string> save_previews_settings(const FormPairs& form);
std::expected<void, std::string> save_preview_order(const std::vector<std::string>& names);
std::expected<void, std::string> set_preview_shown(const std::string& label, bool show);

// The Client previews screen body (current pilot name, possibly empty).
std::string render_previews_page(const std::string& current_name);

// POST /previews/{focus,show,order,settings,arrange,reset} and GET /previews/open.
void add_preview_routes(RouteTable& routes);

}  // namespace kestrin::app
