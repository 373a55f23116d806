#include "app/pilots/clones.hpp"

#include <fmt/format.h>

#include "app/pilot_data/pilot.hpp"
#include "app/web/dispatch.hpp"
#include "app/web/html.hpp"
#include "core/store.hpp"

namespace kestrin::app {

std::string render_clones_page() {
  auto pilots = core::stored_pilots();
  if (!pilots) return panel_html("Clones", "<p>Couldn't open the character file.</p>");
  const auto deadline = core::page_esi_deadline();
  std::string body;
  for (const auto& c : **pilots) {
    auto s = pilot_summary(c.character_id, deadline);
    if (!s) {
      body += fmt::format("<p>{}: {}</p>", html_escape(c.name), html_escape(s.error()));
      continue;
    }
    body += fmt::format("<h3>{}</h3><p>Home: {}</p>", html_escape(s->name), html_escape(s->home));
    if (s->jump_clones.empty()) {
      body += "<p class=\"muted small\">No jump clones.</p>";
    } else {
      body += "<table><thead><tr><th>Clone</th><th>Implants</th></tr></thead><tbody>";
      for (const auto& clone : s->jump_clones) {
        body +=
            fmt::format("<tr><td>{}</td><td>{}</td></tr>", html_escape(clone.location), html_escape(clone.implants));
      }
      body += "</tbody></table>";
    }
    if (!s->implants.empty()) {
      std::string names;
      for (std::size_t i = 0; i < s->implants.size(); ++i) names += (i ? ", " : "") + s->implants[i];
      body += fmt::format("<p class=\"muted small\">Active implants: {}</p>", html_escape(names));
    }
  }
  if (body.empty()) body = "<p>No characters yet.</p>";
  return panel_html("Jump clones", body);
}

}  // namespace kestrin::app
