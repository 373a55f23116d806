#include "platform/env.hpp"

#include <cstdlib>
#include <mutex>

namespace kestrin::platform {
namespace {
// getenv/setenv are not thread-safe against each other in glibc; serialise our own uses.
std::mutex& env_mutex() {
  static std::mutex m;
  return m;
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

std::filesystem::path default_home_dir() {
  if (auto xdg = env_get("XDG_DATA_HOME"); xdg && !xdg->empty() && xdg->front() == '/') {
    return std::filesystem::path(*xdg) / "Varnholt";
  }
  std::filesystem::path base = ".";
  if (auto home = env_get("HOME"); home && !home->empty()) base = *home;
  return base / ".local" / "share" / "Varnholt";
}

}  // namespace kestrin::platform
