/*
 * Builds the process's one configuration from the environment, the .env file and defaults, and
 * hands it out through per-thread copies. The first read runs load_config, which settles the home
 * folder, fills absent variables from .env and then takes the settings from the environment, so a
 * variable set from outside wins over the file. apply_access_settings later changes the
 * environment and the shared value together and raises a version number, which makes each thread
 * copy again on its next read. It leaves .env alone; update_env_file writes that separately. Both
 * file writers here fill a temporary file and rename it over the target.
 */
#include "core/config.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <mutex>
#include <shared_mutex>
#include <sstream>
#include <thread>

#include "core/clock.hpp"
#include "domain/text.hpp"
#include "kestrin/version.hpp"
#include "platform/env.hpp"
#include "platform/file_fault.hpp"
#include "platform/private_files.hpp"

namespace kestrin::core {
namespace fs = std::filesystem;
using domain::trim;

namespace {

// The mutex guards value. The version changes only under the exclusive lock, so a reader holding
// the shared lock sees the number that belongs to the value it copies.
struct ConfigCell {
  std::shared_mutex mutex;
  Config value;
  // Moves on with every change of the value: each thread reads its own copy while it stays the
  // same (pages ask for the paths and the contact many times a view, from every request's
  // thread, and the lock's count was what they queued on).
  std::atomic<std::uint64_t> version{1};
};

ConfigCell& config_cell() {
  // The static initializer makes threads that arrive together wait for a single load. load_config
  // must therefore not call config(), which would enter this initializer again. The cell is never
  // freed, so threads still running at exit can read it.
  static ConfigCell* cell = [] {
    auto* c = new ConfigCell();
    c->value = load_config();
    return c;
  }();
  return *cell;
}

// The calling thread's copy of the configuration as last changed.
const Config& thread_config() {
  auto& cell = config_cell();
  // Starts at 0 while the shared version starts at 1, so a thread's first call always copies.
  thread_local std::uint64_t copied = 0;
  thread_local Config copy;
  const std::uint64_t now = cell.version.load(std::memory_order_acquire);
  if (copied != now) {
    std::shared_lock lock(cell.mutex);
    copy = cell.value;
    // Read again under the lock because a change may have come in since the check: if now was 2
    // and the value copied is already that of 3, storing 3 avoids a second copy.
    copied = cell.version.load(std::memory_order_relaxed);
  }
  return copy;
}

bool is_unset_word(std::string_view s) { return domain::iequals_ascii(s, "unset"); }

// A variable's value when present and valid UTF-8; empty otherwise.
std::string env_text(const std::string& name) {
  auto v = platform::env_get(name);
  if (!v || !domain::is_valid_utf8(*v)) return {};
  return *v;
}

// Splits at line feeds and drops one carriage return before each. A final line break adds no empty
// line, so "a\r\n\r\nb\n" gives "a", "" and "b", and empty text gives no lines.
std::vector<std::string> split_lines(std::string_view text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    auto nl = text.find('\n', start);
    std::string_view line = nl == std::string_view::npos ? text.substr(start) : text.substr(start, nl - start);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.emplace_back(line);
    if (nl == std::string_view::npos) break;
    start = nl + 1;
  }
  return lines;
}

// The key of a line that can carry a setting ("KEY = value"), if it has one.
std::optional<std::string_view> setting_line_key(std::string_view line) {
  // Trims as parse_env_text does, so " KEY = x" is found under the same key that loading would
  // use.
  auto t = trim(line);
  if (t.empty() || t.front() == '#') return std::nullopt;
  auto eq = t.find('=');
  if (eq == std::string_view::npos) return std::nullopt;
  return trim(t.substr(0, eq));
}

}  // namespace

