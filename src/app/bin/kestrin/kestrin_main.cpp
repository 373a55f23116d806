// kestrin: the command-line program.
#include <cstdio>
#include <string>
#include <vector>

#include "app/cli/cli.hpp"
#include "core/endpoints.hpp"

int main(int argc, char** argv) {
  // A bad VARNHOLT_ENDPOINTS is refused before any command runs.
  if (auto r = kestrin::core::load_endpoints(); !r) {
    std::fprintf(stderr, "%s\n", r.error().c_str());
    return 2;
  }
  std::vector<std::string> args;
  for (int i = 1; i < argc; ++i) args.emplace_back(argv[i]);
  return kestrin::app::cli_main(args);
}
