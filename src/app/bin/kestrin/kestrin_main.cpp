// kestrin: the command-line program.
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <string>
#include <vector>

#include "app/cli/cli.hpp"
#include "core/changes_under_way.hpp"
#include "core/endpoints.hpp"

// jemalloc's settings, read as it starts. Its default of four arenas a core keeps half-used pages
// of every block size in each arena a thread ever touched; the dashboard server's threads share
// eight, as many as it lets the C library's malloc have (bound_heap_arenas).
extern "C" {
const char* malloc_conf = "narenas:8";
}

int main(int argc, char** argv) {
  // A file that would grow past the size limit fails its write (EFBIG), and the save reports it
  // and keeps the old file, instead of the signal ending the program halfway.
  std::signal(SIGXFSZ, SIG_IGN);
  // A bad VARNHOLT_ENDPOINTS is refused before any command runs.
  if (auto r = kestrin::core::load_endpoints(); !r) {
    std::fprintf(stderr, "%s\n", r.error().c_str());
    return 2;
  }
  std::vector<std::string> args;
  for (int i = 1; i < argc; ++i) args.emplace_back(argv[i]);
  const int code = kestrin::app::cli_main(args);
  // A token refresh still under way saves what EVE SSO answered before the program ends, and a
  // write to ESI gets its answer; one that outlasts its time limits is not waited for, and is
  // left running without the static destructors under it.
  if (!kestrin::core::finish_changes()) {
    std::fflush(nullptr);
    ::_exit(code);
  }
  return code;
}
