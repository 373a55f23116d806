#include "platform/process_stop.hpp"
#include "platform/fd.hpp"

#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <system_error>

namespace kestrin::platform {
namespace {

int open_pidfd(pid_t pid) { return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)); }

int send_pidfd_signal(int pidfd, int sig) {
  return static_cast<int>(::syscall(SYS_pidfd_send_signal, pidfd, sig, nullptr, 0));
}

using Fd = UniqueFd;

}  // namespace

std::optional<std::string> process_exe_name(std::uint32_t pid) {
  if (pid == 0) return std::nullopt;
  std::error_code ec;
  auto target = std::filesystem::read_symlink("/proc/" + std::to_string(pid) + "/exe", ec);
  if (ec) return std::nullopt;
  std::string name = target.filename().string();
  constexpr std::string_view deleted = " (deleted)";
  if (name.size() > deleted.size() && name.ends_with(deleted)) name.resize(name.size() - deleted.size());
  return name;
}

StopResult stop_own_process(std::uint32_t pid, std::initializer_list<std::string_view> names,
                            std::chrono::milliseconds wait, const StopWaitTick& tick) {
  // Ids beyond pid_t (and 0, which would mean our own process group) name nothing of ours.
  if (pid == 0 || pid > static_cast<std::uint32_t>(INT32_MAX)) return {StopOutcome::NotOurs, {}};
  Fd pidfd(open_pidfd(static_cast<pid_t>(pid)));
  if (pidfd.get() < 0) {
    if (errno == ESRCH) return {StopOutcome::NotOurs, {}};
    return {StopOutcome::Unchecked, std::strerror(errno)};
  }
  // The pidfd now pins the process; the name read below belongs to it as long as the process is
  // still alive afterwards (its pid can't be handed out again before it is reaped).
  auto exe = process_exe_name(pid);
  if (send_pidfd_signal(pidfd.get(), 0) != 0) return {StopOutcome::NotOurs, {}};
  bool ours = false;
  if (exe) {
    for (auto n : names) ours = ours || *exe == n;
  }
  if (!ours) return {StopOutcome::NotOurs, {}};

  if (send_pidfd_signal(pidfd.get(), SIGTERM) != 0) {
    if (errno == ESRCH) return {StopOutcome::Stopped, {}};  // it ended on its own meanwhile
    return {StopOutcome::Failed, std::strerror(errno)};
  }
  using Clock = std::chrono::steady_clock;
  constexpr std::chrono::milliseconds TICK_EVERY{500};
  const auto start = Clock::now();
  const auto deadline = start + wait;
  while (true) {
    const auto now = Clock::now();
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now);
    if (left.count() < 0) left = std::chrono::milliseconds(0);
    const auto slice = tick ? std::min(left, TICK_EVERY) : left;
    pollfd p{pidfd.get(), POLLIN, 0};
    int n = ::poll(&p, 1, static_cast<int>(slice.count()));
    if (n > 0) return {StopOutcome::Stopped, {}};
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return {StopOutcome::Failed, std::strerror(errno)};
    if (slice == left) return {StopOutcome::Failed, "the process is still running"};
    tick(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start));
  }
}

bool process_has_thread(std::uint32_t pid, std::string_view name) {
  // Threads come and go while they are read: one that went is skipped.
  std::error_code ec;
  std::filesystem::directory_iterator task("/proc/" + std::to_string(pid) + "/task", ec);
  for (; !ec && task != std::filesystem::directory_iterator(); task.increment(ec)) {
    std::ifstream comm(task->path() / "comm");
    std::string line;
    if (std::getline(comm, line) && line == name) return true;
  }
  return false;
}

}  // namespace kestrin::platform