// Climbs from the nearest parent folder and lets the first entry that exists decide. For
// /a/b/c.txt with /a a plain file, /a/b can't be found and is passed over, then /a is reported.
// The climb ends at the root, or when a relative path runs out of names.
std::optional<std::string> file_in_the_way(const fs::path& path) {
  std::error_code ec;
  for (fs::path folder = path.parent_path(); folder.has_relative_path(); folder = folder.parent_path()) {
    // Looks at the link itself, so a link that leads nowhere counts as something in the way
    // instead of being skipped as absent. The folder test below follows links, so a link to a
    // folder passes.
    const auto status = fs::symlink_status(folder, ec);
    if (ec || status.type() == fs::file_type::not_found) continue;
    if (fs::is_directory(fs::status(folder, ec))) return std::nullopt;
    return folder.string() + " is a file, not a folder";
  }
  return std::nullopt;
}

std::expected<std::string, std::string> read_file_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::unexpected(path.string() + ": " + std::strerror(errno));
  std::ostringstream ss;
  ss << in.rdbuf();
  // Only the input stream is checked: copying an empty file sets the fail bit on ss, yet it is a
  // good read of empty text.
  if (in.bad()) return std::unexpected(path.string() + ": read failed");
  return ss.str();
}

namespace {

std::string private_temp_base(const fs::path& path) {
  std::string file = path.filename().string();
  // A missing or non-UTF-8 file name is replaced, so the temporary name can always be handled as
  // text.
  if (file.empty() || !domain::is_valid_utf8(file)) file = "file";
  return file;
}

}  // namespace

std::string private_temp_prefix(const fs::path& path) { return "." + private_temp_base(path) + "."; }

std::expected<void, std::string> write_private_file(const fs::path& path, std::string_view bytes) {
  const fs::path dir = path.parent_path();
  // The process id and thread number keep writers of the same file in different processes or
  // threads from sharing a temporary file. It lies in the target's folder because a rename can't
  // cross file systems.
  const auto thread_number = static_cast<std::uint64_t>(std::hash<std::thread::id>{}(std::this_thread::get_id()));
  const fs::path tmp =
      dir / (private_temp_prefix(path) + std::to_string(::getpid()) + "." + std::to_string(thread_number) + ".tmp");
  // Takes the error number by value, since unlink may overwrite errno before the text is made.
  const auto failed = [&](int err) -> std::unexpected<std::string> {
    ::unlink(tmp.c_str());
    return std::unexpected(std::string(std::strerror(err)));
  };
  if (int fault = platform::file_injected_fault(platform::FileOp::open)) return std::unexpected(std::strerror(fault));
  // The mode given here applies only to a file that open creates, and the umask can narrow it. The
  // fchmod that follows also sets it on a temporary file left over from an earlier run.
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return std::unexpected(std::strerror(errno));
  ::fchmod(fd, 0600);
  std::size_t done = 0;
  // write may take fewer bytes than asked, so the loop goes on from what was done. A signal that
  // interrupts it means trying again, and a return of 0 is treated as an I/O error so that the
  // loop can't spin.
  while (done < bytes.size()) {
    ssize_t n = -1;
    if (int fault = platform::file_injected_fault(platform::FileOp::write)) {
      errno = fault;
    } else {
      n = ::write(fd, bytes.data() + done, bytes.size() - done);
    }
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      int err = n < 0 ? errno : EIO;
      ::close(fd);
      return failed(err);
    }
    done += static_cast<std::size_t>(n);
  }
  // The content must reach the disk before the rename; otherwise a power loss could leave the new
  // name on a file whose data was never written.
  if (int fault = platform::file_injected_fault(platform::FileOp::sync); fault != 0 || ::fsync(fd) != 0) {
    int err = fault != 0 ? fault : errno;
    ::close(fd);
    return failed(err);
  }
  if (::close(fd) != 0) return failed(errno);
  if (auto moved = rename_with_retry(tmp, path); !moved) {
    ::unlink(tmp.c_str());
    return std::unexpected(moved.error());
  }
  // Flushing the folder makes the rename itself last through a crash. The file is already replaced
  // by now, so a failure here is not reported.
  int dfd = ::open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dfd >= 0) {
    ::fsync(dfd);
    ::close(dfd);
  }
  return {};
}

