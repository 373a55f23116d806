#include "core/token_ending.hpp"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <thread>

#include "core/changes_under_way.hpp"

namespace kestrin::core {

namespace {

constexpr std::array<int, 3> ENDING_SIGNALS = {SIGINT, SIGTERM, SIGHUP};

// Set by the first ending signal; a later one ends the process at once.
std::atomic<bool> ENDING{false};
// The write end of the pipe the handler wakes the ending thread through.
std::atomic<int> WAKE_FD{-1};

// Ends the process the way the signal does by default (the shell sees it ended by the signal).
[[noreturn]] void end_as_signal(int sig) {
  struct sigaction dfl {};
  dfl.sa_handler = SIG_DFL;
  sigemptyset(&dfl.sa_mask);
  ::sigaction(sig, &dfl, nullptr);
  sigset_t only;
  sigemptyset(&only);
  sigaddset(&only, sig);
  ::pthread_sigmask(SIG_UNBLOCK, &only, nullptr);
  ::raise(sig);
  ::_exit(128 + sig);
}

// Async-signal-safe: the first signal wakes the ending thread; a Ctrl-C after it ends the
// process once the handler returns. A further SIGTERM or SIGHUP (another `stop`, a retrying
// script) asks for the ending already under way.
void on_ending_signal(int sig) {
  const int saved = errno;
  if (ENDING.exchange(true)) {
    if (sig != SIGINT) {
      errno = saved;
      return;
    }
    struct sigaction dfl {};
    dfl.sa_handler = SIG_DFL;
    sigemptyset(&dfl.sa_mask);
    ::sigaction(sig, &dfl, nullptr);
    ::raise(sig);  // pending until the handler returns, then the default action
  } else {
    const unsigned char b = static_cast<unsigned char>(sig);
    (void)!::write(WAKE_FD.load(), &b, 1);
  }
  errno = saved;
}

void ending_thread(int wake, SignalEnding end) {
  unsigned char b = 0;
  for (;;) {
    const ssize_t n = ::read(wake, &b, 1);
    if (n == 1) break;
    if (n < 0 && errno == EINTR) continue;
    return;
  }
  const int sig = b;
  const ChangesUnderWay under_way = close_changes();
  const std::string_view note = under_way.token_refreshes > 0 ? FINISHING_REFRESH_NOTE
                                : under_way.esi_writes > 0    ? FINISHING_WRITE_NOTE
                                                              : std::string_view();
  if (!note.empty()) {
    std::fwrite(note.data(), 1, note.size(), stderr);
    std::fputc('\n', stderr);
    std::fflush(stderr);
  }
  if (end) {
    try {
      end(sig);
    } catch (...) {
    }
  }
  (void)finish_changes();
  std::fflush(nullptr);
  end_as_signal(sig);
}

}  // namespace

std::expected<void, std::string> end_in_order_on_signals(SignalEnding end) {
  static std::atomic<bool> taken{false};
  if (taken.exchange(true)) return {};
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) {
    return std::unexpected(std::string("couldn't set up the ending signals: ") + std::strerror(errno));
  }
  WAKE_FD.store(fds[1]);
  try {
    std::thread(ending_thread, fds[0], std::move(end)).detach();
  } catch (const std::exception& e) {
    return std::unexpected(std::string("couldn't start a thread: ") + e.what());
  }
  struct sigaction take {};
  take.sa_handler = on_ending_signal;
  take.sa_flags = SA_RESTART;
  sigemptyset(&take.sa_mask);
  for (int sig : ENDING_SIGNALS) sigaddset(&take.sa_mask, sig);
  for (int sig : ENDING_SIGNALS) {
    struct sigaction was {};
    if (::sigaction(sig, nullptr, &was) != 0) continue;
    if (was.sa_handler == SIG_IGN) continue;  // the program was started to ignore it
    if (::sigaction(sig, &take, nullptr) != 0) {
      return std::unexpected(std::string("couldn't set up the ending signals: ") + std::strerror(errno));
    }
  }
  return {};
}

}  // namespace kestrin::core
