#pragma once
// What the last run of a sync couldn't read: one list of texts per sync with the time the run
// met them, kept in a setting so the screens that show its figures can say why one is unknown
// and since when, and dropped again once its cause is gone.
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "app/jobs/kept_problems.hpp"
#include "core/db.hpp"

namespace kestrin::app {

// The settings that hold the lists.
inline constexpr std::string_view FINANCE_SYNC_NOTES_KEY = "finance_sync_notes";
inline constexpr std::string_view MINING_SYNC_NOTES_KEY = "mining_sync_notes";
inline constexpr std::string_view INDUSTRY_SYNC_NOTES_KEY = "industry_sync_notes";

struct SyncNotes {
  std::vector<std::string> notes;
  double seen_at = 0.0;  // Unix seconds of the run that met them; 0 when not known
};

// The setting's list with its time: {"at": Unix seconds, "notes": [texts]}, or a bare list of
// texts (no time); none when it is missing or unreadable.
SyncNotes read_kept_sync_notes(const std::filesystem::path& user_db, std::string_view key);
// The texts alone.
std::vector<std::string> read_sync_notes(const std::filesystem::path& user_db, std::string_view key);
// Replaces the setting's list with these texts, met now, and watches the reads they name
// (watch_kept_problems).
core::DbResult<void> keep_sync_notes(const std::filesystem::path& user_db, std::string_view key,
                                     const std::vector<std::string>& notes);

// Drops from every kept list the notes that `ends` holds for (the others keep their time); the
// job ids of the syncs whose list held one ("finance-sync", "mining-sync", "industry-sync"), in
// that order.
std::vector<std::string_view> drop_sync_notes(const std::filesystem::path& user_db, const ProblemEnds& ends);

}  // namespace kestrin::app
