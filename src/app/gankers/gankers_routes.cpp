#include "app/gankers/gankers_routes.hpp"

#include <httplib.h>

#include "app/gankers/gank_contacts_writer.hpp"
#include "app/web/reply.hpp"
#include "app/web/request.hpp"

namespace kestrin::app {

void add_gankers_routes(RouteTable& routes, const std::shared_ptr<const ShellEnv>&) {
  post_plain(routes, "/gankers/apply", [](const httplib::Request&, httplib::Response& res) {
    const auto outcome = run_blocking<ContactsOutcome>(
        [] { return apply_gank_contacts(true); }, ContactsOutcome{"The contacts sync stopped unexpectedly.", true});
    send_json(res, action_reply(!outcome.failed, outcome.message, false));
  });
}

}  // namespace kestrin::app
