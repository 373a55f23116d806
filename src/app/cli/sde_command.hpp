#pragma once
// `kestrin sde`: brings the imported static data up to date from the console, with the
// progress on standard error.
#include <ostream>
#include <string>
#include <vector>

namespace kestrin::app {

// args: the arguments after the command; "--force" anywhere forces the download. Prints
// "SDE build {}" on `out` and returns 0 when static data is installed and up to date. A contact
// problem, a failed check, download or import, or no static data prints the cause on `err` and
// returns 1 (a failure still names the installed build on `out`).
int run_sde_command(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);

}  // namespace kestrin::app
