/*
 * Reads command lines, short names and the list of process ids from /proc. The first two share
 * read_proc, which reads a file piece by piece to its end, since /proc files report no useful
 * size, and whose empty result passes through to the caller.
 */
#include "platform/process.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <filesystem>

namespace kestrin::platform {

namespace {
// A process can end while its files are read, and a read then fails (a stream would throw
// from inside its buffer): such a process counts as gone.
std::optional<std::string> read_proc(std::uint32_t pid, const char* leaf) {
  if (pid == 0) return std::nullopt;
  const std::string path = "/proc/" + std::to_string(pid) + "/" + leaf;
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  std::string text;
  char buf[4096];
  while (true) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      ::close(fd);
      return std::nullopt;
    }
    if (n == 0) break;
    text.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return text;
}
}  // namespace

std::optional<std::vector<std::string>> process_command_line(std::uint32_t pid) {
  auto text = read_proc(pid, "cmdline");
  if (!text) return std::nullopt;
  std::vector<std::string> args;
  std::size_t start = 0;
  while (start < text->size()) {
    // Each argument ends in a NUL, so a, NUL, NUL, b, NUL gives "a", an empty argument and "b",
    // and the last NUL adds none. Empty text, as kernel threads have, gives an empty vector rather
    // than nothing.
    std::size_t end = text->find('\0', start);
    if (end == std::string::npos) end = text->size();
    args.emplace_back(text->substr(start, end - start));
    start = end + 1;
  }
  return args;
}

std::optional<std::string> process_comm(std::uint32_t pid) {
  auto text = read_proc(pid, "comm");
  if (!text) return std::nullopt;
  while (!text->empty() && (text->back() == '\n' || text->back() == '\0')) text->pop_back();
  return text;
}

std::vector<std::uint32_t> list_process_ids() {
  std::vector<std::uint32_t> ids;
  std::error_code ec;
  for (std::filesystem::directory_iterator it("/proc", ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    std::uint32_t pid = 0;
    auto [ptr, err] = std::from_chars(name.data(), name.data() + name.size(), pid);
    // The name must be a number to its last character: 1234 is taken, while "self" fails to parse
    // and "12ab" stops before the end.
    if (err == std::errc() && ptr == name.data() + name.size() && pid != 0) ids.push_back(pid);
  }
  std::sort(ids.begin(), ids.end());
  return ids;
}

}  // namespace kestrin::platform
