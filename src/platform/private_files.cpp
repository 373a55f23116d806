/*
 * Sets owner-only modes with chmod, which the umask doesn't narrow; a folder that couldn't be made
 * makes chmod fail too.
 */
#include "platform/private_files.hpp"

#include <sys/stat.h>

#include <system_error>

namespace kestrin::platform {

bool make_private_dir(const std::filesystem::path& dir) {
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  return ::chmod(dir.c_str(), 0700) == 0;
}

void make_private_file(const std::filesystem::path& file) { (void)::chmod(file.c_str(), 0600); }

}  // namespace kestrin::platform
