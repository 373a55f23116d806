#include "app/web/front.hpp"

#include <arpa/inet.h>
#include <httplib.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <optional>
#include <string_view>
#include <system_error>
#include <thread>
#include <unordered_map>
#include <vector>

#include "app/web/guard.hpp"
#include "core/log.hpp"
#include "core/store.hpp"
#include "core/thread_caches.hpp"
#include "platform/heap.hpp"
#include "platform/loopback.hpp"

namespace kestrin::app {

namespace {

using Clock = std::chrono::steady_clock;

// How far a request has arrived.
enum class Arrival {
  more,        // keep reading
  complete,    // head and body are in the buffer
  body_later,  // head in; the body is too large to wait for (the route refuses it unread)
  head_too_large,
};

struct RequestShape {
  Arrival arrival = Arrival::more;
  bool expects_continue = false;  // "Expect: 100-continue" with the body still to come
};

bool iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) return false;
  }
  return true;
}

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

bool contains_token(std::string_view value, std::string_view token) {
  while (!value.empty()) {
    auto comma = value.find(',');
    if (iequals(trim(value.substr(0, comma)), token)) return true;
    if (comma == std::string_view::npos) break;
    value.remove_prefix(comma + 1);
  }
  return false;
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The end of a chunked body starting at `from`, or nothing while it hasn't all arrived.
// A malformed chunk size counts as the end, so the route sees the bad body at once.
std::optional<std::size_t> chunked_end(std::string_view buf, std::size_t from) {
  std::size_t pos = from;
  for (;;) {
    auto eol = buf.find("\r\n", pos);
    if (eol == std::string_view::npos) return std::nullopt;
    std::string_view line = buf.substr(pos, eol - pos);
    line = trim(line.substr(0, line.find(';')));
    if (line.empty() || line.size() > 15) return buf.size();
    std::size_t size = 0;
    for (char c : line) {
      const int d = hex_value(c);
      if (d < 0) return buf.size();
      size = size * 16 + static_cast<std::size_t>(d);
    }
    pos = eol + 2;
    if (size == 0) {
      // Trailer lines, then the empty line.
      for (;;) {
        auto end = buf.find("\r\n", pos);
        if (end == std::string_view::npos) return std::nullopt;
        if (end == pos) return end + 2;
        pos = end + 2;
      }
    }
    if (buf.size() < pos + size + 2) return std::nullopt;
    pos += size + 2;
  }
}

RequestShape examine(std::string_view buf, const FrontLimits& limits) {
  RequestShape shape;
  const auto head_end = buf.find("\r\n\r\n");
  if (head_end == std::string_view::npos) {
    if (buf.size() > limits.head_max) shape.arrival = Arrival::head_too_large;
    return shape;
  }
  const std::size_t body_start = head_end + 4;
  if (body_start > limits.head_max) {
    shape.arrival = Arrival::head_too_large;
    return shape;
  }
  std::optional<std::string_view> length;
  bool chunked = false;
  bool expect = false;
  const std::string_view head = buf.substr(0, head_end);
  const auto first = head.find("\r\n");
  std::size_t pos = first == std::string_view::npos ? head.size() : first + 2;
  while (pos < head.size()) {
    const auto eol = head.find("\r\n", pos);
    const std::string_view line = head.substr(pos, eol == std::string_view::npos ? std::string_view::npos : eol - pos);
    pos = eol == std::string_view::npos ? head.size() : eol + 2;
    const auto colon = line.find(':');
    if (colon == std::string_view::npos) continue;
    const std::string_view name = trim(line.substr(0, colon));
    const std::string_view value = trim(line.substr(colon + 1));
    if (iequals(name, "content-length")) {
      length = value;
    } else if (iequals(name, "transfer-encoding")) {
      chunked = chunked || contains_token(value, "chunked");
    } else if (iequals(name, "expect")) {
      expect = iequals(value, "100-continue");
    }
  }
  if (chunked) {
    if (chunked_end(buf, body_start)) {
      shape.arrival = Arrival::complete;
    } else if (buf.size() - body_start > limits.body_max + 64 * 1024) {
      shape.arrival = Arrival::body_later;
    } else {
      shape.expects_continue = expect;
    }
    return shape;
  }
  if (!length) {
    shape.arrival = Arrival::complete;
    return shape;
  }
  std::size_t n = 0;
  bool valid = !length->empty() && length->size() <= 15;
  for (char c : *length) {
    if (c < '0' || c > '9') {
      valid = false;
      break;
    }
    n = n * 10 + static_cast<std::size_t>(c - '0');
  }
  // A length the server can't read, or one beyond the limit, is the route's to refuse; it
  // doesn't need the body for that.
  if (!valid || n > limits.body_max) {
    shape.arrival = Arrival::body_later;
    return shape;
  }
  if (buf.size() >= body_start + n) {
    shape.arrival = Arrival::complete;
  } else {
    shape.expects_continue = expect;
  }
  return shape;
}

// Takes the "Expect: 100-continue" line out of the head (the front has answered it already).
void drop_expect_line(std::string& buf) {
  const auto head_end = buf.find("\r\n\r\n");
  std::size_t pos = buf.find("\r\n");
  while (pos != std::string::npos && pos < head_end) {
    const std::size_t start = pos + 2;
    const std::size_t eol = buf.find("\r\n", start);
    const std::string_view line(buf.data() + start, eol - start);
    const auto colon = line.find(':');
    if (colon != std::string_view::npos && iequals(trim(line.substr(0, colon)), "expect")) {
      buf.erase(start, eol + 2 - start);
      return;
    }
    pos = eol;
  }
}

std::string address_text(const sockaddr_storage& addr, int& port) {
  char text[INET6_ADDRSTRLEN] = {};
  port = 0;
  if (addr.ss_family == AF_INET) {
    const auto* a = reinterpret_cast<const sockaddr_in*>(&addr);
    ::inet_ntop(AF_INET, &a->sin_addr, text, sizeof text);
    port = ntohs(a->sin_port);
  } else if (addr.ss_family == AF_INET6) {
    const auto* a = reinterpret_cast<const sockaddr_in6*>(&addr);
    ::inet_ntop(AF_INET6, &a->sin6_addr, text, sizeof text);
    port = ntohs(a->sin6_port);
  }
  return text;
}

// One whole request, read by the front, answered through this stream. Reads come from the
// bytes the front gathered (never from the socket); writes go to the socket within a deadline.
class BufferedStream final : public httplib::Stream {
 public:
  BufferedStream(int fd, std::string data, std::chrono::milliseconds write_timeout)
      : fd_(fd), data_(std::move(data)), write_timeout_(write_timeout) {}

  bool is_readable() const override { return pos_ < data_.size(); }
  bool is_writable() const override { return true; }

  ssize_t read(char* ptr, size_t size) override {
    const std::size_t n = std::min(size, data_.size() - pos_);
    std::memcpy(ptr, data_.data() + pos_, n);
    pos_ += n;
    return static_cast<ssize_t>(n);
  }

  ssize_t write(const char* ptr, size_t size) override {
    const auto deadline = Clock::now() + write_timeout_;
    std::size_t done = 0;
    while (done < size) {
      const ssize_t n = ::send(fd_, ptr + done, size - done, MSG_NOSIGNAL);
      if (n > 0) {
        done += static_cast<std::size_t>(n);
        continue;
      }
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0) return -1;
        pollfd p{fd_, POLLOUT, 0};
        ::poll(&p, 1, static_cast<int>(left));
        continue;
      }
      return -1;
    }
    return static_cast<ssize_t>(size);
  }

  void get_remote_ip_and_port(std::string& ip, int& port) const override {
    sockaddr_storage addr{};
    socklen_t len = sizeof addr;
    port = 0;
    if (::getpeername(fd_, reinterpret_cast<sockaddr*>(&addr), &len) == 0) ip = address_text(addr, port);
  }

  void get_local_ip_and_port(std::string& ip, int& port) const override {
    sockaddr_storage addr{};
    socklen_t len = sizeof addr;
    port = 0;
    if (::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len) == 0) ip = address_text(addr, port);
  }

  int socket() const override { return fd_; }

  std::string leftover() const { return data_.substr(pos_); }

 private:
  int fd_;
  std::string data_;
  std::size_t pos_ = 0;
  std::chrono::milliseconds write_timeout_;
};

