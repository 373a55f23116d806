/*
 * Connects to a loopback port, sends bytes as given and reads until the peer closes or time runs
 * out. `raw_exchange` strings these steps together for a single request. `hold_port_on` takes the
 * listening side instead and looks for a port that is taken on one loopback address only.
 */
#include "support/socket_client.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <thread>

namespace kestrin::test {

// The deadline is checked after a failed attempt, so a wait of zero still tries once.
RawClient::RawClient(std::uint16_t port, std::chrono::milliseconds wait, Loopback address) {
  auto deadline = std::chrono::steady_clock::now() + wait;
  for (;;) {
    // Large enough for either address family; `len` tells connect how much of it is used.
    sockaddr_storage addr{};
    socklen_t len = 0;
    if (address == Loopback::v6) {
      auto* a6 = reinterpret_cast<sockaddr_in6*>(&addr);
      a6->sin6_family = AF_INET6;
      a6->sin6_port = htons(port);
      a6->sin6_addr = in6addr_loopback;
      len = sizeof *a6;
    } else {
      auto* a4 = reinterpret_cast<sockaddr_in*>(&addr);
      a4->sin_family = AF_INET;
      a4->sin_port = htons(port);
      a4->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      len = sizeof *a4;
    }
    // Each attempt gets a new socket, as one whose connect failed can't be relied on for another.
    fd_ = ::socket(addr.ss_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd_ < 0) throw std::runtime_error("socket failed");
    if (::connect(fd_, reinterpret_cast<sockaddr*>(&addr), len) == 0) return;
    // Kept before the close, which may overwrite errno.
    int err = errno;
    ::close(fd_);
    // The destructor doesn't run when a constructor throws, so the socket has to be closed before
    // the throw below.
    fd_ = -1;
    if (std::chrono::steady_clock::now() >= deadline) {
      throw std::runtime_error(std::string("connect failed: ") + std::strerror(err));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

RawClient::~RawClient() {
  if (fd_ >= 0) ::close(fd_);
}

void RawClient::send(std::string_view bytes) {
  while (!bytes.empty()) {
    // MSG_NOSIGNAL turns a write to a closed connection into an error; otherwise SIGPIPE would end
    // the test program.
    ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n < 0) {
      if (errno == EINTR) continue;
      throw std::runtime_error("send failed");
    }
    // A send may take only part: with 4 of 10 bytes taken, the loop goes on with the other 6.
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
}

std::string RawClient::read_all(std::chrono::milliseconds wait) {
  std::string out;
  auto deadline = std::chrono::steady_clock::now() + wait;
  char buf[4096];
  for (;;) {
    // Worked out anew each round, so `wait` limits the whole read and not each pause between
    // pieces.
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    pollfd p{fd_, POLLIN, 0};
    int r = ::poll(&p, 1, static_cast<int>(left.count()));
    // A timeout or a poll error ends the read without throwing; what has arrived so far is
    // returned.
    if (r <= 0) {
      if (r < 0 && errno == EINTR) continue;
      break;
    }
    ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
    if (n <= 0) break;
    out.append(buf, static_cast<std::size_t>(n));
  }
  return out;
}

// The request should make the peer close the connection, or the read lasts its full default wait.
std::string raw_exchange(std::uint16_t port, std::string_view request, Loopback address) {
  RawClient c(port, std::chrono::seconds(5), address);
  c.send(request);
  return c.read_all();
}

std::optional<platform::TcpListener> hold_port_on(Loopback address) {
  for (int tries = 0; tries < 50; ++tries) {
    if (address == Loopback::v4) {
      // Port 0 lets the system choose; the same number is then tried on the other address.
      auto held = platform::TcpListener::listen_loopback(0);
      if (!held) throw std::runtime_error(held.error());
      auto other = platform::TcpListener::listen_loopback6(held->port());
      // Only a port in use on [::1] calls for another try; any other error, such as a machine
      // without IPv6, is accepted.
      if (other || other.error() != EADDRINUSE) return std::move(*held);
    } else {
      auto held = platform::TcpListener::listen_loopback6(0);
      if (!held) return std::nullopt;
      // Other tests running beside this one hold ports of their own on 127.0.0.1.
      if (platform::TcpListener::listen_loopback(held->port())) return std::move(*held);
    }
  }
  // Reached after 50 ports that were all taken on the other address.
  throw std::runtime_error("no port is free on the other loopback address");
}

}  // namespace kestrin::test
