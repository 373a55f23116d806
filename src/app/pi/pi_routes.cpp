// The PI page's action routes.
#include "app/pi/pi_routes.hpp"

#include "app/pi/pi_scan.hpp"
#include "app/web/reply.hpp"
#include "app/web/request.hpp"

namespace kestrin::app {

void add_pi_routes(RouteTable& routes) {
  post_plain(routes, "/pi/rescan", [](const httplib::Request&, httplib::Response& res) {
    run_blocking<bool>(
        [] {
          start_pi_scan();
          return true;
        },
        false);
    send_redirect(res, "/pi");
  });
}

}  // namespace kestrin::app
