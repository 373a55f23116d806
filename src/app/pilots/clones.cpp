/*
 * Turns the pilot summaries into the body of the clones screen. The page function takes the stored
 * pilots, asks for their summaries under one page deadline and appends a block of HTML for each
 * one that succeeded. A failed summary becomes a note, and so does a part that is missing from a
 * good summary. Both sorts of note are gathered while the blocks are built and are put above them
 * at the end.
 */
#include "app/pilots/clones.hpp"

#include <fmt/format.h>

#include "app/pilot_data/pilot.hpp"
#include "app/web/dispatch.hpp"
#include "app/web/html.hpp"
#include "core/store.hpp"
#include "domain/wording.hpp"

namespace kestrin::app {

namespace {

// One pilot's home, jump clones and active implants; a part that couldn't be read says so, and
// why goes to `notes` once.
std::string pilot_clones(const PilotSummary& s, std::vector<std::string>& notes) {
  // Nothing is added when the part answered or when no reason is known; the text in the body is
  // then the one sign of the gap.
  auto note_unread = [&](bool answered, std::string_view read) {
    if (answered) return;
    if (auto reason = unread_reason(s, read)) add_note_once(notes, domain::pilot_line(s.name, *reason));
  };
  note_unread(s.clones_read, "/clones");
  note_unread(s.implants_read, "/implants");
  std::string body = fmt::format("<h3>{}</h3><p>Home: {}</p>", html_escape(s.name),
                                 s.clones_read ? html_escape(s.home) : std::string("-"));
  // One sentence stands for both missing parts, so the checks below meet at most one unread part.
  if (!s.clones_read && !s.implants_read)
    return body + "<p class=\"muted small\">Clones and implants couldn't be read.</p>";
  if (!s.clones_read) {
    body += "<p class=\"muted small\">Jump clones couldn't be read.</p>";
  } else if (s.jump_clones.empty()) {
    body += "<p class=\"muted small\">No jump clones.</p>";
  } else {
    body += "<table><thead><tr><th>Clone</th><th>Implants</th></tr></thead><tbody>";
    for (const auto& clone : s.jump_clones) {
      body += fmt::format("<tr><td>{}</td><td>{}</td></tr>", html_escape(clone.location), html_escape(clone.implants));
    }
    body += "</tbody></table>";
  }
  if (!s.implants_read) {
    body += "<p class=\"muted small\">Active implants couldn't be read.</p>";
  } else if (!s.implants.empty()) {
    std::string names;
    for (std::size_t i = 0; i < s.implants.size(); ++i) names += (i ? ", " : "") + s.implants[i];
    body += fmt::format("<p class=\"muted small\">Active implants: {}</p>", html_escape(names));
  }
  return body;
}

}  // namespace

std::string render_clones_page() {
  auto pilots = core::stored_pilots();
  if (!pilots) return panel_html("Clones", "<p>Couldn't open the character file.</p>");
  const auto deadline = core::page_esi_deadline();
  std::string body;
  std::vector<std::string> notes;
  // Pilots that couldn't be read at all, said once per cause above the others.
  std::vector<std::string> unread;
  // Entry i belongs to (**pilots)[i], which is where the name comes from when the summary is an
  // error.
  const auto summaries = shared_pilot_summaries_of(**pilots, deadline);
  for (std::size_t i = 0; i < summaries->size(); ++i) {
    const auto& s = (*summaries)[i];
    if (!s) {
      unread.push_back(domain::pilot_line((**pilots)[i].name, s.error()));
      continue;
    }
    body += pilot_clones(**s, notes);
  }
  // When all pilots failed the body is empty too, so `unread` is tested before saying there are
  // none.
  if (body.empty() && unread.empty()) body = "<p>No characters yet.</p>";
  unread.insert(unread.end(), notes.begin(), notes.end());
  return panel_html("Jump clones", note_paragraphs(unread, "bad small") + body);
}

}  // namespace kestrin::app
