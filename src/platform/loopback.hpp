#pragma once
// A plain TCP listener on 127.0.0.1 and its accepted connections (POSIX sockets).
#include <chrono>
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
  // Reads an HTTP request head: until the blank line that ends the headers, the peer's end,
  // max_bytes, or the deadline of timeout from now, whichever comes first. Whatever arrived
  // is returned (a read error ends the read like the peer's end).
  std::string read_request_head(std::chrono::milliseconds timeout, std::size_t max_bytes);
  // Writes all bytes (blocking); false when the peer is gone.
  bool write_all(std::string_view bytes);
  void close();

 private:
  int fd_ = -1;
};

enum class AcceptStatus { Accepted, NoneWaiting, Failed };

struct AcceptResult {
  AcceptStatus status = AcceptStatus::NoneWaiting;
  TcpConnection connection;
  std::string error;  // the system's text when Failed
};

// A non-blocking listening socket bound to 127.0.0.1 only.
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
  int fd_ = -1;
};

}  // namespace kestrin::platform
