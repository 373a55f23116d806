#pragma once
// A plain TCP listener on a loopback address (127.0.0.1 or ::1) and its accepted connections
// (POSIX sockets).
#include <sys/socket.h>

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

namespace kestrin::platform {

// One accepted connection; closed when the object goes away.
class TcpConnection {
 public:
  TcpConnection() = default;
  explicit TcpConnection(int fd) : fd_(fd) {}
  ~TcpConnection();
  TcpConnection(TcpConnection&& other) noexcept;
  TcpConnection& operator=(TcpConnection&& other) noexcept;
  TcpConnection(const TcpConnection&) = delete;
  TcpConnection& operator=(const TcpConnection&) = delete;

  bool is_open() const { return fd_ >= 0; }
  // Appends what has arrived without waiting, up to max_bytes in all; false once the peer has
  // ended its side or the read failed.
  bool read_available(std::string& data, std::size_t max_bytes);
  // Writes all bytes (blocking); false when the peer is gone.
  bool write_all(std::string_view bytes);
  void close();
  // The socket, for waiting on it with poll; still owned by the connection.
  int native_handle() const { return fd_; }

 private:
  int fd_ = -1;
};

enum class AcceptStatus { Accepted, NoneWaiting, Failed };

struct AcceptResult {
  AcceptStatus status = AcceptStatus::NoneWaiting;
  TcpConnection connection;
  std::string error;  // the system's text when Failed
};

// A listening socket bound to one loopback address only.
class TcpListener {
 public:
  TcpListener() = default;
  ~TcpListener();
  TcpListener(TcpListener&& other) noexcept;
  TcpListener& operator=(TcpListener&& other) noexcept;
  TcpListener(const TcpListener&) = delete;
  TcpListener& operator=(const TcpListener&) = delete;

  // Binds 127.0.0.1:port and listens; the error is the system's text.
  static std::expected<TcpListener, std::string> listen_loopback(std::uint16_t port);
  // The same with the length of the queue of connections not yet accepted; the error is the
  // system's error number.
  static std::expected<TcpListener, int> listen_loopback_queue(std::uint16_t port, int backlog);
  // Binds [::1]:port (IPv6 only, so it never takes 127.0.0.1 too) and listens; the error is the
  // system's error number (EADDRNOTAVAIL or EAFNOSUPPORT where the machine has no IPv6).
  static std::expected<TcpListener, int> listen_loopback6(std::uint16_t port);
  // Puts the listener in non-blocking mode; the error is the system's text.
  std::expected<void, std::string> set_non_blocking();
  // The bound port (useful after binding port 0).
  std::uint16_t port() const;
  // Accepts one waiting connection without blocking; the connection is blocking.
  AcceptResult try_accept();
  void close();
  // The listening socket, for waiting on it with poll or epoll; still owned by the listener.
  int native_handle() const { return fd_; }

 private:
  static std::expected<TcpListener, int> bind_and_listen(const sockaddr* addr, socklen_t len, int backlog);
  int fd_ = -1;
};

}  // namespace kestrin::platform
