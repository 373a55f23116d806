#include "support/child_process.hpp"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>
#include <thread>

namespace kestrin::test {
namespace {
int g_signal_fd = -1;
}

void signal_parent() {
  if (g_signal_fd < 0) return;
  char c = 1;
  [[maybe_unused]] auto n = ::write(g_signal_fd, &c, 1);
}

ChildProcess::ChildProcess(const std::function<std::string()>& fn) {
  int out[2];
  int sig[2];
  if (::pipe(out) != 0 || ::pipe(sig) != 0) throw std::runtime_error("pipe failed");
  pid_ = ::fork();
  if (pid_ < 0) throw std::runtime_error("fork failed");
  if (pid_ == 0) {
    ::close(out[0]);
    ::close(sig[0]);
    g_signal_fd = sig[1];
    std::string text;
    int code = 0;
    std::thread worker([&] {
      try {
        text = fn();
      } catch (const std::exception& e) {
        text = std::string("child failed: ") + e.what();
        code = 1;
      } catch (...) {
        text = "child failed: unknown exception";
        code = 1;
      }
    });
    worker.join();
    std::size_t done = 0;
    while (done < text.size()) {
      ssize_t n = ::write(out[1], text.data() + done, text.size() - done);
      if (n <= 0) break;
      done += static_cast<std::size_t>(n);
    }
    ::_exit(code);
  }
  ::close(out[1]);
  ::close(sig[1]);
  out_fd_ = out[0];
  signal_fd_ = sig[0];
}

ChildProcess::~ChildProcess() {
  if (!reaped_ && pid_ > 0) kill_now();
  if (out_fd_ >= 0) ::close(out_fd_);
  if (signal_fd_ >= 0) ::close(signal_fd_);
}

bool ChildProcess::wait_signal() {
  char c;
  while (true) {
    ssize_t n = ::read(signal_fd_, &c, 1);
    if (n == 1) return true;
    if (n < 0 && errno == EINTR) continue;
    return false;
  }
}

std::string ChildProcess::wait() {
  std::string result;
  char buf[4096];
  ssize_t n;
  while ((n = ::read(out_fd_, buf, sizeof buf)) > 0) result.append(buf, static_cast<std::size_t>(n));
  int status = 0;
  ::waitpid(pid_, &status, 0);
  reaped_ = true;
  if (!WIFEXITED(status)) return "child failed: killed by signal " + std::to_string(WTERMSIG(status));
  if (WEXITSTATUS(status) != 0 && !result.starts_with("child failed")) return "child failed: " + result;
  return result;
}

void ChildProcess::kill_now() {
  if (reaped_ || pid_ <= 0) return;
  ::kill(pid_, SIGKILL);
  int status = 0;
  ::waitpid(pid_, &status, 0);
  reaped_ = true;
}

}  // namespace kestrin::test
