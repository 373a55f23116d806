#include "platform/loopback.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>

namespace kestrin::platform {
namespace {

std::string errno_text(int err) { return std::strerror(err); }

}  // namespace

TcpConnection::~TcpConnection() { close(); }

TcpConnection::TcpConnection(TcpConnection&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}

// The descriptor held so far is closed before the other is taken, or it would leak; the self check
// keeps an object moved onto itself from closing its own socket.
TcpConnection& TcpConnection::operator=(TcpConnection&& other) noexcept {
  if (this != &other) {
    close();
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

void TcpConnection::close() {
  if (fd_ >= 0) {
    ::close(fd_);
    // Makes a second close, such as the destructor's, do nothing; the number may by then belong to
    // another open file.
    fd_ = -1;
  }
}

bool TcpConnection::read_available(std::string& data, std::size_t max_bytes) {
  if (fd_ < 0) return false;
  char buf[4096];
  while (data.size() < max_bytes) {
    // Asks for no more than the room left: with max_bytes 5000 and 4096 bytes already in data, at
    // most 904. The loop condition keeps the subtraction from wrapping below zero.
    std::size_t want = std::min(sizeof buf, max_bytes - data.size());
    ssize_t n = ::recv(fd_, buf, want, MSG_DONTWAIT);
    if (n < 0) {
      if (errno == EINTR) continue;
      // Nothing more to read is the normal end and gives true; what was appended before a false
      // return stays in data.
      return errno == EAGAIN || errno == EWOULDBLOCK;
    }
    if (n == 0) return false;  // peer closed its side
    data.append(buf, static_cast<std::size_t>(n));
  }
  return true;
}

bool TcpConnection::write_all(std::string_view bytes) {
  if (fd_ < 0) return false;
  while (!bytes.empty()) {
    // MSG_NOSIGNAL turns a write to a closed peer into an error instead of a SIGPIPE, which by
    // default ends the process. send may take only part of the bytes, and the rest goes round
    // again.
    ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

TcpListener::~TcpListener() { close(); }

TcpListener::TcpListener(TcpListener&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}

TcpListener& TcpListener::operator=(TcpListener&& other) noexcept {
  if (this != &other) {
    close();
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

void TcpListener::close() {
  if (fd_ >= 0) {
    ::close(fd_);
    fd_ = -1;
  }
}

std::expected<TcpListener, std::string> TcpListener::listen_loopback(std::uint16_t port) {
  auto listener = listen_loopback_queue(port, 16);
  if (!listener) return std::unexpected(errno_text(listener.error()));
  return std::move(*listener);
}

std::expected<TcpListener, int> TcpListener::bind_and_listen(const sockaddr* addr, socklen_t len, int backlog) {
  int fd = ::socket(addr->sa_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return std::unexpected(errno);
  TcpListener listener;
  // From here the listener owns the descriptor, so the error returns below close it; errno is
  // copied into the result before that close can change it.
  listener.fd_ = fd;
  int one = 1;
  // An IPv6 listener takes ::1 alone, never 127.0.0.1 as well.
  if (addr->sa_family == AF_INET6) ::setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &one, sizeof one);
  // Lets a new login bind while connections of an earlier one linger in TIME_WAIT; on Linux it
  // never lets two listeners share the port.
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  if (::bind(fd, addr, len) != 0) return std::unexpected(errno);
  if (::listen(fd, backlog) != 0) return std::unexpected(errno);
  return listener;
}

std::expected<TcpListener, int> TcpListener::listen_loopback_queue(std::uint16_t port, int backlog) {
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return bind_and_listen(reinterpret_cast<const sockaddr*>(&addr), sizeof addr, backlog);
}

std::expected<TcpListener, int> TcpListener::listen_loopback6(std::uint16_t port) {
  sockaddr_in6 addr{};
  addr.sin6_family = AF_INET6;
  addr.sin6_port = htons(port);
  addr.sin6_addr = in6addr_loopback;
  return bind_and_listen(reinterpret_cast<const sockaddr*>(&addr), sizeof addr, 16);
}

std::expected<void, std::string> TcpListener::set_non_blocking() {
  int flags = ::fcntl(fd_, F_GETFL, 0);
  if (flags < 0 || ::fcntl(fd_, F_SETFL, flags | O_NONBLOCK) != 0) return std::unexpected(errno_text(errno));
  return {};
}

std::uint16_t TcpListener::port() const {
  sockaddr_storage addr{};
  socklen_t len = sizeof addr;
  // After binding port 0 the kernel has picked the number, so the socket itself is asked; 0 means
  // there is none to tell.
  if (fd_ < 0 || ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len) != 0) return 0;
  if (addr.ss_family == AF_INET6) return ntohs(reinterpret_cast<const sockaddr_in6*>(&addr)->sin6_port);
  return ntohs(reinterpret_cast<const sockaddr_in*>(&addr)->sin_port);
}

AcceptResult TcpListener::try_accept() {
  AcceptResult result;
  for (;;) {
    // accept4 without SOCK_NONBLOCK: the accepted socket is blocking whatever the listener is.
    int fd = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd >= 0) {
      result.status = AcceptStatus::Accepted;
      result.connection = TcpConnection(fd);
      return result;
    }
    int err = errno;
    if (err == EINTR) continue;
    if (err == EAGAIN || err == EWOULDBLOCK) {
      result.status = AcceptStatus::NoneWaiting;
      return result;
    }
    // A connection that was reset before it was taken is no fault of the listener.
    if (err == ECONNABORTED || err == EPROTO) continue;
    result.status = AcceptStatus::Failed;
    result.error = errno_text(err);
    return result;
  }
}

}  // namespace kestrin::platform
