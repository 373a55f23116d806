#include "app/cli/sde_command.hpp"

#include <algorithm>

#include "core/sde/sde_sync.hpp"

namespace kestrin::app {

int run_sde_command(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
  const bool force = std::find(args.begin(), args.end(), "--force") != args.end();
  // Each progress text is one line on standard error, at once; a failure arrives the same way
  // ("SDE update failed: {cause}").
  auto r = core::sync_sde(force, [&err](const std::string& text) { err << text << '\n' << std::flush; });
  if (!r) {
    err << r.error() << '\n' << std::flush;
    return 1;
  }
  if (r->build) {
    out << "SDE build " << *r->build << '\n' << std::flush;
  } else {
    err << "SDE not loaded." << '\n' << std::flush;
  }
  return r->build && !r->failure ? 0 : 1;
}

}  // namespace kestrin::app
