#include "dashboard_link.hpp"

#include <string>

#include "app/web/server.hpp"
#include "app/web/session.hpp"

namespace kestrin::app {

// The desktop program runs the same dashboard server as `kestrin serve`, on its server thread.
DesktopHooks dashboard_hooks() {
  DesktopHooks h;
  h.serve = [] { return ServeOutcome(serve_dashboard()); };
  h.port = [] { return static_cast<int>(dashboard_port()); };
  h.session_token = [] { return SESSION_TOKEN(); };
  return h;
}

}  // namespace kestrin::app
