#pragma once
// The operating system's own description of itself (the system line of the problem report).
#include <optional>
#include <string>
#include <string_view>

namespace kestrin::platform {

// PRETTY_NAME of an os-release text (quotes and shell escapes removed); nothing when absent or
// empty.
std::optional<std::string> os_release_pretty_name(std::string_view text);

// PRETTY_NAME of /etc/os-release, else of /usr/lib/os-release; nothing when neither says.
std::optional<std::string> system_description();

}  // namespace kestrin::platform