struct Connection {
  int fd = -1;
  std::string buf;
  Clock::time_point deadline;  // the idle timeout, or the request deadline once bytes came
  bool has_bytes = false;
  bool continue_sent = false;
  bool close_after = false;    // the body was left unread: answer, then end the connection
  bool draining = false;       // answered with a body unread: discard what still comes, then close
  bool head_complete = false;  // buf holds the whole head of the request it begins with
  std::size_t served = 0;
};

// A fixed answer of the front itself, with the security headers every answer carries.
std::string fixed_answer(int status, std::string_view reason) {
  httplib::Response res;
  add_security_headers(res);
  std::string out = "HTTP/1.1 " + std::to_string(status) + " " + std::string(reason) + "\r\n";
  for (const auto& [name, value] : res.headers) out += name + ": " + value + "\r\n";
  out += "Connection: close\r\nContent-Length: 0\r\n\r\n";
  return out;
}

void send_quietly(int fd, std::string_view bytes) {
  (void)::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
}

constexpr auto DRAIN_TIME = std::chrono::milliseconds(2000);
constexpr std::size_t READ_BUDGET = 256 * 1024;
constexpr std::size_t DRAIN_BUDGET = 64 * 1024;
constexpr auto IDLE_TRIM_AFTER = std::chrono::milliseconds(1000);
// A worker without a request for this long lets go of what it keeps for itself; shorter than
// IDLE_TRIM_AFTER, so that the pages it lets go of are free by the time the heap is trimmed.
constexpr auto WORKER_IDLE_AFTER = std::chrono::milliseconds(500);

}  // namespace

