/*
 * Builds the update panel as HTML from the updater's stored state and serves it on four routes.
 * Each POST route does its work first and then renders the whole page again, so the outcome shows
 * either through the update state or through a note passed to the panel. Work and rendering go
 * through wrappers with a fallback, so an exception in them becomes a note or an empty panel
 * instead of a failed request. Adding the routes also connects the updater to the stored
 * preference that the panel reads.
 */
#include "app/update/update_page.hpp"

#include <httplib.h>

#include <cmath>
#include <fstream>
#include <sstream>

#include <fmt/format.h>

#include "app/readmodel/prefs.hpp"
#include "app/update/update.hpp"
#include "app/web/forms.hpp"
#include "app/web/html.hpp"
#include "app/web/reply.hpp"
#include "app/web/request.hpp"
#include "app/web/shell.hpp"
#include "domain/dates.hpp"
#include "domain/text.hpp"

namespace kestrin::app {
namespace {

using domain::utc_stamp;

// The preference is read again on each call, so a page rendered right after the switch route shows
// the new setting.
bool checks_on() { return update_checks_on(pref_json("updates")); }

// The installer's failure report left in the version's work folder, trimmed ("" when none).
std::string install_failure_text(std::string_view version) {
  // Without an install target there is no work folder to look in, which counts as no failure.
  auto target = install_target();
  if (!target) return {};
  // Binary mode keeps the bytes as they were written; utf8_lossy then handles bytes that aren't
  // valid UTF-8 before the text is trimmed and later put in the page.
  std::ifstream f(update_work_dir(target->dir, version) / "failed.txt", std::ios::binary);
  if (!f) return {};
  std::ostringstream ss;
  ss << f.rdbuf();
  return std::string(domain::trim(domain::utf8_lossy(ss.str())));
}

// Only the panel is rendered inside run_blocking: if reading the state or the preference throws,
// the content is empty and the shell is still sent around it.
void update_page_with_note(httplib::Response& res, const ShellEnv& env, const std::string& note) {
  std::string content = run_blocking<std::string>([&] { return render_update_panel(note); }, std::string());
  send_page(res, render_shell(env, "update", "/update", std::nullopt, std::nullopt, std::nullopt, content));
}

}  // namespace

std::string render_update_panel(std::string_view note) {
  const auto manifest = update_manifest_url();
  const auto state = update_state();
  const bool on = checks_on();
  const std::string version(RUNNING_VERSION);

  std::string status;
  std::string checked;
  // The time of the last check is shown whatever its outcome was, so it is built apart from the
  // status text below.
  if (state) {
    const std::string when = html_escape(utc_stamp(state->checked_at));
    checked = " <span class=\"muted small\">Checked <span data-ago=\"" + when + "\">" + when + "</span>.</span>";
  }
  // The order of these branches decides which message wins: a missing address hides any stored
  // state, and a found release is shown even if an error is stored with it. The last branch is
  // reached only when a check left neither a release nor an error.
  if (!manifest) {
    status =
        "This copy of Varnholt has no update address built in: updates come as a new zip from whoever gave it to "
        "you.";
  } else if (!state) {
    status = on ? "Not checked yet." : "Update checks are off.";
  } else if (state->release) {
    status = "<b class=\"good\">Version " + html_escape(state->release->version) + " is available.</b> You have " +
             html_escape(version) + ".";
  } else if (state->error) {
    status = "<span class=\"warnc\">The last check failed: " + html_escape(*state->error) + "</span>";
  } else {
    status = "You have the newest version (" + html_escape(version) + ").";
  }

  std::string waiting;
  // The waiting release is asked for separately from the state above, so the status line doesn't
  // decide whether this part appears.
  if (auto release = pending_release()) {
    const std::string v = html_escape(release->version);
    // The folder lookup needs the version as it is; only the copy in v is escaped for HTML.
    if (std::string failed = install_failure_text(release->version); !failed.empty()) {
      waiting += "<p class=\"warnc\">Installing " + v + " didn't work: " + html_escape(failed) + "</p>";
    }
    const bool blank_notes = domain::trim_unicode(release->notes).empty();
    waiting += "<h3>What's new in " + v + "</h3><pre class=\"report\">" +
               (blank_notes ? std::string("(no notes)") : html_escape(release->notes)) + "</pre>";
    waiting +=
        "\n                <form method=\"post\" action=\"/update/install\"><button class=\"btn sm primary\">Install " +
        v + " now</button></form>";
    waiting +=
        "\n                <p class=\"muted small\">The download is checked against the release's SHA-256 before "
        "anything runs. Your logins and settings stay as they are.</p>";
  }

  std::string buttons;
  if (manifest) {
    buttons =
        "<form method=\"post\" action=\"/update/check\" class=\"inline\"><button class=\"btn sm\">Check "
        "now</button></form>\n            <form method=\"post\" action=\"/update/checking\" "
        "class=\"inline\"><input type=\"hidden\" name=\"on\" value=\"";
    // The hidden field carries the setting to switch to, not the present one: with checks on it
    // posts "0" under the button "Turn checks off".
    buttons += on ? "0" : "1";
    buttons += "\"><button class=\"btn sm\">";
    buttons += on ? "Turn checks off" : "Turn checks on";
    buttons += "</button></form>";
  }

  std::string out = "<section class=\"panel\"><header><h2>Updates</h2><span class=\"sub\">Varnholt " +
                    html_escape(version) + "</span></header><div class=\"scroll body\">";
  out += "\n        ";
  if (!note.empty()) out += "<p>" + html_escape(note) + "</p>";
  out += "<p>" + status + checked + "</p>";
  out += waiting;
  out += "<p>" + buttons + "</p>";
  out +=
      "\n        <p class=\"muted small\">A check reads one small file from the release page once a day. Nothing "
      "about you or your characters is sent.</p>";
  out += "\n        </div></section>";
  return out;
}

// Both callbacks use the same key that checks_on reads, so the updater and the panel work from one
// stored value.
void connect_update_settings() {
  set_update_settings_access(UpdateSettingsAccess{
      [] { return pref_json("updates"); },
      [](const nlohmann::json& value) { return save_pref("updates", value); },
  });
}

void add_update_routes(RouteTable& routes, const std::shared_ptr<const ShellEnv>& env) {
  connect_update_settings();
  routes.get("/update",
             [env](const httplib::Request&, httplib::Response& res) { update_page_with_note(res, *env, ""); });
  post_plain(routes, "/update/check", [env](const httplib::Request&, httplib::Response& res) {
    // The outcome lands in the update state, which the panel shows.
    run_blocking<bool>(
        [] {
          check_for_update();
          // run_blocking has to return something; neither this value nor the fallback is looked
          // at.
          return true;
        },
        false);
    update_page_with_note(res, *env, "");
  });
  post_plain(routes, "/update/install", [env](const httplib::Request&, httplib::Response& res) {
    // A download is never cut at the page's deadline: it goes on, and the page says so.
    auto note = run_beyond_page<std::string>(
        [] {
          auto r = install_update();
          // Success and failure both carry text for the reader, so either one becomes the note.
          return r ? *r : r.error();
        },
        std::string("The update failed."));
    update_page_with_note(res, *env,
                          note.value_or("The update is still downloading; the program starts again once it is "
                                        "installed."));
  });
  post_form<CheckingForm>(routes, "/update/checking",
                          [env](const httplib::Request&, httplib::Response& res, const CheckingForm& form) {
                            // Only exactly "1" turns checks on; any other text turns them off.
                            const bool on = form.on == "1";
                            std::string note = run_blocking<std::string>(
                                [on] {
                                  auto r = set_update_checks(on);
                                  return r ? *r : r.error();
                                },
                                std::string("Couldn't save that."));
                            update_page_with_note(res, *env, note);
                          });
}

}  // namespace kestrin::app
