#pragma once
// The command-line program's dispatcher: the first argument names a command (none: serve).
#include <string>
#include <vector>

namespace kestrin::app {

// args without the program path; returns the exit status (0 ok, 1 failed, 2 wrong command line).
int cli_main(const std::vector<std::string>& args);

}  // namespace kestrin::app
