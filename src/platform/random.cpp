/*
 * Fills a buffer from getrandom, going on after short reads and signals until n bytes are there;
 * an error drops the partial buffer, and an n of 0 makes no system call.
 */
#include "platform/random.hpp"

#include <sys/random.h>

#include <cerrno>
#include <cstring>

namespace kestrin::platform {

std::expected<std::vector<std::uint8_t>, std::string> secure_random_bytes(std::size_t n) {
  std::vector<std::uint8_t> out(n);
  std::size_t got = 0;
  while (got < n) {
    ssize_t r = ::getrandom(out.data() + got, n - got, 0);
    if (r < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(std::string("the system random source failed: ") + std::strerror(errno));
    }
    got += static_cast<std::size_t>(r);
  }
  return out;
}

}  // namespace kestrin::platform
