/*
 * Builds the set-up steps as plain data and, separately, turns such a list into HTML list items.
 * Each build reads the configuration, the star map database and the stored pilots afresh, so a
 * step turns done or undone with the current state. Titles and details stay unescaped until the
 * HTML is made.
 */
#include "app/web/get_started.hpp"

#include <fmt/format.h>

#include "app/web/html.hpp"
#include "core/config.hpp"
#include "core/sde/sde_schema.hpp"
#include "core/sde/sde_sync.hpp"
#include "core/store.hpp"
#include "domain/text.hpp"

namespace kestrin::app {

// An id of nothing but blanks counts as none, so the register step is then shown.
bool builtin_client_id() { return !domain::trim(core::BUILTIN_CLIENT_ID).empty(); }

namespace {

constexpr std::string_view STAR_MAP_SIZE = "about 100 MB, once; then only when CCP changes it";

// What the star map step says: how it comes while nothing stops it, else what the download is
// doing or why it failed, and what to press.
std::string star_map_detail(bool installed, bool contact_missing) {
  // Comes before the sync state is read, so an earlier failure stays hidden while the contact,
  // which has to come first, is missing.
  if (installed || contact_missing)
    return fmt::format("Downloads by itself once the contact is saved ({}).", STAR_MAP_SIZE);
  const core::SdeSyncState state = core::sde_sync_state();
  if (state.running) {
    return fmt::format("Downloading now ({}); the status line at the bottom shows how far it is.", STAR_MAP_SIZE);
  }
  if (state.failure) {
    std::string_view why = *state.failure;
    // The format adds its own full stop: "timed out." would otherwise read "timed out.. Press".
    if (why.ends_with('.')) why.remove_suffix(1);
    return fmt::format("The download failed: {}. Press Download star map on EVE access to try again.", why);
  }
  return fmt::format("Press Download star map on EVE access to download it ({}).", STAR_MAP_SIZE);
}

}  // namespace

std::vector<ChecklistItem> render_get_started() {
  const core::Config cfg = core::config();
  std::vector<ChecklistItem> items;
  // The list has four items without a built-in id and three with one, so positions in it aren't
  // fixed.
  if (!builtin_client_id()) {
    items.push_back(
        {"Register an EVE application", !domain::trim(cfg.client_id).empty(),
         fmt::format("At {}: Authentication & API Access, the callback shown on EVE access, and every scope "
                     "(Copy scopes). Paste its client id on EVE access.",
                     EVE_DEVELOPERS_HOST)});
  }
  items.push_back(
      {"Save a contact email or URL", !core::contact_problem(cfg.contact).has_value(),
       "CCP asks every tool to say who runs it. It goes with each request to EVE's servers, nowhere else."});
  const bool star_map = core::installed_sde_build(core::universe_db_path()).has_value();
  items.push_back({"Star map", star_map, star_map_detail(star_map, core::contact_problem(cfg.contact).has_value())});
  bool has_pilot = false;
  // When the pilots can't be read, the step shows as not done and the list is still built.
  if (auto pilots = core::stored_pilots()) has_pilot = !(*pilots)->empty();
  items.push_back({"Add your characters", has_pilot,
                   "Add a character on EVE access and approve it in the browser. Give each EVE account a label so alts "
                   "group together."});
  return items;
}

// Failure text can hold markup characters, so title and detail are escaped here; an empty list
// gives an empty string.
std::string render_checklist_items(const std::vector<ChecklistItem>& items) {
  std::string out;
  for (const auto& i : items) {
    out += fmt::format("<li class=\"{}\"><b>{}</b><span class=\"muted small\">{}</span></li>", i.done ? "done" : "todo",
                       html_escape(i.title), html_escape(i.detail));
  }
  return out;
}

}  // namespace kestrin::app
