#pragma once
// A forked child that runs alongside the test (run_in_child waits for its child at once).
// The child runs fn on a fresh thread, so per-thread state of the parent's test thread (such
// as the HTTP client's kept-alive connections) is never shared with the parent.
#include <sys/types.h>

#include <functional>
#include <string>

namespace kestrin::test {

class ChildProcess {
 public:
  explicit ChildProcess(const std::function<std::string()>& fn);
  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  pid_t pid() const { return pid_; }
  // Waits for the child; its returned text, or a text starting with "child failed".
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

// In a child of ChildProcess: tells the parent something happened (see wait_signal).
void signal_parent();

}  // namespace kestrin::test
