#pragma once
// The character store: characters.json with every logged-in pilot and the pilot's tokens
// (protected on disk, plain in memory). Saves merge field by field with the file's current
// content, so two programs holding opened stores never undo each other's changes.
#include <nlohmann/json.hpp>

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kestrin::core {

struct Character {
  std::int64_t character_id = 0;
  std::string name;
  std::string refresh_token;
  std::string owner_hash;
  std::vector<std::string> scopes;
  std::string access_token;
  double expires_at = 0.0;
  std::string account;
  bool main = false;
  bool needs_relogin = false;
  std::string role;
  std::vector<nlohmann::json> goals;
  // The record's members this build doesn't know (a newer build's), carried through a save as
  // the file holds them.
  nlohmann::json unknown = nlohmann::json::object();

  bool operator==(const Character&) const = default;
};

inline Character clone_character(const Character& c) { return c; }

struct StoreError {
  enum class Kind { Io, Json };
  Kind kind = Kind::Io;
  std::string message;  // the underlying error's own text
  std::string text() const;
};

// "character file: {}" or "character file is not valid JSON: {}".
std::string fmt_store_error(const StoreError& error);

// What a page shows when the character file can't be read: the reason, and that nothing was
// changed.
std::string character_file_unreadable(std::string_view reason);

using CharacterMap = std::map<std::int64_t, Character>;

struct CharacterStore {
  std::filesystem::path path;
  CharacterMap characters;
  // Each record's JSON object (plain tokens) as last read from or written to the file.
  std::map<std::int64_t, nlohmann::json> snapshot;
};

// Held while a store reads the file and for the whole of a save.
inline std::mutex CHARACTER_STORE_LOCK;

// The lock file beside a character file: its extension replaced by "json.lock".
std::filesystem::path refresh_lock_path(const std::filesystem::path& characters_path);

// The exclusive lock on a character file's lock file, held across programs for the whole of a
// save and while a token refresh reads the file (never across a request to EVE SSO). A process
// keeps one hold per file: the first holder opens the lock file and takes its flock, other
// threads wait for it, and the holding thread may take it again, reusing the open descriptor.
// When the lock file can't be opened or locked, the holder goes on without the other programs'
// lock.
class CharacterFileLock {
 public:
  explicit CharacterFileLock(const std::filesystem::path& characters_path);
  ~CharacterFileLock();
  CharacterFileLock(const CharacterFileLock&) = delete;
  CharacterFileLock& operator=(const CharacterFileLock&) = delete;

  struct Slot;

 private:
  std::shared_ptr<Slot> slot_;
};

// load_character_store of Config's characters_path.
std::expected<CharacterStore, StoreError> open_characters();
std::expected<CharacterStore, StoreError> load_character_store(const std::filesystem::path& path);
std::expected<CharacterMap, StoreError> read_character_file(const std::filesystem::path& path);

// Main characters first, then by account, then by name (byte-wise), then by id.
std::vector<Character> list_characters(const CharacterStore& store);

// The stored pilots of a character file as list_characters orders them, each without its tokens
// (both empty): what the pages list. Kept in memory while the file stays as it is (its device,
// inode, size and change times, and for a file changed only just now its bytes), taken over from
// this process's own saves, and read and parsed again, outside CHARACTER_STORE_LOCK, only when
// the file changed. Only that parse of a changed file opens the tokens, to list a pilot whose
// tokens can't be read as needing a new login exactly as load_character_store does; the plain
// tokens are dropped at once. A file that can't be read gives load_character_store's StoreError.
using PilotList = std::vector<Character>;
std::expected<std::shared_ptr<const PilotList>, StoreError> stored_pilots();  // Config's characters_path
std::expected<std::shared_ptr<const PilotList>, StoreError> stored_pilots(const std::filesystem::path& path);

// While one lives on a thread, stored_pilots there looks at the file once: every later call on
// that thread gets the same list (or error), so all parts of one page show the same pilots for
// one look at the file. A save on the thread ends the sharing, so what it saved is read again.
// Scopes nest; the inner one shares its own reading.
class PilotsReadScope {
 public:
  PilotsReadScope();
  ~PilotsReadScope();
  PilotsReadScope(const PilotsReadScope&) = delete;
  PilotsReadScope& operator=(const PilotsReadScope&) = delete;

  struct Reading;

 private:
  PilotsReadScope* outer_;
  std::unique_ptr<Reading> reading_;
  friend struct PilotsReadScopeAccess;
};

// A pilot's access token as one reading of the file holds it: opened at its first use and kept
// with that reading, in memory only, until it expires; a changed file is a new reading, opened
// again. The token is empty when the file holds none, when it has expired (at `now`), when the
// pilot needs a new login, or when it can't be opened. Nothing when the file has no such pilot.
struct KeptAccess {
  std::string access_token;
  double expires_at = 0.0;
  bool needs_relogin = false;
};
std::expected<std::optional<KeptAccess>, StoreError> kept_access(const std::filesystem::path& path,
                                                                 std::int64_t character_id, double now);

std::optional<Character> find_character(const CharacterStore& store, std::int64_t character_id);
// Stores the record; an existing record keeps its account (when the new one is empty), main,
// role and goals. Returns the record as stored.
Character upsert_character(CharacterStore& store, const Character& character);
void set_main_character(CharacterStore& store, std::int64_t character_id);
// Merges the store's changes into the file's current content and writes it.
std::expected<void, StoreError> save_characters(CharacterStore& store);

// Logins made again, told to the one listener that waits for them (the dashboard server, whose
// kept problems a lapsed login caused then end): each pilot that a save or a new reading of the
// character file lists without needs_relogin where the reading before listed it with the flag
// (whichever program logged the pilot in), and each login a caller of this process tells of. The
// listener is called with the pilot's name on the thread that saved, read or told, possibly under
// the store's lock: it only takes note and returns.
using RenewedLoginListener = std::function<void(const std::string& name)>;
void set_renewed_login_listener(RenewedLoginListener listener);
void tell_renewed_login(const std::string& name);

// The record's JSON object of the 12 known keys with plain tokens, keys in byte order.
nlohmann::json character_json(const Character& c);

}  // namespace kestrin::core
