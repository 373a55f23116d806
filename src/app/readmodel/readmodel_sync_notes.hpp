#pragma once
// What the last run of a sync couldn't read: one list of texts per sync, kept in a setting so
// the screens that show its figures can say why one is unknown, and dropped again once its
// cause is gone.
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "core/db.hpp"

namespace kestrin::app {

// The settings that hold the lists.
inline constexpr std::string_view FINANCE_SYNC_NOTES_KEY = "finance_sync_notes";
inline constexpr std::string_view MINING_SYNC_NOTES_KEY = "mining_sync_notes";
inline constexpr std::string_view INDUSTRY_SYNC_NOTES_KEY = "industry_sync_notes";

// The texts of the setting's list (none when it is missing, unreadable or not a list of texts).
std::vector<std::string> read_sync_notes(const std::filesystem::path& user_db, std::string_view key);
// Replaces the setting's list with these texts.
core::DbResult<void> keep_sync_notes(const std::filesystem::path& user_db, std::string_view key,
                                     const std::vector<std::string>& notes);

// Drops from every kept list the notes that contain `text`; the job ids of the syncs whose list
// held one ("finance-sync", "mining-sync", "industry-sync"), in that order.
std::vector<std::string_view> drop_sync_notes_naming(const std::filesystem::path& user_db, std::string_view text);

}  // namespace kestrin::app
