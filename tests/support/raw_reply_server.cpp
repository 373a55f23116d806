/*
 * Serves one connection at a time on a thread of its own: accept, read up to the blank line that
 * ends the head, write the fixed bytes, close.
 */
#include "support/raw_reply_server.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <utility>

namespace kestrin::test {

RawReplyServer::RawReplyServer(std::string reply) : reply_(std::move(reply)) {
  fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
  // The port stays 0, so the system picks a free one; it is read back below.
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
  ::listen(fd_, 8);
  socklen_t len = sizeof a;
  ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
  port_ = ntohs(a.sin_port);
  // Started last, once the socket listens and the port is known.
  thread_ = std::thread([this] {
    for (;;) {
      const int c = ::accept(fd_, nullptr, nullptr);
      // Accept fails once the destructor has shut the socket down, which ends the thread.
      if (c < 0) return;
      // Counted before anything is read, so a client that connects and sends nothing counts too.
      ++accepted;
      std::string req;
      char buf[4096];
      while (req.find("\r\n\r\n") == std::string::npos) {
        const auto n = ::read(c, buf, sizeof buf);
        if (n <= 0) break;
        req.append(buf, static_cast<std::size_t>(n));
      }
      if (!reply_.empty()) {
        [[maybe_unused]] auto w = ::write(c, reply_.data(), reply_.size());
      }
      ::close(c);
    }
  });
}

// The shutdown wakes a blocked accept, without which the join would wait forever.
RawReplyServer::~RawReplyServer() {
  ::shutdown(fd_, SHUT_RDWR);
  ::close(fd_);
  thread_.join();
}

}  // namespace kestrin::test
