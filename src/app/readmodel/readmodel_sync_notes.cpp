#include "app/readmodel/readmodel_sync_notes.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <utility>

#include "core/user_db.hpp"

namespace kestrin::app {
namespace {

struct KeptNotes {
  std::string_view key;
  std::string_view job;  // the sync that writes the list
};
constexpr KeptNotes KEPT_NOTES[] = {
    {FINANCE_SYNC_NOTES_KEY, "finance-sync"},
    {MINING_SYNC_NOTES_KEY, "mining-sync"},
    {INDUSTRY_SYNC_NOTES_KEY, "industry-sync"},
};

}  // namespace

std::vector<std::string> read_sync_notes(const std::filesystem::path& user_db, std::string_view key) {
  std::vector<std::string> notes;
  auto value = core::shared_setting(user_db, key);
  if (!value || !*value || !(*value)->is_array()) return notes;
  for (const auto& v : **value) {
    if (v.is_string()) notes.push_back(v.get<std::string>());
  }
  return notes;
}

core::DbResult<void> keep_sync_notes(const std::filesystem::path& user_db, std::string_view key,
                                     const std::vector<std::string>& notes) {
  return core::set_setting(user_db, key, nlohmann::json(notes));
}

std::vector<std::string_view> drop_sync_notes_naming(const std::filesystem::path& user_db, std::string_view text) {
  std::vector<std::string_view> jobs;
  for (const auto& kept : KEPT_NOTES) {
    std::vector<std::string> notes = read_sync_notes(user_db, kept.key);
    const auto stale = std::remove_if(notes.begin(), notes.end(),
                                      [&](const std::string& n) { return n.find(text) != std::string::npos; });
    if (stale == notes.end()) continue;
    notes.erase(stale, notes.end());
    // A list that can't be written keeps its notes until the sync runs again.
    (void)keep_sync_notes(user_db, kept.key, notes);
    jobs.push_back(kept.job);
  }
  return jobs;
}

}  // namespace kestrin::app
