#pragma once
// The gank watch's storage: its State under the setting "gank_watch_state" and its ganks in
// the table gank_kills of the user database.
#include <cstdint>
#include <expected>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "core/db.hpp"
#include "core/user_db_state.hpp"
#include "domain/gank_state.hpp"

namespace kestrin::app {

using domain::Attacker;
using domain::Concorded;
using domain::Fight;
using domain::Killmail;
using domain::State;

inline constexpr const char* GANK_STATE_KEY = "gank_watch_state";

// Every writer of State takes this, reads State afresh, changes and stores it, and lets go;
// it is never held across a request.
inline std::mutex GANK_STATE_LOCK;

// The stored State: the default when none is stored, and also (logged at warn) when the stored
// value is no fitting State. A database error is an error, so that a writer acts on nothing
// it could not read instead of storing defaults over the real State.
std::expected<State, std::string> read_gank_state();
// read_gank_state, with a database error giving the default too; for readers that only show.
State load_gank_state();
// load_gank_state, shared: the same object while the stored state stays the same.
std::shared_ptr<const State> shared_gank_state();
// Stores the whole State as sorted compact JSON; the database's error when it is not stored.
std::expected<void, std::string> save_gank_state(const State& state);
// save_gank_state, with a failure logged and otherwise ignored.
void store_gank_state(const State& state);

// Whether an entry of State's errors is the sweep's (a zKillboard request or storing its
// ganks); the contacts writer replaces only the others, its own notes.
bool is_sweep_error(const std::string& entry);

// INSERT OR IGNORE of each row, all in one transaction; the number of rows newly inserted, or
// the database's error with none of them stored.
core::DbResult<std::uint64_t> store_gank_kills(const std::vector<Killmail>& kills);
// The rows timed at or after since whose system is in systems, by time and then killmail id; a
// row whose columns cannot be read is skipped, one whose attackers text does not parse has no
// attackers. Any failure to open or prepare gives an empty list.
std::vector<Killmail> load_recent_gank_kills(const std::string& since, const std::set<std::int64_t>& systems);
// The same rows for a caller that acts on their absence (the contacts writer removes what isn't
// listed): any failure to open, prepare or step is the database's error, not a shorter list.
core::DbResult<std::vector<Killmail>> read_recent_gank_kills(const std::string& since,
                                                             const std::set<std::int64_t>& systems);

// Stored kills and the version (of gank_kills_added) the last of all stored kills was added at.
struct StoredGankKills {
  std::vector<Killmail> kills;
  std::int64_t seq = 0;
};
// read_recent_gank_kills with that version, read in the same snapshot.
core::DbResult<StoredGankKills> read_gank_kills_with_seq(const std::string& since,
                                                         const std::set<std::int64_t>& systems);
// The kills added at a version above `after`, in the order they were added, that are timed at or
// after since and lie in systems (rows are read as read_recent_gank_kills reads them), with the
// highest version seen; any failure is the database's error.
core::DbResult<StoredGankKills> read_gank_kills_added(std::int64_t after, const std::string& since,
                                                      const std::set<std::int64_t>& systems);

// What changed in the stored kills since version `after`, for kills held from `since` on in
// `systems`, read in one snapshot: the kills added or stored again since (as
// read_gank_kills_added gives them), the ids of those added that no longer belong (another
// system, an earlier time, unreadable columns), every id stored from `since` on (sorted: a held
// kill without one was deleted) and the highest version seen. Any failure is the database's error.
struct GankKillChanges {
  StoredGankKills added;
  std::vector<std::int64_t> left;
  std::vector<std::int64_t> window;
};
core::DbResult<GankKillChanges> read_gank_kill_changes(std::int64_t after, const std::string& since,
                                                       const std::set<std::int64_t>& systems);

// The tables whose state tells what happened to the stored kills: gank_kills' version moves at
// every change of a kill, gank_kills_removed's at every deletion, its mark being the latest time
// of a kill ever deleted.
const std::vector<std::string>& gank_kill_tables();
// Whether kills read at state `was` (of gank_kill_tables) in `was_systems` from `was_cutoff` on
// are brought up to state `now`, for `systems` from `cutoff` on, by the kills added since: not in
// another file, for other systems or an earlier cutoff, nor after the deletion of a kill that may
// be held (timed at or after the cutoff, it can't be told apart from the others; the sweep
// deletes only kills older than the window).
bool added_kills_follow(const core::UserDbState& was, const std::set<std::int64_t>& was_systems,
                        const std::string& was_cutoff, const core::UserDbState& now,
                        const std::set<std::int64_t>& systems, const std::string& cutoff);
// The same test without the deletions: whether kills read at `was` are brought up to `now` by
// read_gank_kill_changes.
bool kill_changes_follow(const core::UserDbState& was, const std::set<std::int64_t>& was_systems,
                         const std::string& was_cutoff, const core::UserDbState& now,
                         const std::set<std::int64_t>& systems, const std::string& cutoff);

}  // namespace kestrin::app
