#pragma once
// Child processes of a test: the test program started again with exec, playing a named role in
// place of its tests. (A forked copy of the threaded test program that went on running its own
// code could hang on a lock another thread held at the fork, the sanitizer's allocator among
// them.) A child gets its arguments as JSON, this process's environment at the start, and
// nothing else of this process's memory.
#include <sys/types.h>

#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

namespace kestrin::test {

// A role: what the child does with its arguments; what it returns is the parent's answer.
// A role fails by throwing.
using ChildRole = std::function<std::string(const nlohmann::json& args)>;

// Registers a role at start-up under a name unique in its test program:
//   const test::ChildRoleEntry ask{"token-ask", [](const nlohmann::json& a) { ... }};
struct ChildRoleEntry {
  ChildRoleEntry(const std::string& name, ChildRole role);
};

class ChildProcess {
 public:
  explicit ChildProcess(const std::string& role, const nlohmann::json& args = nlohmann::json::object());
  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  pid_t pid() const { return pid_; }
  // Waits for the child; its answer, or a text starting with "child failed" (an exception, a
  // crash, a non-zero exit, or no end within two minutes, when it is killed).
  std::string wait();
  // SIGKILL, then reaps it.
  void kill_now();
  // Reads one byte the child wrote with signal_parent() (false at end of stream).
  bool wait_signal();

 private:
  pid_t pid_ = -1;
  int out_fd_ = -1;
  int signal_fd_ = -1;
  bool reaped_ = false;
};

// Plays the role in a child and waits for its answer (see ChildProcess::wait).
std::string run_in_child(const std::string& role, const nlohmann::json& args = nlohmann::json::object());

// In a child: tells the parent something happened (see wait_signal).
void signal_parent();

// Called first by the test program's main: in a child, plays its role and gives the exit code.
std::optional<int> play_child_role();

}  // namespace kestrin::test
