/*
 * Answers the form posts of three screens. Both sync buttons share one path that runs the sync,
 * then returns the screen itself with the outcome as a note; the vault form saves a preference and
 * redirects.
 */
#include "app/finance/finance_routes.hpp"

#include <httplib.h>

#include <expected>

#include "app/finance/finance.hpp"
#include "app/readmodel/prefs.hpp"
#include "app/web/reply.hpp"
#include "app/web/request.hpp"
#include "domain/text.hpp"
#include "domain/wording.hpp"

namespace kestrin::app {
namespace {

using SyncRun = std::vector<std::string> (*)();

// A sync that outlasts the page's deadline goes on in the background and stores what it reads.
void sync_action(httplib::Response& res, const ShellEnv& env, SyncRun run, const std::string& screen,
                 const std::string& all_well) {
  // An empty result means the deadline came first, while an empty problem list means all went
  // well. The run is a plain function pointer, so one that goes on in the background holds nothing
  // of this request.
  auto problems = run_beyond_page<std::vector<std::string>>(run, {"Sync failed."});
  screen_page_with_note(res, env, screen, "/" + screen,
                        problems ? sync_note(*problems, all_well) : std::string(SYNC_GOES_ON));
}

void plex_vault_action(httplib::Response& res, const FormPairs& pairs) {
  // A failed save is answered with status 400 and its reason; only a stored vault leads on to the
  // redirect, after which a reload repeats the view and not the form.
  auto saved = run_blocking<std::expected<void, std::string>>(
      [&]() -> std::expected<void, std::string> { return save_pref("plex_vault", plex_vault_from_form(pairs)); },
      std::unexpected(std::string("Couldn't save the vault.")));
  if (!saved) return send_text(res, 400, saved.error());
  send_redirect(res, "/plex");
}

}  // namespace

std::string sync_note(const std::vector<std::string>& problems, const std::string& all_well) {
  return problems.empty() ? all_well : domain::notes_text(problems);
}

void add_finance_routes(RouteTable& routes, const std::shared_ptr<const ShellEnv>& env) {
  post_pairs(routes, "/plex/vault",
             [](const httplib::Request&, httplib::Response& res, FormPairs pairs) { plex_vault_action(res, pairs); });
  // The handler copies the shared pointer, which keeps the shell environment alive as long as the
  // route exists.
  post_plain(routes, "/mining/sync", [env](const httplib::Request&, httplib::Response& res) {
    sync_action(res, *env, mining_sync, "mining", "Mining ledger checked.");
  });
  post_plain(routes, "/finances/sync", [env](const httplib::Request&, httplib::Response& res) {
    sync_action(res, *env, finance_sync, "finances", "Wallet archive updated.");
  });
}

}  // namespace kestrin::app
