#pragma once
// Test helpers: temporary folders, scoped environment variables, child processes, program runs.
#include <cstddef>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace kestrin::test {

// A fresh folder under the system temp folder, removed with everything in it at scope end.
class TempDir {
 public:
  explicit TempDir(const std::string& tag = "kestrin");
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(const std::string& rel) const { return path_ / rel; }

 private:
  std::filesystem::path path_;
};

// Sets (or, with nothing, removes) a variable and restores the old state at scope end.
class ScopedEnv {
 public:
  ScopedEnv(std::string name, std::optional<std::string> value);
  ~ScopedEnv();
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  std::string name_;
  std::optional<std::string> old_;
};

// An address on 127.0.0.1 where nothing listens: a request there fails at once.
std::string closed_port_url();

// VARNHOLT_ENDPOINTS text that points every service at a closed port except those given.
std::string endpoints_text(const std::map<std::string, std::string>& overrides);

// Points the endpoint table at the given fakes (others at a closed port) for the scope.
class ScopedEndpoints {
 public:
  explicit ScopedEndpoints(const std::map<std::string, std::string>& overrides);
  ~ScopedEndpoints();
  ScopedEndpoints(const ScopedEndpoints&) = delete;
  ScopedEndpoints& operator=(const ScopedEndpoints&) = delete;

 private:
  std::optional<ScopedEnv> env_;
};

// A program's argument vector and environment (this process's, with the changes given; a value
// of nothing removes the variable), made ready before a fork so the child does nothing but exec:
// a forked child of a threaded program must not allocate or take locks.
class ExecPlan {
 public:
  ExecPlan(std::vector<std::string> argv, const std::map<std::string, std::optional<std::string>>& env);
  ExecPlan(const ExecPlan&) = delete;
  ExecPlan& operator=(const ExecPlan&) = delete;
  // execve in the forked child; on failure writes a line to standard error and ends with 127.
  [[noreturn]] void exec() const;

 private:
  std::vector<std::string> argv_, env_;
  std::vector<char*> argv_ptrs_, env_ptrs_;
  std::string exec_failed_;
};

struct ProgramResult {
  int exit_code = -1;  // -1 when killed by a signal
  std::string out;
  std::string err;
};

// Runs a program with extra environment (a value of nothing removes the variable).
ProgramResult run_program(const std::vector<std::string>& argv,
                          const std::map<std::string, std::optional<std::string>>& env = {},
                          const std::string& stdin_text = "", int timeout_secs = 60);

// The built kestrin program.
std::string kestrin_bin();

// The resident size of a process (this one without a pid), in bytes; 0 once it is gone.
std::size_t resident_bytes(int pid = 0);
// The largest resident size the process has had (VmHWM), in bytes; 0 once it is gone.
std::size_t peak_resident_bytes(int pid);

// Writes a file (creating folders); throws on failure.
void write_file(const std::filesystem::path& path, const std::string& text);
std::string read_file(const std::filesystem::path& path);

}  // namespace kestrin::test
