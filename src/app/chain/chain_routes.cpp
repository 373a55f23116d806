#include "app/chain/chain_routes.hpp"

#include "app/chain/chain_import.hpp"
#include "app/chain/dscans.hpp"
#include "app/web/reply.hpp"
#include "app/web/request.hpp"

namespace kestrin::app {

void add_chain_routes(RouteTable& routes, const std::shared_ptr<const ShellEnv>& env) {
  post_form<ImportForm>(routes, "/map/import", [env](const httplib::Request&, httplib::Response& res, ImportForm f) {
    const std::string note = run_blocking<std::string>([&] { return import_chain(f.text); }, "Couldn't import that.");
    map_page_with_note(res, *env, 0, note);
  });
  post_form<DscanForm>(routes, "/map/dscan", [env](const httplib::Request&, httplib::Response& res, DscanForm f) {
    const std::string note =
        run_blocking<std::string>([&] { return save_dscan(f.system, f.text); }, "Couldn't save that.");
    map_page_with_note(res, *env, f.system, note);
  });
}

}  // namespace kestrin::app
