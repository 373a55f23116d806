#include "platform/loopback.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

namespace kestrin::platform {
namespace {

std::string errno_text(int err) { return std::strerror(err); }

}  // namespace

TcpConnection::~TcpConnection() { close(); }

TcpConnection::TcpConnection(TcpConnection&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}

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
    fd_ = -1;
  }
}

std::string TcpConnection::read_request_head(std::chrono::milliseconds timeout, std::size_t max_bytes) {
  std::string data;
  if (fd_ < 0) return data;
  auto deadline = std::chrono::steady_clock::now() + timeout;
  char buf[4096];
  while (data.size() < max_bytes) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    pollfd p{fd_, POLLIN, 0};
    int r = ::poll(&p, 1, static_cast<int>(left.count()));
    if (r < 0) {
      if (errno == EINTR) continue;
      break;
    }
    if (r == 0) break;  // deadline
    std::size_t want = std::min(sizeof buf, max_bytes - data.size());
    ssize_t n = ::recv(fd_, buf, want, 0);
    if (n < 0) {
      if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK) continue;
      break;
    }
    if (n == 0) break;  // peer closed its side
    // Look for the end of the headers only where the new bytes could complete it.
    std::size_t from = data.size() >= 3 ? data.size() - 3 : 0;
    data.append(buf, static_cast<std::size_t>(n));
    if (data.find("\r\n\r\n", from) != std::string::npos) break;
  }
  return data;
}

bool TcpConnection::write_all(std::string_view bytes) {
  if (fd_ < 0) return false;
  while (!bytes.empty()) {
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

std::expected<TcpListener, int> TcpListener::listen_loopback_queue(std::uint16_t port, int backlog) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return std::unexpected(errno);
  TcpListener listener;
  listener.fd_ = fd;
  // Lets a new login bind while connections of an earlier one linger in TIME_WAIT; on Linux it
  // never lets two listeners share the port.
  int one = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) return std::unexpected(errno);
  if (::listen(fd, backlog) != 0) return std::unexpected(errno);
  return listener;
}

std::expected<void, std::string> TcpListener::set_non_blocking() {
  int flags = ::fcntl(fd_, F_GETFL, 0);
  if (flags < 0 || ::fcntl(fd_, F_SETFL, flags | O_NONBLOCK) != 0) return std::unexpected(errno_text(errno));
  return {};
}

std::uint16_t TcpListener::port() const {
  sockaddr_in addr{};
  socklen_t len = sizeof addr;
  if (fd_ < 0 || ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len) != 0) return 0;
  return ntohs(addr.sin_port);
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