// Blank and "unset" both count as no value and give way to a non-blank fallback. Without one the
// trimmed value comes back as it is: " unset " gives "unset" and blank text gives an empty string,
// so callers must expect either.
std::string setting_or_default(std::string_view value, std::optional<std::string_view> fallback) {
  auto v = trim(value);
  if (!v.empty() && !is_unset_word(v)) return std::string(v);
  if (fallback) {
    auto d = trim(*fallback);
    if (!d.empty()) return std::string(d);
  }
  return std::string(v);
}

std::optional<std::string> contact_problem(std::string_view contact) {
  auto t = trim(contact);
  if (t.empty() || is_unset_word(t)) {
    return std::string(CONTACT_UNSET);
  }
  return std::nullopt;
}

// The .env format holds one setting per line, so a break inside a value would end it early and let
// the rest be read as another setting.
std::optional<std::string> line_break_problem(std::string_view text) {
  if (text.find('\r') != std::string_view::npos || text.find('\n') != std::string_view::npos) {
    return std::string("must not contain a line break");
  }
  return std::nullopt;
}

// Splits at the first equals sign, so EVE_X=a=b has the value a=b. Keys outside the two prefixes
// are skipped. One matching pair of quotes is removed after trimming, which keeps spaces inside
// the quotes; a lone quote stays. Repeated keys are all returned, and the caller decides which one
// counts.
std::vector<std::pair<std::string, std::string>> parse_env_text(std::string_view text) {
  std::vector<std::pair<std::string, std::string>> out;
  for (const auto& raw : split_lines(text)) {
    auto t = trim(raw);
    if (t.empty() || t.front() == '#') continue;
    auto eq = t.find('=');
    if (eq == std::string_view::npos) continue;
    auto key = trim(t.substr(0, eq));
    auto value = trim(t.substr(eq + 1));
    if (!key.starts_with("EVE_") && !key.starts_with("VARNHOLT_")) continue;
    if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front()) {
      value = value.substr(1, value.size() - 2);
    }
    out.emplace_back(std::string(key), std::string(value));
  }
  return out;
}

namespace {

// Files written before this build made them private: tighten what is there.
void make_home_private(const fs::path& home, const fs::path& data) {
  std::error_code ec;
  // The check limits this to folders that are already there.
  if (fs::is_directory(home / "logs", ec)) platform::make_private_dir(home / "logs");
  if (fs::is_directory(home / "webview", ec)) platform::make_private_dir(home / "webview");
  platform::make_private_file(home / ".env");
  platform::make_private_file(home / "logs" / "app.log");
  for (const char* name : {"kestrin.db", "universe.db", "static_cache.db"}) {
    // SQLite's side files can hold the same rows as the database, so each gets the same treatment,
    // for example kestrin.db-wal beside kestrin.db.
    for (const char* suffix : {"", "-wal", "-shm", "-journal"}) {
      platform::make_private_file(data / (std::string(name) + suffix));
    }
  }
  for (const char* name : {"server.pid", "characters.json", "characters.json.lock", "notify_state.json"}) {
    platform::make_private_file(data / name);
  }
}

}  // namespace

