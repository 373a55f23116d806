/*
 * Turns a screen id into HTML. An installed test renderer answers first, then the page builder
 * with that id, then a placeholder panel for a listed screen without a builder, and last a general
 * panel. load_screen puts that choice under one read moment and turns an exception into a fixed
 * paragraph. load_screen_parts tries a page's split builder first and otherwise returns
 * load_screen's text as the head alone.
 */
#include "app/web/dispatch.hpp"

#include "app/features.hpp"
#include "app/web/html.hpp"
#include "app/web/screens.hpp"
#include "core/user_db_state.hpp"

namespace kestrin::app {

core::Seam<ScreenRenderer>& screen_renderer_seam() {
  static core::Seam<ScreenRenderer> seam;
  return seam;
}

// The title is escaped here but the body goes in as it is, so callers must pass finished markup.
std::string panel_html(std::string_view title, std::string_view body_html) {
  std::string out = "<section class=\"panel\"><header><h2>";
  out += html_escape(title);
  out += "</h2></header><div class=\"scroll\">";
  out += body_html;
  out += "</div></section>";
  return out;
}

std::string error_html(std::string_view text) { return "<p class=\"bad\">" + page_text_html(text) + "</p>"; }

std::string not_built_panel(std::string_view title) {
  return panel_html(title, "<p class=\"muted\">" + html_escape(title) + " is not available in this build yet.</p>");
}

std::string query_text(const QueryMap& query, const std::string& key) {
  auto it = query.find(key);
  return it == query.end() ? std::string() : it->second;
}

std::optional<std::int64_t> query_number(const QueryMap& query, const std::string& key) {
  auto it = query.find(key);
  if (it == query.end()) return std::nullopt;
  // No trimming happens on the way: "+7" gives 7, while " 7", "7a" and an empty value give
  // nothing.
  auto v = parse_form_i64(it->second);
  if (!v) return std::nullopt;
  return *v;
}

std::string render_screen(std::string_view screen_id, std::optional<std::int64_t> character_id,
                          std::optional<std::string> tab, const QueryMap& query) {
  if (ScreenRenderer fn = screen_renderer_seam().get()) return fn(screen_id, character_id, tab, query);
  for (const auto& page : screen_pages()) {
    if (page.id == screen_id) return page.build(ScreenRequest{character_id, std::move(tab), query});
  }
  if (const Screen* row = screen_by_id(screen_id)) return not_built_panel(row->title);
  return panel_html("Screen",
                    "<p>This screen is in the shell registry. Its ESI loader is the next piece of the port, so this "
                    "page does not call ESI yet.</p>");
}

std::string load_screen(std::optional<std::int64_t> character_id, std::string screen_id, std::optional<std::string> tab,
                        QueryMap query) {
  // The page's reads see one moment of each database file.
  const core::ReadMoment moment;
  try {
    return render_screen(screen_id, character_id, std::move(tab), query);
  } catch (...) {
    return std::string(PAGE_LOADER_FAILED);
  }
}

PageParts load_screen_parts(std::optional<std::int64_t> character_id, std::string screen_id,
                            std::optional<std::string> tab, QueryMap query) {
  const core::ReadMoment moment;
  // With a replacement renderer installed the split builders are skipped, so that load_screen
  // below reaches the replacement.
  if (!screen_renderer_seam().get()) {
    for (const auto& page : screen_pages()) {
      // A matching page without a split builder is passed over too; load_screen then finds it
      // again and calls its build.
      if (page.id != screen_id || !page.parts) continue;
      try {
        return page.parts(ScreenRequest{character_id, std::move(tab), query});
      } catch (...) {
        return PageParts{std::string(PAGE_LOADER_FAILED), nullptr, {}};
      }
    }
  }
  return PageParts{load_screen(character_id, std::move(screen_id), std::move(tab), std::move(query)), nullptr, {}};
}

}  // namespace kestrin::app
