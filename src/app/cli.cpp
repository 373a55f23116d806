#include "app/cli.hpp"

#include <cstdio>
#include <functional>
#include <string_view>

#include "app/server.hpp"

namespace kestrin::app {

namespace {

struct Command {
  std::string_view name;
  bool listed;  // named in the list an unknown command prints
  std::function<int(const std::vector<std::string>& args)> run;
};

void out_line(std::string_view text) {
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

void err_line(std::string_view text) {
  std::fwrite(text.data(), 1, text.size(), stderr);
  std::fputc('\n', stderr);
  std::fflush(stderr);
}

int run_serve(const std::vector<std::string>&) {
  // The address is printed before the bind, so it shows also when the port is taken.
  out_line("Open this address in your browser:");
  out_line(dashboard_address_with_token());
  auto r = serve_dashboard();
  if (!r) {
    err_line("Varnholt server failed: " + r.error());
    return 1;
  }
  return 0;
}

// The commands, matched exactly. The other commands (stop, chars, scopes, jobs, screens,
// status, login, set, get, sde, sign, keygen) join this table with their features.
const std::vector<Command>& COMMANDS() {
  static const std::vector<Command> table = {
      {"serve", true, run_serve},
  };
  return table;
}

}  // namespace

int cli_main(const std::vector<std::string>& args) {
  const std::string command = args.empty() ? "serve" : args[0];
  const std::vector<std::string> rest = args.empty() ? std::vector<std::string>{}
                                                     : std::vector<std::string>(args.begin() + 1, args.end());
  for (const auto& c : COMMANDS()) {
    if (c.name == command) return c.run(rest);
  }
  std::string list;
  for (const auto& c : COMMANDS()) {
    if (!c.listed) continue;
    if (!list.empty()) list += ", ";
    list += c.name;
  }
  err_line("Unknown command '" + command + "'.");
  err_line("Commands: " + list);
  return 2;
}

}  // namespace kestrin::app
