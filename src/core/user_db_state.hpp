#pragma once
// Values computed from a database in WAL mode (the user database, the static cache), kept with the
// state of the database they were read in.
//
// The state is the file's identity (device, inode) and, read on a read-only connection kept open
// on it (opened once, no migration; opened again when the file is replaced), either SQLite's
// `PRAGMA data_version`, which changes whenever another connection, in this program or another,
// commits anything (with the file's size and mtime), or, for values read from a few tables only,
// those tables' versions in table_versions, which triggers bump at every change of their rows.
// A kept value is used only while nothing it was read from changed since.
#include <sys/types.h>

#include <condition_variable>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/db.hpp"

namespace kestrin::core {

struct UserDbState {
  std::string path;
  dev_t dev = 0;
  ino_t ino = 0;
  off_t size = 0;
  long long mtime_ns = 0;
  std::uint64_t connection = 0;  // which kept connection read data_version (values of two don't compare)
  std::int64_t data_version = 0;
  std::int64_t schema_version = 0;     // with table versions: any change of the schema moves it
  std::vector<std::int64_t> versions;  // of the tables asked for, in that order
  std::string mark;                    // the last of those tables' marks
  bool operator==(const UserDbState&) const = default;
};

// While one lives on a thread, the reads below (the states, the settings' texts) look at each
// database file once, at the first read of the scope, and take what they saw then for the rest
// of it, unless this program commits to a database meanwhile: a page's reads see one moment of
// each file, asking whether the file changed once instead of at every read. A commit of another
// program within the scope is seen by the next one. A scope inside another is part of it.
class ReadMoment {
 public:
  ReadMoment();
  ~ReadMoment();
  ReadMoment(const ReadMoment&) = delete;
  ReadMoment& operator=(const ReadMoment&) = delete;
};

// Said by every commit of this program's connections (their commit hook).
void note_local_commit();

// The database's state now; nothing when the file is missing or can't be opened read-only.
std::optional<UserDbState> read_user_db_state(const std::filesystem::path& path);
// The state of these tables (rows of table_versions), of the schema and of the file's
// identity: commits to other tables leave it alone. Nothing when the file is missing, can't be opened read-only or
// has no row for one of them (not migrated yet).
std::optional<UserDbState> read_table_state(const std::filesystem::path& path, const std::vector<std::string>& tables);

// Whether two states were read from the same file with the same tables, so that what was read
// in the first can be brought up to the second by what changed in between. The file is told by
// the kept connection that read the state, which is opened again (with a new id) whenever
// another file stands at the path: device and inode numbers alone can pass from a removed file
// to the next one made there (a restored backup, a new database), whose table versions start
// again where the old ones may have stood.
inline bool same_tables_of_one_file(const UserDbState& a, const UserDbState& b) {
  return a.connection == b.connection && a.schema_version == b.schema_version;
}

// The calling thread's own read-only connection on the database file at the path, opened on
// first use and again when another file stands there: for reads made on every page, which one
// connection shared by every request's thread would make queue for its lock. nullptr when there
// is no file or it can't be opened; the pointer serves until the thread's next call.
Db* thread_read_connection(const std::filesystem::path& path);

// The setting's stored text, read on a read-only connection of the calling thread's own: nullptr
// inside when the key is absent, nothing at all when it can't answer (no file yet, no settings
// table). The same object is handed out again while the file is unchanged.
std::optional<std::shared_ptr<const std::string>> kept_setting_text(const std::filesystem::path& path,
                                                                    std::string_view key);

// Frees the pages the calling thread's read-only connections hold in their caches (they stay
// open): for a thread about to wait a while.
void release_thread_connections_memory();

// Kept values of one type, one per argument key, all for one state of the database (of the
// whole file, or of the tables given); safe to use from several threads. `get` computes a
// missing value without any lock held, once: a caller missing the same key in the same state
// meanwhile waits for that value instead of computing it too.
template <class T>
class KeptPerUserDbState {
 public:
  KeptPerUserDbState() = default;
  explicit KeptPerUserDbState(std::vector<std::string> tables) : tables_(std::move(tables)) {}

