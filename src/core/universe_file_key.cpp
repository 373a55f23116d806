/*
 * Decides whether a value derived from universe.db still matches the file. A caller asks find
 * first; on a miss it takes the returned key, builds the value and passes both to keep, which
 * reads the key again and refuses the value if it differs. While a kept state is unsettled, each
 * lookup reads the header; once settled, a stat or just the signal count and elapsed time can
 * answer. Those signals and the recheck interval are shared by all caches in the process, while
 * each cache's mutex guards only its pointer to the kept state.
 */
#include "core/universe_file_key.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <ctime>

namespace kestrin::core {

namespace {

constexpr long long SETTLE_NS = 3'000'000'000LL;

// Said replacements of universe.db in this process, and the recheck interval.
std::atomic<std::uint64_t> CHANGE_SIGNALS{0};
std::atomic<long long> RECHECK_NS{100'000'000LL};

long long steady_ns() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

long long ns_of(const timespec& t) { return static_cast<long long>(t.tv_sec) * 1'000'000'000LL + t.tv_nsec; }

bool same_stat(const struct stat& st, const UniverseFileKey& key) {
  return st.st_dev == key.dev && st.st_ino == key.ino && st.st_size == key.size && ns_of(st.st_mtim) == key.mtime_ns &&
         ns_of(st.st_ctim) == key.ctime_ns;
}

}  // namespace

std::optional<UniverseFileKey> read_universe_file_key(const std::filesystem::path& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  struct stat st {};
  unsigned char header[100];
  // A file shorter than 100 bytes, such as an empty one, gives a short read and so no key.
  bool ok = ::fstat(fd, &st) == 0 && ::pread(fd, header, sizeof header, 0) == static_cast<ssize_t>(sizeof header);
  ::close(fd);
  // Bytes 18 and 19: the write and read format versions, 1 for the rollback journal.
  if (!ok || header[18] != 1 || header[19] != 1) return std::nullopt;
  UniverseFileKey k;
  k.path = path.native();
  k.dev = st.st_dev;
  k.ino = st.st_ino;
  k.size = st.st_size;
  k.mtime_ns = ns_of(st.st_mtim);
  k.ctime_ns = ns_of(st.st_ctim);
  // The counter is stored big-endian: bytes 0, 0, 1, 2 give 258.
  k.change_counter = (std::uint32_t{header[24]} << 24) | (std::uint32_t{header[25]} << 16) |
                     (std::uint32_t{header[26]} << 8) | std::uint32_t{header[27]};
  return k;
}

// The comparison is strict: a ctime of 10 s is unsettled when read at 13 s, and settled one
// nanosecond later.
bool universe_file_key_settled(const UniverseFileKey& key, long long read_at_ns) {
  return key.ctime_ns < read_at_ns - SETTLE_NS;
}

void universe_file_changed() { CHANGE_SIGNALS.fetch_add(1, std::memory_order_acq_rel); }

void set_universe_recheck_interval(std::chrono::nanoseconds interval) {
  RECHECK_NS.store(static_cast<long long>(interval.count()), std::memory_order_relaxed);
}

long long file_clock_now_ns() {
  timespec t{};
  ::clock_gettime(CLOCK_REALTIME, &t);
  return ns_of(t);
}

std::shared_ptr<const UniverseFileCache::Kept> UniverseFileCache::kept() const {
  std::lock_guard lock(mutex_);
  return kept_;
}

void UniverseFileCache::replace(std::shared_ptr<const Kept> kept) {
  std::lock_guard lock(mutex_);
  kept_ = std::move(kept);
}

UniverseFileCache::Lookup UniverseFileCache::find(const std::filesystem::path& path) {
  auto kept = this->kept();
  if (kept && kept->settled && kept->key.path == path.native()) {
    // The signal count before the stat: a replacement said during the stat is looked at next time.
    const std::uint64_t signals = CHANGE_SIGNALS.load(std::memory_order_acquire);
    const long long now = steady_ns();
    if (signals == kept->looked_at_signal.load(std::memory_order_relaxed) &&
        now - kept->looked_at_ns.load(std::memory_order_relaxed) < RECHECK_NS.load(std::memory_order_relaxed)) {
      return {kept->value, std::nullopt};
    }
    struct stat st {};
    if (::stat(path.c_str(), &st) == 0 && same_stat(st, kept->key)) {
      kept->looked_at_ns.store(now, std::memory_order_relaxed);
      kept->looked_at_signal.store(signals, std::memory_order_relaxed);
      return {kept->value, std::nullopt};
    }
  }
  // Taken before the read, so a slow read can't make a fresh ctime look old enough to settle.
  const long long at = clock_();
  auto now = read_universe_file_key(path);
  if (kept && now && *now == kept->key) {
    if (!kept->settled && universe_file_key_settled(*now, at)) {
      // Other threads may hold the kept state, so settling builds a new one around the same value.
      auto settled = std::make_shared<Kept>();
      settled->key = kept->key;
      settled->settled = true;
      settled->value = kept->value;
      std::lock_guard lock(mutex_);
      // Another thread may have kept a newer state since this lookup began; the pointer comparison
      // leaves that one in place.
      if (kept_ == kept) kept_ = std::move(settled);
    }
    return {kept->value, std::nullopt};
  }
  // An empty key here means the file has no usable state, so there is nothing to pass to keep.
  return {nullptr, now};
}

bool UniverseFileCache::keep(const std::filesystem::path& path, const UniverseFileKey& before,
                             std::shared_ptr<const void> value) {
  const long long at = clock_();
  auto after = read_universe_file_key(path);
  // Equal keys on both sides of the caller's read show that the value doesn't mix two states of
  // the file.
  if (!after || *after != before) return false;
  auto kept = std::make_shared<Kept>();
  kept->settled = universe_file_key_settled(*after, at);
  kept->key = std::move(*after);
  kept->value = std::move(value);
  replace(std::move(kept));
  return true;
}

void UniverseFileCache::forget() { replace(nullptr); }

}  // namespace kestrin::core
