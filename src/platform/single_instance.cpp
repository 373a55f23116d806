#include "platform/single_instance.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>
#include <cerrno>
#include <cstring>

#include <functional>

namespace kestrin::platform {

namespace {

constexpr const char* LOCK_NAME = "varnholt.lock";
constexpr const char* SOCKET_NAME = "varnholt.sock";
constexpr std::string_view RAISE_REQUEST = "raise\n";
constexpr std::string_view RAISE_REPLY = "ok\n";

std::string os_error(const char* call) { return std::string(call) + ": " + std::strerror(errno); }

// The socket address of path; a path too long for sun_path goes to the abstract namespace under
// a name made from the path, so both sides still agree on it.
socklen_t socket_address(const std::filesystem::path& path, sockaddr_un& addr) {
  std::memset(&addr, 0, sizeof addr);
  addr.sun_family = AF_UNIX;
  const std::string s = path.string();
  if (s.size() < sizeof(addr.sun_path)) {
    std::memcpy(addr.sun_path, s.c_str(), s.size() + 1);
    return static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + s.size() + 1);
  }
  std::string name = "varnholt-" + std::to_string(std::hash<std::string>{}(s)) + "-" + std::to_string(::getuid());
  addr.sun_path[0] = '\0';
  std::memcpy(addr.sun_path + 1, name.data(), name.size());
  return static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + name.size());
}

bool wait_fd(int fd, short events, int timeout_ms) {
  pollfd p{fd, events, 0};
  int rc;
  do {
    rc = ::poll(&p, 1, timeout_ms);
  } while (rc < 0 && errno == EINTR);
  return rc > 0 && (p.revents & (events | POLLHUP | POLLERR)) != 0;
}

void write_all(int fd, std::string_view text) {
  while (!text.empty()) {
    ssize_t n = ::send(fd, text.data(), text.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    text.remove_prefix(static_cast<std::size_t>(n));
  }
}

// Reads up to limit bytes or until a line end, waiting at most timeout_ms for each read.
std::string read_line(int fd, std::size_t limit, int timeout_ms) {
  std::string out;
  char buf[64];
  while (out.size() < limit && out.find('\n') == std::string::npos) {
    if (!wait_fd(fd, POLLIN, timeout_ms)) break;
    ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    out.append(buf, static_cast<std::size_t>(n));
  }
  return out;
}

bool send_raise_request(const std::filesystem::path& socket_path) {
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  sockaddr_un addr;
  socklen_t len = socket_address(socket_path, addr);
  bool ok = false;
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), len) == 0) {
    write_all(fd, RAISE_REQUEST);
    ok = read_line(fd, 16, 2000) == RAISE_REPLY;
  }
  ::close(fd);
  return ok;
}

}  // namespace

struct InstanceLockAccess {
  static std::unique_ptr<InstanceLock> make() { return std::unique_ptr<InstanceLock>(new InstanceLock()); }
};

std::expected<InstanceClaim, std::string> claim_single_instance(const std::filesystem::path& folder) {
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  auto lock = InstanceLockAccess::make();
  lock->lock_path_ = folder / LOCK_NAME;
  lock->socket_path_ = folder / SOCKET_NAME;

  int fd = ::open(lock->lock_path_.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return std::unexpected(os_error("open"));
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    int err = errno;
    ::close(fd);
    if (err != EWOULDBLOCK) {
      errno = err;
      return std::unexpected(os_error("flock"));
    }
    InstanceClaim claim;
    claim.raise_sent = send_raise_request(lock->socket_path_);
    return claim;
  }
  lock->lock_fd_ = fd;

  // We hold the lock, so a socket file left there belongs to an instance that has ended. The
  // socket only serves raise requests: when it can't be set up, the lock still holds and a
  // later start simply raises nothing.
  ::unlink(lock->socket_path_.c_str());
  InstanceClaim claim;
  int sfd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  int wfd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (sfd >= 0 && wfd >= 0) {
    sockaddr_un addr;
    socklen_t len = socket_address(lock->socket_path_, addr);
    mode_t old_mask = ::umask(0077);
    int brc = ::bind(sfd, reinterpret_cast<sockaddr*>(&addr), len);
    ::umask(old_mask);
    if (brc == 0 && ::listen(sfd, 8) == 0) {
      lock->listen_fd_ = sfd;
      lock->wake_fd_ = wfd;
      InstanceLock* raw = lock.get();
      try {
        lock->listener_ = std::thread([raw] { raw->listen_loop(); });
      } catch (...) {
      }
    }
  }
  if (lock->listen_fd_ < 0) {
    if (sfd >= 0) ::close(sfd);
    if (wfd >= 0) ::close(wfd);
  }
  claim.lock = std::move(lock);
  return claim;
}

InstanceLock::~InstanceLock() {
  if (listener_.joinable()) {
    std::uint64_t one = 1;
    [[maybe_unused]] auto n = ::write(wake_fd_, &one, sizeof one);
    listener_.join();
  }
  if (listen_fd_ >= 0) {
    ::close(listen_fd_);
    ::unlink(socket_path_.c_str());
  }
  if (wake_fd_ >= 0) ::close(wake_fd_);
  if (lock_fd_ >= 0) ::close(lock_fd_);
}

void InstanceLock::set_raise_handler(std::function<void()> handler) {
  std::lock_guard guard(mutex_);
  handler_ = std::move(handler);
}

void InstanceLock::listen_loop() {
  for (;;) {
    pollfd fds[2] = {{listen_fd_, POLLIN, 0}, {wake_fd_, POLLIN, 0}};
    int rc = ::poll(fds, 2, -1);
    if (rc < 0) {
      if (errno == EINTR) continue;
      return;
    }
    if (fds[1].revents != 0) return;
    if ((fds[0].revents & POLLIN) == 0) continue;
    int peer = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (peer < 0) continue;
    handle_peer(peer);
    ::close(peer);
  }
}

void InstanceLock::handle_peer(int fd) {
  // Only the same user may ask; the socket's folder and mode say so too, this makes it certain.
  ucred cred{};
  socklen_t len = sizeof cred;
  if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0 || cred.uid != ::getuid()) return;
  if (read_line(fd, 16, 1000) != RAISE_REQUEST) return;
  std::function<void()> handler;
  {
    std::lock_guard guard(mutex_);
    handler = handler_;
  }
  write_all(fd, RAISE_REPLY);
  if (!handler) return;
  try {
    handler();
  } catch (...) {
    // A failing window call must not end the listener.
  }
}

}  // namespace kestrin::platform
