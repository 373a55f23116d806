/*
 * Keeps running tallies per pilot, alliance and corporation over a set of held kills, and turns
 * them into ranked rows. add and unhold apply the same steps with opposite signs through count and
 * pair, so each held kill remembers the tallies it touched. Tallies are addressed by their index
 * in tallies_, which stays valid until clear because entries are only appended. Costly work is put
 * off: a lost latest kill is looked up in refresh, system counts can wait as notes for settle, and
 * rows rebuilds only what changed.
 */
#include "domain/gank_tally.hpp"

#include <algorithm>
#include <iterator>

namespace kestrin::domain {

namespace {

// Adds `step` to the count of `key` in a vector sorted by key, dropping an entry that reaches
// 0; the count before the change.
template <class K>
std::uint32_t bump(std::vector<std::pair<K, std::uint32_t>>& sorted, K key, int step) {
  auto it = std::lower_bound(sorted.begin(), sorted.end(), key, [](const auto& e, K k) { return e.first < k; });
  // A negative step needs a key that was counted before; on a new entry it would wrap below 0.
  // Taking 1 from a count of 1 erases the entry and returns 1.
  if (it == sorted.end() || it->first != key) it = sorted.insert(it, {key, 0});
  const std::uint32_t before = it->second;
  it->second = static_cast<std::uint32_t>(static_cast<std::int64_t>(before) + step);
  if (it->second == 0) sorted.erase(it);
  return before;
}

// Moves the system in a list ordered by kills descending, then system id, from `before` kills
// to `after` (0: not listed), so that a row's systems are in order without being sorted.
void move_system(std::vector<std::pair<std::int64_t, std::uint64_t>>& by_kills, std::int64_t system,
                 std::uint64_t before, std::uint64_t after) {
  using Entry = std::pair<std::int64_t, std::uint64_t>;
  // The same order as the sort in rows, which builds the list; if the two differed, the binary
  // searches here would miss entries.
  auto ahead = [](const Entry& x, const Entry& y) {
    return x.second != y.second ? x.second > y.second : x.first < y.first;
  };
  const Entry now{system, after};
  if (before == 0) {
    if (after > 0) by_kills.insert(std::lower_bound(by_kills.begin(), by_kills.end(), now, ahead), now);
    return;
  }
  // The list still holds the old count, so the entry is found by its old place.
  const auto at = std::lower_bound(by_kills.begin(), by_kills.end(), Entry{system, before}, ahead);
  if (at == by_kills.end() || at->first != system) return;  // not listed: nothing to move
  if (after == 0) {
    by_kills.erase(at);
  } else if (ahead(now, *at)) {
    // Shifts the entries in between by one and writes the new count into the gap. With (30, 5),
    // (10, 3), (20, 3) and system 20 going from 3 to 4, the result is (30, 5), (20, 4), (10, 3).
    const auto to = std::lower_bound(by_kills.begin(), at, now, ahead);
    std::rotate(to, at, at + 1);
    *to = now;
  } else {
    const auto to = std::lower_bound(at + 1, by_kills.end(), now, ahead);
    std::rotate(at, at + 1, to);
    *(to - 1) = now;
  }
}

template <class T>
void sort_unique(std::vector<T>& v) {
  std::sort(v.begin(), v.end());
  v.erase(std::unique(v.begin(), v.end()), v.end());
}

}  // namespace

GankTally::TimePrefix GankTally::time_prefix(std::string_view time) {
  std::uint64_t words[2] = {0, 0};
  for (std::size_t i = 0; i < 16 && i < time.size(); ++i) {
    // The first byte goes into the highest bits, so comparing the words in order compares the text
    // bytewise. For "2024-05-01T12:34:56Z" the 16 bytes end after the minutes, so equal prefixes
    // still need the full key. A shorter text is padded with zero bits.
    words[i / 8] |= static_cast<std::uint64_t>(static_cast<unsigned char>(time[i])) << (8 * (7 - i % 8));
  }
  return {words[0], words[1]};
}

std::uint32_t GankTally::tally_of(GankerKind kind, std::int64_t id) {
  auto& index = kind == GankerKind::Pilot ? pilots_ : kind == GankerKind::Alliance ? alliances_ : corps_;
  // The index is taken before the append, so it equals the new entry's place. Appending can move
  // the tallies, so a Tally reference must not be held across this call.
  auto [it, added] = index.try_emplace(id, static_cast<std::uint32_t>(tallies_.size()));
  if (added) {
    tallies_.emplace_back();
    tallies_.back().kind = kind;
    tallies_.back().id = id;
  }
  return it->second;
}

void GankTally::mark_stale(Tally& tally) {
  // The flag keeps stale_ equal to the number of stale tallies, which refresh relies on to skip
  // its walk.
  if (tally.stale) return;
  tally.stale = true;
  ++stale_;
}

void GankTally::row_changes(std::uint32_t t) { tallies_[t].row_changed = true; }

void GankTally::rank_changes(std::uint32_t t) { tallies_[t].ranked = false; }

// Reads last on both sides, so both tallies need a held kill and refresh must have run. Id and
// then kind settle ties, which leaves no two tallies equal, as there is one per kind and id.
bool GankTally::before(std::uint32_t x, std::uint32_t y) const {
  const Tally& a = tallies_[x];
  const Tally& b = tallies_[y];
  if (a.kills != b.kills) return a.kills > b.kills;
  if (const auto& la = a.last->first, &lb = b.last->first; la != lb) return la > lb;
  if (a.id != b.id) return a.id < b.id;
  return a.kind < b.kind;
}

void GankTally::count(std::uint32_t t, const Kills::value_type& node, int step) {
  row_changes(t);
  rank_changes(t);
  Tally& tally = tallies_[t];
  if (step > 0) {
    ++tally.kills;
    tally.value.add(node.second.value);
    // The prefix settles most comparisons without touching the text; the full key, time and then
    // killmail id, decides only on a tie. A stale tally is skipped because refresh will set its
    // last anyway.
    if (!tally.stale && (!tally.last || tally.last_prefix < node.second.prefix ||
                         (tally.last_prefix == node.second.prefix && *tally.last < node.first))) {
      tally.last = &node.first;
      tally.last_prefix = node.second.prefix;
    }
  } else {
    --tally.kills;
    tally.value.subtract(node.second.value);
    if (tally.kills == 0) {
      // With no kills left there is no latest one to look for, so the tally stops being stale and
      // refresh can count on finding a kill for each stale one.
      if (tally.stale) --stale_;
      tally.stale = false;
      tally.value = IskSum();
      tally.last = nullptr;
    } else if (tally.last == &node.first) {
      // The kill going was its latest: which one is latest now takes a look at the others.
      mark_stale(tally);
    }
  }
  if (tally.kills == 0) {
    // No held kill counts for it: no system either.
    tally.systems.clear();
    tally.pending.clear();
    tally.by_kills.clear();
  } else if (tally.by_kills_kept) {
    // Once by_kills is kept, systems is exact and pending is empty, so both lists are updated at
    // once.
    const std::uint32_t before = bump(tally.systems, node.second.system_id, step);
    move_system(tally.by_kills, node.second.system_id, before,
                static_cast<std::uint64_t>(static_cast<std::int64_t>(before) + step));
  } else {
    tally.pending.emplace_back(node.second.system_id, step);
    // Keeps the notes from growing without bound while spreading the cost of a merge over many
    // kills: with 10 systems, the 53rd note triggers it.
    if (tally.pending.size() > 2 * tally.systems.size() + 32) settle(tally);
  }
}

void GankTally::settle(Tally& tally) {
  if (tally.pending.empty()) return;
  auto& notes = tally.pending;
  // Notes are summed per system, so their order within one system does not matter. Systems {7: 2}
  // with notes (7, -1), (9, +1), (7, -1) become {9: 1}, as the 0 for system 7 is dropped.
  std::sort(notes.begin(), notes.end(), [](const auto& x, const auto& y) { return x.first < y.first; });
  std::vector<std::pair<std::int64_t, std::uint32_t>> merged;
  merged.reserve(tally.systems.size() + notes.size());
  auto held = tally.systems.begin();
  for (auto note = notes.begin(); note != notes.end();) {
    const std::int64_t system = note->first;
    for (; held != tally.systems.end() && held->first < system; ++held) merged.push_back(*held);
    std::int64_t n = 0;
    if (held != tally.systems.end() && held->first == system) n = (held++)->second;
    for (; note != notes.end() && note->first == system; ++note) n += note->second;
    if (n > 0) merged.emplace_back(system, static_cast<std::uint32_t>(n));
  }
  merged.insert(merged.end(), held, tally.systems.end());
  tally.systems = std::move(merged);
  notes.clear();
}

void GankTally::pair(std::uint32_t pilot, std::uint32_t group, int step) {
  // members counts, per group, the held kills that show the pilot in it. Only the steps from 0 to
  // 1 and from 1 to 0 change the group's number of pilots. The rank does not depend on that
  // number, so only the row is marked.
  const std::uint32_t before = bump(tallies_[pilot].members, group, step);
  // A group's pilots are the pilots seen in it in a held kill.
  if (step > 0 && before == 0) ++tallies_[group].pilots;
  if (step < 0 && before == 1) --tallies_[group].pilots;
  row_changes(group);
}

void GankTally::add(const Killmail& kill) {
  // Adding a kill that is already held replaces it instead of counting it twice.
  remove(kill.killmail_id);
  HeldKill held;
  held.prefix = time_prefix(kill.time);
  held.system_id = kill.system_id;
  held.value = kill.value;
  held.touched.reserve(kill.attackers.size() * 2);
  held.pairs.reserve(kill.attackers.size());
  for (const auto& a : kill.attackers) {
    const std::uint32_t pilot = tally_of(GankerKind::Pilot, a.character_id);
    held.touched.push_back(pilot);
    std::uint32_t group = NONE;
    // The alliance stands for the attacker when there is one, and the corporation only when there
    // is none and it is no NPC corporation. Otherwise the pilot is counted without a group.
    if (a.alliance_id > 0) {
      group = tally_of(GankerKind::Alliance, a.alliance_id);
    } else if (a.corporation_id > 0 && !is_npc_corp(a.corporation_id)) {
      group = tally_of(GankerKind::Corp, a.corporation_id);
    }
    if (group == NONE) continue;
    held.touched.push_back(group);
    held.pairs.emplace_back(pilot, group);
  }
  // Each pilot, group and (pilot, group) counts a kill once, however often it is named in it.
  sort_unique(held.touched);
  sort_unique(held.pairs);
  // The kill is stored before it is counted, because count keeps a pointer to its key in kills_.
  // Pilots 1 and 2 of alliance 9, with pilot 1 named twice, give the alliance one kill and two
  // pilots.
  auto it = kills_.emplace(KillKey{kill.time, kill.killmail_id}, std::move(held)).first;
  by_id_[kill.killmail_id] = it;
  for (auto t : it->second.touched) count(t, *it, +1);
  for (const auto& [pilot, group] : it->second.pairs) pair(pilot, group, +1);
}

void GankTally::unhold(Kills::iterator it) {
  // Counts back before erasing: the lists being walked live in the node, and count compares the
  // address of its key with last.
  for (auto t : it->second.touched) count(t, *it, -1);
  for (const auto& [pilot, group] : it->second.pairs) pair(pilot, group, -1);
  by_id_.erase(it->first.second);
  kills_.erase(it);
}

void GankTally::remove(std::int64_t killmail_id) {
  if (auto found = by_id_.find(killmail_id); found != by_id_.end()) unhold(found->second);
}

// Kills are held in time order, so the loop can stop at the first one at or after cutoff.
void GankTally::drop_before(std::string_view cutoff) {
  while (!kills_.empty() && std::string_view(kills_.begin()->first.first) < cutoff) unhold(kills_.begin());
}

void GankTally::keep_only(const std::vector<std::int64_t>& ids) {
  // ids must be sorted ascending for the binary search. The ids to go are collected first, since
  // remove erases from by_id_, which the loop is walking.
  std::vector<std::int64_t> gone;
  for (const auto& [id, at] : by_id_) {
    if (!std::binary_search(ids.begin(), ids.end(), id)) gone.push_back(id);
  }
  for (auto id : gone) remove(id);
}

// The index maps, ranked_ and the held kills all refer to places in tallies_, so they have to be
// emptied together.
void GankTally::clear() {
  kills_.clear();
  by_id_.clear();
  tallies_.clear();
  stale_ = 0;
  ranked_.clear();
  pilots_.clear();
  alliances_.clear();
  corps_.clear();
}

// The pointer goes into the held kill's key and ends with that kill.
const std::string* GankTally::earliest_time() const { return kills_.empty() ? nullptr : &kills_.begin()->first.first; }

void GankTally::refresh() {
  // One walk over the held kills serves all stale tallies, and it is skipped when there are none.
  if (stale_ == 0) return;
  for (auto& t : tallies_) {
    if (t.stale) t.last = nullptr;
  }
  // The held kills in (time, killmail id) order: each stale tally's last one seen is its latest.
  for (const auto& node : kills_) {
    for (auto t : node.second.touched) {
      if (tallies_[t].stale) {
        tallies_[t].last = &node.first;
        tallies_[t].last_prefix = node.second.prefix;
      }
    }
  }
  for (auto& t : tallies_) t.stale = false;
  stale_ = 0;
}

// refresh has to come first, because both the ranking and the rows read last.
GankerRows GankTally::rows(std::uint64_t min_group, const std::unordered_set<std::int64_t>& never) {
  refresh();
  const std::uint64_t threshold = std::max<std::uint64_t>(min_group, 1);
  // 1: a group listed or never listed (its pilots aren't listed alone); 2: listed.
  std::vector<char> shown(tallies_.size(), 0);
  for (std::uint32_t t = 0; t < tallies_.size(); ++t) {
    const Tally& g = tallies_[t];
    if (g.kind == GankerKind::Pilot || g.kills == 0) continue;
    const bool never_listed = never.contains(g.id);
    if (never_listed) shown[t] = 1;
    if (g.kills >= threshold && !never_listed) shown[t] = 2;
  }
  for (std::uint32_t t = 0; t < tallies_.size(); ++t) {
    const Tally& p = tallies_[t];
    if (p.kind != GankerKind::Pilot || p.kills == 0 || never.contains(p.id)) continue;
    // One shown or never-listed group is enough to hide a pilot. With min_group 3, an alliance
    // with 2 kills stays at 0 and its pilots get rows of their own; at 3 kills its row replaces
    // them.
    if (std::any_of(p.members.begin(), p.members.end(), [&](const auto& m) { return shown[m.first] != 0; })) continue;
    shown[t] = 2;
  }
  // The order: the rows shown last time whose place still holds keep it, and the others shown
  // now are sorted and merged in, so an update sorts only what changed.
  {
    std::vector<std::uint32_t> kept;
    kept.reserve(ranked_.size());
    for (auto t : ranked_) {
      // Unchanged tallies keep their order relative to each other, so kept is already sorted.
      // Clearing the flag on the others lets them enter moved when they are shown, now or in a
      // later call.
      if (tallies_[t].ranked && shown[t] == 2) {
        kept.push_back(t);
      } else {
        tallies_[t].ranked = false;
      }
    }
    std::vector<std::uint32_t> moved;
    for (std::uint32_t t = 0; t < tallies_.size(); ++t) {
      if (shown[t] == 2 && !tallies_[t].ranked) moved.push_back(t);
    }
    for (auto t : moved) tallies_[t].ranked = true;
    auto by_rank = [this](std::uint32_t x, std::uint32_t y) { return before(x, y); };
    std::sort(moved.begin(), moved.end(), by_rank);
    ranked_.clear();
    ranked_.reserve(kept.size() + moved.size());
    std::merge(kept.begin(), kept.end(), moved.begin(), moved.end(), std::back_inserter(ranked_), by_rank);
  }
  // The rows shown, each built again only when its tally changed since it was last built.
  GankerRows out;
  out.reserve(ranked_.size());
  for (auto t : ranked_) {
    Tally& a = tallies_[t];
    if (a.row_changed || !a.row) {
      a.row_changed = false;
      // Builds a new object instead of changing the old one, which rows returned earlier may still
      // share.
      auto g = std::make_shared<Ganker>();
      g->kind = a.kind;
      g->id = a.id;
      g->kills = a.kills;
      g->pilots = a.kind == GankerKind::Pilot ? 1 : a.pilots;
      g->value = a.value.value();
      g->last = a.last->first;
      // Done when a tally's row is first built; from then on count keeps by_kills in order. Until
      // that point a tally only collects notes, so settle must bring systems up to date first.
      if (!a.by_kills_kept) {
        settle(a);
        a.by_kills.assign(a.systems.begin(), a.systems.end());
        std::sort(a.by_kills.begin(), a.by_kills.end(), [](const auto& x, const auto& y) {
          return x.second != y.second ? x.second > y.second : x.first < y.first;
        });
        a.by_kills_kept = true;
      }
      g->systems = a.by_kills;
      a.row = std::move(g);
    }
    out.push_back(a.row);
  }
  return out;
}

}  // namespace kestrin::domain
