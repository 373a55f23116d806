#pragma once
// User preferences: JSON values under text keys in the settings table of the user database,
// the market hub, bookmarks and the stored forms of staples, the PLEX vault and mission marks.
//
// Reads for display never fail (they fall back to a default). A change of one key is a
// read-modify-write through update_pref: it refuses to go on when the stored value can't be
// read (so a failed read never turns into a save that wipes what is stored), and changes of
// the same key in this process run one at a time.
#include <nlohmann/json.hpp>

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "domain/hubs.hpp"

namespace kestrin::app {

using domain::TradeHub;

inline constexpr std::string_view NOT_A_TRADE_HUB = "That isn't one of the five trade hubs.";
inline constexpr std::string_view BOOKMARK_NEEDS_FIELDS = "A bookmark needs a name, a location, and a system.";
inline constexpr std::string_view MY_BOOKMARKS = "My bookmarks";

// The stored value of the key; JSON null when absent, unreadable or not JSON.
nlohmann::json pref_json(std::string_view key);
// Stores the value under the key; the database's message on failure.
std::expected<void, std::string> save_pref(std::string_view key, const nlohmann::json& value);

// The stored value (nothing when the key is absent); an error when the database can't be read
// or the stored text is not JSON.
std::expected<std::optional<nlohmann::json>, std::string> read_pref_strict(const std::filesystem::path& db,
                                                                           std::string_view key);
// Reads the key (JSON null when absent), stores change(value) and returns it. Stops with the
// read's error without saving; serialised per key within the process.
std::expected<nlohmann::json, std::string> update_pref(
    const std::filesystem::path& db, std::string_view key,
    const std::function<nlohmann::json(const nlohmann::json&)>& change);
std::expected<nlohmann::json, std::string> update_pref(
    std::string_view key, const std::function<nlohmann::json(const nlohmann::json&)>& change);

// ---- Market hub ----

// The hub of the stored "market_hub" station; the Jita hub for anything else. Never fails.
TradeHub load_market_hub(const std::filesystem::path& user_db);
TradeHub user_market_hub();
// Saves {"station_id": id} for one of the five hub stations.
std::expected<TradeHub, std::string> set_market_hub(std::int64_t station_id);

// ---- Places and bookmarks ----

struct Place {
  std::string key;
  std::string name;
  std::string group;
  std::string character;
  std::int64_t location_id = 0;
  std::int64_t system_id = 0;
  bool removable = false;
  bool operator==(const Place&) const = default;
};

Place new_place(std::string key, std::string name, std::int64_t location_id, std::int64_t system_id, std::string group);

std::expected<void, std::string> add_bookmark(std::string_view name, std::int64_t location_id, std::int64_t system_id);
std::expected<void, std::string> remove_bookmark(std::int64_t location_id);

// ---- Stored forms of feature preferences ----

// "staples": sets {"name", "added"} under the type id, or removes it without a name.
nlohmann::json edit_staples(const nlohmann::json& staples, std::int64_t type_id, const std::optional<std::string>& name,
                            double now_secs);
// (type id, name) of the members whose key is an integer, sorted by lower-cased name (stable).
std::vector<std::pair<std::int64_t, std::string>> sorted_object_entries(const nlohmann::json& value);
// "plex_vault" from the posted fields "vault:<account>" = number (blanks and commas allowed).
nlohmann::json plex_vault_from_form(const std::vector<std::pair<std::string, std::string>>& fields);
// "mission_marks": sets {"mark", "note", "at"} for "fav" and "skip", removes the title otherwise.
nlohmann::json mission_mark_entry(const nlohmann::json& marks, std::string_view title, std::string_view mark,
                                  std::string_view note, std::string_view date);

}  // namespace kestrin::app
