/*
 * Handles the two form posts of the EVE access page and the star map check made at server start.
 * Both the forced download and the start-up check run sync_sde, report its progress to the shared
 * status line, and turn its result into one sentence with star_map_outcome. The settings form
 * instead saves first and then draws the page again with the result above it.
 */
#include "app/access/access_routes.hpp"

#include <fmt/format.h>
#include <httplib.h>

#include <thread>

#include "app/access/access.hpp"
#include "app/web/dispatch.hpp"
#include "app/web/forms.hpp"
#include "app/web/html.hpp"
#include "app/web/reply.hpp"
#include "app/web/request.hpp"
#include "app/web/shell.hpp"
#include "core/log.hpp"
#include "core/status.hpp"

namespace kestrin::app {

namespace {

constexpr std::string_view CHECKING = "Checking the star map…";

void progress(const std::string& text) { core::set_status_text(text); }

}  // namespace

std::string star_map_outcome(const std::expected<core::SdeSyncResult, std::string>& result,
                             std::string_view none_text) {
  if (!result) return result.error();
  std::string text = result->build ? fmt::format("SDE ready (build {})", *result->build) : std::string(none_text);
  // A download or import that failed is said so, not passed off as a finished update.
  if (result->failure) text += fmt::format("{} Update failed: {}", result->build ? "." : "", *result->failure);
  return text;
}

// The download runs to its end whatever the page's deadline; the page waits for it only that long.
void star_map_action(httplib::Response& res, const ShellEnv& env) {
  // The work captures nothing from the request, so it can go on after the page has been answered.
  // The note is empty when the page stopped waiting first, and the fallback text below is shown
  // then.
  auto note = run_beyond_page<std::string>(
      [] {
        core::set_status_text(std::string(CHECKING));
        auto outcome = star_map_outcome(core::sync_sde(true, progress),
                                        "SDE not loaded. Check the contact on this page and try again.");
        core::set_status_text(outcome);
        return outcome;
      },
      "Star map download failed.");
  screen_page_with_note(res, env, "access", "/access",
                        note.value_or("The star map download goes on in the background; the status line at the "
                                      "bottom shows how far it is."));
}

void access_setup_action(httplib::Response& res, const ShellEnv& env, const AccessSetupForm& form) {
  AccessSetupResult result =
      run_blocking<AccessSetupResult>([&] { return save_access_setup(form.client_id, form.contact, form.callback); },
                                      AccessSetupResult{"Couldn't save those settings.", false});
  // The screen is loaded after the save, so it is drawn from the settings now in force.
  std::string html = load_screen(std::nullopt, "access", std::nullopt, {});
  std::string content = fmt::format("<p class=\"{}\">{}</p>{}", result.css(), html_escape(result.message), html);
  send_page(res, render_shell(env, "access", "/access", std::nullopt, std::nullopt, std::nullopt, content));
}

void check_star_map_at_start() {
  // This runs on a detached thread, where an exception that escapes would end the whole process.
  try {
    core::set_status_text(std::string(CHECKING));
    core::set_status_text(star_map_outcome(core::sync_sde(false, progress),
                                           "SDE not loaded. Open EVE access and download the star map."));
  } catch (const std::exception& e) {
    core::log_warn("kestrin", "star map check: {}", e.what());
  } catch (...) {
  }
}

void spawn_star_map_check() { std::thread(check_star_map_at_start).detach(); }

void add_access_routes(RouteTable& routes, const std::shared_ptr<const ShellEnv>& env) {
  // Each handler holds its own shared pointer, which keeps the shell environment alive as long as
  // the routes exist.
  post_plain(routes, "/access/sde",
             [env](const httplib::Request&, httplib::Response& res) { star_map_action(res, *env); });
  post_form<AccessSetupForm>(routes, "/access/setup",
                             [env](const httplib::Request&, httplib::Response& res, AccessSetupForm form) {
                               access_setup_action(res, *env, form);
                             });
}

}  // namespace kestrin::app
