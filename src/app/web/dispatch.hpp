#pragma once
// The screen dispatcher: one screen id (and its query) to the HTML fragment in the page
// shell's content slot, through the page builders of the feature list.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "app/web/forms.hpp"
#include "app/web/page_parts.hpp"
#include "core/seam.hpp"

namespace kestrin::app {

// <section class="panel"><header><h2>TITLE</h2></header><div class="scroll">BODY</div></section>
std::string panel_html(std::string_view title, std::string_view body_html);
// <p class="bad">TEXT</p>
std::string error_html(std::string_view text);
// The panel of a screen (or tab) whose feature is not part of this build.
std::string not_built_panel(std::string_view title);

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
// load_screen for the router: the same page, with its kept piece apart for a screen whose builder
// hands one over (every other screen, and the test seam's page, are the head alone).
PageParts load_screen_parts(std::optional<std::int64_t> character_id, std::string screen_id,
                            std::optional<std::string> tab, QueryMap query);

// Test seam: replaces the dispatcher for the scope (to show what the task boundary does).
using ScreenRenderer = std::function<std::string(std::string_view, std::optional<std::int64_t>,
                                                 const std::optional<std::string>&, const QueryMap&)>;
core::Seam<ScreenRenderer>& screen_renderer_seam();
using ScopedScreenRenderer = core::ScopedSeam<&screen_renderer_seam>;

}  // namespace kestrin::app
