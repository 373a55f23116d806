#pragma once
// Starting helper programs (notifications, the browser) without a shell and without waiting.
#include <expected>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include <sys/types.h>

namespace kestrin::platform {

// Starts argv[0] (looked up on PATH when it has no slash) with the given arguments, the
// inherited environment and standard input/output/error on /dev/null. Returns at once with the
// process id; a background thread reaps the process when it ends, so it never stays a zombie
// and the caller never waits. An error text when the program can't be started.
std::expected<pid_t, std::string> spawn_detached(const std::vector<std::string>& argv);

struct SpawnOptions {
  std::filesystem::path working_dir;  // empty: this process's own
  // Variables set (or replaced) in the child's copy of the inherited environment.
  std::vector<std::pair<std::string, std::string>> env;
};
// spawn_detached with a working folder and extra environment variables.
std::expected<pid_t, std::string> spawn_detached(const std::vector<std::string>& argv, const SpawnOptions& options);

}  // namespace kestrin::platform
