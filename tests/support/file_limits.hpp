#pragma once
// Test helpers for file writes that fail: a small file size limit for this process, and a
// tiny file system of its own (a full folder).
#include <sys/resource.h>

#include <cstdint>
#include <filesystem>
#include <string>

namespace kestrin::test {

// While it lives, no file of this process grows past `bytes` (RLIMIT_FSIZE): a write beyond
// fails with EFBIG, SIGXFSZ being ignored as the programs ignore it. Restores both at scope end.
class ScopedFileSizeLimit {
 public:
  explicit ScopedFileSizeLimit(std::uint64_t bytes);
  ~ScopedFileSizeLimit();
  ScopedFileSizeLimit(const ScopedFileSizeLimit&) = delete;
  ScopedFileSizeLimit& operator=(const ScopedFileSizeLimit&) = delete;

 private:
  rlimit old_{};
  void (*old_handler_)(int) = nullptr;
};

// A tmpfs of 64 KiB mounted on a fresh folder, unmounted at scope end. Mounting needs root:
// `mounted()` says whether it worked (a test skips otherwise).
class SmallFileSystem {
 public:
  SmallFileSystem();
  ~SmallFileSystem();
  SmallFileSystem(const SmallFileSystem&) = delete;
  SmallFileSystem& operator=(const SmallFileSystem&) = delete;
  bool mounted() const { return mounted_; }
  const std::filesystem::path& path() const { return path_; }
  // Fills the rest of the file system with one file, so the next write finds no space.
  void fill() const;

 private:
  std::filesystem::path path_;
  bool mounted_ = false;
};

}  // namespace kestrin::test
