/*
 * Registers the POST handlers of the chain page. Each one parses its form, runs one action that
 * returns a note, and answers with the map page showing that note, so an action's outcome reaches
 * the user as text.
 */
#include "app/chain/chain_routes.hpp"

#include "app/chain/chain_import.hpp"
#include "app/chain/dscans.hpp"
#include "app/chain/link_actions.hpp"
#include "app/chain/sig_actions.hpp"
#include "app/chain/sig_paste.hpp"
#include "app/web/reply.hpp"
#include "app/web/request.hpp"

namespace kestrin::app {

// Every handler captures `env` by value, so the shared pointer keeps the shell environment alive
// as long as the routes exist.
void add_chain_routes(RouteTable& routes, const std::shared_ptr<const ShellEnv>& env) {
  post_form<ImportForm>(routes, "/map/import", [env](const httplib::Request&, httplib::Response& res, ImportForm f) {
    const std::string note = run_blocking<std::string>([&] { return import_chain(f.text); }, "Couldn't import that.");
    // An import isn't tied to one system, so 0 is passed.
    map_page_with_note(res, *env, 0, note);
  });
  post_form<DscanForm>(routes, "/map/dscan", [env](const httplib::Request&, httplib::Response& res, DscanForm f) {
    const std::string note =
        run_blocking<std::string>([&] { return save_dscan(f.system, f.text); }, "Couldn't save that.");
    map_page_with_note(res, *env, f.system, note);
  });
  post_form<SigsForm>(routes, "/map/sigs", [env](const httplib::Request&, httplib::Response& res, SigsForm f) {
    const std::string note = run_blocking<std::string>(
        [&] {
          // Any action other than these two, including an empty one, is treated as a scanner
          // paste; the paste form sends no action.
          if (f.action == "code") return set_signature_code(f.system, f.sig_id, f.code);
          if (f.action == "remove_missing") return remove_missing_signatures(f.system);
          return paste_signatures(f.system, f.text);
        },
        "Couldn't save the signatures.");
    map_page_with_note(res, *env, f.system, note);
  });
  post_form<LinkForm>(routes, "/map/link", [env](const httplib::Request&, httplib::Response& res, LinkForm f) {
    const std::string note = run_blocking<std::string>(
        [&] { return apply_link_action(f.a, f.b, f.action, f.system, f.sig_id); }, "Couldn't update the link.");
    map_page_with_note(res, *env, f.system, note);
  });
  post_form<ChainForm>(routes, "/map/chain", [env](const httplib::Request&, httplib::Response& res, ChainForm f) {
    const std::string note = run_blocking<std::string>(
        [&] { return f.action == "wh-gone" ? drop_chain_wormhole(f.root) : remove_chain(f.root); },
        "Couldn't update the chain.");
    map_page_with_note(res, *env, f.system, note);
  });
}

}  // namespace kestrin::app
