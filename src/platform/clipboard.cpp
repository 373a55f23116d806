#include "platform/clipboard.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>
#include <filesystem>

#include "platform/env.hpp"
#include "platform/spawn.hpp"

namespace kestrin::platform {
namespace {

bool on_path(const std::string& program) {
  auto path = env_get("PATH");
  if (!path) return false;
  std::string_view rest = *path;
  while (true) {
    auto colon = rest.find(':');
    std::string_view dir = rest.substr(0, colon);
    const std::filesystem::path candidate = std::filesystem::path(dir.empty() ? "." : dir) / program;
    if (::access(candidate.c_str(), X_OK) == 0) return true;
    if (colon == std::string_view::npos) return false;
    rest.remove_prefix(colon + 1);
  }
}

bool present(const char* name) {
  auto v = env_get(name);
  return v && !v->empty();
}

using Clock = std::chrono::steady_clock;

int ms_left(Clock::time_point deadline) {
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
  return left < 0 ? 0 : static_cast<int>(left);
}

// Writes everything before the deadline; false on a closed pipe, an error or the deadline.
// SIGPIPE is held back in this thread and any one raised by the write is taken off again.
bool write_all(int fd, std::string_view text, Clock::time_point deadline) {
  sigset_t pipe_set, old_set;
  sigemptyset(&pipe_set);
  sigaddset(&pipe_set, SIGPIPE);
  ::pthread_sigmask(SIG_BLOCK, &pipe_set, &old_set);
  bool ok = true;
  while (!text.empty()) {
    pollfd p{fd, POLLOUT, 0};
    int r = ::poll(&p, 1, ms_left(deadline));
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) {
      ok = false;
      break;
    }
    ssize_t n = ::write(fd, text.data(), text.size());
    if (n < 0) {
      if (errno == EINTR || errno == EAGAIN) continue;
      if (errno == EPIPE) {
        timespec zero{0, 0};
        while (::sigtimedwait(&pipe_set, nullptr, &zero) < 0 && errno == EINTR) {
        }
      }
      ok = false;
      break;
    }
    text.remove_prefix(static_cast<std::size_t>(n));
  }
  ::pthread_sigmask(SIG_SETMASK, &old_set, nullptr);
  return ok;
}

}  // namespace

std::vector<std::string> clipboard_command() {
  if (auto v = env_get("VARNHOLT_CLIPBOARD"); v && !v->empty()) return {*v};
  if (present("WAYLAND_DISPLAY") && on_path("wl-copy")) return {"wl-copy"};
  if (present("DISPLAY")) {
    if (on_path("xclip")) return {"xclip", "-selection", "clipboard"};
    if (on_path("xsel")) return {"xsel", "-bi"};
  }
  return {};
}

bool set_clipboard_text(std::string_view text, std::chrono::milliseconds allowed) {
  std::vector<std::string> command = clipboard_command();
  if (command.empty()) return false;
  const auto deadline = Clock::now() + allowed;

  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return false;
  // The text goes only through standard input; the copier's output goes to /dev/null.
  ChildSetup setup;
  setup.stdin_fd = fds[0];
  auto pid = start_child(command, setup);
  ::close(fds[0]);
  if (!pid) {
    ::close(fds[1]);
    return false;
  }
  ::fcntl(fds[1], F_SETFL, ::fcntl(fds[1], F_GETFL) | O_NONBLOCK);
  bool written = write_all(fds[1], text, deadline);
  ::close(fds[1]);

  auto status = wait_child_until(*pid, deadline);
  return written && status && WIFEXITED(*status) && WEXITSTATUS(*status) == 0;
}

}  // namespace kestrin::platform
