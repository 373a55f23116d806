#include "app/web/server.hpp"

#include <fmt/format.h>
#include <httplib.h>
#include <signal.h>
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <fstream>
#include <mutex>

#include "app/features.hpp"
#include "app/jobs/jobs.hpp"
#include "app/web/front.hpp"
#include "app/web/router.hpp"
#include "app/web/session.hpp"
#include "core/config.hpp"
#include "core/log.hpp"
#include "core/user_db.hpp"
#include "platform/heap.hpp"
#include "platform/private_files.hpp"

namespace kestrin::app {

namespace {
constexpr int SERVER_HEAP_ARENAS = 8;
}  // namespace

std::expected<void, std::string> write_pid_file() {
  const auto dir = core::config().data_dir;
  const auto target = dir / "server.pid";
  const auto temp = dir / ("server.pid.tmp-" + std::to_string(::getpid()));
  {
    std::ofstream f(temp, std::ios::binary | std::ios::trunc);
    if (!f) return std::unexpected("Couldn't write " + temp.string());
    platform::make_private_file(temp);
    f << ::getpid();
    f.close();
    if (!f) {
      std::error_code ec;
      std::filesystem::remove(temp, ec);
      return std::unexpected("Couldn't write " + temp.string());
    }
  }
  if (auto r = core::rename_with_retry(temp, target); !r) {
    std::error_code ec;
    std::filesystem::remove(temp, ec);
    return r;
  }
  return {};
}

void remove_own_pid_file() {
  const auto path = core::config().data_dir / "server.pid";
  auto text = core::read_file_text(path);
  if (!text) return;
  std::string_view t = *text;
  while (!t.empty() && std::isspace(static_cast<unsigned char>(t.back()))) t.remove_suffix(1);
  while (!t.empty() && std::isspace(static_cast<unsigned char>(t.front()))) t.remove_prefix(1);
  if (t != std::to_string(::getpid())) return;
  std::error_code ec;
  std::filesystem::remove(path, ec);
}

namespace {

// The server being served, for stop_dashboard.
struct RunningServer {
  std::mutex mutex;
  RequestFront* front = nullptr;
  bool stop_requested = false;
};
RunningServer& running_server() {
  static RunningServer r;
  return r;
}

}  // namespace

std::expected<void, std::string> serve_dashboard() {
  // 1. The session token; nothing starts without one.
  const std::string& token = SESSION_TOKEN();
  if (token.empty()) {
    return std::unexpected(
        std::string("The system couldn't provide a secure random session token; refusing to serve."));
  }
  // A user database of a newer build: refused before anything starts or is written.
  if (auto refusal = core::newer_user_db(core::user_db_path())) return std::unexpected(*refusal);
  // A browser closing a connection mid-answer must not end the process.
  ::signal(SIGPIPE, SIG_IGN);
  // The workers' answers are short-lived: a few shared heap arenas serve them as fast as one
  // each, and leave less behind after a burst.
  platform::bound_heap_arenas(SERVER_HEAP_ARENAS);
  // What the background jobs free goes back to the system while no page is asked for too.
  (void)platform::return_free_heap_in_background();

  // 2. Bind the loopback address. Only a server that owns the port records its pid and starts
  //    the background work, so a second start that loses the port changes nothing.
  //    A VARNHOLT_PORT that names no port is not used: one warning line, then the default port.
  if (auto warning = dashboard_port_warning()) {
    core::log_warn("kestrin", "{}", *warning);
    std::fprintf(stderr, "%s\n", warning->c_str());
    std::fflush(stderr);
  }
  const std::uint16_t port = dashboard_port();
  const std::string address = "127.0.0.1:" + std::to_string(port);
  FrontedServer server;
  RequestFront front(server);
  if (auto bound = front.bind_loopback(port); !bound) return std::unexpected(bound.error());

  // 3. The user database, brought to this build's schema now: a file that can't be opened or
  //    migrated stops the start with its reason, rather than failing every page and job later.
  if (auto db = core::open_user_db(core::user_db_path()); !db) {
    const auto why = core::file_in_the_way(core::user_db_path());
    return std::unexpected(fmt::format("couldn't open the user database {}: {}", core::user_db_path().string(),
                                       why ? "it can't be reached: " + *why : db.error()));
  }

  // 4. server.pid, for the stop command; a failure to write it is not an error.
  (void)write_pid_file();

  // 5. Background work of the running server:
  //    - the start-up static-data check (a detached task that reports through the status line),
  //    - the job loops (one thread per job of the job table).
  //    They are started here, after the bind; a job id without a run function in the feature
  //    list does nothing when its run comes.
  start_features();
  spawn_jobs();

  core::log_info("kestrin", "Varnholt listening on http://{}/", address);

  // 6. The router, then serving until stop_dashboard ends it.
  if (auto r = build_router(server); !r) {
    stop_jobs();
    return std::unexpected(r.error());
  }
  auto& running = running_server();
  {
    std::lock_guard lock(running.mutex);
    running.front = &front;
    if (running.stop_requested) front.stop();
  }
  // run() returns once the requests under way have been answered.
  front.run();
  {
    std::lock_guard lock(running.mutex);
    running.front = nullptr;
  }
  stop_jobs();
  core::log_info("kestrin", "Varnholt stopped serving on http://{}/", address);
  return {};
}

void stop_dashboard() {
  auto& running = running_server();
  std::lock_guard lock(running.mutex);
  running.stop_requested = true;
  if (running.front != nullptr) running.front->stop();
}

}  // namespace kestrin::app
