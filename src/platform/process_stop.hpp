#pragma once
// Ending another of our own processes by its id, safely against pid reuse: the process is
// pinned with a pidfd before its executable is checked, and signalled through that pidfd.
#include <chrono>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>

namespace kestrin::platform {

// The base name of the process's executable (/proc/<pid>/exe) with a trailing " (deleted)"
// dropped; nothing when the process is gone or its executable can't be read (another user's).
std::optional<std::string> process_exe_name(std::uint32_t pid);

enum class StopOutcome {
  Stopped,    // the process got SIGTERM and has exited
  NotOurs,    // no such process, or its executable is not one of the given names
  Failed,     // signalling failed, or the process was still running when the wait ran out
  Unchecked,  // the process couldn't be looked at (no pidfd): nothing was sent
};

struct StopResult {
  StopOutcome outcome = StopOutcome::Failed;
  std::string detail;  // the system's reason for Failed and Unchecked
};

// Called about every half second while the stopped process still runs, with the time waited.
using StopWaitTick = std::function<void(std::chrono::milliseconds waited)>;

// Sends SIGTERM to the process when its executable's base name is one of `names` (exact
// match), then waits up to `wait` for it to exit. A pid that is reused by another program at
// any point is never signalled.
StopResult stop_own_process(std::uint32_t pid, std::initializer_list<std::string_view> names,
                            std::chrono::milliseconds wait, const StopWaitTick& tick = {});

// Whether one of the process's threads has this name (/proc/<pid>/task/*/comm).
bool process_has_thread(std::uint32_t pid, std::string_view name);

}  // namespace kestrin::platform
