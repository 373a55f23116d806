/*
 * Checks for, downloads, verifies and installs updates of the running program. check_for_update
 * fetches the manifest and replaces UPDATE_STATE; install_update later takes the waiting release
 * from there, so a check has to come first. An install runs in a fixed order: digest file,
 * archive, hash, signature, unpacking into a work folder, renames into the target folder, restart.
 * No file of the update is written before its signature has been verified. Mutexes guard the
 * state, the installing flag and the settings callbacks, and are not held during downloads or file
 * work.
 */
#include "app/update/update.hpp"
#include "platform/fd.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>

#include <fmt/format.h>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>

#include "app/update/release_sign.hpp"
#include "core/answer_json.hpp"
#include "core/changes_under_way.hpp"
#include "core/clock.hpp"
#include "core/config.hpp"
#include "core/endpoints.hpp"
#include "core/http.hpp"
#include "core/http_failure.hpp"
#include "core/log.hpp"
#include "domain/text.hpp"
#include "platform/env.hpp"

namespace kestrin::app {
namespace {

namespace fs = std::filesystem;
constexpr std::string_view LOG_TARGET = "kestrin::update";

struct SettingsSlot {
  std::mutex mutex;
  UpdateSettingsAccess access;
};

SettingsSlot& settings_slot() {
  static SettingsSlot s;
  return s;
}

UpdateSettingsAccess settings_access() {
  auto& s = settings_slot();
  std::lock_guard lock(s.mutex);
  return s.access;
}

std::string errno_text(int e) { return std::string(std::strerror(e)); }

using Fd = platform::UniqueFd;

// O_NOFOLLOW guards only the last component of a path, which is why walk_dirs passes one folder
// name at a time, relative to a descriptor.
Fd open_dir_nofollow(int parent, const char* name) {
  return Fd(::openat(parent, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
}

// Trailing slashes are dropped and inner empty parts kept: "a/b/" gives a and b, "a//b" gives a,
// an empty part and b. Text made of slashes alone gives no parts.
std::vector<std::string> split_path(std::string_view rel) {
  std::vector<std::string> parts;
  while (!rel.empty() && rel.back() == '/') rel.remove_suffix(1);
  while (!rel.empty()) {
    auto slash = rel.find('/');
    parts.emplace_back(rel.substr(0, slash));
    if (slash == std::string_view::npos) break;
    rel.remove_prefix(slash + 1);
  }
  return parts;
}

// Opens (creating when asked) the folders of parts[0..count) below root, never through a link.
std::expected<Fd, std::string> walk_dirs(int root, const std::vector<std::string>& parts, std::size_t count,
                                         bool create, std::string_view shown_name) {
  // Works on a duplicate so that root stays open for the caller; with count 0 the result is simply
  // root under a new descriptor.
  Fd current(::fcntl(root, F_DUPFD_CLOEXEC, 0));
  if (!current.ok()) return std::unexpected(errno_text(errno));
  for (std::size_t i = 0; i < count; ++i) {
    // EEXIST says only that the name is taken, not by what; the open below settles whether it is a
    // real folder.
    if (create && ::mkdirat(current.get(), parts[i].c_str(), 0755) != 0 && errno != EEXIST) {
      return std::unexpected(fmt::format("{}: {}", shown_name, errno_text(errno)));
    }
    Fd next = open_dir_nofollow(current.get(), parts[i].c_str());
    if (!next.ok()) {
      if (errno == ELOOP || errno == ENOTDIR) {
        return std::unexpected(fmt::format("{}: a part of its path isn't a plain folder", shown_name));
      }
      return std::unexpected(fmt::format("{}: {}", shown_name, errno_text(errno)));
    }
    current = std::move(next);
  }
  return current;
}

std::expected<void, std::string> write_all(int fd, const char* data, std::size_t n) {
  while (n > 0) {
    ssize_t w = ::write(fd, data, n);
    if (w < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(errno_text(errno));
    }
    data += w;
    n -= static_cast<std::size_t>(w);
  }
  return {};
}

core::HttpRequest update_request(const std::string& url) {
  core::HttpRequest req;
  req.url = url;
  req.timeout = std::chrono::seconds(120);
  // A redirect could lead away from the origin that download_release_file checked; callers see the
  // 3xx status instead and treat it as a failure.
  req.follow_redirects = false;
  req.headers.emplace_back("User-Agent", core::user_agent_product());
  return req;
}

bool is_success(long status) { return status >= 200 && status <= 299; }

// The kernel ends each argument with a NUL, so the bytes a, NUL, NUL, b, NUL read as a, an empty
// argument and b. Empty arguments are kept because the restarted program must get the others in
// their old places.
std::expected<std::vector<std::string>, std::string> read_cmdline() {
  int fd = ::open("/proc/self/cmdline", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::unexpected(errno_text(errno));
  Fd guard(fd);
  std::string data;
  char buf[4096];
  while (true) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(errno_text(errno));
    }
    if (n == 0) break;
    data.append(buf, static_cast<std::size_t>(n));
  }
  std::vector<std::string> args;
  std::size_t start = 0;
  while (start < data.size()) {
    auto end = data.find('\0', start);
    if (end == std::string::npos) end = data.size();
    args.push_back(data.substr(start, end - start));
    start = end + 1;
  }
  return args;
}

void exec_program(const std::vector<std::string>& argv) {
  if (argv.empty()) return;
  // Nothing this process holds open (listening socket, instance lock) may leak into the new one.
  ::close_range(3, ~0U, CLOSE_RANGE_CLOEXEC);
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  // The new program gets a copy of the environment taken under its lock, without the secrets
  // no program started from here is given.
  std::vector<std::string> env = platform::child_environment();
  std::vector<char*> envp;
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  ::execve(argv[0].c_str(), args.data(), envp.data());
  // Reached only when execve failed, as success never returns. The close-on-exec marks have then
  // had no effect, and this process still has its descriptors open.
  core::log_error(LOG_TARGET, "restart failed: {}", errno_text(errno));
}

// Checks that every file can be moved from the work folder into the target folder: each folder
// on the way is absent or a real folder, and nothing at a file's place is a folder.
std::expected<void, std::string> check_destinations(int target_fd, const UnpackedFiles& files) {
  for (const auto& rel : files) {
    auto parts = split_path(rel);
    Fd current(::fcntl(target_fd, F_DUPFD_CLOEXEC, 0));
    if (!current.ok()) return std::unexpected(errno_text(errno));
    for (std::size_t i = 0; i < parts.size(); ++i) {
      struct stat st {};
      if (::fstatat(current.get(), parts[i].c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
        // Nothing below a missing folder can exist either, so the rest of the path is free;
        // move_into_place creates it.
        if (errno == ENOENT) break;
        return std::unexpected(fmt::format("{}: {}", rel, errno_text(errno)));
      }
      bool last = i + 1 == parts.size();
      if (last) {
        // An existing file or link is no obstacle, since renameat replaces it, but a file can't be
        // renamed over a folder.
        if (S_ISDIR(st.st_mode)) return std::unexpected(fmt::format("{}: a folder is in the way", rel));
        break;
      }
      if (!S_ISDIR(st.st_mode)) {
        return std::unexpected(fmt::format("{}: a part of its path isn't a plain folder", rel));
      }
      Fd next = open_dir_nofollow(current.get(), parts[i].c_str());
      if (!next.ok()) return std::unexpected(fmt::format("{}: {}", rel, errno_text(errno)));
      current = std::move(next);
    }
  }
  return {};
}

std::expected<void, std::string> move_into_place(const fs::path& work, const fs::path& target,
                                                 const UnpackedFiles& files) {
  Fd work_fd = open_dir_nofollow(AT_FDCWD, work.c_str());
  if (!work_fd.ok()) return std::unexpected(fmt::format("{}: {}", work.string(), errno_text(errno)));
  Fd target_fd(::open(target.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!target_fd.ok()) return std::unexpected(fmt::format("{}: {}", target.string(), errno_text(errno)));
  // All destinations are checked before the first rename, so a folder in the way of the last file
  // is found while the old program is still whole.
  if (auto ok = check_destinations(target_fd.get(), files); !ok) return ok;
  for (const auto& rel : files) {
    auto parts = split_path(rel);
    // The last part is the file itself: for "lib/data/x.bin" the walk opens lib and data, and
    // renameat gets x.bin. Source folders must exist already; target folders are made on the way.
    auto from = walk_dirs(work_fd.get(), parts, parts.size() - 1, false, rel);
    if (!from) return std::unexpected(from.error());
    auto to = walk_dirs(target_fd.get(), parts, parts.size() - 1, true, rel);
    if (!to) return std::unexpected(to.error());
    // rename replaces whatever name is there (a link included) and never follows it.
    if (::renameat(from->get(), parts.back().c_str(), to->get(), parts.back().c_str()) != 0) {
      return std::unexpected(fmt::format("{}: {}", rel, errno_text(errno)));
    }
  }
  ::fsync(target_fd.get());
  return {};
}

}  // namespace

void set_update_settings_access(UpdateSettingsAccess access) {
  auto& s = settings_slot();
  std::lock_guard lock(s.mutex);
  s.access = std::move(access);
}

bool update_checks_on(const nlohmann::json& updates_value) {
  if (!updates_value.is_object()) return true;
  auto it = updates_value.find("check");
  return !(it != updates_value.end() && it->is_boolean() && !it->get<bool>());
}

std::optional<std::string> update_manifest_url() {
  std::string address;
  auto env = platform::env_get("KESTRIN_UPDATE_URL");
  // The variable wins by being set, even when it holds only blanks: the text is then trimmed to
  // nothing and the result is nullopt, with no fallback to the endpoint. A value that isn't valid
  // UTF-8 does fall back.
  if (env && domain::is_valid_utf8(*env)) {
    address = *env;
  } else {
    address = core::endpoint_url("update", "/releases/latest.json");
  }
  std::string trimmed(domain::trim(address));
  // Comparing the address with itself asks only whether it is acceptable as an update address at
  // all.
  if (trimmed.empty() || !domain::same_update_origin(trimmed, trimmed)) return std::nullopt;
  return trimmed;
}

void check_for_update() {
  auto url = update_manifest_url();
  if (!url) return;
  auto access = settings_access();
  if (access.load) {
    nlohmann::json value;
    try {
      value = access.load();
    } catch (const std::exception&) {
      value = nullptr;  // unreadable counts as checks on
    }
    if (!update_checks_on(value)) return;
  }

  auto req = update_request(*url);
  req.headers.emplace_back("Accept", "application/vnd.github+json");
  req.max_body_bytes = MANIFEST_LIMIT;
  auto reply = core::http_send(req);

  // Built from scratch and stored whole, so a failed check also drops a release that an earlier
  // check had found.
  UpdateState state;
  if (!reply) {
    state.error = reply.error().kind == core::HttpError::Kind::TooLarge
                      ? std::string("the release manifest is far bigger than it should be")
                      : domain::failure_clause("the update server", core::http_failure(reply.error()));
  } else if (!is_success(reply->status)) {
    state.error = fmt::format("the update server answered HTTP {}", reply->status);
  } else {
    auto manifest = core::parse_answer_json(*reply);
    if (!manifest) {
      // One that would take far more memory than its bytes is as oversized as one past the cap.
      state.error = manifest.error().find(core::TOO_MANY_VALUES) != std::string::npos
                        ? std::string("the release manifest is far bigger than it should be")
                        : std::string("the release manifest isn't valid JSON");
    } else {
      state.release = domain::parse_release_manifest(*manifest, RUNNING_VERSION);
      if (state.release) core::log_info(LOG_TARGET, "update available: {}", state.release->version);
    }
  }
  state.checked_at = core::now_unix_secs();
  // Locked just for the swap, so readers of the state don't wait for the request above, whose
  // timeout is 120 seconds.
  std::lock_guard lock(UPDATE_STATE.mutex);
  UPDATE_STATE.value = std::move(state);
}

std::optional<UpdateState> update_state() {
  std::lock_guard lock(UPDATE_STATE.mutex);
  return UPDATE_STATE.value;
}

std::optional<Release> pending_release() {
  std::lock_guard lock(UPDATE_STATE.mutex);
  if (!UPDATE_STATE.value) return std::nullopt;
  return UPDATE_STATE.value->release;
}

std::string update_note() {
  auto r = pending_release();
  return r ? fmt::format("Update {} available", r->version) : std::string();
}

std::expected<std::string, std::string> set_update_checks(bool on) {
  auto access = settings_access();
  if (!access.save) return std::unexpected("The settings aren't open.");
  if (auto r = access.save(nlohmann::json{{"check", on}}); !r) return std::unexpected(r.error());
  return std::string(on ? "Update checks are on." : "Update checks are off.");
}

std::expected<std::string, std::string> download_release_file(const std::string& url, std::uint64_t limit) {
  // The URLs an install passes in come from the manifest, so each is held to the manifest's own
  // origin before a request goes out.
  if (!domain::same_update_origin(url, update_manifest_url().value_or(""))) {
    return std::unexpected(fmt::format("Refusing a download that isn't https on the update server: {}", url));
  }
  auto req = update_request(url);
  req.max_body_bytes = static_cast<std::size_t>(limit);
  req.answer = false;  // a file, held to its limit alone
  auto reply = core::http_send(req);
  if (!reply) {
    if (reply.error().kind == core::HttpError::Kind::TooLarge) {
      return std::unexpected("The download is far bigger than a release should be.");
    }
    return std::unexpected("Download failed: " +
                           domain::failure_clause("the update server", core::http_failure(reply.error())));
  }
  // Redirects are not followed, so a redirect's own body must never pass for the file.
  if (!is_success(reply->status)) {
    return std::unexpected(fmt::format("Download failed: the update server answered HTTP {}", reply->status));
  }
  return std::move(reply->body);
}

std::expected<UnpackedFiles, std::string> unpack_update(std::string_view archive, const fs::path& dest,
                                                        const UnpackLimits& limits) {
  auto fail = [](std::string why) { return std::unexpected(fmt::format("Couldn't unpack: {}", why)); };
  Fd dest_fd = open_dir_nofollow(AT_FDCWD, dest.c_str());
  if (!dest_fd.ok()) return fail(fmt::format("{}: {}", dest.string(), errno_text(errno)));

  zip_error_t zerr;
  zip_error_init(&zerr);
  // The 0 leaves the buffer with the caller: libzip reads straight from archive, which must stay
  // alive until za is discarded.
  zip_source_t* src = zip_source_buffer_create(archive.data(), archive.size(), 0, &zerr);
  if (src == nullptr) {
    std::string why = zip_error_strerror(&zerr);
    zip_error_fini(&zerr);
    return fail(why);
  }
  zip_t* za = zip_open_from_source(src, ZIP_RDONLY | ZIP_CHECKCONS, &zerr);
  if (za == nullptr) {
    std::string why = zip_error_strerror(&zerr);
    zip_error_fini(&zerr);
    // libzip takes over the source only when opening succeeds, so on failure it has to be freed
    // here.
    zip_source_free(src);
    return fail(why);
  }
  zip_error_fini(&zerr);
  struct Closer {
    zip_t* za;
    // zip_discard closes without writing and frees the source too. file_closer lives in the loop
    // body and so closes its entry before this runs.
    ~Closer() { zip_discard(za); }
  } closer{za};

  zip_int64_t count = zip_get_num_entries(za, 0);
  if (count < 0 || static_cast<std::uint64_t>(count) > limits.max_entries) {
    return fail(fmt::format("the archive has more than {} entries", limits.max_entries));
  }

  UnpackedFiles written;
  // Counts bytes as they come out, over all entries together, so the limit doesn't depend on the
  // sizes the archive states about itself.
  std::uint64_t total = 0;
  std::vector<char> buf(1 << 16);
  for (zip_int64_t i = 0; i < count; ++i) {
    auto index = static_cast<zip_uint64_t>(i);
    const char* raw_name = zip_get_name(za, index, 0);
    if (raw_name == nullptr) return fail(zip_strerror(za));
    std::string name = raw_name;
    // Must come before the name is used: name.back() and parts.back() further down need a name
    // with at least one part.
    if (auto problem = domain::archive_entry_problem(name)) return fail(*problem);

    zip_uint8_t opsys = 0;
    zip_uint32_t attributes = 0;
    if (zip_file_get_external_attributes(za, index, 0, &opsys, &attributes) != 0) return fail(zip_strerror(za));
    // Zip files made on Unix keep st_mode in the upper 16 bits: 0x81ED0000 becomes 0x81ED, octal
    // 100755, a regular file with mode 755. Other systems give 0 here, which passes the type
    // checks and leaves a file with permissions 0644.
    mode_t mode = opsys == ZIP_OPSYS_UNIX ? static_cast<mode_t>(attributes >> 16) : 0;
    mode_t type = mode & S_IFMT;
    if (type == S_IFLNK) return fail(fmt::format("the entry {} is a link", name));
    if (type != 0 && type != S_IFREG && type != S_IFDIR) {
      return fail(fmt::format("the entry {} isn't a plain file", name));
    }
    bool is_dir = name.back() == '/' || type == S_IFDIR;
    auto parts = split_path(name);

    if (is_dir) {
      // Folder entries are made but not listed in the result, since only files are moved later;
      // move_into_place creates the folders those files need.
      auto dir = walk_dirs(dest_fd.get(), parts, parts.size(), true, name);
      if (!dir) return fail(dir.error());
      continue;
    }
    auto parent = walk_dirs(dest_fd.get(), parts, parts.size() - 1, true, name);
    if (!parent) return fail(parent.error());
    // dest starts empty, so EEXIST from O_EXCL means that an earlier entry made this name. The
    // mode stays 0600 until the contents are complete.
    Fd out(::openat(parent->get(), parts.back().c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!out.ok()) {
      if (errno == EEXIST) return fail(fmt::format("the archive holds {} twice", name));
      return fail(fmt::format("{}: {}", name, errno_text(errno)));
    }
    zip_file_t* zf = zip_fopen_index(za, index, 0);
    if (zf == nullptr) return fail(fmt::format("{}: {}", name, zip_strerror(za)));
    struct FileCloser {
      zip_file_t* zf;
      ~FileCloser() { zip_fclose(zf); }
    } file_closer{zf};
    while (true) {
      zip_int64_t n = zip_fread(zf, buf.data(), buf.size());
      if (n < 0) return fail(fmt::format("{}: {}", name, zip_file_strerror(zf)));
      if (n == 0) break;
      total += static_cast<std::uint64_t>(n);
      // Checked before the block is written, so no more than the limit ever reaches the disk.
      if (total > limits.max_total_bytes) {
        return fail(fmt::format("the archive unpacks to more than {} bytes", limits.max_total_bytes));
      }
      if (auto w = write_all(out.get(), buf.data(), static_cast<std::size_t>(n)); !w) {
        return fail(fmt::format("{}: {}", name, w.error()));
      }
    }
    // Only the execute bits count: 0700 becomes 0755, 0666 becomes 0644, and set-user-ID or sticky
    // bits are dropped. fchmod is not subject to the umask.
    mode_t perms = (mode & 0111) != 0 ? 0755 : 0644;
    if (::fchmod(out.get(), perms) != 0 || ::fsync(out.get()) != 0) {
      return fail(fmt::format("{}: {}", name, errno_text(errno)));
    }
    written.push_back(name);
  }
  return written;
}

std::expected<InstallTarget, std::string> install_target() {
  InstallTarget t = install_target_seam().get();
  t.argv.clear();
  if (t.program_name.empty()) {
    std::error_code ec;
    fs::path exe = fs::read_symlink("/proc/self/exe", ec);
    if (ec) return std::unexpected(fmt::format("Couldn't find the running program: {}", ec.message()));
    t.dir = exe.parent_path();
    t.program_name = exe.filename().string();
  }
  auto args = read_cmdline();
  if (!args) return std::unexpected(fmt::format("Couldn't find the running program: {}", args.error()));
  // The path is written out in full, as execve does no PATH search and the old argv[0] may be a
  // bare name; the loop below therefore starts at 1.
  t.argv.push_back((t.dir / t.program_name).string());
  for (std::size_t i = 1; i < args->size(); ++i) t.argv.push_back((*args)[i]);
  return t;
}

fs::path update_work_dir(const fs::path& target_dir, std::string_view version) {
  return target_dir / fmt::format(".varnholt-update-{}", version);
}

void restart_program(const std::vector<std::string>& argv) {
  if (RestartFn fn = restarter_seam().get()) {
    fn(argv);
    return;
  }
  // argv is captured by copy because the thread outlives the caller's InstallTarget; it is
  // detached so that install_update can return its message during the pause.
  std::thread([argv] {
    core::sleep_for(std::chrono::milliseconds(1500));
    // A token refresh under way would lose EVE SSO's answer, and with it the pilot's new
    // refresh token, when this process is replaced, and a write to ESI its answer: none starts
    // from here, and those under way are let finish first. When the new program can't be
    // started this one goes on, and they start again.
    core::ChangesClosed closed;
    (void)core::wait_for_changes(core::CHANGE_TIME_LIMIT);
    exec_program(argv);
  }).detach();
}

std::expected<std::string, std::string> install_update() {
  auto release = pending_release();
  if (!release) return std::unexpected("No update is waiting. Check again first.");
  {
    std::lock_guard lock(UPDATE_INSTALLING.mutex);
    // Tested and set under one lock, so of two simultaneous requests one gets through. The guard
    // below is created only after this return, so a refused request can't clear the other's flag.
    if (UPDATE_INSTALLING.value) return std::unexpected("An update is already being installed.");
    UPDATE_INSTALLING.value = true;
  }
  // Every way out but a finished install clears the flag again.
  struct FlagGuard {
    bool keep = false;
    ~FlagGuard() {
      if (keep) return;
      std::lock_guard lock(UPDATE_INSTALLING.mutex);
      UPDATE_INSTALLING.value = false;
    }
  } flag;
  const std::string& version = release->version;

  auto digest_file = download_release_file(release->sha256_url, DIGEST_FILE_LIMIT);
  if (!digest_file) return std::unexpected(digest_file.error());
  auto digest = domain::find_sha256_hex(*digest_file);
  if (!digest) return std::unexpected("The release's .sha256 file has no hash in it.");

  auto archive = download_release_file(release->zip_url, ARCHIVE_LIMIT);
  if (!archive) return std::unexpected(archive.error());
  if (sha256_hex(*archive) != *digest) {
    core::log_warn(LOG_TARGET, "update {}: hash mismatch", version);
    return std::unexpected("The download doesn't match the release's SHA-256, so it wasn't installed.");
  }
  // The message is rebuilt from the version, the expected archive name and the digest just
  // matched, so the signature vouches for these very bytes and not just for the digest file.
  auto message = domain::release_signing_message(version, domain::release_archive_name(version), *digest);
  if (!verify_release_signature(release_public_key(), message, release->signature)) {
    core::log_warn(LOG_TARGET, "update {}: signature missing or invalid", version);
    return std::unexpected("This update isn't signed by Varnholt's release key, so it wasn't installed.");
  }

  // Only now, with the archive checked, is anything written.
  auto target = install_target();
  if (!target) return std::unexpected(target.error());
  fs::path work = update_work_dir(target->dir, version);
  std::error_code ec;
  // The error is ignored here because create_directory reports what matters: it returns false
  // without an error when the folder is still there, which gives the fixed text below.
  fs::remove_all(work, ec);
  ec.clear();
  if (!fs::create_directory(work, ec) || ec) {
    return std::unexpected(ec ? ec.message() : std::string("the work folder couldn't be made"));
  }
  struct WorkCleanup {
    fs::path path;
    // Runs after a finished install too, to remove the emptied work folder. cleanup is declared
    // after flag and so destroyed before it: the folder is gone before a failed install lets
    // another one start.
    ~WorkCleanup() {
      std::error_code e;
      fs::remove_all(path, e);
    }
  } cleanup{work};

  auto files = unpack_update(*archive, work);
  if (!files) return std::unexpected(files.error());
  bool has_program = false;
  // Names must match in full: for a program called app, the entry "app" counts and "bin/app"
  // doesn't.
  for (const auto& f : *files) has_program = has_program || f == target->program_name;
  if (!has_program) return std::unexpected(fmt::format("The update is missing {}.", target->program_name));
  // unpack_update leaves 0644 when the archive records no execute bit, and the restart needs an
  // executable file.
  if (::chmod((work / target->program_name).c_str(), 0755) != 0) {
    return std::unexpected(fmt::format("Couldn't install the update: {}", errno_text(errno)));
  }

  core::log_info(LOG_TARGET, "installing update {}", version);
  if (auto moved = move_into_place(work, target->dir, *files); !moved) {
    return std::unexpected(fmt::format("Couldn't install the update: {}", moved.error()));
  }
  // Set between the move and the restart: from here on the flag stays true, so no second install
  // can begin while the restart is pending.
  flag.keep = true;
  restart_program(target->argv);
  return fmt::format("Installing {}. Varnholt closes and opens again in a few seconds.", version);
}

core::Seam<InstallTarget>& install_target_seam() {
  static core::Seam<InstallTarget> seam;
  return seam;
}

core::Seam<RestartFn>& restarter_seam() {
  static core::Seam<RestartFn> seam;
  return seam;
}

}  // namespace kestrin::app
