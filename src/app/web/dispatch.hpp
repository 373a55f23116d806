#pragma once
// The screen dispatcher: one screen id (and its query) to the HTML fragment in the page
// shell's content slot; the pilot list the screens and the pilot strip read.
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/web/forms.hpp"

namespace kestrin::app {

// One stored pilot as the screens list it.
struct PilotRow {
  std::int64_t character_id = 0;
  std::string name;
  std::string account;  // empty when the pilot has no account
  std::string role;     // empty when none is set
  bool main = false;
};

// Where the pilot list comes from: the character store's list (main first, then by account,
// then by name), or an error text when the file can't be opened or read.
using PilotSource = std::function<std::expected<std::vector<PilotRow>, std::string>()>;
// Replaces the pilot list's source (the character store by default; tests set their own).
void set_pilot_source(PilotSource source);
// The pilots, or the source's error.
std::expected<std::vector<PilotRow>, std::string> read_pilots();
// The pilots; an empty list when the store can't be read.
std::vector<PilotRow> load_pilot_rows();

// <section class="panel"><header><h2>TITLE</h2></header><div class="scroll">BODY</div></section>
std::string panel_html(std::string_view title, std::string_view body_html);
// <p class="bad">TEXT</p>
std::string error_html(std::string_view text);

// Query values as the screens read them: the text (empty when absent), and a signed 64-bit
// decimal (optional sign, digits only; anything else counts as absent).
std::string query_text(const QueryMap& query, const std::string& key);
std::optional<std::int64_t> query_number(const QueryMap& query, const std::string& key);

// The body of one screen. Never fails: errors become notes inside the fragment.
std::string render_screen(std::string_view screen_id, std::optional<std::int64_t> character_id,
                          std::optional<std::string> tab, const QueryMap& query);

// render_screen run as a blocking task; a task that throws gives the loader's fixed paragraph.
inline constexpr std::string_view PAGE_LOADER_FAILED = "<p>The page loader failed.</p>";
std::string load_screen(std::optional<std::int64_t> character_id, std::string screen_id, std::optional<std::string> tab,
                        QueryMap query);

// Test seam: replaces the dispatcher for the scope (to show what the task boundary does).
using ScreenRenderer = std::function<std::string(std::string_view, std::optional<std::int64_t>,
                                                 const std::optional<std::string>&, const QueryMap&)>;
class ScopedScreenRenderer {
 public:
  explicit ScopedScreenRenderer(ScreenRenderer fn);
  ~ScopedScreenRenderer();
  ScopedScreenRenderer(const ScopedScreenRenderer&) = delete;
  ScopedScreenRenderer& operator=(const ScopedScreenRenderer&) = delete;

 private:
  ScreenRenderer previous_;
};

}  // namespace kestrin::app
