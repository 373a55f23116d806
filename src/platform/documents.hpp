#pragma once
// The user's Documents folder as the game client sees it, and writing a file there once.
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace kestrin::platform {

// The Documents folder of the first user (by name, "Public" left out) of the first Wine or
// Proton prefix (wine_prefixes()) that has one; else the XDG documents folder of
// user-dirs.dirs; else ~/Documents. Nothing without a home folder.
std::optional<std::filesystem::path> documents_dir();

enum class WriteOnce { written, exists };

// Writes `text` as `dir`/`name` unless a file of that name exists: the text goes to a temporary
// file in the folder first, which is then linked into place without replacing anything, so the
// name never shows a partly written file. `name` must be one plain file name.
std::expected<WriteOnce, std::string> write_file_once(const std::filesystem::path& dir, const std::string& name,
                                                      std::string_view text);

// A plain file name: not empty, not "." or "..", no '/', '\\', NUL or other control character.
bool plain_file_name(std::string_view name);

}  // namespace kestrin::platform
