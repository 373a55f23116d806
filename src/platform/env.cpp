#include "platform/env.hpp"

#include <cstdlib>
#include <mutex>

extern char** environ;

namespace kestrin::platform {
namespace {
// setenv may move the whole environment to a larger block; every walk of it holds this lock.
std::mutex& env_mutex() {
  static std::mutex m;
  return m;
}

bool has_name(std::string_view entry, std::string_view name) {
  return entry.size() > name.size() && entry.starts_with(name) && entry[name.size()] == '=';
}
}  // namespace

std::optional<std::string> env_get(const std::string& name) {
  std::lock_guard lock(env_mutex());
  const char* v = std::getenv(name.c_str());
  if (v == nullptr) return std::nullopt;
  return std::string(v);
}

bool env_set(const std::string& name, const std::string& value) {
  if (name.empty() || name.find('=') != std::string::npos || name.find('\0') != std::string::npos ||
      value.find('\0') != std::string::npos) {
    return false;
  }
  std::lock_guard lock(env_mutex());
  return ::setenv(name.c_str(), value.c_str(), 1) == 0;
}

void env_unset(const std::string& name) {
  std::lock_guard lock(env_mutex());
  ::unsetenv(name.c_str());
}

std::vector<std::string> env_snapshot() {
  std::lock_guard lock(env_mutex());
  std::vector<std::string> out;
  for (char** e = environ; e != nullptr && *e != nullptr; ++e) out.emplace_back(*e);
  return out;
}

bool is_secret_variable(std::string_view name) {
  if (name == "KESTRIN_SIGNING_KEY" || name == "EVE_CLIENT_SECRET") return true;
  // Any further key, secret or token of this program's own variables.
  bool ours = false;
  for (std::string_view prefix : {"KESTRIN_", "VARNHOLT_", "EVE_"}) ours = ours || name.starts_with(prefix);
  if (!ours) return false;
  // Words of the name between underscores: EVE_REFRESH_TOKEN, KESTRIN_API_KEY; not VARNHOLT_HOTKEYS.
  while (!name.empty()) {
    const auto cut = name.find('_');
    const std::string_view word = name.substr(0, cut);
    for (std::string_view secret : {"SECRET", "TOKEN", "KEY", "PASSWORD"}) {
      if (word == secret) return true;
    }
    if (cut == std::string_view::npos) break;
    name.remove_prefix(cut + 1);
  }
  return false;
}

std::vector<std::string> child_environment(const EnvChanges& set) {
  std::vector<std::string> out;
  for (auto& entry : env_snapshot()) {
    const std::string_view name = std::string_view(entry).substr(0, entry.find('='));
    if (is_secret_variable(name)) continue;
    bool replaced = false;
    for (const auto& change : set) replaced = replaced || has_name(entry, change.first);
    if (!replaced) out.push_back(std::move(entry));
  }
  for (const auto& [name, value] : set) {
    if (!is_secret_variable(name)) out.push_back(name + "=" + value);
  }
  return out;
}

int with_environment_held(const std::function<int()>& start) {
  std::lock_guard lock(env_mutex());
  return start();
}

std::filesystem::path default_home_dir() {
  if (auto xdg = env_get("XDG_DATA_HOME"); xdg && !xdg->empty() && xdg->front() == '/') {
    return std::filesystem::path(*xdg) / "Varnholt";
  }
  std::filesystem::path base = ".";
  if (auto home = env_get("HOME"); home && !home->empty()) base = *home;
  return base / ".local" / "share" / "Varnholt";
}

}  // namespace kestrin::platform
