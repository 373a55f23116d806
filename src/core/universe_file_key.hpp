#pragma once
// Values derived from universe.db (the gate graph, the type name index, the installed build),
// each kept with the state of the file it was read from and used while the file is in that state.
//
// The state of the file is its identity and times (device, inode, size, mtime, ctime) and
// SQLite's change counter in the header (bumped at every commit of the rollback journal). The
// full check opens the file and reads the header; once the kept state's ctime is a few seconds
// older than the clock at such a check, any later write gets another ctime, and a stat of the
// file alone tells whether it changed. That stat is made at most once per recheck interval
// (100 ms): in between a settled value is used as it is, unless this process's static-data
// import said it replaced the file (universe_file_changed). So a call costs a clock read, a stat
// every 100 ms, and an open and a 100-byte read only while the file changed within the last
// seconds. Another program's import is seen within the interval.
#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace kestrin::core {

struct UniverseFileKey {
  std::string path;
  dev_t dev = 0;
  ino_t ino = 0;
  off_t size = 0;
  long long mtime_ns = 0;
  long long ctime_ns = 0;
  std::uint32_t change_counter = 0;
  bool operator==(const UniverseFileKey&) const = default;
};

// The state of the file now; nothing when it can't be read or is in WAL mode (whose commits
// leave the main file's change counter alone).
std::optional<UniverseFileKey> read_universe_file_key(const std::filesystem::path& path);

// A state read at `read_at_ns` (wall clock, taken before the read) is settled when its ctime is
// older than that by more than the timestamp granularity of any file system and small clock
// corrections (3 seconds).
bool universe_file_key_settled(const UniverseFileKey& key, long long read_at_ns);

// Said by whoever wrote universe.db in this process (the static-data import): every kept value
// looks at the file again at its next use.
void universe_file_changed();
// How long a settled state is used without a stat of the file (100 ms unless set). Tests that
// rewrite the file at will, without saying so, set 0: every use looks at the file.
void set_universe_recheck_interval(std::chrono::nanoseconds interval);

// Wall clock in nanoseconds since 1970 (the clock file times come from).
using FileClock = std::function<long long()>;
long long file_clock_now_ns();

// One kept value and the file state it was read from; safe to use from several threads.
class UniverseFileCache {
 public:
  explicit UniverseFileCache(FileClock clock = file_clock_now_ns) : clock_(std::move(clock)) {}

  struct Lookup {
    std::shared_ptr<const void> value;   // the kept value: the file is still in its state
    std::optional<UniverseFileKey> key;  // only without a value: the state now (nothing: not keyable)
  };
  Lookup find(const std::filesystem::path& path);
  // Keeps `value`, read from the file in state `before`, if the file is still in that state
  // (false: it changed meanwhile, nothing kept).
  bool keep(const std::filesystem::path& path, const UniverseFileKey& before, std::shared_ptr<const void> value);
  void forget();

 private:
  // One kept value with the state it was read from; replaced whole, never changed but for the
  // time and signal count of its last look at the file.
  struct Kept {
    UniverseFileKey key;
    bool settled = false;
    std::shared_ptr<const void> value;
    mutable std::atomic<long long> looked_at_ns{0};  // steady clock
    mutable std::atomic<std::uint64_t> looked_at_signal{0};
  };
  std::shared_ptr<const Kept> kept() const;
  void replace(std::shared_ptr<const Kept> kept);

  FileClock clock_;
  mutable std::mutex mutex_;
  std::shared_ptr<const Kept> kept_;
};

// The same for values of one type.
template <class T>
class KeptPerUniverseFile {
 public:
  explicit KeptPerUniverseFile(FileClock clock = file_clock_now_ns) : cache_(std::move(clock)) {}

  struct Lookup {
    std::shared_ptr<const T> value;
    std::optional<UniverseFileKey> key;
  };
  Lookup find(const std::filesystem::path& path) {
    auto found = cache_.find(path);
    return {std::static_pointer_cast<const T>(std::move(found.value)), std::move(found.key)};
  }
  bool keep(const std::filesystem::path& path, const UniverseFileKey& before, std::shared_ptr<const T> value) {
    return cache_.keep(path, before, std::move(value));
  }
  void forget() { cache_.forget(); }

 private:
  UniverseFileCache cache_;
};

}  // namespace kestrin::core