struct RequestFront::State {
  FrontHandler handler;
  FrontLimits limits;
  platform::TcpListener listener;
  int epoll_fd = -1;
  int wake_fd = -1;
  std::atomic<bool> stopping{false};
  std::atomic<bool> is_running{false};

  // Between the front thread and the workers.
  std::mutex mutex;
  std::condition_variable work_ready;
  std::deque<std::unique_ptr<Connection>> queue;      // whole requests waiting for a worker
  std::vector<std::unique_ptr<Connection>> returned;  // back from a worker, to wait again
  std::size_t busy = 0;                               // queued or with a worker
  Clock::time_point last_done{};                      // when a worker last finished a request
  bool workers_exit = false;

  // The front thread's own.
  std::unordered_map<int, std::unique_ptr<Connection>> waiting;
  bool accepting = true;
  Clock::time_point last_dispatch{};
  bool worked_since_trim = false;

  // Once the requests stop for a moment (and the workers have let go of their caches), the
  // memory their answers took in the heap goes back to the system.
  void trim_when_idle(Clock::time_point now) {
    if (!worked_since_trim || now - last_dispatch < IDLE_TRIM_AFTER) return;
    {
      std::lock_guard lock(mutex);
      if (busy > 0 || now - last_done < IDLE_TRIM_AFTER) return;
    }
    worked_since_trim = false;
    platform::release_free_heap();
  }

  void wake() {
    const std::uint64_t one = 1;
    (void)::write(wake_fd, &one, sizeof one);
  }

  void watch(const Connection& c) {
    epoll_event ev{};
    ev.events = EPOLLIN | EPOLLRDHUP;
    ev.data.fd = c.fd;
    ::epoll_ctl(epoll_fd, EPOLL_CTL_ADD, c.fd, &ev);
  }

  void set_accepting(bool on) {
    if (accepting == on) return;
    accepting = on;
    epoll_event ev{};
    ev.events = on ? static_cast<std::uint32_t>(EPOLLIN) : 0u;
    ev.data.fd = listener.native_handle();
    ::epoll_ctl(epoll_fd, EPOLL_CTL_MOD, listener.native_handle(), &ev);
  }

  std::size_t open_connections() {
    std::lock_guard lock(mutex);
    return waiting.size() + busy;
  }

