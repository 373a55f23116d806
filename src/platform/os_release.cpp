/*
 * Picks the system's display name out of an os-release text, taken from the first of two standard
 * paths that opens. The parser walks the text line by line and undoes shell quoting.
 */
#include "platform/os_release.hpp"

#include <fstream>
#include <sstream>

namespace kestrin::platform {

std::optional<std::string> os_release_pretty_name(std::string_view text) {
  std::optional<std::string> found;
  while (!text.empty()) {
    const auto end = text.find('\n');
    std::string_view line = text.substr(0, end);
    text = end == std::string_view::npos ? std::string_view{} : text.substr(end + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    constexpr std::string_view key = "PRETTY_NAME=";
    if (!line.starts_with(key)) continue;
    std::string_view v = line.substr(key.size());
    std::string value;
    if (v.size() >= 2 && (v.front() == '"' || v.front() == '\'') && v.back() == v.front()) {
      const char quote = v.front();
      v = v.substr(1, v.size() - 2);
      for (std::size_t i = 0; i < v.size(); ++i) {
        // In double quotes a backslash is dropped and the character after it kept, so \$5 becomes
        // $5; in single quotes backslashes stay.
        if (quote == '"' && v[i] == '\\' && i + 1 < v.size()) ++i;
        value += v[i];
      }
    } else {
      value = std::string(v);
    }
    found = value;  // the last assignment wins, as in a shell
  }
  // An empty last assignment hides an earlier full one and counts as no name.
  if (found && found->empty()) return std::nullopt;
  return found;
}

std::optional<std::string> system_description() {
  for (const char* path : {"/etc/os-release", "/usr/lib/os-release"}) {
    std::ifstream f(path, std::ios::binary);
    if (!f) continue;
    std::ostringstream ss;
    ss << f.rdbuf();
    return os_release_pretty_name(ss.str());
  }
  return std::nullopt;
}

}  // namespace kestrin::platform
