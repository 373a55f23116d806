/*
 * Draws the page where a user sets up EVE access, and saves what its settings form sends. Drawing
 * reads the stored pilots, the current settings and the installed star map build, and joins them
 * into one piece of HTML. Saving checks the input first, then writes the .env file, then applies
 * the values to the running process, and last starts the star map download when no build is
 * installed. Two things are shared between calls: the drawn pilot rows, kept under a mutex for as
 * long as the store hands out the same list, and the seam that can replace the download starter.
 */
#include "app/access/access.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <mutex>

#include "app/jobs/jobs.hpp"
#include "app/web/dispatch.hpp"
#include "app/web/html.hpp"
#include "core/config.hpp"
#include "core/esi/esi_deadline.hpp"
#include "core/scopes.hpp"
#include "core/sde/sde_schema.hpp"
#include "core/sde/sde_sync.hpp"
#include "core/store.hpp"
#include "core/user_db.hpp"
#include "domain/text.hpp"
#include "kestrin/version.hpp"

namespace kestrin::app {

namespace {

// How long a save waits to see the download begin: a download that can't start (no network,
// no such host) fails well within it.
constexpr auto DOWNLOAD_START_WAIT = std::chrono::milliseconds(4000);

// Starts the download; its failure text when it failed before the archive began to arrive.
std::optional<std::string> start_star_map_download() {
  // A starter put into the seam replaces the real download completely, and its answer is used as
  // it is.
  if (SdeStarter fn = sde_starter_seam().get()) return fn();
  auto wait = DOWNLOAD_START_WAIT;
  // The wait may not outlast the page that asked for it: with 1500 ms left to the page, the wait
  // is 1500 ms instead of 4000.
  if (const auto& deadline = core::current_page_deadline()) wait = std::min(wait, deadline->left());
  return core::start_sde_thread()->failure_within(wait);
}

std::string external_link(std::string_view url, std::string_view text) {
  return fmt::format("<a href=\"{}\" target=\"_blank\" rel=\"noopener\">{}</a>", html_escape(url), html_escape(text));
}

// The search goes on behind the inserted text, so a replacement that contains the searched text is
// not replaced again: "a" to "aa" turns "a" into "aa" and stops. The searched text must not be
// empty, since empty text is found at every position.
std::string replace_all(std::string text, std::string_view from, std::string_view to) {
  for (auto p = text.find(from); p != std::string::npos; p = text.find(from, p + to.size())) {
    text.replace(p, from.size(), to);
  }
  return text;
}

std::string pilot_rows(const std::vector<core::Character>& pilots) {
  // The five columns spanned here are those of the table head in render_access_page; the two have
  // to change together.
  if (pilots.empty()) return "<tr><td colspan=\"5\">No characters yet.</td></tr>";
  std::string rows;
  for (const auto& p : pilots) {
    auto missing = scope_groups(p.scopes, p.needs_relogin);
    std::string_view css = "good", status = "Ready";
    // A needed login outranks missing permissions, so a pilot with both is shown as "Needs login",
    // while the Missing column still lists the groups.
    if (p.needs_relogin) {
      css = "bad";
      status = "Needs login";
    } else if (!missing.empty()) {
      css = "warnc";
      status = "Missing a permission";
    }
    std::vector<std::string> labels;
    for (const ScopeGroup* g : missing) labels.emplace_back(g->label);
    std::string missing_text = labels.empty() ? std::string("—") : domain::join(labels, ", ");
    // The button posts the pilot's account label along with the login, so the renewed login keeps
    // that label. Name, account and the missing groups are escaped here because they go into the
    // markup as text.
    rows += fmt::format(
        "<tr><td><a href=\"/character/{}\">{}</a></td><td>{}</td><td class=\"{}\">{}</td><td>{}</td><td><form "
        "method=\"post\" action=\"/login\" class=\"inline\"><input type=\"hidden\" name=\"account\" value=\"{}\"><button "
        "class=\"btn sm\">Update on EVE</button></form></td></tr>",
        p.character_id, html_escape(p.name), html_escape(p.account), css, status, html_escape(missing_text),
        html_escape(p.account));
  }
  return rows;
}

std::string setup_block() {
  // One copy of the settings serves the whole block, so the heading, the fields and the callback
  // text agree even if a save changes the settings meanwhile.
  const core::Config cfg = core::config();
  const std::string client_id(domain::trim(cfg.client_id));
  const bool contact_bad = core::contact_problem(cfg.contact).has_value();
  const bool builtin = builtin_client_id();
  std::string heading = client_id.empty() || contact_bad ? "Set up EVE access" : "ESI application";
  std::string paragraph;
  if (builtin) {
    paragraph =
        "This build comes with an EVE application: save a contact and add your characters. To use your own "
        "application instead, paste its client id.";
  } else {
    // The text is ready HTML and is not escaped again later. "{callback}" is plain text here,
    // since this string doesn't pass through fmt::format as a pattern; replace_all fills it in
    // below.
    paragraph = "Register an application at " +
                external_link(fmt::format("https://{}/applications", EVE_DEVELOPERS_HOST), EVE_DEVELOPERS_HOST) +
                ". Connection type Authentication &amp; API Access. No client secret (this app uses PKCE). Callback "
                "<code>{callback}</code>. Paste every scope (Copy scopes), including "
                "<code>esi-characters.write_contacts.v1</code>.";
  }
  paragraph = replace_all(paragraph, "{callback}", html_escape(cfg.callback_url));
  // The built-in id is not shown as if the user had typed it: the field stays empty. With a
  // built-in application the field is also not required, and save_access_setup accepts it blank.
  std::string client_value =
      client_id == domain::trim(core::BUILTIN_CLIENT_ID) ? std::string() : html_escape(cfg.client_id);
  std::string_view client_attr = builtin ? " placeholder=\"built in\"" : " required";
  // A contact that fails the check is not offered again, so the required field makes the user type
  // a new one.
  std::string contact_value = contact_bad ? std::string() : html_escape(cfg.contact);
  auto build = core::installed_sde_build(core::universe_db_path());
  std::string star_map =
      build ? fmt::format("Star map build {} is loaded.", *build) : std::string("The star map is not loaded yet.");
  // The paragraph, the client id and the contact arrive already escaped or as ready markup, while
  // the other values are escaped in this call. A new argument has to be one or the other.
  return fmt::format(
      "<h3>{}</h3>\n        <p>{}</p>\n        <form method=\"post\" action=\"/access/setup\">\n          <label>Client ID "
      "<input name=\"client_id\" value=\"{}\"{}></label>\n          <label>Contact email or URL <input name=\"contact\" "
      "value=\"{}\" required></label>\n          <label>Callback <input name=\"callback\" value=\"{}\" "
      "readonly></label>\n          <button class=\"btn sm primary\" type=\"submit\">Save</button>\n          <button "
      "class=\"btn sm\" type=\"button\" data-copy=\"{}\">Copy scopes</button>\n        </form>\n        <p class=\"muted "
      "small\">{}</p>\n        <form method=\"post\" action=\"/access/sde\" class=\"inline\"><button class=\"btn "
      "sm\">Download star map</button></form>",
      html_escape(heading), paragraph, client_value, client_attr, contact_value, html_escape(cfg.callback_url),
      html_escape(core::sso_scopes()), html_escape(star_map));
}

// The rows of the kept pilot list, drawn once while the store keeps that list (every pilot's
// scopes are looked up in the groups).
std::string kept_pilot_rows(const std::shared_ptr<const core::PilotList>& pilots) {
  static std::mutex mutex;
  // The weak pointer remembers which list was drawn without keeping that list alive. Once the list
  // is gone, lock() gives null, so a new list that happens to get the same address isn't mistaken
  // for the old one.
  static std::weak_ptr<const core::PilotList> drawn_for;
  static std::shared_ptr<const std::string> drawn;
  {
    std::lock_guard lock(mutex);
    // Lists are compared by identity, not by content: a new list object is drawn again even when
    // its pilots are the same.
    if (drawn && drawn_for.lock() == pilots) return *drawn;
  }
  // Drawing happens without the lock, so a slow drawing doesn't block other pages. Two requests
  // may then draw the same list; the later one stores its rows, and each returns its own.
  auto rows = std::make_shared<const std::string>(pilot_rows(*pilots));
  std::lock_guard lock(mutex);
  drawn_for = pilots;
  drawn = rows;
  return *rows;
}

}  // namespace

std::string render_access_page(std::string_view account_prefill) {
  // When the character file can't be read, the page is only the error panel, without the forms.
  auto pilots = core::stored_pilots();
  if (!pilots) {
    return panel_html("EVE access",
                      "<p class=\"bad\">" +
                          html_escape(core::character_file_unreadable(core::fmt_store_error(pilots.error()))) + "</p>");
  }
  std::string rows = kept_pilot_rows(*pilots);
  std::string coverage;
  for (const auto& g : SCOPE_GROUPS()) {
    coverage += fmt::format("<li><b>{}</b> — {}</li>", html_escape(g.label), html_escape(g.purpose));
  }
  std::string setup = setup_block();
  auto items = render_get_started();
  std::string checklist;
  // The checklist is shown while at least one step is open and disappears once all are done.
  if (std::any_of(items.begin(), items.end(), [](const ChecklistItem& i) { return !i.done; })) {
    checklist = "<ol class=\"steps\">" + render_checklist_items(items) + "</ol>";
  }
  return fmt::format(
      "<section class=\"panel\"><header><h2>EVE access</h2></header><div class=\"scroll body\">\n        {}\n        "
      "{}\n        <p>Every permission EVE asks for is granted from this page. One approval covers the screens below. If "
      "the browser is signed into a different account, log out at {} first.</p>\n        <form method=\"post\" "
      "action=\"/login\" class=\"inline\">\n          <input name=\"account\" value=\"{}\" placeholder=\"Account "
      "label\">\n          <button class=\"btn sm primary\">Add a character</button>\n        </form>\n        "
      "<table><thead><tr><th>Pilot</th><th>Account</th><th>Status</th><th>Missing</th><th></th></tr></thead><tbody>{}</"
      "tbody></table>\n        <h3>What the approval covers</h3>\n        <ul>{}</ul>\n        <p class=\"muted "
      "small\">Varnholt {}. <a href=\"/update\">Updates</a>: check for a newer version now, or turn the daily check "
      "off.</p>\n        <p class=\"muted small\">Something wrong? <a href=\"/report\">Problem report</a>: version, "
      "setup, and the app log with your names and logins taken out, ready to paste where you ask for help.</p>\n      "
      "  </div></section>",
      checklist, setup, external_link(fmt::format("https://{}/", EVE_SSO_HOST), EVE_SSO_HOST),
      html_escape(account_prefill), rows, coverage, KESTRIN_VERSION_TEXT);
}

// The checks come before the first write, so refused input changes neither the file nor the
// running process. A result with saved set to true can still report a failed download.
AccessSetupResult save_access_setup(std::string_view client_id_in, std::string_view contact_in,
                                    std::string_view callback_in) {
  const std::string client_id(domain::trim(client_id_in));
  const std::string contact(domain::trim(contact_in));
  const std::string callback_trimmed(domain::trim(callback_in));
  const std::pair<std::string_view, const std::string*> fields[] = {
      {"Client ID", &client_id}, {"Contact", &contact}, {"Callback URL", &callback_trimmed}};
  for (const auto& [label, value] : fields) {
    // The .env file holds one setting per line, so a line break inside a value would begin another
    // setting.
    if (value->find_first_of("\r\n") != std::string::npos) {
      return {fmt::format("{} must not contain a line break.", label), false};
    }
  }
  // A blank id passes when a built-in one takes its place; the contact below has no such default.
  if (core::setting_or_default(client_id, core::BUILTIN_CLIENT_ID).empty()) return {"Client ID is required.", false};
  if (core::contact_problem(core::setting_or_default(contact, std::nullopt))) {
    return {"A contact email or URL is required. \"unset\" is not a contact.", false};
  }
  const std::string callback = callback_trimmed.empty() ? std::string(core::DEFAULT_CALLBACK_URL) : callback_trimmed;
  const auto env_path = core::config().home_dir / ".env";
  if (auto r = core::update_env_file(
          env_path, {{"EVE_CLIENT_ID", client_id}, {"EVE_CONTACT", contact}, {"EVE_CALLBACK_URL", callback}});
      !r) {
    // Returning here leaves the running settings untouched, so they don't get ahead of what the
    // file holds.
    return {"Couldn't write .env: " + r.error(), false};
  }
  core::apply_access_settings(client_id, contact, callback);
  // The problems that named the missing contact or client id are over: they leave the screens
  // now, and the syncs and scans they came from run again at once instead of at their next turn.
  (void)end_problems_naming(core::CONTACT_UNSET);
  (void)end_problems_naming(core::CLIENT_ID_UNSET);
  // An installed build, whatever its age, is enough to skip the download; a save doesn't look for
  // a newer one.
  if (core::installed_sde_build(core::universe_db_path())) {
    return {"Saved. Add a character when the EVE application lists the same scopes.", true};
  }
  // The settings are already written and applied at this point, so the result stays "saved" and
  // the third field turns the note into a warning.
  if (auto failed = start_star_map_download()) {
    return {"Saved, but the star map didn't download. " + *failed, true, true};
  }
  return {"Saved. The star map is downloading (about 100 MB, once). Add a character next.", true};
}

core::Seam<SdeStarter>& sde_starter_seam() {
  // A local static is built on first use, so the seam is there whichever caller comes first, and
  // all callers share the one object.
  static core::Seam<SdeStarter> seam;
  return seam;
}

}  // namespace kestrin::app
