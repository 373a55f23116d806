#include "core/universe_file_key.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <ctime>

namespace kestrin::core {

namespace {

constexpr long long SETTLE_NS = 3'000'000'000LL;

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
  k.change_counter = (std::uint32_t{header[24]} << 24) | (std::uint32_t{header[25]} << 16) |
                     (std::uint32_t{header[26]} << 8) | std::uint32_t{header[27]};
  return k;
}

bool universe_file_key_settled(const UniverseFileKey& key, long long read_at_ns) {
  return key.ctime_ns < read_at_ns - SETTLE_NS;
}

long long file_clock_now_ns() {
  timespec t{};
  ::clock_gettime(CLOCK_REALTIME, &t);
  return ns_of(t);
}

UniverseFileCache::Lookup UniverseFileCache::find(const std::filesystem::path& path) {
  std::shared_ptr<const void> value;
  std::optional<UniverseFileKey> key;
  bool settled = false;
  {
    std::lock_guard lock(mutex_);
    value = value_;
    key = key_;
    settled = settled_;
  }
  if (value && settled) {
    struct stat st {};
    if (::stat(path.c_str(), &st) == 0 && key->path == path.native() && same_stat(st, *key)) return {value, key};
  }
  const long long at = clock_();
  auto now = read_universe_file_key(path);
  if (value && now && now == key) {
    if (!settled && universe_file_key_settled(*now, at)) {
      std::lock_guard lock(mutex_);
      if (value_ == value && key_ == now) settled_ = true;
    }
    return {value, now};
  }
  return {nullptr, now};
}

bool UniverseFileCache::keep(const std::filesystem::path& path, const UniverseFileKey& before,
                             std::shared_ptr<const void> value) {
  const long long at = clock_();
  auto after = read_universe_file_key(path);
  if (!after || *after != before) return false;
  std::lock_guard lock(mutex_);
  key_ = after;
  settled_ = universe_file_key_settled(*after, at);
  value_ = std::move(value);
  return true;
}

void UniverseFileCache::forget() {
  std::lock_guard lock(mutex_);
  key_.reset();
  settled_ = false;
  value_.reset();
}

}  // namespace kestrin::core
