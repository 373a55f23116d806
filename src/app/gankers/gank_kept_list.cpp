#include "app/gankers/gank_kept_list.hpp"

#include <algorithm>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>

#include "app/gankers/gank_store.hpp"
#include "core/user_db.hpp"
#include "core/user_db_state.hpp"
#include "domain/gank_tally.hpp"

namespace kestrin::app {

namespace {

// The rows of one call, and what they hold for.
struct Published {
  core::UserDbState state;
  std::set<std::int64_t> systems;
  std::string cutoff;
  std::optional<std::string> earliest;  // the earliest kill held, nothing when none
  std::uint64_t min_group = 0;
  std::vector<std::int64_t> never;  // sorted
  std::shared_ptr<const domain::GankerRows> rows;
  // What held the systems asked for, kept alive so that its set can't be another one at the
  // same address: the same owner and set are the same systems, compared at no cost (an area
  // runs to thousands of systems, and every view asks).
  std::shared_ptr<const void> systems_owner;
  const std::set<std::int64_t>* systems_at = nullptr;

  // Rows of an earlier cutoff hold for a later one while no kill held is timed before it.
  bool fits(const core::UserDbState& now, const std::set<std::int64_t>& area, const std::shared_ptr<const void>& owner,
            const std::string& from, std::uint64_t group, const std::vector<std::int64_t>& never_ids) const {
    const bool same_systems = (owner && owner == systems_owner && &area == systems_at) || systems == area;
    return state == now && min_group == group && never == never_ids && same_systems && from >= cutoff &&
           (!earliest || *earliest >= from);
  }
};

struct KeptGankList {
  std::mutex mutex;
  std::condition_variable updated;
  bool busy = false;  // one caller brings the kills up to date; the others wait
  // Read by every view: taken under the lock, compared outside it (the area's systems run to
  // thousands).
  std::shared_ptr<const Published> published;
  GankListReads reads;

  // Touched only by the caller that set `busy`.
  domain::GankTally tally;
  bool built = false;
  core::UserDbState tally_state;
  std::set<std::int64_t> tally_systems;
  std::string tally_cutoff;
  std::int64_t seq = 0;  // the last version of gank_kills_added read
};

KeptGankList& kept_list() {
  static KeptGankList kept;
  return kept;
}

// Brings the kept kills to the state `now` (at least) and the cutoff, counting its reads in
// `reads` (touched under k.mutex only).
std::expected<void, std::string> bring_up_to_date(KeptGankList& k, const core::UserDbState& now,
                                                  const std::set<std::int64_t>& systems, const std::string& cutoff,
                                                  GankListReads& reads) {
  if (!k.built || !kill_changes_follow(k.tally_state, k.tally_systems, k.tally_cutoff, now, systems, cutoff)) {
    k.built = false;
    k.tally.clear();
    auto stored = read_gank_kills_with_seq(cutoff, systems);
    if (!stored) return std::unexpected(stored.error());
    for (const auto& kill : stored->kills) k.tally.add(kill);
    k.seq = stored->seq;
    k.tally_systems = systems;
    k.built = true;
    ++reads.whole;
  } else if (!added_kills_follow(k.tally_state, k.tally_systems, k.tally_cutoff, now, systems, cutoff)) {
    // A kill that may be held was deleted or stored again: those the changes since took out of
    // the window or the area go, and so does every held kill no longer stored.
    auto changes = read_gank_kill_changes(k.seq, cutoff, systems);
    if (!changes) {
      k.built = false;
      return std::unexpected(changes.error());
    }
    for (auto id : changes->left) k.tally.remove(id);
    k.tally.keep_only(changes->window);
    for (const auto& kill : changes->added.kills) k.tally.add(kill);
    k.seq = changes->added.seq;
    ++reads.after_deletion;
  } else if (now.versions[0] != k.tally_state.versions[0]) {
    auto added = read_gank_kills_added(k.seq, cutoff, systems);
    if (!added) {
      k.built = false;
      return std::unexpected(added.error());
    }
    for (const auto& kill : added->kills) k.tally.add(kill);
    k.seq = added->seq;
    ++reads.added;
  }
  k.tally.drop_before(cutoff);
  k.tally_cutoff = cutoff;
  k.tally_state = now;
  return {};
}

}  // namespace

std::expected<std::shared_ptr<const domain::GankerRows>, std::string> kept_ganker_rows(
    const std::set<std::int64_t>& systems, const std::string& cutoff, std::uint64_t min_group,
    const std::unordered_set<std::int64_t>& never, std::shared_ptr<const void> systems_owner) {
  NeverMarked marked{never, std::vector<std::int64_t>(never.begin(), never.end())};
  std::sort(marked.sorted.begin(), marked.sorted.end());
  return kept_ganker_rows_without(systems, cutoff, min_group, marked, std::move(systems_owner));
}

std::expected<std::shared_ptr<const domain::GankerRows>, std::string> kept_ganker_rows_without(
    const std::set<std::int64_t>& systems, const std::string& cutoff, std::uint64_t min_group,
    const NeverMarked& never_marked, std::shared_ptr<const void> systems_owner) {
  const std::unordered_set<std::int64_t>& never = never_marked.ids;
  const std::vector<std::int64_t>& never_ids = never_marked.sorted;
  const auto path = core::user_db_path();
  auto now = core::read_table_state(path, gank_kill_tables());
  if (!now) {
    // A file not there or not set up yet is opened (and set up) first.
    if (auto db = core::open_user_db(path); !db) return std::unexpected(db.error());
    now = core::read_table_state(path, gank_kill_tables());
    if (!now) return std::unexpected(std::string("the stored ganks' version can't be read"));
  }
  KeptGankList& k = kept_list();
  std::unique_lock lock(k.mutex);
  while (true) {
    if (const auto published = k.published) {
      lock.unlock();
      if (published->fits(*now, systems, systems_owner, cutoff, min_group, never_ids)) return published->rows;
      lock.lock();
      // Published again meanwhile: look at the new one.
      if (k.published != published) continue;
    }
    if (!k.busy) break;
    k.updated.wait(lock);
  }
  k.busy = true;
  lock.unlock();

  std::expected<std::shared_ptr<const domain::GankerRows>, std::string> out;
  Published fresh;
  GankListReads reads;
  try {
    auto read = bring_up_to_date(k, *now, systems, cutoff, reads);
    if (read) {
      fresh.state = *now;
      fresh.systems = systems;
      if (systems_owner) {
        fresh.systems_owner = std::move(systems_owner);
        fresh.systems_at = &systems;
      }
      fresh.cutoff = cutoff;
      if (const std::string* earliest = k.tally.earliest_time()) fresh.earliest = *earliest;
      fresh.min_group = min_group;
      fresh.never = never_ids;
      fresh.rows = std::make_shared<const domain::GankerRows>(k.tally.rows(min_group, never));
      out = fresh.rows;
    } else {
      out = std::unexpected(read.error());
    }
  } catch (...) {
    lock.lock();
    k.built = false;
    k.busy = false;
    k.updated.notify_all();
    throw;
  }
  lock.lock();
  k.reads.whole += reads.whole;
  k.reads.added += reads.added;
  k.reads.after_deletion += reads.after_deletion;
  if (out) k.published = std::make_shared<const Published>(std::move(fresh));
  k.busy = false;
  k.updated.notify_all();
  return out;
}

GankListReads gank_list_reads() {
  KeptGankList& k = kept_list();
  std::lock_guard lock(k.mutex);
  return k.reads;
}

}  // namespace kestrin::app
