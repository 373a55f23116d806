#pragma once
// A scripted HTTP server on 127.0.0.1 for tests: every outside service is one configuration
// of it. Routes answer by method and path (exact, or a prefix ending in "*"); unmatched
// requests get 404. Every request is logged for assertions.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace httplib {
class Server;
}

namespace kestrin::test {

using Headers = std::vector<std::pair<std::string, std::string>>;

struct FakeReply {
  int status = 200;
  std::string body;
  Headers headers;
  std::string content_type = "application/json";
  // Held back this long before the answer goes out; stopping the server ends the wait, so a
  // reply that never comes in time costs a test nothing at its end.
  std::chrono::milliseconds delay{0};

  static FakeReply json(std::string body, int status = 200) {
    FakeReply r;
    r.status = status;
    r.body = std::move(body);
    return r;
  }
  static FakeReply text(std::string body, int status = 200) {
    FakeReply r;
    r.status = status;
    r.body = std::move(body);
    r.content_type = "text/plain";
    return r;
  }
  FakeReply& header(std::string name, std::string value) {
    headers.emplace_back(std::move(name), std::move(value));
    return *this;
  }
};

struct LoggedRequest {
  std::string method;
  std::string path;
  std::string query;                               // raw query text as received (may be empty)
  std::multimap<std::string, std::string> params;  // decoded query and form parameters
  Headers headers;
  std::string body;
  std::string remote_addr;
  int remote_port = 0;

  std::optional<std::string> header(const std::string& name) const;
  std::optional<std::string> param(const std::string& name) const;
};

using FakeHandler = std::function<FakeReply(const LoggedRequest&)>;

class FakeServer {
 public:
  FakeServer();
  ~FakeServer();
  FakeServer(const FakeServer&) = delete;
  FakeServer& operator=(const FakeServer&) = delete;

  int port() const { return port_; }
  // "http://127.0.0.1:PORT"
  std::string url() const;

  // The same reply every time.
  void on(const std::string& method, const std::string& path, FakeReply reply);
  // Replies in order; the last one repeats.
  void script(const std::string& method, const std::string& path, std::vector<FakeReply> replies);
  // A computed reply.
  void handle(const std::string& method, const std::string& path, FakeHandler handler);

  std::vector<LoggedRequest> requests() const;
  std::vector<LoggedRequest> requests(const std::string& method, const std::string& path) const;
  int count(const std::string& method, const std::string& path) const;
  int total() const;
  // Distinct client connections seen (by remote port).
  int connections() const;
  void clear_log();
  void stop();
  // How long a connection may wait for its next request, its first one included (default 5).
  // Stopping waits up to this long for connections that are open and idle.
  void set_keep_alive_secs(int secs);
  // How many requests one connection may carry; the last answer on it says "Connection: close"
  // (default 1: no connection is kept alive, so none is dropped under a client that reuses it).
  void set_keep_alive_max_count(std::size_t count);

 private:
  struct Route {
    std::string method;
    std::string path;
    FakeHandler handler;
  };
  FakeReply dispatch(const LoggedRequest& req);

  std::unique_ptr<httplib::Server> server_;
  std::thread thread_;
  int port_ = 0;
  mutable std::mutex mutex_;
  std::vector<Route> routes_;
  std::vector<LoggedRequest> log_;
  std::set<int> ports_seen_;
  std::mutex stop_mutex_;
  std::condition_variable stop_cv_;
  bool stopping_ = false;
};

}  // namespace kestrin::test
