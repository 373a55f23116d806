/*
 * Turns stored JSON settings into values the program can use, and back, tolerating odd shapes on
 * the way in. Display reads go through core::get_setting and end in JSON null or a default hub,
 * while bookmark changes go through update_pref, which holds the key's mutex from the strict read
 * to the save. The table of those mutexes is the one piece of mutable state kept here, shared by
 * every thread. The functions for staples, the vault and mission marks touch no database: they
 * build a result from their arguments and leave storing it to the caller.
 */
#include "app/readmodel/prefs.hpp"

#include <algorithm>
#include <map>
#include <memory>
#include <mutex>

#include <fmt/format.h>

#include "core/user_db.hpp"
#include "domain/text.hpp"
#include "domain/unicode_case.hpp"

namespace kestrin::app {

using nlohmann::json;

// A failed read and an absent key both come back as null, so a change must not be built on this
// result: saving it could replace a value that merely couldn't be read.
json pref_json(std::string_view key) {
  auto value = core::get_setting(core::user_db_path(), key);
  if (!value || !*value) return nullptr;
  return std::move(**value);
}

std::expected<void, std::string> save_pref(std::string_view key, const json& value) {
  return core::set_setting(core::user_db_path(), key, value);
}

// Keeps three outcomes apart: an error, an empty optional for an absent key, and a value. A stored
// JSON null is a value here, though update_pref hands its callback null in both cases.
std::expected<std::optional<json>, std::string> read_pref_strict(const std::filesystem::path& db,
                                                                 std::string_view key) {
  auto conn = core::open_user_db(db);
  if (!conn) return std::unexpected(conn.error());
  auto text = conn->query_text("SELECT value FROM settings WHERE key = ?1", key);
  if (!text) return std::unexpected(text.error());
  if (!*text) return std::optional<json>();
  auto value = core::parse_json_value(**text);
  if (!value) return std::unexpected(fmt::format("The stored {} setting isn't valid JSON: {}", key, value.error()));
  return std::optional<json>(std::move(*value));
}

namespace {

// One mutex per settings key (keys are few and fixed, so the table only grows a little).
struct PrefLocks {
  std::mutex mutex;  // guards the table, never held during a change
  std::map<std::string, std::unique_ptr<std::mutex>, std::less<>> by_key;
};

// The reference stays valid after the table's lock is released, because entries are never erased
// and each mutex sits in its own allocation. Two threads asking for a new key take turns here, so
// both get the same mutex.
std::mutex& key_mutex(std::string_view key) {
  static PrefLocks PREF_LOCKS;
  std::lock_guard lock(PREF_LOCKS.mutex);
  auto it = PREF_LOCKS.by_key.find(key);
  if (it == PREF_LOCKS.by_key.end())
    it = PREF_LOCKS.by_key.emplace(std::string(key), std::make_unique<std::mutex>()).first;
  return *it->second;
}

}  // namespace

std::expected<json, std::string> update_pref(const std::filesystem::path& db, std::string_view key,
                                             const std::function<json(const json&)>& change) {
  // Held over the read, the change and the save, so two changes can't start from the same old
  // value and lose one. The mutex isn't recursive: the callback must not call update_pref for the
  // same key. Locks go by key alone, so the same key in two databases also takes turns.
  std::lock_guard lock(key_mutex(key));
  auto current = read_pref_strict(db, key);
  if (!current) return std::unexpected(current.error());
  json next = change(*current ? **current : json(nullptr));
  if (auto saved = core::set_setting(db, key, next); !saved) return std::unexpected(saved.error());
  return next;
}

std::expected<json, std::string> update_pref(std::string_view key, const std::function<json(const json&)>& change) {
  return update_pref(core::user_db_path(), key, change);
}

// ---- Market hub ----

TradeHub load_market_hub(const std::filesystem::path& user_db) {
  auto value = core::get_setting(user_db, "market_hub");
  if (!value || !*value || !(*value)->is_object()) return domain::TRADE_HUBS[0];
  const json& hub = **value;
  auto it = hub.find("station_id");
  if (it == hub.end()) return domain::TRADE_HUBS[0];
  std::optional<std::int64_t> station;
  // Unsigned comes first because is_number_integer is true for unsigned numbers as well. A number
  // above INT64_MAX leaves the station empty and so ends in the default hub.
  if (it->is_number_unsigned()) {
    auto u = it->get<std::uint64_t>();
    if (u <= static_cast<std::uint64_t>(INT64_MAX)) station = static_cast<std::int64_t>(u);
  } else if (it->is_number_integer()) {
    station = it->get<std::int64_t>();
  } else if (it->is_string()) {
    station = domain::parse_i64_strict(domain::trim_unicode(it->get_ref<const std::string&>()));
  }
  if (!station) return domain::TRADE_HUBS[0];
  return domain::hub_by_station(*station);
}

TradeHub user_market_hub() { return load_market_hub(core::user_db_path()); }

std::expected<TradeHub, std::string> set_market_hub(std::int64_t station_id) {
  // Checked before saving, so an unknown station leaves the stored hub as it was. The save
  // replaces the whole value without reading it, which is why it needs no update_pref.
  const TradeHub* hub = domain::find_hub_station(station_id);
  if (hub == nullptr) return std::unexpected(std::string(NOT_A_TRADE_HUB));
  if (auto saved = save_pref("market_hub", json{{"station_id", station_id}}); !saved) {
    return std::unexpected(saved.error());
  }
  return *hub;
}

// ---- Places and bookmarks ----

Place new_place(std::string key, std::string name, std::int64_t location_id, std::int64_t system_id,
                std::string group) {
  return Place{std::move(key), std::move(name), std::move(group), "", location_id, system_id, false};
}

namespace {

// Whether the element's "location_id" is an integer equal to id.
bool has_location(const json& element, std::int64_t id) {
  if (!element.is_object()) return false;
  auto it = element.find("location_id");
  if (it == element.end()) return false;
  if (it->is_number_unsigned()) {
    auto u = it->get<std::uint64_t>();
    // The sign test matters: cast to unsigned, an id of -1 would become 18446744073709551615 and
    // could equal a stored number.
    return id >= 0 && u == static_cast<std::uint64_t>(id);
  }
  return it->is_number_integer() && it->get<std::int64_t>() == id;
}

// Returns copies, so callers may move the elements out although the stored value is const.
// Anything but an array counts as an empty list.
std::vector<json> bookmark_list(const json& stored) {
  if (!stored.is_array()) return {};
  return std::vector<json>(stored.begin(), stored.end());
}

}  // namespace

std::expected<void, std::string> add_bookmark(std::string_view name, std::int64_t location_id, std::int64_t system_id) {
  const std::string_view trimmed = domain::trim_unicode(name);
  if (system_id <= 0 || location_id <= 0 || trimmed.empty()) return std::unexpected(std::string(BOOKMARK_NEEDS_FIELDS));
  Place place = new_place(fmt::format("c:{}", location_id), std::string(trimmed), location_id, system_id,
                          std::string(MY_BOOKMARKS));
  place.removable = true;
  // Dropping entries of the same location before appending keeps one bookmark per location; adding
  // it again gives it the new name and moves it to the end. Elements of an unexpected shape match
  // no location and are kept.
  auto saved = update_pref("bookmarks", [&](const json& stored) {
    json next = json::array();
    for (auto& element : bookmark_list(stored)) {
      if (!has_location(element, location_id)) next.push_back(std::move(element));
    }
    next.push_back(json{{"name", place.name},
                        {"location_id", place.location_id},
                        {"system_id", place.system_id},
                        {"group", place.group},
                        {"character", place.character}});
    return next;
  });
  if (!saved) return std::unexpected(saved.error());
  return {};
}

// Removing a location that has no bookmark succeeds and stores the list with the same elements.
std::expected<void, std::string> remove_bookmark(std::int64_t location_id) {
  auto saved = update_pref("bookmarks", [&](const json& stored) {
    json next = json::array();
    for (auto& element : bookmark_list(stored)) {
      if (!has_location(element, location_id)) next.push_back(std::move(element));
    }
    return next;
  });
  if (!saved) return std::unexpected(saved.error());
  return {};
}

// ---- Stored forms ----

json edit_staples(const json& staples, std::int64_t type_id, const std::optional<std::string>& name, double now_secs) {
  json out = staples.is_object() ? staples : json::object();
  const std::string key = std::to_string(type_id);
  if (name) {
    out[key] = json{{"name", *name}, {"added", now_secs}};
  } else {
    out.erase(key);
  }
  return out;
}

std::vector<std::pair<std::int64_t, std::string>> sorted_object_entries(const json& value) {
  std::vector<std::pair<std::int64_t, std::string>> out;
  if (!value.is_object()) return out;
  for (const auto& [key, member] : value.items()) {
    // A key that isn't an integer is skipped; a member without a text name is listed under its
    // key.
    auto id = domain::parse_i64_strict(key);
    if (!id) continue;
    std::string name = key;
    if (member.is_object()) {
      if (auto n = member.find("name"); n != member.end() && n->is_string()) name = n->get<std::string>();
    }
    out.emplace_back(*id, std::move(name));
  }
  // Members arrive in the text order of their keys, and equal names keep it: "10" stays ahead of
  // "9".
  std::stable_sort(out.begin(), out.end(), [](const auto& a, const auto& b) {
    return domain::to_lower_unicode(a.second) < domain::to_lower_unicode(b.second);
  });
  return out;
}

namespace {

// The text without white space (Unicode) and commas.
std::string strip_blanks_and_commas(std::string_view text) {
  std::string out;
  std::size_t i = 0;
  while (i < text.size()) {
    if (text[i] == ',') {
      ++i;
      continue;
    }
    std::string_view rest = text.substr(i);
    // Leading white space of rest: trim_unicode also trims the end, so guard the end with a mark.
    std::string guarded(rest);
    // Without the mark, the trailing blank of "5 " would be counted as leading. With it, " 5 "
    // becomes " 5 #", trimming removes one byte, and lead is 1.
    guarded += '#';
    std::size_t lead = guarded.size() - domain::trim_unicode(guarded).size();
    if (lead > 0) {
      i += lead;
      continue;
    }
    out += text[i++];
  }
  return out;
}

// The first n characters (code points) of a UTF-8 text.
std::string_view first_chars(std::string_view text, std::size_t n) {
  std::size_t i = 0, count = 0;
  while (i < text.size() && count < n) {
    // One character is a first byte plus the continuation bytes (10xxxxxx) after it, so the cut
    // never splits one: "éa" with n = 1 gives both bytes of "é".
    ++i;
    while (i < text.size() && (static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) ++i;
    ++count;
  }
  return text.substr(0, i);
}

}  // namespace

json plex_vault_from_form(const std::vector<std::pair<std::string, std::string>>& fields) {
  json out = json::object();
  static constexpr std::string_view PREFIX = "vault:";
  for (const auto& [name, value] : fields) {
    // The length test also skips a bare "vault:", which names no account.
    if (name.size() <= PREFIX.size() || !name.starts_with(PREFIX)) continue;
    auto n = domain::parse_i64_strict(strip_blanks_and_commas(value));
    if (!n) continue;
    // "1,500" is stored as 1500 and a negative number as 0. When an account is posted twice, the
    // last readable number wins.
    out[name.substr(PREFIX.size())] = std::max<std::int64_t>(*n, 0);
  }
  return out;
}

json mission_mark_entry(const json& marks, std::string_view title, std::string_view mark, std::string_view note,
                        std::string_view date) {
  json out = marks.is_object() ? marks : json::object();
  const std::string key(title);
  if (mark == "fav" || mark == "skip") {
    // The note is trimmed before it is cut, so leading blanks don't use up its 300 characters.
    out[key] = json{{"mark", mark}, {"note", first_chars(domain::trim_unicode(note), 300)}, {"at", date}};
  } else {
    out.erase(key);
  }
  return out;
}

}  // namespace kestrin::app
