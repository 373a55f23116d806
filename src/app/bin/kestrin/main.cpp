// kestrin: the command-line program.
#include <cstdio>
#include <string>

#include "core/config.hpp"
#include "core/endpoints.hpp"

int main(int argc, char** argv) {
  if (auto r = kestrin::core::load_endpoints(); !r) {
    std::fprintf(stderr, "%s\n", r.error().c_str());
    return 2;
  }
  // With no argument the command is "serve". Only the first argument is read, and 2 is the exit
  // code for an unknown command as well as for refused endpoints.
  std::string command = argc > 1 ? argv[1] : "serve";
  auto cfg = kestrin::core::config();
  if (command == "serve") {
    std::printf("Home folder: %s\n", cfg.home_dir.c_str());
    std::fprintf(stderr, "The dashboard server is not part of this build yet.\n");
    return 1;
  }
  std::fprintf(stderr, "error: unknown command '%s'\n", command.c_str());
  return 2;
}
