#include "app/industry/industry_routes.hpp"

#include "app/industry/industry.hpp"
#include "app/industry/industry_page.hpp"
#include "app/web/reply.hpp"
#include "app/web/request.hpp"

namespace kestrin::app {

void add_industry_routes(RouteTable& routes) {
  post_form<IndustryTabForm>(routes, "/industry/rescan",
                             [](const httplib::Request&, httplib::Response& res, IndustryTabForm form) {
                               start_industry_scan();
                               // Only a known tab id goes into the address.
                               send_redirect(res, "/industry?tab=" + resolve_industry_tab(form.tab, false));
                             });
}

}  // namespace kestrin::app
