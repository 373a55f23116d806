#pragma once
// Files and folders only their owner may read: 0700 folders, 0600 files.
#include <filesystem>

namespace kestrin::platform {

// Creates the folder (and missing parents) and sets it to 0700; false when it can't be made.
bool make_private_dir(const std::filesystem::path& dir);
// Sets an existing file to 0600 (nothing happens when there is none).
void make_private_file(const std::filesystem::path& file);

}  // namespace kestrin::platform
