/*
 * Runs named roles in fresh copies of the test program and carries their answers back through
 * pipes. Roles register before main; ChildProcess puts a role's name and arguments into the
 * child's environment and starts the program again, where play_child_role finds them, runs the
 * role and exits. The answer goes through descriptor 3 and signals through descriptor 4, and the
 * end of the stream marks the end of the answer. The parent reads first and reaps afterwards.
 */
#include "support/child_process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <stdexcept>

#include "core/endpoints.hpp"
#include "support/test_env.hpp"

namespace kestrin::test {
namespace {

constexpr const char* ROLE_VAR = "KESTRIN_TEST_CHILD_ROLE";
constexpr const char* ARGS_VAR = "KESTRIN_TEST_CHILD_ARGS";
// Where a child writes its answer and its signals.
constexpr int ANSWER_FD = 3;
constexpr int SIGNAL_FD = 4;
constexpr auto CHILD_LIMIT = std::chrono::minutes(2);

// A static inside a function is built on first use. Roles register from static objects in other
// source files, whose order of construction isn't fixed, so a plain global might not exist yet.
std::map<std::string, ChildRole>& roles() {
  static std::map<std::string, ChildRole> table;
  return table;
}

// Makes signal_parent do nothing in the parent, where descriptor 4 may belong to something else.
bool g_in_child = false;

// A pipe whose write end sits above the descriptors a child is given, both ends close-on-exec.
void child_pipe(int& read_end, int& write_end) {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  read_end = fds[0];
  // The copy gets number 10 or higher. If the signal pipe's write end were 3, putting the answer
  // pipe on 3 would close it before it could be moved to 4.
  write_end = ::fcntl(fds[1], F_DUPFD_CLOEXEC, 10);
  ::close(fds[1]);
  if (write_end < 0) throw std::runtime_error("fcntl failed");
}

// Waits until fd can be read or the deadline passes (false then).
bool readable_by(int fd, std::chrono::steady_clock::time_point deadline) {
  while (true) {
    // Worked out afresh on each pass, so a poll cut short by a signal doesn't extend the deadline.
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    pollfd p{fd, POLLIN, 0};
    int r = ::poll(&p, 1, static_cast<int>(left.count()));
    if (r > 0) return true;
    if (r < 0 && errno != EINTR) return true;  // the read reports it
  }
}

void write_all(int fd, const std::string& text) {
  std::size_t done = 0;
  while (done < text.size()) {
    // A pipe may take part of the text, so the rest is offered again; an error other than EINTR
    // ends the writing.
    ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += static_cast<std::size_t>(n);
  }
}

}  // namespace

ChildRoleEntry::ChildRoleEntry(const std::string& name, ChildRole role) {
  // emplace keeps the first role under a name, so a duplicate would otherwise go unnoticed and the
  // wrong role would run.
  if (!roles().emplace(name, std::move(role)).second) {
    std::fprintf(stderr, "child role %s registered twice\n", name.c_str());
    std::abort();
  }
}

ChildProcess::ChildProcess(const std::string& role, const nlohmann::json& args) {
  if (!roles().contains(role)) throw std::runtime_error("no child role " + role);
  // Everything the child needs is made before the fork: it only moves descriptors and execs.
  ExecPlan plan({std::filesystem::read_symlink("/proc/self/exe").string()},
                {{ROLE_VAR, role}, {ARGS_VAR, args.dump()}});
  int out_r, out_w, sig_r, sig_w;
  child_pipe(out_r, out_w);
  child_pipe(sig_r, sig_w);
  pid_ = ::fork();
  if (pid_ < 0) throw std::runtime_error("fork failed");
  if (pid_ == 0) {
    // The copies dup2 makes have no close-on-exec flag, so 3 and 4 survive the exec while the
    // original pipe ends close. _exit leaves without running the parent's exit handlers.
    if (::dup2(out_w, ANSWER_FD) < 0 || ::dup2(sig_w, SIGNAL_FD) < 0) ::_exit(127);
    plan.exec();
  }
  ::close(out_w);
  ::close(sig_w);
  // The parent's write ends are closed by now. While one stayed open, reading would never reach
  // the end of the stream, even after the child had gone.
  out_fd_ = out_r;
  signal_fd_ = sig_r;
}

ChildProcess::~ChildProcess() {
  if (!reaped_ && pid_ > 0) kill_now();
  if (out_fd_ >= 0) ::close(out_fd_);
  if (signal_fd_ >= 0) ::close(signal_fd_);
}

bool ChildProcess::wait_signal() {
  const auto deadline = std::chrono::steady_clock::now() + CHILD_LIMIT;
  char c;
  while (readable_by(signal_fd_, deadline)) {
    ssize_t n = ::read(signal_fd_, &c, 1);
    if (n == 1) return true;
    if (n < 0 && errno == EINTR) continue;
    // End of stream and a read error both mean that no signal will come.
    return false;
  }
  return false;
}

std::string ChildProcess::wait() {
  const auto deadline = std::chrono::steady_clock::now() + CHILD_LIMIT;
  std::string result;
  char buf[4096];
  // Reads to the end of the stream before waitpid. The other way round, a child whose answer is
  // larger than the pipe holds would block in write while the parent blocked waiting for it.
  while (true) {
    if (!readable_by(out_fd_, deadline)) {
      kill_now();
      return "child failed: no answer within two minutes";
    }
    ssize_t n = ::read(out_fd_, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    result.append(buf, static_cast<std::size_t>(n));
  }
  int status = 0;
  ::waitpid(pid_, &status, 0);
  reaped_ = true;
  if (!WIFEXITED(status)) return "child failed: killed by signal " + std::to_string(WTERMSIG(status));
  // A role that threw exits with 1 and has already written a "child failed" text, which passes
  // through unchanged. Other failures get the code in front: exit 3 after "abc" gives "child
  // failed: exit 3: abc".
  if (WEXITSTATUS(status) != 0 && !result.starts_with("child failed")) {
    return "child failed: exit " + std::to_string(WEXITSTATUS(status)) + ": " + result;
  }
  return result;
}

void ChildProcess::kill_now() {
  // Once a child is reaped the system may give its pid to another process, and a late SIGKILL
  // would hit that one.
  if (reaped_ || pid_ <= 0) return;
  ::kill(pid_, SIGKILL);
  int status = 0;
  ::waitpid(pid_, &status, 0);
  reaped_ = true;
}

std::string run_in_child(const std::string& role, const nlohmann::json& args) {
  ChildProcess child(role, args);
  return child.wait();
}

void signal_parent() {
  if (!g_in_child) return;
  char c = 1;
  [[maybe_unused]] auto n = ::write(SIGNAL_FD, &c, 1);
}

std::optional<int> play_child_role() {
  const char* role = std::getenv(ROLE_VAR);
  if (role == nullptr) return std::nullopt;
  g_in_child = true;
  // Copied first, because unsetenv below may make the pointer from getenv invalid.
  const std::string name = role;
  const std::string args_text = std::getenv(ARGS_VAR) ? std::getenv(ARGS_VAR) : "{}";
  // Programs the role starts are no children of this kind.
  ::unsetenv(ROLE_VAR);
  ::unsetenv(ARGS_VAR);
  ::fcntl(ANSWER_FD, F_SETFD, FD_CLOEXEC);
  ::fcntl(SIGNAL_FD, F_SETFD, FD_CLOEXEC);
  std::string answer;
  int code = 0;
  try {
    // Sits inside the try, so a failed load reaches the parent as a "child failed" answer like an
    // exception from the role.
    if (auto r = core::load_endpoints(); !r) throw std::runtime_error(r.error());
    auto it = roles().find(name);
    if (it == roles().end()) throw std::runtime_error("no child role " + name);
    answer = it->second(nlohmann::json::parse(args_text));
  } catch (const std::exception& e) {
    answer = std::string("child failed: ") + e.what();
    code = 1;
  } catch (...) {
    answer = "child failed: unknown exception";
    code = 1;
  }
  // The answer goes out before the exit; the exit then closes descriptor 3 and so ends the read
  // loop in wait().
  write_all(ANSWER_FD, answer);
  // Threads a role started may still run: end at once, as a forked child would.
  std::fflush(nullptr);
  ::_exit(code);
}

}  // namespace kestrin::test
