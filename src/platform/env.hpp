#pragma once
// Process environment access and the per-user home folder.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace kestrin::platform {

// The variable's raw value, or nothing when it is absent (an empty value is present).
std::optional<std::string> env_get(const std::string& name);
// Sets the variable; refuses (returns false) a name or value the system can't hold (NUL, "=" in name, empty name).
bool env_set(const std::string& name, const std::string& value);
void env_unset(const std::string& name);

// The default home folder when VARNHOLT_HOME is absent: $XDG_DATA_HOME/Varnholt when that is set
// to an absolute path, else $HOME/.local/share/Varnholt, else ./.local/share/Varnholt.
std::filesystem::path default_home_dir();

}  // namespace kestrin::platform
