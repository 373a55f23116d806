#pragma once
// Values derived from universe.db (the gate graph, the type name index, the installed build),
// each kept with the state of the file it was read from and used while the file is in that state.
//
// The state of the file is its identity and times (device, inode, size, mtime, ctime) and
// SQLite's change counter in the header (bumped at every commit of the rollback journal). The
// full check opens the file and reads the header; once the kept state's ctime is a few seconds
// older than the clock at such a check, any later write gets another ctime, and a stat of the
// file alone tells whether it changed. So a call costs one stat, and an open and a 100-byte read
// only while the file changed within the last seconds.
#include <sys/types.h>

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

// Wall clock in nanoseconds since 1970 (the clock file times come from).
using FileClock = std::function<long long()>;
long long file_clock_now_ns();

// One kept value and the file state it was read from; safe to use from several threads.
class UniverseFileCache {
 public:
  explicit UniverseFileCache(FileClock clock = file_clock_now_ns) : clock_(std::move(clock)) {}

  struct Lookup {
    std::shared_ptr<const void> value;   // the kept value: the file is still in its state
    std::optional<UniverseFileKey> key;  // without a value: the state now (nothing: not keyable)
  };
  Lookup find(const std::filesystem::path& path);
  // Keeps `value`, read from the file in state `before`, if the file is still in that state
  // (false: it changed meanwhile, nothing kept).
  bool keep(const std::filesystem::path& path, const UniverseFileKey& before, std::shared_ptr<const void> value);
  void forget();

 private:
  FileClock clock_;
  std::mutex mutex_;
  std::optional<UniverseFileKey> key_;
  bool settled_ = false;
  std::shared_ptr<const void> value_;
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
