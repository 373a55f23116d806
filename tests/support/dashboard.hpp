#pragma once
// Test helpers for the dashboard: the real router on a free loopback port in this process,
// raw HTTP requests (any bytes, any headers, or none), and a long-running program.
#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "support/test_env.hpp"

namespace kestrin::app {
class FrontedServer;
class RequestFront;
class RouteTable;
}  // namespace kestrin::app

namespace kestrin::test {

// A port on 127.0.0.1 that was free a moment ago.
int free_port();

struct RawReply {
  int status = 0;
  std::multimap<std::string, std::string> headers;  // names lower-cased
  std::string body;
  std::optional<std::string> header(const std::string& lower_name) const;
  int header_count(const std::string& lower_name) const;
};

// Sends the bytes as they are and reads the answer until the server closes the connection, or
// until it has sent nothing for `quiet`.
RawReply raw_request(int port, const std::string& bytes, std::chrono::milliseconds quiet = std::chrono::seconds(10));
RawReply parse_raw_reply(const std::string& text);

// The dashboard's router on a free port, VARNHOLT_PORT pointing at it (the guard's host test
// reads it), serving on a thread until the end of the scope. `extra` adds routes first.
class TestDashboard {
 public:
  explicit TestDashboard(const std::function<void(app::RouteTable&)>& extra = {});
  ~TestDashboard();
  TestDashboard(const TestDashboard&) = delete;
  TestDashboard& operator=(const TestDashboard&) = delete;

  int port() const { return port_; }
  std::string host() const { return "127.0.0.1:" + std::to_string(port_); }
  // A request with a good Host and "Connection: close"; `headers` are extra lines "Name: value".
  // `quiet` is how long the answer may keep silent before the read gives up.
  RawReply send(const std::string& method, const std::string& target, const std::vector<std::string>& headers = {},
                const std::string& body = "", std::chrono::milliseconds quiet = std::chrono::seconds(10));
  std::string cookie() const;  // "Cookie: kestrin_token=..."

 private:
  std::unique_ptr<app::FrontedServer> server_;
  std::unique_ptr<app::RequestFront> front_;
  std::shared_ptr<app::RouteTable> routes_;
  std::unique_ptr<ScopedEnv> port_env_;
  std::thread thread_;
  int port_ = 0;
};

// A program running in the background; killed at the end of the scope. Its standard error goes
// to `err_file` when one is given.
class SpawnedProgram {
 public:
  SpawnedProgram(const std::vector<std::string>& argv, const std::map<std::string, std::optional<std::string>>& env,
                 const std::filesystem::path& err_file = {});
  ~SpawnedProgram();
  SpawnedProgram(const SpawnedProgram&) = delete;
  SpawnedProgram& operator=(const SpawnedProgram&) = delete;

  int pid() const { return pid_; }
  // Reads standard output until it holds `lines` line ends (or the time runs out).
  std::string read_stdout_lines(int lines, std::chrono::milliseconds timeout = std::chrono::seconds(20));
  void stop();
  // Waits for the program to end by itself: its exit status, -1 when a signal ended it, or
  // nothing when it still runs after the timeout.
  std::optional<int> wait_exit(std::chrono::milliseconds timeout = std::chrono::seconds(20));

 private:
  int pid_ = -1;
  int out_fd_ = -1;
  std::string out_;
};

// Waits until GET /health on the port answers (true) or the time runs out.
bool wait_for_health(int port, std::chrono::milliseconds timeout = std::chrono::seconds(20));

}  // namespace kestrin::test
