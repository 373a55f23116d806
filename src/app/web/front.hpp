#pragma once
// The listening side of the dashboard server: accepts connections and gathers each request's
// head and body without holding a worker. A worker gets a connection only with a whole request
// in hand; a kept-alive connection goes back to waiting between requests. Slow or silent
// clients are cut at a deadline, so a few of them can't lock everybody else out.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <string>

#include <httplib.h>

namespace kestrin::app {

struct FrontLimits {
  std::size_t head_max = 64 * 1024;                  // request line and headers
  std::size_t body_max = 2 * 1024 * 1024;            // bodies beyond go to the worker without waiting
  std::chrono::milliseconds request_deadline{5000};  // first byte to last byte of one request
  std::chrono::milliseconds idle_timeout{5000};      // a connection waiting for its next request
  std::chrono::milliseconds write_timeout{5000};     // each write of an answer
  std::size_t workers = 32;
  std::size_t max_connections = 4000;  // beyond, new connections wait in the listen queue
  std::size_t keep_alive_max = 100;    // requests on one connection
  int backlog = 4096;
};

// Answers one whole request read from `stream`: `close_connection` asks for the last answer on
// this connection; `connection_closed` comes back true when the client asked to close.
// Returns false when the connection must end.
using FrontHandler = std::function<bool(httplib::Stream& stream, bool close_connection, bool& connection_closed)>;

// The router's server, answering the whole requests a front hands it.
class FrontedServer : public httplib::Server {
 public:
  bool answer(httplib::Stream& stream, bool close_connection, bool& connection_closed) {
    return process_request(stream, close_connection, connection_closed, nullptr);
  }
};

class RequestFront {
 public:
  explicit RequestFront(FrontHandler handler, FrontLimits limits = {});
  // Serves the requests of this server.
  explicit RequestFront(FrontedServer& server, FrontLimits limits = {});
  ~RequestFront();
  RequestFront(const RequestFront&) = delete;
  RequestFront& operator=(const RequestFront&) = delete;

  // Binds 127.0.0.1:port (SO_REUSEADDR only, so a second server on the port fails); the
  // system's reason as "{text} (os error {n})" when it can't.
  std::expected<void, std::string> bind_loopback(std::uint16_t port);
  // The bound port (the one chosen when bound with port 0).
  std::uint16_t port() const;
  // Serves until stop(); returns once the requests under way have been answered.
  void run();
  // Stops accepting and closes waiting connections; run() returns when the workers are done.
  // Callable from any thread, also before run() started.
  void stop();
  bool running() const;

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace kestrin::app
