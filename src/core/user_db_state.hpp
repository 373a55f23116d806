#pragma once
// Values computed from a database in WAL mode (the user database, the static cache), kept with the
// state of the database they were read in.
//
// The state is the file's identity (device, inode, size, mtime) and the `PRAGMA data_version` of
// a read-only connection kept open on it (opened once, no migration; opened again when the file
// is replaced). data_version changes whenever another connection, in this program or another,
// commits, so a kept value is used only while nothing was committed since it was read.
#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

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
  bool operator==(const UserDbState&) const = default;
};

// The database's state now; nothing when the file is missing or can't be opened read-only.
std::optional<UserDbState> read_user_db_state(const std::filesystem::path& path);

// The setting's stored text read on the kept connection: nothing inside when the key is absent,
// nothing at all when the kept connection can't answer (no file yet, no settings table).
std::optional<std::optional<std::string>> kept_setting_text(const std::filesystem::path& path, std::string_view key);

// Kept values of one type, one per argument key, all for one state of the database; safe to
// use from several threads. A value is computed without any lock held: two threads missing the
// same key at once both compute it.
template <class T>
class KeptPerUserDbState {
 public:
  struct Lookup {
    std::shared_ptr<const T> value;    // kept for this state
    std::optional<UserDbState> state;  // the state now (nothing: not keyable, don't keep)
  };

  Lookup find(const std::filesystem::path& path, const std::string& args) {
    auto now = read_user_db_state(path);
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
    auto after = read_user_db_state(path);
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

  void forget() {
    std::lock_guard lock(mutex_);
    kept_.clear();
  }

 private:
  static constexpr std::size_t MAX_KEPT = 32;
  std::mutex mutex_;
  std::map<std::string, std::pair<UserDbState, std::shared_ptr<const T>>> kept_;
};

}  // namespace kestrin::core