Config load_config() {
  Config c;
  // The home folder is settled before .env is read, because the file lies in it. A VARNHOLT_HOME
  // line in that file therefore doesn't move the folder.
  if (auto home = platform::env_get("VARNHOLT_HOME")) {
    c.home_dir = fs::path(*home);
  } else {
    c.home_dir = platform::default_home_dir();
  }
  platform::make_private_dir(c.home_dir);

  if (auto text = read_file_text(c.home_dir / ".env"); text && domain::is_valid_utf8(*text)) {
    for (const auto& [key, value] : parse_env_text(*text)) {
      // Only absent variables are filled, so the outside environment wins, and of two lines with
      // the same key the first one counts.
      if (!platform::env_get(key)) platform::env_set(key, value);
    }
  }

  // The three access settings are present from here on (as the values they stand for when
  // absent), so apply_access_settings replaces values in place: adding a variable can move the
  // whole environment under a reader that doesn't take its lock (the C library's own).
  for (const char* name : {"EVE_CLIENT_ID", "EVE_CONTACT"}) {
    if (!platform::env_get(name)) platform::env_set(name, "");
  }
  if (!platform::env_get("EVE_CALLBACK_URL")) platform::env_set("EVE_CALLBACK_URL", std::string(DEFAULT_CALLBACK_URL));

  c.data_dir = c.home_dir / "data";
  platform::make_private_dir(c.data_dir);
  make_home_private(c.home_dir, c.data_dir);

  c.contact = setting_or_default(env_text("EVE_CONTACT"), std::nullopt);
  // Gives a blank contact the same visible form as one that was never set; contact_problem treats
  // both alike.
  if (c.contact.empty()) c.contact = "unset";
  c.client_id = setting_or_default(env_text("EVE_CLIENT_ID"), BUILTIN_CLIENT_ID);
  auto cb = platform::env_get("EVE_CALLBACK_URL");
  c.callback_url = (cb && domain::is_valid_utf8(*cb)) ? *cb : std::string(DEFAULT_CALLBACK_URL);

  c.user_db_path = c.data_dir / "kestrin.db";
  c.characters_path = c.data_dir / "characters.json";
  c.static_cache_path = c.data_dir / "static_cache.db";
  return c;
}

Config config() { return thread_config(); }

fs::path config_user_db_path() { return thread_config().user_db_path; }

std::string config_contact() { return thread_config().contact; }

fs::path config_characters_path() { return thread_config().characters_path; }

// The environment gets the texts as given, while the shared value gets them after the defaults are
// applied: a blank client id is stored blank in the environment but becomes the built-in id in the
// configuration.
void apply_access_settings(const std::string& client_id, const std::string& contact, const std::string& callback_url) {
  platform::env_set("EVE_CLIENT_ID", client_id);
  platform::env_set("EVE_CONTACT", contact);
  platform::env_set("EVE_CALLBACK_URL", callback_url);
  auto& cell = config_cell();
  std::unique_lock lock(cell.mutex);
  cell.value.client_id = setting_or_default(client_id, BUILTIN_CLIENT_ID);
  cell.value.contact = setting_or_default(contact, std::nullopt);
  cell.value.callback_url = callback_url;
  // Raised while the lock is held and after the fields are set, so a thread that sees the new
  // number waits for the lock and then copies the finished value.
  cell.version.fetch_add(1, std::memory_order_release);
}

