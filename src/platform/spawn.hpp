#pragma once
// Starting helper programs (notifications, the browser, the clipboard copier) without a shell:
// the one way this process starts a child, reaps it in the background or waits for it.
#include <chrono>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <sys/types.h>

#include "platform/env.hpp"

namespace kestrin::platform {

// Where a child's standard streams go and what it starts in.
struct ChildSetup {
  // This process's own standard streams stay the child's (nothing below is applied to them).
  bool inherit_stdio = false;
  // Otherwise: standard input from this descriptor (-1: /dev/null); output and error to /dev/null.
  int stdin_fd = -1;
  std::filesystem::path working_dir;  // empty: this process's own
  // Variables set (or replaced) in the child's environment, which is a copy of this process's
  // without the program's secrets (child_environment).
  EnvChanges env;
};

// Starts argv[0] (looked up on PATH when it has no slash) with default signal dispositions and
// an empty signal mask, whatever this process blocks or ignores, and the environment of
// ChildSetup::env. The process id, or the error number of the failed start.
std::expected<pid_t, int> start_child(const std::vector<std::string>& argv, const ChildSetup& setup);
// Reaps the child on a thread of its own whenever it ends, so it never stays a zombie.
void reap_in_background(pid_t pid);
// Waits for the child until the deadline: its wait status; nothing when the wait fails or the
// deadline passes (the child is then killed and reaped).
std::optional<int> wait_child_until(pid_t pid, std::chrono::steady_clock::time_point deadline);
// The same without the kill: nothing when the child still runs at the deadline (it stays the
// caller's to reap) or the wait fails.
std::optional<int> wait_child_for(pid_t pid, std::chrono::steady_clock::time_point deadline);

// Starts argv[0] with the given arguments, the child environment (child_environment) and standard
// input/output/error on /dev/null. Returns at once with the process id; a background thread
// reaps the process when it ends, so it never stays a zombie and the caller never waits. An
// error text when the program can't be started.
std::expected<pid_t, std::string> spawn_detached(const std::vector<std::string>& argv);

struct SpawnOptions {
  std::filesystem::path working_dir;  // empty: this process's own
  // Variables set (or replaced) in the child's environment.
  EnvChanges env;
};
// spawn_detached with a working folder and extra environment variables.
std::expected<pid_t, std::string> spawn_detached(const std::vector<std::string>& argv, const SpawnOptions& options);

}  // namespace kestrin::platform
