#include "app/web/server.hpp"

#include <httplib.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>
#include <arpa/inet.h>

#include <cerrno>
#include <cstring>
#include <algorithm>
#include <cctype>
#include <chrono>
#include <mutex>
#include <fstream>
#include <thread>

#include "app/features.hpp"
#include "app/jobs/jobs.hpp"
#include "app/web/router.hpp"
#include "app/web/session.hpp"
#include "core/config.hpp"
#include "core/log.hpp"

namespace kestrin::app {

std::expected<void, std::string> write_pid_file() {
  const auto dir = core::config().data_dir;
  const auto target = dir / "server.pid";
  const auto temp = dir / ("server.pid.tmp-" + std::to_string(::getpid()));
  {
    std::ofstream f(temp, std::ios::binary | std::ios::trunc);
    if (!f) return std::unexpected("Couldn't write " + temp.string());
    f << ::getpid();
    f.flush();
    if (!f) return std::unexpected("Couldn't write " + temp.string());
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
  httplib::Server* server = nullptr;
  bool stop_requested = false;
};
RunningServer& running_server() {
  static RunningServer r;
  return r;
}

// The system's reason why 127.0.0.1:port can't be bound right now (httplib only says no).
std::string bind_error_text(std::uint16_t port) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) return std::strerror(errno);
  int one = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  std::string text = "couldn't bind 127.0.0.1:" + std::to_string(port);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    const int e = errno;
    text = std::string(std::strerror(e)) + " (os error " + std::to_string(e) + ")";
  }
  ::close(fd);
  return text;
}

}  // namespace

std::expected<void, std::string> serve_dashboard() {
  // 1. The session token; nothing starts without one.
  const std::string& token = SESSION_TOKEN();
  if (token.empty()) {
    return std::unexpected(std::string("The system couldn't provide a secure random session token; refusing to serve."));
  }
  // A browser closing a connection mid-answer must not end the process.
  ::signal(SIGPIPE, SIG_IGN);

  // 2. Bind the loopback address. Only a server that owns the port records its pid and starts
  //    the background work, so a second start that loses the port changes nothing.
  const std::uint16_t port = dashboard_port();
  const std::string address = "127.0.0.1:" + std::to_string(port);
  httplib::Server server;
  // SO_REUSEADDR only: the library's default SO_REUSEPORT would let a second server share the
  // port with a running one instead of failing to bind.
  server.set_socket_options([](int sock) {
    int yes = 1;
    ::setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  });
  // Answers go out at once (no Nagle delay behind the header write), and enough workers that
  // a browser's idle kept-alive connections don't hold back new ones.
  server.set_tcp_nodelay(true);
  server.set_keep_alive_max_count(100);
  server.new_task_queue = [] {
    return new httplib::ThreadPool(std::max<std::size_t>(32, std::thread::hardware_concurrency()));
  };
  if (!server.bind_to_port("127.0.0.1", port)) return std::unexpected(bind_error_text(port));

  // 3. server.pid, for the stop command; a failure to write it is not an error.
  (void)write_pid_file();

  // 4. Background work of the running server:
  //    - the start-up static-data check (a detached task that reports through the status line),
  //    - the job loops (one thread per job of the job table).
  //    They are started here, after the bind; a job id without a run function in the feature
  //    list does nothing when its run comes.
  start_features();
  spawn_jobs();

  core::log_info("kestrin", "Varnholt listening on http://{}/", address);

  // 5. The router, then serving until the loop fails or stop_dashboard ends it.
  if (auto r = build_router(server); !r) {
    stop_jobs();
    return std::unexpected(r.error());
  }
  auto& running = running_server();
  bool stop_first = false;
  {
    std::lock_guard lock(running.mutex);
    running.server = &server;
    stop_first = running.stop_requested;
  }
  const bool served = stop_first || server.listen_after_bind();
  bool stopped = false;
  {
    std::lock_guard lock(running.mutex);
    running.server = nullptr;
    stopped = running.stop_requested;
  }
  if (stopped) {
    // listen_after_bind returns once the worker pool has finished the requests under way.
    stop_jobs();
    remove_own_pid_file();
    core::log_info("kestrin", "Varnholt stopped serving on http://{}/", address);
    return {};
  }
  if (!served) return std::unexpected("the dashboard server stopped serving on " + address);
  return {};
}

void stop_dashboard() {
  auto& running = running_server();
  // The server may be between registering and running its accept loop, where stop() would do
  // nothing; wait for the loop briefly (serve_dashboard also checks the flag before it).
  for (int i = 0; i < 500; ++i) {
    {
      std::lock_guard lock(running.mutex);
      running.stop_requested = true;
      if (running.server == nullptr) return;
      if (running.server->is_running()) {
        running.server->stop();
        return;
      }
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
}

}  // namespace kestrin::app
