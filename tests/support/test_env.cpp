/*
 * Gives tests surroundings they can change and leave as they were, and runs programs while
 * capturing what they print. The scoped types save or create something in their constructor and
 * undo it in their destructor, so nested ones must end in reverse order. The endpoint scope builds
 * on the environment scope: it sets the variable and then has the core read it again. Program runs
 * prepare everything before the fork, then collect both output streams under one deadline.
 */
#include "support/test_env.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <stdexcept>
#include <string_view>
#include <vector>

#include "core/endpoints.hpp"
#include "platform/env.hpp"

namespace kestrin::test {
namespace fs = std::filesystem;

TempDir::TempDir(const std::string& tag) {
  // mkdtemp replaces the six X characters in place, so it needs a writable buffer, and the real
  // name is known only afterwards.
  std::string tmpl = (fs::temp_directory_path() / (tag + "-XXXXXX")).string();
  if (::mkdtemp(tmpl.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = tmpl;
}

TempDir::~TempDir() {
  // The error_code form keeps a failed removal from throwing out of the destructor.
  std::error_code ec;
  fs::remove_all(path_, ec);
}

// The old value is read before the body changes the variable, and through name_, since the
// parameter has been moved from. This relies on name_ being declared before old_.
ScopedEnv::ScopedEnv(std::string name, std::optional<std::string> value)
    : name_(std::move(name)), old_(platform::env_get(name_)) {
  if (value) {
    platform::env_set(name_, *value);
  } else {
    platform::env_unset(name_);
  }
}

ScopedEnv::~ScopedEnv() {
  if (old_) {
    platform::env_set(name_, *old_);
  } else {
    platform::env_unset(name_);
  }
}

std::string closed_port_url() { return "http://127.0.0.1:9"; }

std::string endpoints_text(const std::map<std::string, std::string>& overrides) {
  std::string out;
  for (const auto& name : core::endpoint_names()) {
    auto it = overrides.find(name);
    if (!out.empty()) out += ",";
    out += name + "=" + (it != overrides.end() ? it->second : closed_port_url());
  }
  return out;
}

ScopedEndpoints::ScopedEndpoints(const std::map<std::string, std::string>& overrides) {
  env_.emplace("VARNHOLT_ENDPOINTS", endpoints_text(overrides));
  // If loading fails, the destructor of this object won't run, but env_ is already built and still
  // restores the variable.
  if (auto r = core::load_endpoints(); !r) throw std::runtime_error(r.error());
}

ScopedEndpoints::~ScopedEndpoints() {
  // The variable has to be back before the reload, or the table would be read from the overrides
  // again.
  env_.reset();
  (void)core::load_endpoints();
}

ExecPlan::ExecPlan(std::vector<std::string> argv, const std::map<std::string, std::optional<std::string>>& env)
    : argv_(std::move(argv)) {
  if (argv_.empty()) throw std::invalid_argument("no program to run");
  for (auto& entry : platform::env_snapshot()) {
    // Leaves out each variable named in env, whether it is to be replaced or removed, so that no
    // name appears twice with different values.
    if (!env.contains(entry.substr(0, entry.find('=')))) env_.push_back(std::move(entry));
  }
  for (const auto& [k, v] : env) {
    if (v) env_.push_back(k + "=" + *v);
  }
  // Pointers are taken only once the strings are final: growing a vector moves its strings, and
  // short ones keep their text inside themselves. Both lists end in null, as execve requires.
  for (auto& a : argv_) argv_ptrs_.push_back(a.data());
  argv_ptrs_.push_back(nullptr);
  for (auto& e : env_) env_ptrs_.push_back(e.data());
  env_ptrs_.push_back(nullptr);
  exec_failed_ = "exec " + argv_[0] + " failed\n";
}

void ExecPlan::exec() const {
  ::execve(argv_ptrs_[0], argv_ptrs_.data(), env_ptrs_.data());
  [[maybe_unused]] auto n = ::write(2, exec_failed_.data(), exec_failed_.size());
  ::_exit(127);
}

ProgramResult run_program(const std::vector<std::string>& argv,
                          const std::map<std::string, std::optional<std::string>>& env, const std::string& stdin_text,
                          int timeout_secs) {
  int in_pipe[2], out_pipe[2], err_pipe[2];
  // The child's dup2 copies don't carry the close-on-exec flag, while the originals close at exec.
  // Otherwise the program would hold the write end of its own input and never see it end.
  if (::pipe2(in_pipe, O_CLOEXEC) || ::pipe2(out_pipe, O_CLOEXEC) || ::pipe2(err_pipe, O_CLOEXEC)) {
    throw std::runtime_error("pipe failed");
  }
  ExecPlan plan(argv, env);
  pid_t pid = ::fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    ::dup2(in_pipe[0], 0);
    ::dup2(out_pipe[1], 1);
    ::dup2(err_pipe[1], 2);
    plan.exec();
  }
  ::close(in_pipe[0]);
  ::close(out_pipe[1]);
  ::close(err_pipe[1]);
  if (!stdin_text.empty()) {
    ssize_t ignored = ::write(in_pipe[1], stdin_text.data(), stdin_text.size());
    (void)ignored;
  }
  ::close(in_pipe[1]);

  ProgramResult r;
  // One deadline for the whole run, so steady output doesn't extend it.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(timeout_secs);
  pollfd fds[2] = {{out_pipe[0], POLLIN, 0}, {err_pipe[0], POLLIN, 0}};
  int open_count = 2;
  while (open_count > 0) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    // Output read so far is kept, and the kill shows up below as exit code -1.
    if (left.count() <= 0) {
      ::kill(pid, SIGKILL);
      break;
    }
    int pr = ::poll(fds, 2, static_cast<int>(left.count()));
    if (pr < 0 && errno == EINTR) continue;
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      char buf[4096];
      ssize_t n = ::read(fds[i].fd, buf, sizeof buf);
      // End of file comes once every holder of the write end has closed it, including processes
      // the program itself started.
      if (n <= 0) {
        ::close(fds[i].fd);
        // poll skips negative descriptors, so the other stream can go on alone.
        fds[i].fd = -1;
        --open_count;
      } else {
        (i == 0 ? r.out : r.err).append(buf, static_cast<std::size_t>(n));
      }
    }
  }
  // Only a timeout leaves descriptors open here.
  for (auto& f : fds) {
    if (f.fd >= 0) ::close(f.fd);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  r.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return r;
}

std::string kestrin_bin() { return KESTRIN_BIN_PATH; }

std::size_t resident_bytes(int pid) {
  std::ifstream statm(pid > 0 ? "/proc/" + std::to_string(pid) + "/statm" : std::string("/proc/self/statm"));
  std::size_t size = 0, resident = 0;
  // The second field counts resident pages: 2560 pages of 4096 bytes make 10485760. If the file
  // can't be opened, both stay 0.
  statm >> size >> resident;
  return resident * static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
}

std::size_t peak_resident_bytes(int pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(status, line);) {
    // The kernel gives this in kB; stoull skips the blanks and stops at the unit, so "VmHWM:  2048
    // kB" gives 2097152.
    if (line.starts_with("VmHWM:")) return static_cast<std::size_t>(std::stoull(line.substr(6))) * 1024;
  }
  return 0;
}

void write_file(const fs::path& path, const std::string& text) {
  // A bare file name has no parent folder to make.
  if (path.has_parent_path()) fs::create_directories(path.parent_path());
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  if (!f) throw std::runtime_error("cannot write " + path.string());
  f << text;
}

std::string read_file(const fs::path& path) {
  std::ifstream f(path, std::ios::binary);
  if (!f) throw std::runtime_error("cannot read " + path.string());
  std::ostringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

}  // namespace kestrin::test
