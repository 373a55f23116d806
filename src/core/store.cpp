/*
 * Reads, merges and writes the character file, and keeps the last reading of it for quick lookups.
 * load_character_store turns the JSON into records with plain tokens plus a snapshot of them;
 * callers change the store in memory, and save_characters merges those changes with the file as it
 * is by then. A save takes the file lock first and CHARACTER_STORE_LOCK second. stored_pilots and
 * kept_access go through look_at_pilots, which reuses a process-wide reading while the file is
 * unchanged; its pilot list carries no tokens, and access tokens are opened from their protected
 * form on request.
 */
#include "core/store.hpp"
#include "domain/json_read.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <limits>
#include <map>
#include <mutex>

#include "core/config.hpp"
#include "core/log.hpp"
#include "core/seam.hpp"
#include "core/secret.hpp"
#include "core/user_db.hpp"
#include "domain/text.hpp"

namespace kestrin::core {
namespace fs = std::filesystem;
using nlohmann::json;

namespace {

constexpr std::string_view LOG_TARGET = "kestrin_core::store";

// Each record's access token as the file holds it (protected), by character id.
using SealedTokens = std::map<std::int64_t, std::string>;

StoreError io_error(std::string message) { return StoreError{StoreError::Kind::Io, std::move(message)}; }
StoreError json_error(std::string message) { return StoreError{StoreError::Kind::Json, std::move(message)}; }

std::optional<std::int64_t> as_i64(const json& v) { return domain::json_as_i64(v); }

// A number under "name" reads: invalid type: number, expected a string for `name`.
std::string wrong_kind(const char* key, const json& v, const char* wanted) {
  return std::string("invalid type: ") + v.type_name() + ", expected " + wanted + " for `" + key + "`";
}

// An absent field that isn't required reads as an empty text, while a present one of another kind,
// null included, fails whatever `required` says.
std::expected<std::string, std::string> text_field(const json& obj, const char* key, bool required) {
  auto it = obj.find(key);
  if (it == obj.end()) {
    if (required) return std::unexpected(std::string("missing field `") + key + "`");
    return std::string();
  }
  if (!it->is_string()) return std::unexpected(wrong_kind(key, *it, "a string"));
  return it->get<std::string>();
}

std::expected<bool, std::string> bool_field(const json& obj, const char* key) {
  auto it = obj.find(key);
  if (it == obj.end()) return false;
  if (!it->is_boolean()) return std::unexpected(wrong_kind(key, *it, "a boolean"));
  return it->get<bool>();
}

constexpr std::string_view KNOWN_KEYS[] = {"access_token", "account",       "character_id", "expires_at",
                                           "goals",        "main",          "name",         "needs_relogin",
                                           "owner_hash",   "refresh_token", "role",         "scopes"};
bool is_known_key(std::string_view key) {
  return std::find(std::begin(KNOWN_KEYS), std::end(KNOWN_KEYS), key) != std::end(KNOWN_KEYS);
}

// One record of the file; the rules of the format, with "missing field `{}`" for a required key.
std::expected<Character, std::string> to_character(const json& obj) {
  if (!obj.is_object())
    return std::unexpected(std::string("invalid type: ") + obj.type_name() + ", expected a character record");
  Character c;
  auto id = obj.find("character_id");
  if (id == obj.end()) return std::unexpected(std::string("missing field `character_id`"));
  auto n = as_i64(*id);
  if (!n) {
    // An integer that doesn't fit is told apart from a value of another kind: 9223372036854775808,
    // one past the signed range, is reported by its value.
    if (id->is_number_integer())
      return std::unexpected("invalid value: integer `" + id->dump() + "`, expected i64 for `character_id`");
    return std::unexpected(wrong_kind("character_id", *id, "i64"));
  }
  c.character_id = *n;

// The macro uses the field's name both as the JSON key and as the member of c, and it returns from
// to_character at the first field that fails.
#define KESTRIN_TEXT(field, required)           \
  {                                             \
    auto v = text_field(obj, #field, required); \
    if (!v) return std::unexpected(v.error());  \
    c.field = std::move(*v);                    \
  }
  KESTRIN_TEXT(name, true)
  KESTRIN_TEXT(refresh_token, false)
  KESTRIN_TEXT(owner_hash, true)
  KESTRIN_TEXT(access_token, false)
  KESTRIN_TEXT(account, false)
  KESTRIN_TEXT(role, false)
#undef KESTRIN_TEXT

  if (auto it = obj.find("scopes"); it != obj.end()) {
    if (!it->is_array()) return std::unexpected(wrong_kind("scopes", *it, "a sequence"));
    for (const auto& s : *it) {
      if (!s.is_string()) return std::unexpected(wrong_kind("scopes", s, "a string"));
      c.scopes.push_back(s.get<std::string>());
    }
  }
  if (auto it = obj.find("expires_at"); it != obj.end()) {
    if (!it->is_number()) return std::unexpected(wrong_kind("expires_at", *it, "f64"));
    c.expires_at = it->get<double>();
  }
  auto main = bool_field(obj, "main");
  if (!main) return std::unexpected(main.error());
  c.main = *main;
  auto relogin = bool_field(obj, "needs_relogin");
  if (!relogin) return std::unexpected(relogin.error());
  c.needs_relogin = *relogin;
  if (auto it = obj.find("goals"); it != obj.end()) {
    if (!it->is_array()) return std::unexpected(wrong_kind("goals", *it, "a sequence"));
    c.goals.assign(it->begin(), it->end());
  }
  // Members this build doesn't know are carried along, so a save writes them back instead of
  // dropping what another build stored.
  for (const auto& [key, value] : obj.items()) {
    if (!is_known_key(key)) c.unknown[key] = value;
  }
  return c;
}

// Turns the stored tokens of one record into plain text; a record whose tokens can't be read
// keeps everything but its login.
void unprotect_record(json& obj) {
  // The first token that can't be opened ends the loop, and the code after it then empties both,
  // so a record doesn't keep half of a login.
  std::string failure;
  for (const char* key : {"refresh_token", "access_token"}) {
    auto it = obj.find(key);
    std::string stored = (it != obj.end() && it->is_string()) ? it->get<std::string>() : std::string();
    auto plain = unprotect_token(stored);
    if (!plain) {
      failure = plain.error();
      break;
    }
    // Written even when the member was absent or not a string, so to_character finds a text here
    // in either case.
    obj[key] = std::move(*plain);
  }
  if (failure.empty()) return;
  std::int64_t id = 0;
  // The id serves the log line alone. One that can't be read becomes 0 here, and to_character
  // reports it afterwards.
  if (auto it = obj.find("character_id"); it != obj.end()) id = as_i64(*it).value_or(0);
  log_warn(LOG_TARGET, "Can't decrypt saved tokens for character {}: {}. Log in again.", id, failure);
  obj["refresh_token"] = "";
  obj["access_token"] = "";
  obj["expires_at"] = 0;
  obj["needs_relogin"] = true;
}

// Takes in every callback and remembers whether the reader ran out of text.
struct EndOfTextProbe : json::json_sax_t {
  bool ran_out = false;
  std::size_t size = 0;
  bool null() override { return true; }
  bool boolean(bool) override { return true; }
  bool number_integer(number_integer_t) override { return true; }
  bool number_unsigned(number_unsigned_t) override { return true; }
  bool number_float(number_float_t, const string_t&) override { return true; }
  bool string(string_t&) override { return true; }
  bool binary(binary_t&) override { return true; }
  bool start_object(std::size_t) override { return true; }
  bool key(string_t&) override { return true; }
  bool end_object() override { return true; }
  bool start_array(std::size_t) override { return true; }
  bool end_array() override { return true; }
  bool parse_error(std::size_t position, const std::string&, const nlohmann::detail::exception&) override {
    // With a text of 10 bytes, position 11 means it was cut off and position 7 means a fault
    // inside it.
    ran_out = position > size;  // the reader wanted more than the text holds
    return false;
  }
};

// The JSON reader's complaint about the file, said plainly when the file is empty or cut off
// (a save that was never finished, a disk that filled up).
std::string unreadable_json(std::string_view text, std::string reader_error) {
  if (text.find_first_not_of(" \t\r\n") == std::string_view::npos) return "the file is empty";
  EndOfTextProbe probe;
  probe.size = text.size();
  try {
    // The text has already failed to parse once; this second pass finds out where. The last
    // argument makes text after the value an error as well.
    json::sax_parse(text.begin(), text.end(), &probe, json::input_format_t::json, true);
  } catch (const std::exception&) {
    return reader_error;
  }
  return probe.ran_out ? "the file ends early" : reader_error;
}

bool all_digits(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Removes the temporary files that saves killed before their move left beside the file (each
// a whole copy of the tokens): those of processes that no longer run. The file of a running
// process, this one included, is never touched.
void remove_stale_temp_files(const fs::path& path) {
  // A matching name is the prefix, a process id, a dot, a number and ".tmp"; for the middle part
  // "4711.2" the process id is 4711.
  const std::string prefix = private_temp_prefix(path);
  const std::string suffix = ".tmp";
  fs::path dir = path.parent_path();
  if (dir.empty()) dir = ".";
  std::vector<fs::path> stale;
  std::error_code ec;
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (name.size() <= prefix.size() + suffix.size() || !name.starts_with(prefix) || !name.ends_with(suffix)) continue;
    std::string_view middle = std::string_view(name).substr(prefix.size(), name.size() - prefix.size() - suffix.size());
    const auto dot = middle.find('.');
    if (dot == std::string_view::npos || !all_digits(middle.substr(0, dot)) || !all_digits(middle.substr(dot + 1))) {
      continue;
    }
    auto pid = domain::parse_i64_strict(middle.substr(0, dot));
    // kill reads 0 and negative ids as process groups, and a number beyond pid_t would change in
    // the cast, so both are passed by first.
    if (!pid || *pid <= 0 || *pid > std::numeric_limits<pid_t>::max()) continue;
    if (static_cast<pid_t>(*pid) == ::getpid()) continue;
    // Signal 0 delivers nothing and asks whether the process exists. ESRCH means it doesn't; EPERM
    // means it runs under another user, so its file stays.
    if (::kill(static_cast<pid_t>(*pid), 0) == 0 || errno != ESRCH) continue;  // running, or not ours to ask
    stale.push_back(it->path());
  }
  // Removed after the walk, since POSIX leaves open how reading a directory behaves when entries
  // go meanwhile. A failed unlink is ignored, and the next save tries again.
  for (const auto& file : stale) ::unlink(file.c_str());
}

std::string errno_text(int err) { return std::strerror(err); }

// Writes the records; the bytes now in the file.
std::expected<std::string, StoreError> write_character_file(const fs::path& path, const CharacterMap& records,
                                                            SealedTokens* sealed_access, const json& others) {
  if (path.has_parent_path()) {
    std::error_code ec;
    fs::create_directories(path.parent_path(), ec);
  }
  json list = json::array();
  for (const auto& [id, c] : records) {
    json obj = character_json(c);
    for (const char* key : {"refresh_token", "access_token"}) {
      auto sealed = protect_token(obj[key].get<std::string>());
      if (!sealed) return std::unexpected(io_error(sealed.error()));
      // The protected text is remembered exactly as it goes into the file, so the kept reading
      // matches these bytes without reading them back.
      if (sealed_access != nullptr && std::string_view(key) == "access_token") (*sealed_access)[id] = *sealed;
      obj[key] = std::move(*sealed);
    }
    for (const auto& [key, value] : c.unknown.items()) {
      // A known key in `unknown` is skipped, so it can't overwrite a field set from the record.
      if (!is_known_key(key)) obj[key] = value;
    }
    list.push_back(std::move(obj));
  }
  // The file's other members (a newer build's) stay beside the records.
  json top = others.is_object() ? others : json::object();
  // Assigned after the copy, so the list replaces any member of that name in `others`.
  top["characters"] = std::move(list);
  std::string bytes;
  try {
    // dump throws on a string that isn't valid UTF-8; the file hasn't been touched at that point.
    bytes = top.dump(2);
  } catch (const std::exception& e) {
    return std::unexpected(json_error(e.what()));
  }
  if (auto written = write_private_file(path, bytes); !written) return std::unexpected(io_error(written.error()));
  return bytes;
}

// The snapshot is what save_characters compares with to tell this store's changes from the file's,
// so it has to be rebuilt whenever `characters` is taken from the file.
void rebuild_snapshot(CharacterStore& store) {
  store.snapshot.clear();
  for (const auto& [id, c] : store.characters) store.snapshot.emplace(id, character_json(c));
}

// When the file's login is newer, save_characters leaves all four as the file has them, so its
// tokens stay with their own expiry.
bool is_login_key(const std::string& key) {
  return key == "expires_at" || key == "access_token" || key == "refresh_token" || key == "needs_relogin";
}

}  // namespace

std::string StoreError::text() const {
  return kind == Kind::Io ? "character file: " + message : "character file is not valid JSON: " + message;
}

std::string fmt_store_error(const StoreError& error) { return error.text(); }

std::string character_file_unreadable(std::string_view reason) {
  return "Couldn't open the character file: " + std::string(reason) + ". The file was left as it is.";
}

fs::path refresh_lock_path(const fs::path& characters_path) {
  fs::path p = characters_path;
  // The extension is replaced, not extended: "characters.json" gives "characters.json.lock", and
  // so does a bare "characters".
  p.replace_extension("json.lock");
  return p;
}

// Shared by the CharacterFileLock objects of one lock file. The mutex keeps threads apart, the
// flock keeps processes apart, and holds counts how deep the owning thread has nested.
struct CharacterFileLock::Slot {
  fs::path lock_path;
  std::recursive_mutex mutex;
  int holds = 0;  // by the thread that owns `mutex`
  int fd = -1;    // the locked lock file while holds > 0
};

namespace {

// One slot per lock file for the whole process: a second flock through a new open file
// description would wait for this process's own lock.
std::shared_ptr<CharacterFileLock::Slot> lock_slot(const fs::path& characters_path) {
  static std::mutex mutex;
  // Allocated and not freed, so the slots outlast static destruction and a lock released late in
  // the exit still finds its slot.
  static auto* slots = new std::map<std::string, std::shared_ptr<CharacterFileLock::Slot>>();
  const fs::path lock_path = refresh_lock_path(characters_path);
  std::error_code ec;
  // An absolute, normalised key lets "a.json" and "./a.json" reach the same slot; a path that
  // can't be made absolute is used as given.
  fs::path key = fs::absolute(lock_path, ec);
  if (ec) key = lock_path;
  std::lock_guard guard(mutex);
  auto& slot = (*slots)[key.lexically_normal().string()];
  if (!slot) {
    slot = std::make_shared<CharacterFileLock::Slot>();
    slot->lock_path = lock_path;
  }
  return slot;
}

}  // namespace

CharacterFileLock::CharacterFileLock(const fs::path& characters_path) : slot_(lock_slot(characters_path)) {
  // Taken first, since holds and fd are plain members guarded by it. Being recursive, it lets a
  // thread that already has the lock enter again.
  slot_->mutex.lock();
  // When holds goes from 1 to 2, the outer object has already dealt with the file and nothing more
  // is opened.
  if (slot_->holds++ > 0) return;
  int fd = ::open(slot_->lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  // Without a lock file fd stays -1, and the mutex alone orders the threads of this process.
  if (fd < 0) return;
  while (::flock(fd, LOCK_EX) != 0) {
    // A signal can interrupt the wait; that means try again, not failure.
    if (errno == EINTR) continue;
    ::close(fd);
    return;
  }
  slot_->fd = fd;
}

CharacterFileLock::~CharacterFileLock() {
  // Nested holders just count down; the outermost one closes the file.
  if (--slot_->holds == 0 && slot_->fd >= 0) {
    ::close(slot_->fd);  // releases the flock
    slot_->fd = -1;
  }
  // Unlocked last, since the next thread may open the file as soon as it gets the mutex.
  slot_->mutex.unlock();
}

// The tokens come out plain here; write_character_file protects them before anything is written.
// `unknown` is left out, so a difference there alone doesn't count as a change in a merge.
json character_json(const Character& c) {
  json obj = json::object();
  obj["access_token"] = c.access_token;
  obj["account"] = c.account;
  obj["character_id"] = c.character_id;
  obj["expires_at"] = c.expires_at;
  obj["goals"] = json::array();
  for (const auto& g : c.goals) obj["goals"].push_back(g);
  obj["main"] = c.main;
  obj["name"] = c.name;
  obj["needs_relogin"] = c.needs_relogin;
  obj["owner_hash"] = c.owner_hash;
  obj["refresh_token"] = c.refresh_token;
  obj["role"] = c.role;
  obj["scopes"] = c.scopes;
  return obj;
}

namespace {

// The records of the file's text: the format's reader after the file was read. `others` gets
// the top-level members besides "characters", when given.
std::expected<CharacterMap, StoreError> parse_character_text(const std::string& text,
                                                             SealedTokens* sealed_access = nullptr,
                                                             json* others = nullptr) {
  if (!domain::is_valid_utf8(text)) return std::unexpected(io_error("stream did not contain valid UTF-8"));
  auto value = parse_json_value(text);
  if (!value) return std::unexpected(json_error(unreadable_json(text, value.error())));
  CharacterMap out;
  // Valid JSON of another shape, or without a "characters" list, counts as no records and not as
  // an error.
  if (!value->is_object()) return out;
  if (others != nullptr) {
    *others = json::object();
    for (const auto& [key, member] : value->items()) {
      if (key != "characters") (*others)[key] = member;
    }
  }
  auto list = value->find("characters");
  if (list == value->end() || !list->is_array()) return out;
  for (auto& element : *list) {
    // The protected token is copied before unprotect_record puts the plain one in its place.
    if (sealed_access != nullptr && element.is_object()) {
      auto id = element.find("character_id");
      auto token = element.find("access_token");
      if (id != element.end() && token != element.end() && token->is_string()) {
        if (auto n = as_i64(*id)) (*sealed_access)[*n] = token->get<std::string>();
      }
    }
    if (element.is_object()) unprotect_record(element);
    auto c = to_character(element);
    // One bad record fails the whole reading, so a save can't go on and write the file without it.
    if (!c) return std::unexpected(json_error(c.error()));
    // Of two records with the same id the later one stays.
    out[c->character_id] = std::move(*c);
  }
  return out;
}

}  // namespace

namespace {
// The reading a save uses: `others` receives the members that have to be written back. It takes no
// lock itself, so it can run under those of its callers.
std::expected<CharacterMap, StoreError> read_character_file(const fs::path& path, json* others) {
  // Only a file that isn't there is an empty store: one that can't be looked at, or a folder in
  // its place, is an error (taken as empty, the next save would write over what is there).
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) {
    // Copied at once, since later calls such as file_in_the_way may change errno.
    const int err = errno;
    if (err == ENOENT) return CharacterMap{};
    if (auto why = file_in_the_way(path); err == ENOTDIR && why) {
      return std::unexpected(io_error(fmt::format("{} can't be reached: {}", path.string(), *why)));
    }
    return std::unexpected(io_error(path.string() + ": " + errno_text(err)));
  }
  if (S_ISDIR(st.st_mode)) return std::unexpected(io_error(path.string() + " is a folder, not a file"));
  auto text = read_file_text(path);
  if (!text) return std::unexpected(io_error(text.error()));
  return parse_character_text(*text, nullptr, others);
}
}  // namespace

std::expected<CharacterMap, StoreError> read_character_file(const fs::path& path) {
  return read_character_file(path, nullptr);
}

std::expected<CharacterStore, StoreError> load_character_store(const fs::path& path) {
  // save_characters holds the same lock, so a load in this process comes before or after a save
  // and not in the middle of one.
  std::lock_guard lock(CHARACTER_STORE_LOCK);
  auto records = read_character_file(path);
  if (!records) return std::unexpected(records.error());
  CharacterStore store;
  store.path = path;
  store.characters = std::move(*records);
  rebuild_snapshot(store);
  return store;
}

std::expected<CharacterStore, StoreError> open_characters() { return load_character_store(config().characters_path); }

std::vector<Character> list_characters(const CharacterStore& store) {
  std::vector<Character> out;
  out.reserve(store.characters.size());
  for (const auto& [id, c] : store.characters) out.push_back(clone_character(c));
  // The main character comes first, then account and name decide. With equal keys the stable sort
  // keeps the map's order, so the list doesn't change between calls.
  std::stable_sort(out.begin(), out.end(), [](const Character& a, const Character& b) {
    if (a.main != b.main) return a.main;
    if (a.account != b.account) return a.account < b.account;
    return a.name < b.name;
  });
  return out;
}

std::optional<Character> find_character(const CharacterStore& store, std::int64_t character_id) {
  auto it = store.characters.find(character_id);
  if (it == store.characters.end()) return std::nullopt;
  return clone_character(it->second);
}

// Puts a record into the store in memory; save_characters brings it to the file. For an id already
// there, main, role and goals stay as stored and an empty account keeps the stored one, while
// name, tokens, expiry and scopes come from the new record.
Character upsert_character(CharacterStore& store, const Character& character) {
  Character record = clone_character(character);
  if (auto it = store.characters.find(record.character_id); it != store.characters.end()) {
    const Character& stored = it->second;
    if (record.account.empty()) record.account = stored.account;
    record.main = stored.main;
    record.role = stored.role;
    record.goals = stored.goals;
    if (record.unknown.empty()) record.unknown = stored.unknown;
  }
  store.characters[record.character_id] = record;
  return record;
}

// An id that isn't in the store leaves no main character at all.
void set_main_character(CharacterStore& store, std::int64_t character_id) {
  for (auto& [id, c] : store.characters) c.main = id == character_id;
}

namespace {

// What the character file looked like when it was read: a change to the file (a save moving a
// new file into place, or an edit in place) changes at least one of these.
struct FileIdentity {
  dev_t dev = 0;
  ino_t ino = 0;
  off_t size = 0;
  std::int64_t mtime_ns = 0;
  std::int64_t ctime_ns = 0;
  bool operator==(const FileIdentity&) const = default;
};

std::optional<FileIdentity> file_identity(const fs::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return std::nullopt;
  FileIdentity id;
  id.dev = st.st_dev;
  id.ino = st.st_ino;
  id.size = st.st_size;
  // Nanoseconds fit in 64 bits: 1,700,000,000 seconds become 1.7e18, below the signed limit of
  // about 9.22e18.
  id.mtime_ns = static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec;
  id.ctime_ns = static_cast<std::int64_t>(st.st_ctim.tv_sec) * 1'000'000'000 + st.st_ctim.tv_nsec;
  return id;
}

std::int64_t wall_clock_ns() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// File times are coarse (a clock tick, on some file systems whole seconds): a change made within
// that long of the previous one may keep the identity. Only a file that had been left alone this
// long before it was read is trusted on its identity alone; a fresher one is read again and
// compared byte for byte.
constexpr std::int64_t SETTLED_AFTER_NS = 2'000'000'000;

using PilotsResult = std::expected<std::shared_ptr<const PilotList>, StoreError>;

// One reading of the file. It isn't changed after keep_pilots has published it, so readers use it
// without a lock; the exception is what `opened` points to, which has its own mutex.
struct KeptPilots {
  std::string path;
  std::optional<FileIdentity> identity;  // nothing: not known (a save wrote it just now)
  bool settled = false;
  std::string bytes;  // the file as read or written: tokens protected
  // An error is kept as well, so a settled file that doesn't parse is reported again without being
  // parsed again.
  PilotsResult pilots;
  std::shared_ptr<const SealedTokens> sealed_access;  // of the same bytes
  // The access tokens of these bytes opened so far (plain, never written), each until its
  // expiry; shared by every later reading of the same bytes.
  struct Opened {
    std::mutex mutex;
    std::map<std::int64_t, std::string> tokens;
  };
  // Held by pointer, so a fresh reading with equal bytes can take it over and tokens needn't be
  // opened again.
  std::shared_ptr<Opened> opened = std::make_shared<Opened>();
};

struct KeptPilotsSlot {
  std::mutex mutex;
  std::shared_ptr<const KeptPilots> kept;
};
KeptPilotsSlot& KEPT_PILOTS() {
  static auto* slot = new KeptPilotsSlot();
  return *slot;
}

// Copies the pointer under the mutex; the reading stays alive for the caller even when a save
// replaces it meanwhile.
std::shared_ptr<const KeptPilots> kept_pilots() {
  auto& slot = KEPT_PILOTS();
  std::lock_guard lock(slot.mutex);
  return slot.kept;
}

Seam<RenewedLoginListener>& renewed_login_listener() {
  static Seam<RenewedLoginListener> listener;
  return listener;
}

// The pilots `now` lists as logged in whom `before` (a reading of the same file) listed as
// needing a new login.
std::vector<std::string> logins_made_again(const KeptPilots* before, const KeptPilots& now) {
  std::vector<std::string> names;
  // A first reading, one of another path or a failed one leaves nothing to compare, so nobody is
  // reported.
  if (before == nullptr || before->path != now.path || !before->pilots || !now.pilots) return names;
  for (const auto& pilot : **now.pilots) {
    if (pilot.needs_relogin) continue;
    const auto& old = **before->pilots;
    auto was =
        std::find_if(old.begin(), old.end(), [&](const Character& c) { return c.character_id == pilot.character_id; });
    // A pilot who wasn't listed before is a new login, not a renewed one.
    if (was != old.end() && was->needs_relogin) names.push_back(pilot.name);
  }
  return names;
}

void keep_pilots(std::shared_ptr<const KeptPilots> kept) {
  std::vector<std::string> renewed;
  {
    auto& slot = KEPT_PILOTS();
    std::lock_guard lock(slot.mutex);
    // Comparing and replacing happen under one lock, so two threads can't both compare with the
    // same old reading.
    if (kept) renewed = logins_made_again(slot.kept.get(), *kept);
    slot.kept = std::move(kept);
  }
  // The listener is called after the slot's mutex is released, so it can ask for the pilots
  // without waiting on its own thread.
  if (renewed.empty()) return;
  if (auto listener = renewed_login_listener().get()) {
    for (const auto& name : renewed) listener(name);
  }
}

// The records in list order without their tokens.
std::shared_ptr<const PilotList> pilot_list_of(const CharacterMap& records) {
  // A temporary store lets list_characters do the ordering, so both lists agree; the tokens are
  // then cleared from the copies it returns.
  CharacterStore view;
  view.characters = records;
  auto list = list_characters(view);
  for (auto& c : list) {
    c.access_token.clear();
    c.refresh_token.clear();
  }
  return std::make_shared<const PilotList>(std::move(list));
}

std::shared_ptr<const PilotList> no_pilots() {
  static const auto empty = std::make_shared<const PilotList>();
  return empty;
}

// A save of this process: its records are what the file now holds.
void keep_saved_pilots(const fs::path& path, std::string bytes, const CharacterMap& records, SealedTokens sealed) {
  // identity stays empty and settled false, so the next look_at_pilots reads the file once more;
  // if the bytes match, it takes over this list and adds the identity.
  auto kept = std::make_shared<KeptPilots>();
  kept->path = path.string();
  kept->bytes = std::move(bytes);
  kept->pilots = pilot_list_of(records);
  kept->sealed_access = std::make_shared<const SealedTokens>(std::move(sealed));
  keep_pilots(std::move(kept));
}

}  // namespace

struct PilotsReadScope::Reading {
  std::string path;
  PilotsResult pilots;
};

// Keeps a chain of open PilotsReadScope objects per thread, with `current` as the innermost and
// outer_ as the link. Within a scope, repeated requests for one path get the same reading until
// another path replaces it or a save on this thread calls forget.
struct PilotsReadScopeAccess {
  static thread_local PilotsReadScope* current;
  static PilotsReadScope::Reading* reading(const std::string& path) {
    if (current == nullptr || !current->reading_ || current->reading_->path != path) return nullptr;
    return current->reading_.get();
  }
  static void share(std::string path, const PilotsResult& pilots) {
    if (current == nullptr) return;
    current->reading_ = std::make_unique<PilotsReadScope::Reading>(PilotsReadScope::Reading{std::move(path), pilots});
  }
  static void forget() {
    // The outer scopes are cleared too, since they would otherwise answer with the list from
    // before the save once the inner ones end.
    for (PilotsReadScope* s = current; s != nullptr; s = s->outer_) s->reading_.reset();
  }
};
thread_local PilotsReadScope* PilotsReadScopeAccess::current = nullptr;

PilotsReadScope::PilotsReadScope() : outer_(PilotsReadScopeAccess::current) { PilotsReadScopeAccess::current = this; }
// Restoring the outer scope relies on scopes ending in reverse order on the thread that opened
// them.
PilotsReadScope::~PilotsReadScope() { PilotsReadScopeAccess::current = outer_; }

namespace {

using KeptResult = std::expected<std::shared_ptr<const KeptPilots>, StoreError>;
KeptResult look_at_pilots(const fs::path& path);

}  // namespace

PilotsResult stored_pilots() { return stored_pilots(config_characters_path()); }

PilotsResult stored_pilots(const fs::path& path) {
  std::string key = path.string();
  if (const auto* shared = PilotsReadScopeAccess::reading(key)) return shared->pilots;
  auto kept = look_at_pilots(path);
  // A failure is shared in the scope like a list, so repeated calls give the same answer.
  PilotsResult pilots = kept ? (*kept)->pilots : PilotsResult(std::unexpected(kept.error()));
  PilotsReadScopeAccess::share(std::move(key), pilots);
  return pilots;
}

// Besides a usable token there are three outcomes: an error when the file can't be read, nothing
// when the pilot isn't listed, and a KeptAccess with an empty token when the login has expired,
// has to be made again or can't be opened.
std::expected<std::optional<KeptAccess>, StoreError> kept_access(const fs::path& path, std::int64_t character_id,
                                                                 double now) {
  auto kept = look_at_pilots(path);
  if (!kept) return std::unexpected(kept.error());
  const KeptPilots& k = **kept;
  if (!k.pilots) return std::unexpected(k.pilots.error());
  const PilotList& list = **k.pilots;
  auto pilot =
      std::find_if(list.begin(), list.end(), [&](const Character& c) { return c.character_id == character_id; });
  if (pilot == list.end()) return std::optional<KeptAccess>();
  KeptAccess access{{}, pilot->expires_at, pilot->needs_relogin};
  auto& opened = *k.opened;
  // Written as !(now < expires_at), which makes the expiry second itself too late (1200 against
  // 1200) and also catches a NaN.
  if (access.needs_relogin || !(now < access.expires_at) || !k.sealed_access) {
    std::lock_guard lock(opened.mutex);
    opened.tokens.erase(character_id);  // dropped at its expiry
    return access;
  }
  {
    std::lock_guard lock(opened.mutex);
    if (auto it = opened.tokens.find(character_id); it != opened.tokens.end()) {
      access.access_token = it->second;
      return access;
    }
  }
  auto sealed = k.sealed_access->find(character_id);
  if (sealed == k.sealed_access->end()) return access;
  // Opened with no lock held, so other pilots' lookups don't wait for it. Two threads may open the
  // same token at once; insert_or_assign then leaves the later copy of the same text.
  auto plain = unprotect_token(sealed->second);
  if (!plain) return access;
  std::lock_guard lock(opened.mutex);
  access.access_token = opened.tokens.insert_or_assign(character_id, std::move(*plain)).first->second;
  return access;
}

namespace {

// The kept reading of the file, read again when the file changed.
KeptResult look_at_pilots(const fs::path& path) {
  const std::string key = path.string();
  // Taken before the file is looked at, so time spent reading can't make a fresh change seem
  // settled.
  const std::int64_t read_at = wall_clock_ns();
  const auto before = file_identity(path);
  if (!before) {  // no file yet: no pilots
    static const auto none = [] {
      auto k = std::make_shared<KeptPilots>();
      k->pilots = no_pilots();
      return std::shared_ptr<const KeptPilots>(std::move(k));
    }();
    return none;
  }
  auto kept = kept_pilots();
  if (kept && kept->path != key) kept = nullptr;
  if (kept && kept->settled && kept->identity == before) return kept;

  auto text = read_file_text(path);
  if (!text) return std::unexpected(io_error(text.error()));
  const auto after = file_identity(path);
  const bool steady = after == before;  // nothing replaced the file while it was read
  auto fresh = std::make_shared<KeptPilots>();
  fresh->path = key;
  fresh->identity = before;
  // A change at 10.0 s read at 11.5 s is 1.5 s old and not settled; read at 12.5 s it is. A file
  // time in the future gives a negative age and isn't settled either.
  fresh->settled = read_at - before->mtime_ns > SETTLED_AFTER_NS;
  // Equal bytes mean equal records, so the list and the opened tokens move over while identity and
  // settled are new. This is how a fresh file becomes a settled one without being parsed again.
  if (kept && kept->bytes == *text) {
    fresh->pilots = kept->pilots;
    fresh->sealed_access = kept->sealed_access;
    fresh->opened = kept->opened;
  } else {
    SealedTokens sealed;
    auto records = parse_character_text(*text, &sealed);
    if (records) {
      fresh->pilots = pilot_list_of(*records);
      fresh->sealed_access = std::make_shared<const SealedTokens>(std::move(sealed));
    } else {
      fresh->pilots = std::unexpected(records.error());
    }
  }
  fresh->bytes = std::move(*text);
  std::shared_ptr<const KeptPilots> result = fresh;
  // When the file changed during the read the caller still gets this result, but it isn't kept,
  // since its bytes may not belong to the identity.
  if (steady) keep_pilots(std::move(fresh));
  return result;
}

}  // namespace

void set_renewed_login_listener(RenewedLoginListener listener) {
  renewed_login_listener().exchange(std::move(listener));
}

void tell_renewed_login(const std::string& name) {
  if (auto listener = renewed_login_listener().get()) listener(name);
}

std::expected<void, StoreError> save_characters(CharacterStore& store) {
  // The other program's saves wait for this one from the re-read to the move, so neither
  // merges against a file the other is about to replace.
  if (store.path.has_parent_path()) {
    std::error_code ec;
    fs::create_directories(store.path.parent_path(), ec);
  }
  // The order, file lock and then CHARACTER_STORE_LOCK, has to be the same wherever both are
  // taken; the reverse could leave two threads waiting on each other.
  CharacterFileLock file_lock(store.path);
  std::lock_guard lock(CHARACTER_STORE_LOCK);
  json others = json::object();
  auto file = read_character_file(store.path, &others);
  // A file that can't be read ends the save before anything is written, so its content stays.
  if (!file) return std::unexpected(file.error());
  CharacterMap merged = std::move(*file);

  // Merges three states by id: the snapshot (as loaded), the store (as changed here) and the file
  // (as it is now). Records found in the file alone are already in `merged` and stay.
  for (const auto& [id, r] : store.characters) {
    json robj = character_json(r);
    auto s = store.snapshot.find(id);
    auto f = merged.find(id);
    bool has_s = s != store.snapshot.end();
    bool has_f = f != merged.end();
    if (has_s && s->second == robj) continue;  // not changed through this store
    if (!has_f && has_s) continue;             // removed from the file meanwhile: stays removed
    if (!has_f) {
      merged[id] = clone_character(r);
      continue;
    }
    const Character& fc = f->second;
    // The later expiry marks the newer login: 2000 in the file against 1500 here means the file's
    // login was refreshed since.
    bool file_newer = fc.expires_at > r.expires_at;
    // In the file but not in the snapshot: both sides added the pilot. This store's record wins,
    // except for a newer login and the members this build doesn't know.
    if (!has_s) {
      Character out = clone_character(r);
      if (file_newer) {
        out.refresh_token = fc.refresh_token;
        out.access_token = fc.access_token;
        out.expires_at = fc.expires_at;
        out.needs_relogin = fc.needs_relogin;
      }
      out.unknown = fc.unknown;
      f->second = std::move(out);
      continue;
    }
    // Starts from the file's record and lays the fields changed here over it. With role "a" in the
    // snapshot, "b" here and a new account in the file, the result has role "b" and the new
    // account.
    json out = character_json(fc);
    const json& sobj = s->second;
    for (const auto& [key, value] : robj.items()) {
      auto sv = sobj.find(key);
      if (sv != sobj.end() && *sv == value) continue;
      if (file_newer && is_login_key(key)) continue;
      out[key] = value;
    }
    auto merged_record = to_character(out);
    if (!merged_record) return std::unexpected(json_error(merged_record.error()));
    // `out` was built from known keys alone, so the unknown members are put back from the file's
    // record.
    merged_record->unknown = fc.unknown;
    f->second = std::move(*merged_record);
  }

  // Done once the merge has succeeded and while the locks are still held.
  remove_stale_temp_files(store.path);
  SealedTokens sealed;
  auto written = write_character_file(store.path, merged, &sealed, others);
  if (!written) return std::unexpected(written.error());
  // The kept reading is replaced while both locks are held, so a listener told of a renewed login
  // here runs under them as well.
  keep_saved_pilots(store.path, std::move(*written), merged, std::move(sealed));
  PilotsReadScopeAccess::forget();
  // The store takes over the merged records, other programs' changes included, and a new snapshot
  // for its next save. A failed save returns earlier and leaves both as they were, so the same
  // changes can be tried again.
  store.characters = std::move(merged);
  rebuild_snapshot(store);
  return {};
}

}  // namespace kestrin::core
