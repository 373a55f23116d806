/*
 * Stores and reads the note lists of syncs as JSON settings in the user database. Writing replaces
 * a whole setting with an object of time and texts, while reading goes through a small per-thread
 * store of lists already parsed. Dropping notes reads each known list the same way, erases the
 * matching texts and writes the remainder back under its old time.
 */
#include "app/readmodel/readmodel_sync_notes.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <memory>
#include <utility>
#include <vector>

#include "core/clock.hpp"
#include "core/user_db.hpp"

namespace kestrin::app {
namespace {

struct KeptNotes {
  std::string_view key;
  std::string_view job;  // the sync that writes the list
};
// drop_sync_notes visits just these keys, and the order here is the order of the job ids it
// returns.
constexpr KeptNotes KEPT_NOTES[] = {
    {FINANCE_SYNC_NOTES_KEY, "finance-sync"},
    {MINING_SYNC_NOTES_KEY, "mining-sync"},
    {INDUSTRY_SYNC_NOTES_KEY, "industry-sync"},
};

std::vector<std::string> texts_of(const nlohmann::json& list) {
  std::vector<std::string> notes;
  if (!list.is_array()) return notes;
  for (const auto& v : list) {
    if (v.is_string()) notes.push_back(v.get<std::string>());
  }
  return notes;
}

core::DbResult<void> store_notes(const std::filesystem::path& user_db, std::string_view key, const SyncNotes& kept) {
  return core::set_setting(user_db, key, nlohmann::json{{"at", kept.seen_at}, {"notes", kept.notes}});
}

}  // namespace

SyncNotes read_kept_sync_notes(const std::filesystem::path& user_db, std::string_view key) {
  SyncNotes kept;
  auto value = core::shared_setting(user_db, key);
  if (!value || !*value) return kept;
  // The value parsed stays the same object until the setting changes: each thread keeps the
  // lists it took from the last few.
  struct Taken {
    std::shared_ptr<const nlohmann::json> from;
    SyncNotes notes;
  };
  constexpr std::size_t KEPT = 4;
  thread_local std::vector<Taken> taken;
  for (auto it = taken.begin(); it != taken.end(); ++it) {
    // Compares addresses, not contents. Each entry's shared_ptr keeps its JSON object alive, so a
    // new value can't turn up at the address of an old one.
    if (it->from == *value) {
      // Moves the hit to the front and shifts the ones before it: A B C D with a hit on C becomes
      // C A B D. The last entry is thus the least recently used, the one dropped when the store is
      // full.
      std::rotate(taken.begin(), it, it + 1);
      return taken.front().notes;
    }
  }
  const nlohmann::json& stored = **value;
  if (stored.is_array()) {
    kept.notes = texts_of(stored);
  } else if (stored.is_object()) {
    if (auto notes = stored.find("notes"); notes != stored.end()) kept.notes = texts_of(*notes);
    if (auto at = stored.find("at"); at != stored.end() && at->is_number()) kept.seen_at = at->get<double>();
  }
  if (taken.size() >= KEPT) taken.pop_back();
  taken.insert(taken.begin(), Taken{*value, kept});
  return kept;
}

std::vector<std::string> read_sync_notes(const std::filesystem::path& user_db, std::string_view key) {
  return read_kept_sync_notes(user_db, key).notes;
}

core::DbResult<void> keep_sync_notes(const std::filesystem::path& user_db, std::string_view key,
                                     const std::vector<std::string>& notes) {
  auto stored = store_notes(user_db, key, SyncNotes{notes, core::now_unix_secs()});
  // Runs even when the write failed; the caller still gets the write's result.
  watch_kept_problems(notes);
  return stored;
}

std::vector<std::string_view> drop_sync_notes(const std::filesystem::path& user_db, const ProblemEnds& ends) {
  std::vector<std::string_view> jobs;
  for (const auto& kept : KEPT_NOTES) {
    SyncNotes notes = read_kept_sync_notes(user_db, kept.key);
    // A list with no matching note is neither rewritten nor reported.
    if (std::erase_if(notes.notes, [&](const std::string& n) { return ends(n); }) == 0) continue;
    // A list that can't be written keeps its notes until the sync runs again.
    (void)store_notes(user_db, kept.key, notes);
    jobs.push_back(kept.job);
  }
  return jobs;
}

}  // namespace kestrin::app
