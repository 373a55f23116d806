#include "app/fitting/fitting_routes.hpp"

#include <httplib.h>

#include "app/fitting/fitting_page.hpp"
#include "app/web/dispatch.hpp"
#include "app/web/reply.hpp"
#include "app/web/request.hpp"
#include "app/web/shell.hpp"

namespace kestrin::app {

void add_fitting_routes(RouteTable& routes, const std::shared_ptr<const ShellEnv>& env) {
  post_form<FitForm>(routes, "/fittings/calc", [env](const httplib::Request&, httplib::Response& res, FitForm form) {
    // A failed save shows the fit stored before; the page reads the fit back from the setting.
    run_blocking<bool>(
        [&form] {
          (void)save_last_fit(form.eft, form.pilot);
          return true;
        },
        false);
    const std::string html = load_screen(std::nullopt, "fittings", std::nullopt, {});
    send_page(res, render_shell(*env, "fittings", "/fittings", std::nullopt, std::nullopt, std::nullopt, html));
  });
}

}  // namespace kestrin::app
