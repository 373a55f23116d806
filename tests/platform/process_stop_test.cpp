// Ending one of our own processes through a pidfd, and leaving every other process alone.
#include "platform/process_stop.hpp"

#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <thread>
#include <vector>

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
  // Until its exec the child still carries the test program's name, so the name is polled up to
  // 500 times, 2 ms apart. The pid is returned even if that second or so runs out.
  for (int i = 0; i < 500 && process_exe_name(static_cast<std::uint32_t>(pid)) != "sleep"; ++i) ::usleep(2000);
  return pid;
}

TEST(ProcessStop, OnlyTheNamedProgramIsSignalled) {
  const pid_t pid = start_sleeper();
  ASSERT_GT(pid, 0);
  const auto id = static_cast<std::uint32_t>(pid);
  EXPECT_EQ(process_exe_name(id), "sleep");

  // "slee" and "Sleep" are near misses: a prefix or another letter case must not count as the
  // program's name.
  EXPECT_EQ(stop_own_process(id, {"kestrin", "Varnholt", "slee", "Sleep"}, 1s).outcome, StopOutcome::NotOurs);
  int status = 0;
  // With WNOHANG, 0 means that the child exists and hasn't ended, so it was left running.
  EXPECT_EQ(::waitpid(pid, &status, WNOHANG), 0);

  EXPECT_EQ(stop_own_process(id, {"kestrin", "sleep"}, 5s).outcome, StopOutcome::Stopped);
  // The ended child stays a zombie until its parent, this test, reaps it here; the checks for a
  // process that is gone depend on that.
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM);

  // Gone and reaped: nothing to stop.
  EXPECT_EQ(stop_own_process(id, {"sleep"}, 1s).outcome, StopOutcome::NotOurs);
  EXPECT_EQ(process_exe_name(id), std::nullopt);
  EXPECT_EQ(stop_own_process(0, {"sleep"}, 1s).outcome, StopOutcome::NotOurs);
  // As a signed pid this is -1. To kill(), 0 means the caller's process group and -1 every process
  // it may signal, so both numbers must be refused.
  EXPECT_EQ(stop_own_process(0xFFFFFFFFu, {"sleep"}, 1s).outcome, StopOutcome::NotOurs);
}

TEST(ProcessStop, AProcessThatIgnoresTheSignalIsReportedAfterTheWait) {
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::signal(SIGTERM, SIG_IGN);
    ::execlp("sleep", "sleep", "60", static_cast<char*>(nullptr));
    ::_exit(127);
  }
  // An ignored signal stays ignored across exec. Since SIG_IGN is set before it, seeing the name
  // "sleep" also shows that SIGTERM no longer ends the child.
  for (int i = 0; i < 500 && process_exe_name(static_cast<std::uint32_t>(pid)) != "sleep"; ++i) ::usleep(2000);
  auto r = stop_own_process(static_cast<std::uint32_t>(pid), {"sleep"}, 50ms);
  EXPECT_EQ(r.outcome, StopOutcome::Failed);
  EXPECT_EQ(r.detail, "the process is still running");
  // A wait with ticks: one about every half second, with the time waited, until the wait runs out.
  std::vector<std::chrono::milliseconds> ticks;
  // Ticks are due near 500 and 1000 ms, and a third at 1500 would fall after the 1200 ms wait,
  // hence at most two.
  r = stop_own_process(static_cast<std::uint32_t>(pid), {"sleep"}, 1200ms,
                       [&](std::chrono::milliseconds waited) { ticks.push_back(waited); });
  EXPECT_EQ(r.outcome, StopOutcome::Failed);
  ASSERT_FALSE(ticks.empty());
  EXPECT_LE(ticks.size(), 2u);
  EXPECT_GE(ticks.front(), 500ms);
  EXPECT_LT(ticks.back(), 1200ms);
  ::kill(pid, SIGKILL);
  ::waitpid(pid, nullptr, 0);
}

// The threads of a process are told by their names.
TEST(ProcessStop, AProcessThreadIsFoundByItsName) {
  const auto self = static_cast<std::uint32_t>(::getpid());
  EXPECT_FALSE(process_has_thread(self, "named-worker"));
  std::atomic<bool> named{false}, done{false};
  // Linux limits a thread name to 15 characters, which "named-worker" fits. The flag is raised
  // only after naming, so the lookup below can't run too early.
  std::thread worker([&] {
    ::pthread_setname_np(::pthread_self(), "named-worker");
    named = true;
    while (!done) std::this_thread::sleep_for(1ms);
  });
  while (!named) std::this_thread::sleep_for(1ms);
  EXPECT_TRUE(process_has_thread(self, "named-worker"));
  EXPECT_FALSE(process_has_thread(self, "named-work"));
  done = true;
  // The thread must have ended before the next check, which expects its name to be gone.
  worker.join();
  EXPECT_FALSE(process_has_thread(self, "named-worker"));
  EXPECT_FALSE(process_has_thread(0xFFFFFFFFu, "named-worker"));
}

}  // namespace
}  // namespace kestrin::platform
