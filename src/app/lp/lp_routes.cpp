#include "app/lp/lp_routes.hpp"

#include "app/lp/lp_scan.hpp"
#include "app/web/reply.hpp"
#include "app/web/request.hpp"

namespace kestrin::app {

std::string lp_rescan_tab(std::string_view posted) {
  if (posted.empty()) return "offers";
  if (posted == "buy" || posted == "offers" || posted == "points") return std::string(posted);
  return {};
}

void add_lp_routes(RouteTable& routes, const std::shared_ptr<const ShellEnv>&) {
  post_form<TabForm>(routes, "/lp/rescan", [](const httplib::Request&, httplib::Response& res, TabForm form) {
    // The scan reports its own failures on the page; the answer is the same either way.
    run_blocking<bool>(
        [] {
          start_lp_scan();
          return true;
        },
        false);
    send_redirect(res, "/lp?tab=" + lp_rescan_tab(form.tab));
  });
}

}  // namespace kestrin::app
