/*
 * Makes writes fail for real, either through a process-wide size limit or on a tiny mounted file
 * system, and undoes the setup in the destructors.
 */
#include "support/file_limits.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#include <random>
#include <stdexcept>
#include <vector>

namespace kestrin::test {

ScopedFileSizeLimit::ScopedFileSizeLimit(std::uint64_t bytes) {
  old_handler_ = ::signal(SIGXFSZ, SIG_IGN);
  if (::getrlimit(RLIMIT_FSIZE, &old_) != 0) throw std::runtime_error("getrlimit failed");
  rlimit small = old_;
  // Only the soft limit drops; the hard one stays, so the destructor can raise the soft limit back
  // without privileges.
  small.rlim_cur = bytes;
  if (::setrlimit(RLIMIT_FSIZE, &small) != 0) throw std::runtime_error("setrlimit failed");
}

ScopedFileSizeLimit::~ScopedFileSizeLimit() {
  ::setrlimit(RLIMIT_FSIZE, &old_);
  ::signal(SIGXFSZ, old_handler_);
}

SmallFileSystem::SmallFileSystem() {
  std::random_device rd;
  path_ = std::filesystem::temp_directory_path() /
          ("kestrin-full-" + std::to_string(::getpid()) + "-" + std::to_string(rd()));
  std::filesystem::create_directories(path_);
  // The user check comes first, so without root no mount is tried and the path stays an ordinary
  // folder.
  mounted_ = ::geteuid() == 0 && ::mount("tmpfs", path_.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, "size=64k") == 0;
}

SmallFileSystem::~SmallFileSystem() {
  // Unmounting precedes the removal, and the detach works even while files there are open.
  if (mounted_) ::umount2(path_.c_str(), MNT_DETACH);
  std::error_code ec;
  std::filesystem::remove_all(path_, ec);
}

void SmallFileSystem::fill() const {
  int fd = ::open((path_ / "filler").c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  if (fd < 0) throw std::runtime_error("can't open the filler file");
  const std::vector<char> block(4096, 'x');
  for (;;) {
    ssize_t n = ::write(fd, block.data(), block.size());
    if (n < 0 && errno == EINTR) continue;
    // A short or failed write means no whole block fits any more; the single-byte writes then use
    // up what is left.
    if (n < static_cast<ssize_t>(block.size())) break;
  }
  // The last partial block too.
  while (::write(fd, block.data(), 1) == 1) {
  }
  ::close(fd);
}

}  // namespace kestrin::test
