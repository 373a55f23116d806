/*
 * Gives tests a running dashboard, either inside the test process or as a separate program, and
 * plain sockets to talk to it. TestDashboard binds a port, builds the routes and serves them from
 * its own thread; its send() writes an HTTP request by hand and raw_request returns the parsed
 * reply. SpawnedProgram starts a program with its standard output on a pipe, and wait_for_health
 * polls until a server answers. Ports for servers that bind later come from free_port.
 */
#include "support/dashboard.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <httplib.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <cstring>
#include <stdexcept>

#include "app/web/front.hpp"
#include "app/web/router.hpp"
#include "app/web/server.hpp"
#include "app/web/session.hpp"

namespace kestrin::test {

// Ports the kernel hands out for bind(0) and outgoing connections (the ephemeral range, from
// 32768 on Debian) can be taken by another test process between this check and the server's own
// bind: every fake server and in-process dashboard binds port 0. A port below that range is only
// ever picked here, so each process walks its own stretch of it from a start spread by its pid.
int free_port() {
  constexpr int FIRST = 20000;
  constexpr int COUNT = 12000;
  // The multiplication wraps in unsigned arithmetic and scatters neighbouring pids over the
  // stretch. From a start of 11999 the first port is 31999, and the next one wraps to 20000.
  static std::atomic<int> next{static_cast<int>((static_cast<unsigned>(::getpid()) * 2654435761u) % COUNT)};
  for (int tries = 0; tries < COUNT; ++tries) {
    const int port = FIRST + next.fetch_add(1) % COUNT;
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0) throw std::runtime_error("socket failed");
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(static_cast<std::uint16_t>(port));
    // The bind just tests the port. The socket is closed again, so the port is free for the
    // caller's server but not held for it.
    const bool bound = ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
    ::close(fd);
    if (bound) return port;
  }
  throw std::runtime_error("no free port below the ephemeral range");
}

std::optional<std::string> RawReply::header(const std::string& lower_name) const {
  // Names are stored in lower case by parse_raw_reply, so "Content-Type" would find nothing where
  // "content-type" does.
  auto it = headers.find(lower_name);
  if (it == headers.end()) return std::nullopt;
  return it->second;
}

int RawReply::header_count(const std::string& lower_name) const { return static_cast<int>(headers.count(lower_name)); }

RawReply parse_raw_reply(const std::string& text) {
  RawReply r;
  auto end = text.find("\r\n\r\n");
  // Without a blank line, find gives npos: the whole text counts as the head and the body stays
  // empty, as for a reply that was cut off.
  std::string head = text.substr(0, end);
  r.body = end == std::string::npos ? std::string() : text.substr(end + 4);
  std::size_t pos = 0;
  bool first = true;
  while (pos <= head.size()) {
    auto nl = head.find("\r\n", pos);
    std::string line = head.substr(pos, nl == std::string::npos ? std::string::npos : nl - pos);
    if (first) {
      auto sp = line.find(' ');
      // In "HTTP/1.1 200 OK" the first space is at 8, and atoi reads 200 from there and stops at
      // the next space. A first line without a space leaves the status as it was.
      if (sp != std::string::npos) r.status = std::atoi(line.c_str() + sp + 1);
      first = false;
    } else if (auto colon = line.find(':'); colon != std::string::npos) {
      std::string name = line.substr(0, colon);
      // tolower is undefined for negative values, which a plain char above 127 can be, hence the
      // step through unsigned char.
      for (auto& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      std::string value = line.substr(colon + 1);
      while (!value.empty() && value.front() == ' ') value.erase(0, 1);
      r.headers.emplace(name, value);
    }
    if (nl == std::string::npos) break;
    pos = nl + 2;
  }
  return r;
}

RawReply raw_request(int port, const std::string& bytes, std::chrono::milliseconds quiet) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(static_cast<std::uint16_t>(port));
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    ::close(fd);
    throw std::runtime_error("connect failed");
  }
  std::size_t done = 0;
  while (done < bytes.size()) {
    // MSG_NOSIGNAL turns a closed connection into an error where SIGPIPE would end the test
    // program. A server may answer and close before it has read everything, so a failed send still
    // goes on to read the reply.
    ssize_t n = ::send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
    if (n <= 0) break;
    done += static_cast<std::size_t>(n);
  }
  std::string text;
  char buf[8192];
  pollfd p{fd, POLLIN, 0};
  // The timeout applies to each silence, not to the whole reply: reading goes on while data keeps
  // coming and ends at the close, or once nothing has arrived for that long.
  while (::poll(&p, 1, static_cast<int>(quiet.count())) > 0) {
    ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n <= 0) break;
    text.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return parse_raw_reply(text);
}

TestDashboard::TestDashboard(const std::function<void(app::RouteTable&)>& extra) {
  server_ = std::make_unique<app::FrontedServer>();
  front_ = std::make_unique<app::RequestFront>(*server_);
  // Port 0 lets the kernel choose. The real number is known after this call, so it has to come
  // before VARNHOLT_PORT is set, and that is in place when the routes are built.
  if (auto bound = front_->bind_loopback(0); !bound) throw std::runtime_error("bind failed: " + bound.error());
  port_ = front_->port();
  port_env_ = std::make_unique<ScopedEnv>("VARNHOLT_PORT", std::to_string(port_));
  if (extra) {
    // The test's own routes go in before build_router adds the app's.
    app::RouteTable probe(*server_);
    extra(probe);
  }
  auto routes = app::build_router(*server_);
  if (!routes) throw std::runtime_error(routes.error());
  routes_ = *routes;
  // The constructor returns once the front is running, so a test can send its first request at
  // once.
  thread_ = std::thread([this] { front_->run(); });
  while (!front_->running()) std::this_thread::yield();
}

