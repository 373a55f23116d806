#pragma once
// Process environment access and the per-user home folder.
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kestrin::platform {

// Every read and change below takes one process-wide lock, so no reader walks the
// environment while a change moves it.

// The variable's raw value, or nothing when it is absent (an empty value is present).
std::optional<std::string> env_get(const std::string& name);
// Sets the variable; refuses (returns false) a name or value the system can't hold (NUL, "=" in name, empty name).
bool env_set(const std::string& name, const std::string& value);
void env_unset(const std::string& name);
// Every variable as "NAME=value", in the environment's order.
std::vector<std::string> env_snapshot();

// Whether a variable holds one of this program's secrets (the release signing key, an EVE
// application secret, a token), which no child program is given.
bool is_secret_variable(std::string_view name);
// The environment a child program starts with: a copy of this process's without its secrets,
// with the given variables set or replaced.
using EnvChanges = std::vector<std::pair<std::string, std::string>>;
std::vector<std::string> child_environment(const EnvChanges& set = {});
// Runs `start` (a posix_spawnp or an exec, which look the program up on this process's PATH)
// while no other thread of this program changes the environment; its result.
int with_environment_held(const std::function<int()>& start);

// The default home folder when VARNHOLT_HOME is absent: $XDG_DATA_HOME/Varnholt when that is set
// to an absolute path, else $HOME/.local/share/Varnholt, else ./.local/share/Varnholt.
std::filesystem::path default_home_dir();

}  // namespace kestrin::platform
