#pragma once
// A loopback server that answers every request with the same bytes, whatever they are (an
// answer cut short, or none at all), and then closes the connection.
#include <atomic>
#include <string>
#include <thread>

namespace kestrin::test {

class RawReplyServer {
 public:
  // Reads each request's head, writes `reply` (nothing: it hangs up without a word) and closes.
  explicit RawReplyServer(std::string reply);
  ~RawReplyServer();
  RawReplyServer(const RawReplyServer&) = delete;
  RawReplyServer& operator=(const RawReplyServer&) = delete;

  // "http://127.0.0.1:PORT"
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }
  // Connections taken so far.
  std::atomic<int> accepted{0};

 private:
  std::string reply_;
  int fd_ = -1;
  int port_ = 0;
  std::thread thread_;
};

}  // namespace kestrin::test
