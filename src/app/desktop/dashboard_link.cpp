#include "dashboard_link.hpp"

#include <string>

namespace kestrin::app {

// The dashboard server joins this program in a later step: until then the start-up reports that
// it is missing (logged, exit code 1). Connect serve to serve_dashboard on a server thread of its
// own, port to dashboard_port and session_token to SESSION_TOKEN.
DesktopHooks dashboard_hooks() {
  DesktopHooks h;
  h.serve = [] { return ServeOutcome(std::unexpected(std::string("the dashboard server is not part of this build"))); };
  h.port = [] { return 8770; };
  h.session_token = [] { return std::string(); };
  return h;
}

}  // namespace kestrin::app