std::expected<void, std::string> update_env_file(const fs::path& path,
                                                 const std::vector<std::pair<std::string, std::string>>& pairs) {
  // All pairs are checked before the file is touched, so one bad value means that none are saved.
  for (const auto& [key, value] : pairs) {
    if (line_break_problem(key)) return std::unexpected(std::string("an env key must not contain a line break"));
    if (auto p = line_break_problem(value)) return std::unexpected(key + " " + *p);
  }

  std::vector<std::string> lines;
  std::error_code ec;
  if (fs::exists(path, ec)) {
    auto text = read_file_text(path);
    if (!text) return std::unexpected(text.error());
    // A file that isn't UTF-8 text is left alone rather than rewritten without its lines.
    if (!domain::is_valid_utf8(*text)) {
      return std::unexpected(path.string() + ": stream did not contain valid UTF-8");
    }
    lines = split_lines(*text);
  }

  for (const auto& [key, value] : pairs) {
    std::string fresh = key + "=" + value;
    bool replaced = false;
    // Only the first line with the key is replaced, which is the one load_config goes by.
    // Comments, unrelated lines and their order stay, and a key not found is added at the end.
    for (auto& line : lines) {
      if (auto k = setting_line_key(line); k && *k == key) {
        line = fresh;
        replaced = true;
        break;
      }
    }
    if (!replaced) lines.push_back(fresh);
  }

  if (path.has_parent_path()) {
    fs::create_directories(path.parent_path(), ec);
    if (ec) return std::unexpected(path.parent_path().string() + ": " + ec.message());
  }

  std::string out;
  for (const auto& line : lines) {
    out += line;
    out += '\n';
  }
  // Write beside the file and rename into place, so a failed write never leaves half a file.
  fs::path tmp = path;
  tmp += ".tmp";
  {
    if (int fault = platform::file_injected_fault(platform::FileOp::open))
      return std::unexpected(tmp.string() + ": " + std::strerror(fault));
    std::ofstream f(tmp, std::ios::binary | std::ios::trunc);
    if (!f) return std::unexpected(tmp.string() + ": " + std::strerror(errno));
    // Made private while still empty, so the settings are never in a file that others can open.
    platform::make_private_file(tmp);  // settings hold the contact and the application id
    // Cleared so that a number found after the write comes from the write; if it stays 0, the
    // error text falls back to "write failed".
    errno = 0;
    f.write(out.data(), static_cast<std::streamsize>(out.size()));
    // Closing flushes the stream's buffer, so the check must come after it: a full disk may show
    // only here.
    f.close();
    int err = errno;
    if (int fault = platform::file_injected_fault(platform::FileOp::write)) {
      f.setstate(std::ios::badbit);
      err = fault;
    }
    if (!f) {
      fs::remove(tmp, ec);
      return std::unexpected(path.string() + ": " + (err != 0 ? std::strerror(err) : "write failed"));
    }
  }
  int rename_fault = platform::file_injected_fault(platform::FileOp::rename);
  if (rename_fault != 0 || ::rename(tmp.c_str(), path.c_str()) != 0) {
    std::string err = path.string() + ": " + std::strerror(rename_fault != 0 ? rename_fault : errno);
    fs::remove(tmp, ec);
    return std::unexpected(err);
  }
  return {};
}

// Retries only errors that can pass by themselves, such as a target held for a moment. Eight
// attempts wait 50, 100 and so on up to 350 ms between them, 1.4 seconds in all, before the last
// error is returned. Other errors return at once. The waits go through sleep_for, so a replaced
// sleeper also shortens them.
std::expected<void, std::string> rename_with_retry(const fs::path& from, const fs::path& to) {
  if (int fault = platform::file_injected_fault(platform::FileOp::rename))
    return std::unexpected(std::string(std::strerror(fault)));
  for (int attempt = 1;; ++attempt) {
    if (::rename(from.c_str(), to.c_str()) == 0) return {};
    int err = errno;
    if ((err == EACCES || err == EPERM || err == EBUSY) && attempt < 8) {
      sleep_for(std::chrono::milliseconds(50 * attempt));
      continue;
    }
    return std::unexpected(std::string(std::strerror(err)));
  }
}

std::string user_agent_product() { return "kestrin/" + std::string(KESTRIN_VERSION_TEXT); }

std::string user_agent_with_contact(std::string_view contact) {
  return user_agent_product() + " (" + std::string(contact) + ")";
}

bool valid_header_value(std::string_view value) {
  // Bytes are read as unsigned, since with a signed char those from 128 up would be negative and
  // fail the test for control bytes.
  for (unsigned char c : value) {
    if ((c < 32 && c != '\t') || c == 127) return false;
  }
  return true;
}

std::string service_user_agent(std::string_view contact) {
  constexpr std::string_view note = "EVE desktop tool";
  // A contact that can't go into a header is left out, so the request can still be sent.
  if (contact_problem(contact) || !valid_header_value(contact)) return user_agent_with_contact(note);
  return user_agent_with_contact(std::string(note) + "; " + std::string(contact));
}

std::string user_agent() { return service_user_agent(config().contact); }

}  // namespace kestrin::core
