// The user's Documents folder as the game client sees it, and writing a file there once.
#include "platform/documents.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <vector>

#include "platform/env.hpp"
#include "platform/file_fault.hpp"
#include "platform/wine.hpp"

namespace kestrin::platform {

namespace fs = std::filesystem;

namespace {

std::optional<fs::path> prefix_documents(const fs::path& prefix) {
  std::vector<fs::path> users;
  std::error_code ec;
  for (fs::directory_iterator it(prefix / "drive_c" / "users", ec), end; !ec && it != end; it.increment(ec)) {
    std::error_code dir_ec;
    if (it->is_directory(dir_ec) && it->path().filename() != "Public") users.push_back(it->path());
  }
  std::sort(users.begin(), users.end());
  for (const auto& u : users) {
    std::error_code dir_ec;
    if (fs::is_directory(u / "Documents", dir_ec)) return u / "Documents";
  }
  return std::nullopt;
}

// XDG_DOCUMENTS_DIR of user-dirs.dirs: "$HOME/…" or an absolute path, in double quotes.
std::optional<fs::path> xdg_documents(const fs::path& home) {
  fs::path config = home / ".config";
  if (auto xdg = env_get("XDG_CONFIG_HOME"); xdg && !xdg->empty() && xdg->front() == '/') config = *xdg;
  std::ifstream in(config / "user-dirs.dirs");
  std::string line;
  while (std::getline(in, line)) {
    constexpr std::string_view KEY = "XDG_DOCUMENTS_DIR=\"";
    if (!line.starts_with(KEY)) continue;
    auto end = line.find('"', KEY.size());
    if (end == std::string::npos) return std::nullopt;
    std::string value = line.substr(KEY.size(), end - KEY.size());
    if (value.starts_with("$HOME")) return home / fs::path(value.substr(5)).relative_path();
    if (!value.empty() && value.front() == '/') return fs::path(value);
    return std::nullopt;
  }
  return std::nullopt;
}

}  // namespace

std::optional<fs::path> documents_dir() {
  for (const auto& prefix : wine_prefixes())
    if (auto docs = prefix_documents(prefix)) return docs;
  auto home = env_get("HOME");
  if (!home || home->empty() || home->front() != '/') return std::nullopt;
  if (auto docs = xdg_documents(*home)) return docs;
  return fs::path(*home) / "Documents";
}

bool plain_file_name(std::string_view name) {
  if (name.empty() || name == "." || name == "..") return false;
  return std::none_of(name.begin(), name.end(), [](char c) {
    return c == '/' || c == '\\' || static_cast<unsigned char>(c) < 0x20 || c == 0x7f;
  });
}

std::expected<WriteOnce, std::string> write_file_once(const fs::path& dir, const std::string& name,
                                                      std::string_view text) {
  const fs::path target = dir / name;
  if (!plain_file_name(name)) return std::unexpected(target.string() + ": not a plain file name");
  std::error_code ec;
  (void)fs::symlink_status(target, ec);
  if (!ec) return WriteOnce::exists;
  std::string temp = (dir / ".template-XXXXXX").string();
  if (int fault = file_injected_fault(FileOp::open))
    return std::unexpected(target.string() + ": " + std::strerror(fault));
  const int fd = ::mkstemp(temp.data());
  if (fd < 0) return std::unexpected(target.string() + ": " + std::strerror(errno));
  auto fail = [&](int err) {
    ::unlink(temp.c_str());
    return std::unexpected(target.string() + ": " + std::strerror(err));
  };
  std::size_t done = 0;
  while (done < text.size()) {
    ssize_t n = -1;
    if (int fault = file_injected_fault(FileOp::write)) {
      errno = fault;
    } else {
      n = ::write(fd, text.data() + done, text.size() - done);
    }
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      const int err = n < 0 ? errno : EIO;
      ::close(fd);
      return fail(err);
    }
    done += static_cast<std::size_t>(n);
  }
  if (int fault = file_injected_fault(FileOp::sync); fault != 0 || ::fsync(fd) != 0 || ::fchmod(fd, 0644) != 0) {
    const int err = fault != 0 ? fault : errno;
    ::close(fd);
    return fail(err);
  }
  if (::close(fd) != 0) return fail(errno);
  const int link_fault = file_injected_fault(FileOp::rename);
  if (link_fault != 0 || ::link(temp.c_str(), target.c_str()) != 0) {
    const int err = link_fault != 0 ? link_fault : errno;
    ::unlink(temp.c_str());
    if (err == EEXIST) return WriteOnce::exists;
    return std::unexpected(target.string() + ": " + std::strerror(err));
  }
  ::unlink(temp.c_str());
  return WriteOnce::written;
}

}  // namespace kestrin::platform