TestDashboard::~TestDashboard() {
  // The thread uses front_ and has to end before the members go. Stopping comes first, since join
  // would otherwise wait for a run() that never returns.
  front_->stop();
  if (thread_.joinable()) thread_.join();
}

std::string TestDashboard::cookie() const { return "Cookie: kestrin_token=" + app::SESSION_TOKEN(); }

RawReply TestDashboard::send(const std::string& method, const std::string& target,
                             const std::vector<std::string>& headers, const std::string& body,
                             std::chrono::milliseconds quiet) {
  // "Connection: close" makes the server end the connection after its reply, so raw_request
  // returns then and doesn't sit out the quiet time.
  std::string req = method + " " + target + " HTTP/1.1\r\nHost: " + host() + "\r\nConnection: close\r\n";
  for (const auto& h : headers) req += h + "\r\n";
  // A POST with an empty body still says "Content-Length: 0", so the server knows not to wait for
  // one.
  if (!body.empty() || method == "POST") req += "Content-Length: " + std::to_string(body.size()) + "\r\n";
  req += "\r\n" + body;
  return raw_request(port_, req, quiet);
}

SpawnedProgram::SpawnedProgram(const std::vector<std::string>& argv,
                               const std::map<std::string, std::optional<std::string>>& env,
                               const std::filesystem::path& err_file) {
  int out_pipe[2];
  if (::pipe2(out_pipe, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  // -1 stands for no error file; the child's standard error then goes to /dev/null.
  const int err_fd = err_file.empty() ? -1 : ::open(err_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (!err_file.empty() && err_fd < 0) throw std::runtime_error("can't open " + err_file.string());
  // Prepared before the fork, because in the child of a threaded process another thread's lock,
  // such as the allocator's, may stay held for good.
  ExecPlan plan(argv, env);
  pid_t pid = ::fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    ::dup2(out_pipe[1], 1);
    int devnull = ::open("/dev/null", O_RDWR);
    ::dup2(devnull, 0);
    ::dup2(err_fd >= 0 ? err_fd : devnull, 2);
    plan.exec();
  }
  if (err_fd >= 0) ::close(err_fd);
  ::close(out_pipe[1]);
  pid_ = pid;
  // The parent's write end is closed by now, so reading reports the end of the output once the
  // program and whatever inherited its output have gone.
  out_fd_ = out_pipe[0];
}

SpawnedProgram::~SpawnedProgram() { stop(); }

// Asks with SIGTERM and then waits without a limit for the program to end. Both members are set to
// -1, so the destructor has nothing left to do after an earlier call.
void SpawnedProgram::stop() {
  if (pid_ > 0) {
    ::kill(pid_, SIGTERM);
    int status = 0;
    ::waitpid(pid_, &status, 0);
    pid_ = -1;
  }
  if (out_fd_ >= 0) {
    ::close(out_fd_);
    out_fd_ = -1;
  }
}

std::optional<int> SpawnedProgram::wait_exit(std::chrono::milliseconds timeout) {
  if (pid_ <= 0) return std::nullopt;
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (true) {
    int status = 0;
    const pid_t r = ::waitpid(pid_, &status, WNOHANG);
    if (r == pid_) {
      // The child is reaped here; clearing the pid keeps stop() from signalling a number that may
      // belong to another process by then.
      pid_ = -1;
      // An end by signal gives -1, which no exit code can be, since those run from 0 to 255.
      return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    if (r < 0 || std::chrono::steady_clock::now() >= deadline) return std::nullopt;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

std::string SpawnedProgram::read_stdout_lines(int lines, std::chrono::milliseconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  // Counts over everything read since the program started, because out_ is kept between calls.
  // Asking for 1 line and later for 3 waits for two more, and the text returned begins at the
  // first line each time.
  auto count = [&] { return static_cast<int>(std::count(out_.begin(), out_.end(), '\n')); };
  while (count() < lines) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    // On a timeout or the end of the output the caller gets what has arrived, perhaps fewer lines
    // than asked for.
    if (left.count() <= 0) break;
    pollfd p{out_fd_, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) break;
    char buf[4096];
    ssize_t n = ::read(out_fd_, buf, sizeof buf);
    if (n <= 0) break;
    out_.append(buf, static_cast<std::size_t>(n));
  }
  return out_;
}

bool wait_for_health(int port, std::chrono::milliseconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < deadline) {
    // raw_request throws while nothing listens on the port yet; that counts as "not ready" and is
    // tried again after 20 ms.
    try {
      auto r = raw_request(port, "GET /health HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
                                     "\r\nConnection: close\r\n\r\n");
      if (r.status == 200) return true;
    } catch (...) {
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

}  // namespace kestrin::test