  struct Lookup {
    std::shared_ptr<const T> value;    // kept for this state
    std::optional<UserDbState> state;  // the state now (nothing: not keyable, don't keep)
  };

  std::optional<UserDbState> state_now(const std::filesystem::path& path) const {
    return tables_.empty() ? read_user_db_state(path) : read_table_state(path, tables_);
  }

  Lookup find(const std::filesystem::path& path, const std::string& args) {
    auto now = state_now(path);
    if (!now) return {nullptr, std::nullopt};
    std::lock_guard lock(mutex_);
    auto it = kept_.find(args);
    if (it != kept_.end() && it->second.first == *now) return {it->second.second, now};
    return {nullptr, now};
  }

  // Keeps `value`, computed from the database in state `before`, if the database is still in
  // that state (false: something was committed meanwhile, nothing kept).
  bool keep(const std::filesystem::path& path, const UserDbState& before, const std::string& args,
            std::shared_ptr<const T> value) {
    auto after = state_now(path);
    if (!after || *after != before) return false;
    std::lock_guard lock(mutex_);
    // Values of older states are of no more use; a bound keeps many argument sets in check.
    for (auto it = kept_.begin(); it != kept_.end();) {
      it = it->second.first == before ? std::next(it) : kept_.erase(it);
    }
    if (kept_.size() >= MAX_KEPT) kept_.clear();
    kept_[args] = {before, std::move(value)};
    return true;
  }

  // The kept value, or the one `compute` (given the state it reads in, nothing when not
  // keyable) gives: std::expected<T, std::string>. Its error is not kept. When `compute` throws,
  // the exception goes on to this caller and one of those waiting computes in its place.
  template <class Compute>
  std::expected<std::shared_ptr<const T>, std::string> get(const std::filesystem::path& path, const std::string& args,
                                                           Compute&& compute) {
    while (true) {
      auto found = find(path, args);
      if (found.value) return found.value;
      if (!found.state) return computed(compute, found.state);
      std::shared_ptr<Flight> flight;
      {
        std::unique_lock lock(mutex_);
        auto& slot = flights_[args];
        if (slot && slot->state == *found.state) {
          flight = slot;
          flight_done_.wait(lock, [&] { return flight->finished; });
          if (flight->outcome) return *flight->outcome;
          continue;  // its computation threw: look again
        }
        slot = flight = std::make_shared<Flight>(*found.state);
      }
      std::optional<std::expected<std::shared_ptr<const T>, std::string>> outcome;
      try {
        outcome = computed(compute, found.state);
      } catch (...) {
        finish(args, flight, std::nullopt);
        throw;
      }
      if (*outcome) keep(path, *found.state, args, **outcome);
      finish(args, flight, outcome);
      return *outcome;
    }
  }

  void forget() {
    std::lock_guard lock(mutex_);
    kept_.clear();
  }

 private:
  // One computation under way, and what it gave once finished.
  struct Flight {
    explicit Flight(UserDbState s) : state(std::move(s)) {}
    UserDbState state;
    bool finished = false;
    std::optional<std::expected<std::shared_ptr<const T>, std::string>> outcome;
  };

  template <class Compute>
  static std::expected<std::shared_ptr<const T>, std::string> computed(Compute& compute,
                                                                       const std::optional<UserDbState>& state) {
    auto value = compute(state);
    if (!value) return std::unexpected(std::move(value.error()));
    return std::make_shared<const T>(std::move(*value));
  }

  void finish(const std::string& args, const std::shared_ptr<Flight>& flight,
              std::optional<std::expected<std::shared_ptr<const T>, std::string>> outcome) {
    {
      std::lock_guard lock(mutex_);
      flight->outcome = std::move(outcome);
      flight->finished = true;
      if (auto it = flights_.find(args); it != flights_.end() && it->second == flight) flights_.erase(it);
    }
    flight_done_.notify_all();
  }

  static constexpr std::size_t MAX_KEPT = 32;
  const std::vector<std::string> tables_;
  std::mutex mutex_;
  std::condition_variable flight_done_;
  std::map<std::string, std::pair<UserDbState, std::shared_ptr<const T>>> kept_;
  std::map<std::string, std::shared_ptr<Flight>> flights_;
};

}  // namespace kestrin::core
