/*
 * Starts child processes through posix_spawnp and collects their exit, on a background thread or
 * by polling up to a deadline. start_child prepares the arguments, environment, streams and
 * signals; spawn_detached calls it with the streams on /dev/null and hands the id to
 * reap_in_background. The two timed waits share poll_child and differ in what they do with a child
 * still running at the deadline. A child gets one waiter, either the reaper thread or a timed
 * wait, since its status can be collected once.
 */
#include "platform/spawn.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <cerrno>
#include <cstring>
#include <thread>

namespace kestrin::platform {

std::expected<pid_t, int> start_child(const std::vector<std::string>& argv, const ChildSetup& setup) {
  if (argv.empty() || argv.front().empty()) return std::unexpected(ENOENT);
  std::vector<char*> args;
  args.reserve(argv.size() + 1);
  // These pointers borrow from argv, and those in envp from env_text, so both must stay unchanged
  // until the spawn returns. The final nullptr ends the list: two arguments make three entries.
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  // A copy taken under the environment lock: another thread's setenv may move the live one.
  std::vector<std::string> env_text = child_environment(setup.env);
  std::vector<char*> envp;
  envp.reserve(env_text.size() + 1);
  for (const auto& e : env_text) envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (!setup.inherit_stdio) {
    if (setup.stdin_fd >= 0) {
      // The actions run in this order in the child, so stdin_fd is copied to 0 before 1 and 2 are
      // replaced, and may itself be 1 or 2.
      posix_spawn_file_actions_adddup2(&actions, setup.stdin_fd, 0);
    } else {
      posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    }
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  }
  // Changes the folder in the child alone. A relative program path with a slash is then looked up
  // from there.
  if (!setup.working_dir.empty()) posix_spawn_file_actions_addchdir_np(&actions, setup.working_dir.c_str());
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t all, none;
  sigfillset(&all);
  sigemptyset(&none);
  // Ignored signals and the blocked mask survive an exec, so both are reset; without the two flags
  // below, these sets would have no effect.
  posix_spawnattr_setsigdefault(&attr, &all);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);

  pid_t pid = -1;
  // The PATH search reads this process's environment (in the child, which shares its memory
  // until the exec), so no change may move it meanwhile.
  int rc =
      with_environment_held([&] { return ::posix_spawnp(&pid, args[0], &actions, &attr, args.data(), envp.data()); });
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  // posix_spawnp returns the error number itself; errno isn't used.
  if (rc != 0) return std::unexpected(rc);
  return pid;
}

void reap_in_background(pid_t pid) {
  try {
    std::thread([pid] {
      int status = 0;
      while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
      }
    }).detach();
  } catch (...) {
    // Without a reaper thread the finished process stays a zombie until this one ends.
  }
}

namespace {

enum class Waited { ended, running, failed };

// Polls the child until it ends or the deadline passes.
Waited poll_child(pid_t pid, std::chrono::steady_clock::time_point deadline, int& status) {
  while (true) {
    // Checked before the deadline, so a deadline already past still gets one look at the child.
    pid_t r = ::waitpid(pid, &status, WNOHANG);
    if (r == pid) return Waited::ended;
    if (r < 0 && errno != EINTR) return Waited::failed;
    if (std::chrono::steady_clock::now() >= deadline) return Waited::running;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

}  // namespace

// The value is the raw wait status, not the exit code: exit code 3 arrives as 768 and needs
// WEXITSTATUS.
std::optional<int> wait_child_for(pid_t pid, std::chrono::steady_clock::time_point deadline) {
  int status = 0;
  if (poll_child(pid, deadline, status) == Waited::ended) return status;
  return std::nullopt;
}

std::optional<int> wait_child_until(pid_t pid, std::chrono::steady_clock::time_point deadline) {
  int status = 0;
  const Waited w = poll_child(pid, deadline, status);
  if (w == Waited::ended) return status;
  // After a failed wait nothing is killed, since the id may not be a child of this process. The
  // wait after SIGKILL blocks until the child is reaped, and its status is dropped even if it had
  // just ended by itself.
  if (w == Waited::running) {
    ::kill(pid, SIGKILL);
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
  }
  return std::nullopt;
}

std::expected<pid_t, std::string> spawn_detached(const std::vector<std::string>& argv) {
  return spawn_detached(argv, SpawnOptions{});
}

std::expected<pid_t, std::string> spawn_detached(const std::vector<std::string>& argv, const SpawnOptions& options) {
  if (argv.empty() || argv.front().empty()) return std::unexpected(std::string("no program to start"));
  ChildSetup setup;
  setup.working_dir = options.working_dir;
  setup.env = options.env;
  auto pid = start_child(argv, setup);
  if (!pid) return std::unexpected(std::string(argv.front()) + ": " + std::strerror(pid.error()));
  // From here the reaper owns the wait: the id returned may be reused once the child has ended.
  reap_in_background(*pid);
  return *pid;
}

}  // namespace kestrin::platform
