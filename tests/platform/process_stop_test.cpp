// Ending one of our own processes through a pidfd, and leaving every other process alone.
#include "platform/process_stop.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>

namespace kestrin::platform {
namespace {

using namespace std::chrono_literals;

// A `sleep 60` child, started and past its exec.
pid_t start_sleeper() {
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::execlp("sleep", "sleep", "60", static_cast<char*>(nullptr));
    ::_exit(127);
  }
  for (int i = 0; i < 500 && process_exe_name(static_cast<std::uint32_t>(pid)) != "sleep"; ++i) ::usleep(2000);
  return pid;
}

TEST(ProcessStop, OnlyTheNamedProgramIsSignalled) {
  const pid_t pid = start_sleeper();
  ASSERT_GT(pid, 0);
  const auto id = static_cast<std::uint32_t>(pid);
  EXPECT_EQ(process_exe_name(id), "sleep");

  EXPECT_EQ(stop_own_process(id, {"kestrin", "Varnholt", "slee", "Sleep"}, 1s).outcome, StopOutcome::NotOurs);
  int status = 0;
  EXPECT_EQ(::waitpid(pid, &status, WNOHANG), 0);

  EXPECT_EQ(stop_own_process(id, {"kestrin", "sleep"}, 5s).outcome, StopOutcome::Stopped);
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM);

  // Gone and reaped: nothing to stop.
  EXPECT_EQ(stop_own_process(id, {"sleep"}, 1s).outcome, StopOutcome::NotOurs);
  EXPECT_EQ(process_exe_name(id), std::nullopt);
  EXPECT_EQ(stop_own_process(0, {"sleep"}, 1s).outcome, StopOutcome::NotOurs);
  EXPECT_EQ(stop_own_process(0xFFFFFFFFu, {"sleep"}, 1s).outcome, StopOutcome::NotOurs);
}

TEST(ProcessStop, AProcessThatIgnoresTheSignalIsReportedAfterTheWait) {
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::signal(SIGTERM, SIG_IGN);
    ::execlp("sleep", "sleep", "60", static_cast<char*>(nullptr));
    ::_exit(127);
  }
  for (int i = 0; i < 500 && process_exe_name(static_cast<std::uint32_t>(pid)) != "sleep"; ++i) ::usleep(2000);
  auto r = stop_own_process(static_cast<std::uint32_t>(pid), {"sleep"}, 50ms);
  EXPECT_EQ(r.outcome, StopOutcome::Failed);
  EXPECT_EQ(r.detail, "the process is still running");
  ::kill(pid, SIGKILL);
  ::waitpid(pid, nullptr, 0);
}

}  // namespace
}  // namespace kestrin::platform
