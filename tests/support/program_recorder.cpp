/*
 * Writes a shell script that saves its arguments to a file per run, and reads those files back as
 * argument lists. The script and the reader meet only in the runs folder, through the "run."
 * prefix and the NUL after each argument.
 */
#include "support/program_recorder.hpp"

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <thread>

#include "support/test_env.hpp"

namespace kestrin::test {

// The runs get a subfolder of their own, made before the script is written, since the script
// doesn't create it.
ProgramRecorder::ProgramRecorder(const std::filesystem::path& folder) : folder_(folder / "runs") {
  std::filesystem::create_directories(folder_);
  program_ = folder / "recorder.sh";
  // Arguments NUL-separated; the file appears complete (renamed into place) with a sortable name.
  write_file(program_,
             "#!/bin/sh\n"
             "dir='" +
                 folder_.string() +
                 "'\n"
                 "name=$(date +%s%N).$$\n"
                 "for a in \"$@\"; do printf '%s\\0' \"$a\"; done > \"$dir/.$name\"\n"
                 "mv \"$dir/.$name\" \"$dir/run.$name\"\n");
  // Without the execute permission the script couldn't be started as a program.
  std::filesystem::permissions(program_, std::filesystem::perms::owner_all);
}

std::string ProgramRecorder::default_path() {
  const char* p = std::getenv("PATH");
  return p != nullptr && *p != '\0' ? std::string(p) : std::string("/usr/local/bin:/usr/bin:/bin");
}

std::vector<std::vector<std::string>> ProgramRecorder::runs() const {
  std::vector<std::filesystem::path> files;
  for (const auto& e : std::filesystem::directory_iterator(folder_)) {
    // A run still being written has a name starting with a dot and is passed over.
    if (e.path().filename().string().rfind("run.", 0) == 0) files.push_back(e.path());
  }
  // Names begin with the time in nanoseconds, with equally many digits, so text order is time
  // order.
  std::sort(files.begin(), files.end());
  std::vector<std::vector<std::string>> out;
  for (const auto& f : files) {
    std::string text = read_file(f);
    std::vector<std::string> args;
    std::size_t start = 0;
    // Each NUL ends an argument, so "a\0\0b\0" gives "a", "" and "b" with no empty one after the
    // last. An empty file is a run without arguments.
    while (start < text.size()) {
      std::size_t end = text.find('\0', start);
      if (end == std::string::npos) end = text.size();
      args.push_back(text.substr(start, end - start));
      start = end + 1;
    }
    out.push_back(std::move(args));
  }
  return out;
}

std::vector<std::vector<std::string>> ProgramRecorder::wait_for_runs(std::size_t n,
                                                                     std::chrono::milliseconds timeout) const {
  auto until = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    auto r = runs();
    // The runs are read before the clock is checked, so even a zero timeout looks once; after a
    // timeout the result may hold fewer than n.
    if (r.size() >= n || std::chrono::steady_clock::now() >= until) return r;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

}  // namespace kestrin::test