  void accept_all() {
    while (accepting) {
      if (open_connections() >= limits.max_connections) {
        set_accepting(false);
        return;
      }
      const int fd = ::accept4(listener.native_handle(), nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
      if (fd < 0) {
        if (errno == EINTR || errno == ECONNABORTED || errno == EPROTO) continue;
        if (errno == EMFILE || errno == ENFILE) {
          // Out of descriptors: the listen queue holds new connections until some close.
          core::log_warn("kestrin", "dashboard server: no descriptor for a new connection ({})", std::strerror(errno));
          set_accepting(false);
        }
        return;
      }
      const int one = 1;
      ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
      auto c = std::make_unique<Connection>();
      c->fd = fd;
      c->deadline = Clock::now() + limits.idle_timeout;
      watch(*c);
      waiting.emplace(fd, std::move(c));
    }
  }

  void end(int fd) {
    auto node = waiting.extract(fd);
    if (node.empty()) return;
    ::epoll_ctl(epoll_fd, EPOLL_CTL_DEL, fd, nullptr);
    ::close(fd);
  }

  // Hands a waiting connection with a whole request to the workers.
  void dispatch(int fd) {
    last_dispatch = Clock::now();
    worked_since_trim = true;
    auto node = waiting.extract(fd);
    ::epoll_ctl(epoll_fd, EPOLL_CTL_DEL, fd, nullptr);
    {
      std::lock_guard lock(mutex);
      ++busy;
      queue.push_back(std::move(node.mapped()));
    }
    work_ready.notify_one();
  }

  // Looks at what a waiting connection has gathered; true when it left the waiting list.
  bool advance(Connection& c) {
    const RequestShape shape = examine(c.buf, limits);
    switch (shape.arrival) {
      case Arrival::more:
        if (shape.expects_continue && !c.continue_sent) {
          c.continue_sent = true;
          drop_expect_line(c.buf);
          send_quietly(c.fd, "HTTP/1.1 100 Continue\r\n\r\n");
        }
        return false;
      case Arrival::head_too_large:
        send_quietly(c.fd, fixed_answer(431, "Request Header Fields Too Large"));
        end(c.fd);
        return true;
      case Arrival::body_later:
        c.close_after = true;
        dispatch(c.fd);
        return true;
      case Arrival::complete: dispatch(c.fd); return true;
    }
    return false;
  }

  // Reads what a connection sent, at most READ_BUDGET bytes a turn: a client sending a large
  // head or body (or one being drained) as fast as it can must not keep the front from the
  // others; what is left waits for the next turn (the connections are watched level-triggered).
  void on_readable(int fd) {
    auto it = waiting.find(fd);
    if (it == waiting.end()) return;
    Connection& c = *it->second;
    char buf[16384];
    const std::size_t cap = limits.head_max + limits.body_max + 128 * 1024;
    std::size_t taken = 0;
    // What a drain discards goes slower still: it is nobody's request any more.
    const std::size_t budget = c.draining ? DRAIN_BUDGET : READ_BUDGET;
    while (taken < budget) {
      const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
      if (n > 0) {
        taken += static_cast<std::size_t>(n);
        if (c.draining) continue;
        if (!c.has_bytes) {
          c.has_bytes = true;
          c.deadline = Clock::now() + limits.request_deadline;
        }
        const std::size_t before = c.buf.size();
        c.buf.append(buf, static_cast<std::size_t>(n));
        if (c.buf.size() > cap) break;
        // A head past its limit is refused now, without reading the rest of it first.
        if (!c.head_complete) {
          const std::size_t from = before < 3 ? 0 : before - 3;
          c.head_complete = c.buf.find("\r\n\r\n", from) != std::string::npos;
          if (!c.head_complete && c.buf.size() > limits.head_max) break;
        }
        continue;
      }
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
      // The peer's end (or an error): a whole request still in the buffer is answered.
      if (!c.draining && advance(c)) return;
      end(fd);
      return;
    }
    if (!c.draining) advance(c);
  }

  void take_returned() {
    std::vector<std::unique_ptr<Connection>> back;
    {
      std::lock_guard lock(mutex);
      back.swap(returned);
    }
    for (auto& c : back) {
      if (stopping) {
        ::close(c->fd);
        continue;
      }
      const int fd = c->fd;
      c->has_bytes = !c->buf.empty();
      c->head_complete = c->buf.find("\r\n\r\n") != std::string::npos;
      c->continue_sent = false;
      c->deadline = Clock::now() + (c->draining    ? DRAIN_TIME
                                    : c->has_bytes ? limits.request_deadline
                                                   : limits.idle_timeout);
      watch(*c);
      Connection& ref = *c;
      waiting.emplace(fd, std::move(c));
      // Bytes of a pipelined request may already make a whole one.
      if (ref.has_bytes && !ref.draining) advance(ref);
    }
  }

  void expire(Clock::time_point now) {
    std::vector<int> late;
    for (const auto& [fd, c] : waiting) {
      if (now >= c->deadline) late.push_back(fd);
    }
    for (int fd : late) {
      const Connection& c = *waiting.at(fd);
      // A request that didn't arrive in time is told so; an idle connection just ends.
      if (c.has_bytes && !c.draining) send_quietly(fd, fixed_answer(408, "Request Timeout"));
      end(fd);
    }
  }

  void serve(Connection& c) {
    ++c.served;
    const bool last = c.close_after || c.served >= limits.keep_alive_max || stopping;
    BufferedStream stream(c.fd, std::move(c.buf), limits.write_timeout);
    c.buf.clear();
    bool client_closed = false;
    bool ok = false;
    try {
      ok = handler(stream, last, client_closed);
    } catch (...) {
      ok = false;
    }
    if (ok && c.close_after && !stopping) {
      // The client may still be sending the body nobody read: end our side, then let the front
      // discard the rest for a moment, so that closing doesn't reset the answer away.
      ::shutdown(c.fd, SHUT_WR);
      c.draining = true;
      return;
    }
    if (!ok || last || client_closed) {
      ::close(c.fd);
      c.fd = -1;
      return;
    }
    c.buf = stream.leftover();
  }

  void worker() {
    bool served_since_idle = false;
    for (;;) {
      std::unique_ptr<Connection> c;
      {
        std::unique_lock lock(mutex);
        const auto has_work = [&] { return !queue.empty() || workers_exit; };
        if (!work_ready.wait_for(lock, WORKER_IDLE_AFTER, has_work)) {
          // No request for a moment: the page cache of this thread's read connections, its JSON
          // parser's buffers and the heap's cache of this thread go, then the worker waits as
          // long as it takes.
          if (served_since_idle) {
            served_since_idle = false;
            lock.unlock();
            core::release_thread_caches();
            lock.lock();
          }
          work_ready.wait(lock, has_work);
        }
        if (queue.empty()) return;
        c = std::move(queue.front());
        queue.pop_front();
      }
      serve(*c);
      served_since_idle = true;
      {
        std::lock_guard lock(mutex);
        --busy;
        last_done = Clock::now();
        if (c->fd >= 0) returned.push_back(std::move(c));
      }
      wake();
    }
  }
};

RequestFront::RequestFront(FrontHandler handler, FrontLimits limits) : state_(std::make_unique<State>()) {
  state_->handler = std::move(handler);
  state_->limits = limits;
}

RequestFront::RequestFront(FrontedServer& server, FrontLimits limits)
    : RequestFront(
          [&server](httplib::Stream& stream, bool close_connection, bool& connection_closed) {
            // Every part of one answer shows the pilots of one look at the character file.
            core::PilotsReadScope one_pilot_list;
            return server.answer(stream, close_connection, connection_closed);
          },
          limits) {}

std::uint16_t RequestFront::port() const { return state_->listener.port(); }

RequestFront::~RequestFront() {
  if (state_->epoll_fd >= 0) ::close(state_->epoll_fd);
  if (state_->wake_fd >= 0) ::close(state_->wake_fd);
}

std::expected<void, std::string> RequestFront::bind_loopback(std::uint16_t port) {
  // Many simultaneous connections need descriptors: raise the soft limit towards the hard one.
  rlimit lim{};
  if (::getrlimit(RLIMIT_NOFILE, &lim) == 0 && lim.rlim_cur < 16384 && lim.rlim_cur < lim.rlim_max) {
    lim.rlim_cur = std::min<rlim_t>(lim.rlim_max, 16384);
    ::setrlimit(RLIMIT_NOFILE, &lim);
  }
  auto listener = platform::TcpListener::listen_loopback_queue(port, state_->limits.backlog);
  if (!listener) {
    const int e = listener.error();
    return std::unexpected(std::string(std::strerror(e)) + " (os error " + std::to_string(e) + ")");
  }
  if (auto nb = listener->set_non_blocking(); !nb) return std::unexpected(nb.error());
  state_->listener = std::move(*listener);
  state_->epoll_fd = ::epoll_create1(EPOLL_CLOEXEC);
  state_->wake_fd = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  if (state_->epoll_fd < 0 || state_->wake_fd < 0) return std::unexpected(std::string(std::strerror(errno)));
  epoll_event ev{};
  ev.events = EPOLLIN;
  ev.data.fd = state_->listener.native_handle();
  ::epoll_ctl(state_->epoll_fd, EPOLL_CTL_ADD, ev.data.fd, &ev);
  ev.data.fd = state_->wake_fd;
  ::epoll_ctl(state_->epoll_fd, EPOLL_CTL_ADD, state_->wake_fd, &ev);
  return {};
}

void RequestFront::run() {
  State& s = *state_;
  if (s.epoll_fd < 0) return;
  s.is_running = true;
  // One worker before the first answer; the others are started beside the loop, so that the
  // server answers as soon as it can. The starter keeps them and ends when they have.
  std::vector<std::jthread> workers;
  if (s.limits.workers > 0) workers.emplace_back([&s] { s.worker(); });
  if (s.limits.workers > 1) {
    workers.emplace_back([&s] {
      std::vector<std::jthread> more;
      more.reserve(s.limits.workers - 1);
      try {
        for (std::size_t i = 1; i < s.limits.workers; ++i) more.emplace_back([&s] { s.worker(); });
      } catch (const std::system_error&) {
        // No thread to be had: the workers already started serve.
      }
    });
  }

  std::vector<epoll_event> events(256);
  auto next_sweep = Clock::now();
  bool stopped = false;
  for (;;) {
    if (s.stopping && !stopped) {
      // Stop: no new connections, and none of the idle ones; a request that has begun to arrive
      // still gets its answer (within its deadline).
      stopped = true;
      s.listener.close();
      std::vector<int> idle;
      for (const auto& [fd, c] : s.waiting) {
        if (!c->has_bytes || c->draining) idle.push_back(fd);
      }
      for (int fd : idle) s.end(fd);
    }
    if (stopped && s.waiting.empty() && s.open_connections() == 0) break;
    const int n = ::epoll_wait(s.epoll_fd, events.data(), static_cast<int>(events.size()), 100);
    for (int i = 0; i < n; ++i) {
      const int fd = events[i].data.fd;
      if (fd == s.listener.native_handle()) {
        s.accept_all();
      } else if (fd == s.wake_fd) {
        std::uint64_t count = 0;
        (void)::read(s.wake_fd, &count, sizeof count);
      } else {
        s.on_readable(fd);
      }
    }
    s.take_returned();
    const auto now = Clock::now();
    if (now >= next_sweep) {
      s.expire(now);
      s.trim_when_idle(now);
      next_sweep = now + std::chrono::milliseconds(100);
      if (!stopped && !s.accepting && s.open_connections() < s.limits.max_connections) {
        s.set_accepting(true);
        s.accept_all();
      }
    }
  }

  {
    std::lock_guard lock(s.mutex);
    s.workers_exit = true;
  }
  s.work_ready.notify_all();
  workers.clear();  // joins; every queued request is answered first
  s.take_returned();
  s.is_running = false;
}

void RequestFront::stop() {
  state_->stopping = true;
  if (state_->wake_fd >= 0) state_->wake();
}

bool RequestFront::running() const { return state_->is_running; }

}  // namespace kestrin::app
