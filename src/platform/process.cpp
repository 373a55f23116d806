#include "platform/process.hpp"

#include <algorithm>
#include <charconv>
#include <filesystem>
#include <fstream>
#include <iterator>

namespace kestrin::platform {

namespace {
std::optional<std::string> read_proc(std::uint32_t pid, const char* leaf) {
  if (pid == 0) return std::nullopt;
  std::ifstream in("/proc/" + std::to_string(pid) + "/" + leaf, std::ios::binary);
  if (!in) return std::nullopt;
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) return std::nullopt;
  return text;
}
}  // namespace

std::optional<std::vector<std::string>> process_command_line(std::uint32_t pid) {
  auto text = read_proc(pid, "cmdline");
  if (!text) return std::nullopt;
  std::vector<std::string> args;
  std::size_t start = 0;
  while (start < text->size()) {
    std::size_t end = text->find('\0', start);
    if (end == std::string::npos) end = text->size();
    args.emplace_back(text->substr(start, end - start));
    start = end + 1;
  }
  return args;
}

std::optional<std::string> process_comm(std::uint32_t pid) {
  auto text = read_proc(pid, "comm");
  if (!text) return std::nullopt;
  while (!text->empty() && (text->back() == '\n' || text->back() == '\0')) text->pop_back();
  return text;
}

std::vector<std::uint32_t> list_process_ids() {
  std::vector<std::uint32_t> ids;
  std::error_code ec;
  for (std::filesystem::directory_iterator it("/proc", ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    std::uint32_t pid = 0;
    auto [ptr, err] = std::from_chars(name.data(), name.data() + name.size(), pid);
    if (err == std::errc() && ptr == name.data() + name.size() && pid != 0) ids.push_back(pid);
  }
  std::sort(ids.begin(), ids.end());
  return ids;
}

}  // namespace kestrin::platform
