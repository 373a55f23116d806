#pragma once
// A raw TCP client for tests that talk to a listener byte by byte.
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/loopback.hpp"

namespace kestrin::test {

enum class Loopback { v4, v6 };

class RawClient {
 public:
  // Connects to 127.0.0.1:port (or [::1]:port), retrying for up to `wait` while nothing listens
  // yet; throws when it can't.
  explicit RawClient(std::uint16_t port, std::chrono::milliseconds wait = std::chrono::seconds(5),
                     Loopback address = Loopback::v4);
  ~RawClient();
  RawClient(const RawClient&) = delete;
  RawClient& operator=(const RawClient&) = delete;

  void send(std::string_view bytes);
  // Everything the peer sends until it closes the connection (or `wait` passes).
  std::string read_all(std::chrono::milliseconds wait = std::chrono::seconds(10));

 private:
  int fd_ = -1;
};

// Sends one request and returns the whole answer.
std::string raw_exchange(std::uint16_t port, std::string_view request, Loopback address = Loopback::v4);

// A port held the way another program would hold it: a listener on one loopback address only,
// the port free on the other (or the machine without IPv6). Nothing when [::1] is asked for on a
// machine without an IPv6 loopback; throws when no such port is found.
std::optional<platform::TcpListener> hold_port_on(Loopback address);

}  // namespace kestrin::test
