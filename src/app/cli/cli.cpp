#include "app/cli/cli.hpp"

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <iostream>
#include <optional>
#include <string_view>
#include <thread>

#include "app/cli/cli_esi.hpp"
#include "app/cli/cli_pilots.hpp"
#include "app/cli/sde_command.hpp"
#include "app/desktop/file_logger.hpp"
#include "app/jobs/jobs.hpp"
#include "app/update/release_sign.hpp"
#include "app/web/screens.hpp"
#include "app/web/server.hpp"
#include "app/web/session.hpp"
#include "core/changes_under_way.hpp"
#include "core/config.hpp"
#include "core/process_start.hpp"
#include "core/scopes.hpp"
#include "core/token.hpp"
#include "core/token_ending.hpp"
#include "core/user_db.hpp"
#include "domain/text.hpp"
#include "platform/process_stop.hpp"

namespace kestrin::app {

namespace {

using Args = std::vector<std::string>;

struct Command {
  std::string_view name;
  bool listed;  // named in the list an unknown command prints
  std::function<int(const Args& args)> run;
  // Reads the configuration (and so the home folder): the process is prepared before it runs.
  bool uses_home = true;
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

// Prints a command's outcome: the text on standard output (0), or the error on standard error (1).
int finish(const std::expected<std::string, std::string>& r) {
  if (!r) {
    err_line(r.error());
    return 1;
  }
  out_line(*r);
  return 0;
}

// How long a stopping server may take to finish the requests under way before it exits anyway.
constexpr auto SERVE_DRAIN_LIMIT = std::chrono::seconds(5);
// How long `stop` waits for the server to exit after asking it to: the drain, then a token
// refresh or a write to ESI under way finishing within its own limits, and a moment to exit.
constexpr auto STOP_WAIT_LIMIT = SERVE_DRAIN_LIMIT + core::CHANGE_TIME_LIMIT + std::chrono::seconds(5);
// How long `stop` waits before it says that the server is finishing a token refresh.
constexpr auto STOP_REFRESH_NOTE_AFTER = std::chrono::seconds(1);

// The server's end on a signal, once no token refresh may start: it stops taking connections
// and ends in order; one that can't finish its requests within the drain limit exits anyway,
// once a token refresh under way has saved what EVE SSO answered and a write sent to ESI has its
// answer.
void end_serving(int) {
  stop_dashboard();
  std::this_thread::sleep_for(SERVE_DRAIN_LIMIT);
  (void)core::finish_changes();
  remove_own_pid_file();
  std::fflush(nullptr);
  ::_exit(0);
}

int run_serve(const Args&) {
  // A user database of a newer build stops the start before anything is written.
  if (auto refusal = core::newer_user_db(core::user_db_path())) {
    err_line(*refusal);
    return 1;
  }
  // The server writes the same log as the desktop program (the problem report reads it).
  install_file_logger();
  if (auto taken = core::end_in_order_on_signals(end_serving); !taken) {
    err_line("runtime: " + taken.error());
    return 1;
  }

  // The address is printed before the bind, so it shows also when the port is taken.
  out_line("Open this address in your browser:");
  out_line(dashboard_address_with_token());
  auto r = serve_dashboard();
  if (!r) {
    err_line("Varnholt server failed: " + r.error());
    return 1;
  }
  // Stopped on a signal. Detached job and worker threads may still be winding down, so leave
  // without running static destructors under them; a token refresh or a write under way ends
  // first, and the pid file goes only then, with this process.
  (void)core::finish_changes();
  remove_own_pid_file();
  std::fflush(nullptr);
  ::_exit(0);
}

void remove_quietly(const std::filesystem::path& path) {
  std::error_code ec;
  std::filesystem::remove(path, ec);
}

// A pid file's text as a process id: surrounding white space trimmed, an unsigned 32-bit
// decimal number, not 0.
std::optional<std::uint32_t> parse_pid(std::string_view text) {
  std::string_view t = domain::trim(text);
  if (t.empty() || t.size() > 10) return std::nullopt;
  std::uint64_t v = 0;
  for (char c : t) {
    if (c < '0' || c > '9') return std::nullopt;
    v = v * 10 + static_cast<unsigned>(c - '0');
  }
  if (v == 0 || v > 0xFFFFFFFFull) return std::nullopt;
  return static_cast<std::uint32_t>(v);
}

// Removes the pid file when it still names this process id (a newer server's file stays).
void remove_pid_file_of(const std::filesystem::path& path, std::uint32_t pid) {
  auto text = core::read_file_text(path);
  if (text && parse_pid(*text) == pid) remove_quietly(path);
}

int run_stop(const Args&) {
  const auto pid_path = core::config().data_dir / "server.pid";
  auto text = core::read_file_text(pid_path);
  std::optional<std::uint32_t> pid = text ? parse_pid(*text) : std::nullopt;
  if (!pid) {
    remove_quietly(pid_path);
    out_line("Dashboard was not running.");
    return 0;
  }
  const std::string id = std::to_string(*pid);
  // A server finishing a token refresh ends by itself once EVE SSO's answer is saved; the user
  // is told why it takes a while.
  bool told = false;
  auto tick = [&](std::chrono::milliseconds waited) {
    if (told || waited < STOP_REFRESH_NOTE_AFTER) return;
    if (!platform::process_has_thread(*pid, core::TOKEN_REFRESH_THREAD_NAME)) return;
    out_line("The dashboard (pid " + id + ") is finishing a token refresh and will end by itself.");
    told = true;
  };
  // A stale id that the system has since given to this very process is not a server either.
  auto result = *pid == static_cast<std::uint32_t>(::getpid())
                    ? platform::StopResult{platform::StopOutcome::NotOurs, {}}
                    : platform::stop_own_process(*pid, {"kestrin", "Varnholt"}, STOP_WAIT_LIMIT, tick);
  if (result.outcome == platform::StopOutcome::Unchecked) {
    // Nothing is known about the process, so its pid file stays for a later try.
    err_line(result.detail);
    return 1;
  }
  if (result.outcome == platform::StopOutcome::NotOurs) {
    remove_quietly(pid_path);
    out_line("Dashboard was not running (stale pid file removed).");
    return 0;
  }
  if (result.outcome == platform::StopOutcome::Stopped) {
    remove_pid_file_of(pid_path, *pid);
    out_line("Stopped dashboard (pid " + id + ").");
    return 0;
  }
  // The signal couldn't be sent, or the server outlived every limit: it still runs, and its pid
  // file stays.
  err_line("Couldn't stop pid " + id + ".");
  return 1;
}

int run_chars(const Args&) {
  auto lines = chars_lines();
  if (!lines) {
    err_line(lines.error());
    return 1;
  }
  for (const auto& line : *lines) out_line(line);
  return 0;
}

int run_login(const Args& args) {
  std::string account;
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (args[i] != "--account") continue;
    if (i + 1 < args.size()) {
      account = args[++i];
    } else {
      account.clear();
    }
  }
  auto name = login_command(account);
  if (!name) {
    err_line(name.error());
    return 1;
  }
  out_line("Logged in " + *name);
  return 0;
}

int run_set(const Args& args) {
  if (args.empty()) {
    err_line("Usage: kestrin set <name> [--account <label>] [--role <key>] [--main]");
    return 2;
  }
  SetRequest request;
  request.name = args[0];
  for (std::size_t i = 1; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (a == "--account" || a == "--role") {
      // Without a value the option counts as not given.
      if (i + 1 < args.size()) (a == "--account" ? request.account : request.role) = args[++i];
    } else if (a == "--main") {
      request.main = true;
    } else {
      err_line("Unknown option '" + a + "'.");
      return 2;
    }
  }
  return finish(set_command(request));
}

int run_get(const Args& args) {
  if (args.size() < 2) {
    err_line("Usage: kestrin get <who> <path> [-p key=value] [--one]");
    return 2;
  }
  GetRequest request;
  request.who = args[0];
  request.path = args[1];
  for (std::size_t i = 2; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (a == "-p" || a == "--param") {
      const std::size_t eq = i + 1 < args.size() ? args[i + 1].find('=') : std::string::npos;
      if (eq == std::string::npos) {
        err_line("-p needs key=value");
        return 2;
      }
      const std::string& pair = args[++i];
      request.params.emplace_back(pair.substr(0, eq), pair.substr(eq + 1));
    } else if (a == "--one" || a == "--one-page") {
      request.one_page = true;
    } else {
      err_line("Unknown option '" + a + "'.");
      return 2;
    }
  }
  auto outcome = get_command(request);
  if (!outcome.ok) {
    err_line(outcome.text);
    return 1;
  }
  out_line(outcome.text);
  return 0;
}

int run_status(const Args&) { return finish(status_command()); }

int run_scopes(const Args&) {
  out_line(core::sso_scopes());
  return 0;
}

int run_jobs(const Args&) {
  for (const auto& job : JOBS) out_line(job.id);
  return 0;
}

int run_screens(const Args&) {
  for (const auto& screen : SCREENS) out_line(std::string(screen.href) + "\t" + std::string(screen.title));
  return 0;
}

int run_sign(const Args& args) {
  const int status = run_sign_command(args, std::cout, std::cerr);
  std::cout.flush();
  return status;
}

int run_keygen(const Args& args) {
  const int status = run_keygen_command(args, std::cout, std::cerr);
  std::cout.flush();
  return status;
}

int run_sde(const Args& args) {
  const int status = run_sde_command(args, std::cout, std::cerr);
  std::cout.flush();
  return status;
}

// The commands, matched exactly (case-sensitive, whole argument), in the order the list of
// commands names them.
const std::vector<Command>& COMMANDS() {
  static const std::vector<Command> table = {
      {"serve", true, run_serve},
      {"stop", true, run_stop},
      {"chars", true, run_chars},
      {"scopes", true, run_scopes, false},
      {"jobs", true, run_jobs, false},
      {"screens", true, run_screens, false},
      {"status", true, run_status},
      {"login", true, run_login},
      {"set", true, run_set},
      {"get", true, run_get},
      {"sde", true, run_sde},
      {"sign", false, run_sign, false},
      {"keygen", false, run_keygen, false},
  };
  return table;
}

}  // namespace

int cli_main(const std::vector<std::string>& args) {
  const std::string command = args.empty() ? "serve" : args[0];
  const Args rest = args.empty() ? Args{} : Args(args.begin() + 1, args.end());
  for (const auto& c : COMMANDS()) {
    if (c.name != command) continue;
    if (c.uses_home) core::prepare_process();
    // A command that may be refreshing a token ends on a signal only once the refresh has
    // saved what EVE SSO answered (the server's own end is its own).
    if (c.name != "serve") {
      if (auto taken = core::end_in_order_on_signals(); !taken) {
        err_line("runtime: " + taken.error());
        return 1;
      }
    }
    return c.run(rest);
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
