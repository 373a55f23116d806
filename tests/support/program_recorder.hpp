#pragma once
// A stand-in program for tests: each run records its arguments (without argv[0]) as one file in
// a folder, so a test can check what a helper program (notify-send, xdg-open) was given.
#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

namespace kestrin::test {

class ProgramRecorder {
 public:
  // Writes the recording script into folder (created when missing).
  explicit ProgramRecorder(const std::filesystem::path& folder);
  // The script to run in place of the real program.
  const std::filesystem::path& program() const { return program_; }
  // The PATH this process runs with (a default when unset), to append to a replaced PATH.
  static std::string default_path();
  // The argument vectors of the runs that have finished so far, oldest first.
  std::vector<std::vector<std::string>> runs() const;
  // Waits (up to timeout) until at least n runs have finished; the runs seen then.
  std::vector<std::vector<std::string>> wait_for_runs(
      std::size_t n, std::chrono::milliseconds timeout = std::chrono::seconds(10)) const;

 private:
  std::filesystem::path folder_;
  std::filesystem::path program_;
};

}  // namespace kestrin::test
