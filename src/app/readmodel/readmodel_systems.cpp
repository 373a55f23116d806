/*
 * Answers small look-ups from universe.db and the user database, turning failures into empty
 * results. Agent counts, pick lists and divisions are read once per state of universe.db and then
 * served from a static store in each function, while the other universe.db queries open the file
 * at each call. Gank counts come either from a map kept until the stored kills change or straight
 * from a connection the caller has open. Most list queries share one row walker, which leaves it
 * to the callback to reject a bad row.
 */
#include "app/readmodel/readmodel_systems.hpp"

#include <memory>
#include <unordered_set>

#include "core/sde/sde_schema.hpp"
#include "core/universe_file_key.hpp"
#include "core/user_db.hpp"
#include "core/user_db_state.hpp"

namespace kestrin::app {

namespace {

// Walks the rows of a statement: on_row returns nothing for an unreadable row (skipped); a failed
// step ends the walk. false when the statement could not be prepared.
template <class F>
bool each_row(core::Db& db, std::string_view sql, F&& on_row) {
  auto st = db.prepare(sql);
  if (!st) return false;
  while (true) {
    auto more = (*st)->step();
    if (!more || !*more) break;
    on_row((*st)->row());
  }
  (*st)->reset();
  // Says only that the statement was prepared: a walk that found no rows, or was ended by a failed
  // step, gives true as well.
  return true;
}

// The query must give id, name and pirate flag in that order. If an id comes more than once, the
// last row wins, which can happen because the callers group by id and name together.
void read_pick_list(core::Db& db, std::string_view sql, PickList& into) {
  each_row(db, sql, [&](const core::Row& row) {
    auto id = row.i64(0);
    auto name = row.text(1);
    auto pirate = row.i64(2);
    if (!id || !name || !pirate) return;
    into[*id] = {std::move(*name), *pirate != 0};
  });
}

// The value read from universe.db, kept while the file stays as it was read (the missions page
// asks for the agents' lists at every view).
template <class T, class Read>
std::shared_ptr<const T> shared_of_universe(core::KeptPerUniverseFile<T>& kept, Read read) {
  const auto path = core::universe_db_path();
  auto found = kept.find(path);
  if (found.value) return found.value;
  auto value = std::make_shared<const T>(read());
  // The key was taken before the read, so the value is filed under the state the file had then.
  // Without a key the value is still returned but not kept, and the next call reads again.
  if (found.key) kept.keep(path, *found.key, value);
  return value;
}
// Returns a copy, so callers may change or move from it without touching the kept object that
// others share.
template <class T, class Read>
T kept_of_universe(core::KeptPerUniverseFile<T>& kept, Read read) {
  return *shared_of_universe(kept, std::move(read));
}

// Zero means the table was read and is empty; nothing means that the file, the statement or the
// value couldn't be read.
std::optional<std::int64_t> read_agent_count() {
  auto db = core::open_universe_plain();
  if (!db) return std::nullopt;
  auto st = db->prepare("SELECT COUNT(*) FROM agents");
  if (!st) return std::nullopt;
  std::optional<std::int64_t> out;
  if (auto more = (*st)->step(); more && *more) {
    if (auto n = (*st)->row().i64(0)) out = *n;
  }
  (*st)->reset();
  return out;
}

}  // namespace

std::optional<std::int64_t> count_agents() {
  static core::KeptPerUniverseFile<std::optional<std::int64_t>> kept;
  return kept_of_universe(kept, read_agent_count);
}

// Copies both maps at each call; shared_agent_pick_lists hands out the kept object without that
// cost.
AgentPickLists agent_pick_lists() { return *shared_agent_pick_lists(); }

std::shared_ptr<const AgentPickLists> shared_agent_pick_lists() {
  static core::KeptPerUniverseFile<AgentPickLists> kept;
  return shared_of_universe(kept, [] {
    AgentPickLists out;
    auto db = core::open_universe_plain();
    if (!db) return out;
    // MAX makes the flag true if at least one agent of the group has it: flags 0, 0, 1 give 1.
    read_pick_list(*db, "SELECT corp_id, corp_name, MAX(pirate) FROM agents GROUP BY corp_id, corp_name",
                   out.corporations);
    read_pick_list(*db,
                   "SELECT faction_id, faction_name, MAX(pirate) FROM agents WHERE faction_id > 0 GROUP BY faction_id, "
                   "faction_name",
                   out.factions);
    return out;
  });
}

// Reads the file at each call, as nothing is kept here. The inner join leaves out an agent whose
// system has no row in systems.
std::vector<AgentRow> level4_agents() {
  std::vector<AgentRow> out;
  auto db = core::open_universe_plain();
  if (!db) return out;
  static constexpr std::string_view SQL =
      "SELECT a.id, a.name, a.level, a.agent_type, a.division, a.locator, a.corp_id, a.corp_name,\n"
      "                a.faction_id, a.faction_name, a.pirate, a.station_id, a.system_id, s.name, s.security\n"
      "         FROM agents a JOIN systems s ON s.id = a.system_id\n"
      "         WHERE a.level = 4 AND a.locator = 0 AND a.agent_type = 'BasicAgent'";
  each_row(*db, SQL, [&](const core::Row& row) {
    AgentRow a;
    auto id = row.i64(0);
    auto name = row.text(1);
    auto level = row.i64(2);
    auto type = row.text(3);
    auto division = row.text(4);
    auto locator = row.i64(5);
    auto corp_id = row.i64(6);
    auto corp_name = row.text(7);
    auto faction_id = row.i64(8);
    auto faction_name = row.text(9);
    auto pirate = row.i64(10);
    auto station_id = row.i64(11);
    auto system_id = row.i64(12);
    auto system_name = row.text(13);
    auto security = row.f64(14);
    // One unreadable column drops the whole agent, so no row goes out with a default standing in
    // for a real value.
    if (!id || !name || !level || !type || !division || !locator || !corp_id || !corp_name || !faction_id ||
        !faction_name || !pirate || !station_id || !system_id || !system_name || !security) {
      return;
    }
    // The values are matched to AgentRow's fields by position. Several neighbours have the same
    // type, such as station_id and system_id, so a swap would compile and show up only as wrong
    // data.
    out.push_back(AgentRow{*id, std::move(*name), *level, std::move(*type), std::move(*division), *locator != 0,
                           *corp_id, std::move(*corp_name), *faction_id, std::move(*faction_name), *pirate != 0,
                           *station_id, *system_id, std::move(*system_name), *security});
  });
  return out;
}

std::vector<std::string> agent_divisions() {
  static core::KeptPerUniverseFile<std::vector<std::string>> kept;
  return kept_of_universe(kept, [] {
    std::vector<std::string> out;
    auto db = core::open_universe_plain();
    if (!db) return out;
    each_row(*db, "SELECT DISTINCT division FROM agents WHERE division != '' ORDER BY division",
             [&](const core::Row& row) {
               if (auto d = row.text(0)) out.push_back(std::move(*d));
             });
    return out;
  });
}

std::optional<std::pair<std::string, double>> system_name_security(std::int64_t system_id) {
  if (system_id <= 0) return std::nullopt;
  auto db = core::open_universe_plain();
  if (!db) return std::nullopt;
  std::optional<std::pair<std::string, double>> out;
  auto st = db->prepare("SELECT name, security FROM systems WHERE id = ?1");
  // The bound id replaces ?1; a failure to prepare or bind gives the same empty result as an
  // unknown system.
  if (!st || !(*st)->bind_all(system_id)) return std::nullopt;
  if (auto more = (*st)->step(); more && *more) {
    auto row = (*st)->row();
    auto name = row.text(0);
    auto security = row.f64(1);
    // Both columns are needed: a system with a readable name but no readable security counts as
    // not found.
    if (name && security) out.emplace(std::move(*name), *security);
  }
  (*st)->reset();
  return out;
}

namespace {

// The statement must take one integer parameter and give an integer in its first column. Later
// rows are ignored, and no row, an unreadable value and a failed query all look the same to the
// caller.
std::optional<std::int64_t> first_i64(core::Db& db, std::string_view sql, std::int64_t arg) {
  auto st = db.prepare(sql);
  if (!st || !(*st)->bind_all(arg)) return std::nullopt;
  std::optional<std::int64_t> out;
  if (auto more = (*st)->step(); more && *more) {
    if (auto v = (*st)->row().i64(0)) out = *v;
  }
  (*st)->reset();
  return out;
}

}  // namespace

std::optional<std::int64_t> agent_station_system(std::int64_t station_id) {
  if (station_id <= 0) return std::nullopt;
  auto db = core::open_universe_plain();
  if (!db) return std::nullopt;
  // LIMIT 1 without an ORDER BY leaves the choice of row to SQLite, so the answer is definite only
  // as long as the agents of a station agree on its system.
  return first_i64(*db, "SELECT system_id FROM agents WHERE station_id = ?1 LIMIT 1", station_id);
}

std::optional<std::int64_t> station_system(std::int64_t station_id) {
  {
    // The inner block closes this connection before agent_station_system opens its own. If the
    // file can't be opened here, the second look-up isn't tried.
    auto db = core::open_universe_plain();
    if (!db) return std::nullopt;
    if (auto s = first_i64(*db, "SELECT system_id FROM npc_stations WHERE id = ?1", station_id)) return s;
  }
  return agent_station_system(station_id);
}

namespace {

using KillCounts = std::map<std::int64_t, std::int64_t>;

std::expected<KillCounts, std::string> read_kill_counts(const std::filesystem::path& path) {
  auto db = core::open_user_db(path);
  // An error, not an empty map, so that a database that can't be opened stays distinct from one
  // without kills.
  if (!db) return std::unexpected(db.error());
  KillCounts counts;
  each_row(*db, "SELECT system_id, COUNT(*) FROM gank_kills GROUP BY system_id", [&](const core::Row& row) {
    auto system = row.i64(0);
    auto count = row.i64(1);
    // SQLite normally returns the groups in ascending id order, so the end is the right hint and
    // each insert is cheap. A wrong hint would cost time but not correctness.
    if (system && count) counts.emplace_hint(counts.end(), *system, *count);
  });
  return counts;
}

// Every system's stored gank count, read again only when the stored kills change (pages ask for
// it on every request).
std::shared_ptr<const KillCounts> all_gank_kill_counts(const std::filesystem::path& path) {
  // Names the table whose changes make the kept counts out of date; a query reading a further
  // table would need it listed here too.
  static core::KeptPerUserDbState<KillCounts> kept{{"gank_kills"}};
  auto counts = kept.get(path, "", [&](const std::optional<core::UserDbState>&) { return read_kill_counts(path); });
  // A failed read becomes a null pointer, which gank_kill_counts must check before it searches the
  // map.
  return counts ? *counts : nullptr;
}

}  // namespace

std::unordered_map<std::int64_t, std::int64_t> gank_kill_counts(const std::vector<std::int64_t>& system_ids) {
  std::unordered_map<std::int64_t, std::int64_t> out;
  if (system_ids.empty()) return out;
  const auto all = all_gank_kill_counts(core::user_db_path());
  if (!all) return out;
  for (std::int64_t id : system_ids) {
    // A system without stored kills is left out instead of getting a 0, and a repeated id just
    // writes the same count again: ids 5, 5, 9 with three kills in 5 give one entry, 5 with 3.
    if (auto it = all->find(id); it != all->end()) out[id] = it->second;
  }
  return out;
}

std::unordered_map<std::int64_t, std::int64_t> gank_kill_counts(core::UserDb& db,
                                                                const std::vector<std::int64_t>& system_ids) {
  std::unordered_map<std::int64_t, std::int64_t> out;
  if (system_ids.empty()) return out;
  // One grouped query covers the whole request, and the set picks out the wanted systems. This
  // overload bypasses the kept map and counts what the given connection sees at that moment.
  const std::unordered_set<std::int64_t> wanted(system_ids.begin(), system_ids.end());
  each_row(db, "SELECT system_id, COUNT(*) FROM gank_kills GROUP BY system_id", [&](const core::Row& row) {
    auto system = row.i64(0);
    auto count = row.i64(1);
    if (!system || !count) return;
    if (wanted.contains(*system)) out[*system] = *count;
  });
  return out;
}

namespace {

std::vector<nlohmann::json> bookmark_elements(const core::DbResult<std::optional<nlohmann::json>>& value) {
  // Three cases give an empty list: the read failed, the setting has no value, or the value isn't
  // an array.
  if (!value || !*value || !(*value)->is_array()) return {};
  // Copies the elements without looking at their types, so callers must check each one before
  // reading its fields.
  return std::vector<nlohmann::json>((*value)->begin(), (*value)->end());
}

}  // namespace

std::vector<nlohmann::json> load_bookmarks(const std::filesystem::path& user_db) {
  return bookmark_elements(core::get_setting(user_db, "bookmarks"));
}

std::vector<nlohmann::json> load_bookmarks(core::UserDb& db) {
  return bookmark_elements(core::get_setting(db, "bookmarks"));
}

}  // namespace kestrin::app
