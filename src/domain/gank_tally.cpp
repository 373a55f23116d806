#include "domain/gank_tally.hpp"

#include <algorithm>

namespace kestrin::domain {

namespace {

template <class V>
auto find_key(V& sorted, auto key) {
  return std::lower_bound(sorted.begin(), sorted.end(), key, [](const auto& e, auto k) { return e.first < k; });
}

// Adds `step` to the count of `key` in a vector sorted by key, dropping an entry that reaches
// 0; the count before the change.
template <class K>
std::uint32_t bump(std::vector<std::pair<K, std::uint32_t>>& sorted, K key, int step) {
  auto it = find_key(sorted, key);
  if (it == sorted.end() || it->first != key) it = sorted.insert(it, {key, 0});
  const std::uint32_t before = it->second;
  it->second = static_cast<std::uint32_t>(static_cast<std::int64_t>(before) + step);
  if (it->second == 0) sorted.erase(it);
  return before;
}

}  // namespace

std::uint32_t GankTally::tally_of(GankerKind kind, std::int64_t id) {
  auto& index = kind == GankerKind::Pilot ? pilots_ : kind == GankerKind::Alliance ? alliances_ : corps_;
  auto [it, added] = index.try_emplace(id, static_cast<std::uint32_t>(tallies_.size()));
  if (added) {
    tallies_.emplace_back();
    tallies_.back().kind = kind;
    tallies_.back().id = id;
  }
  return it->second;
}

void GankTally::count(std::uint32_t t, const KillNode& node, int step) {
  Tally& tally = tallies_[t];
  auto at = std::lower_bound(tally.kills.begin(), tally.kills.end(), node.first,
                             [](const KillNode* k, const KillKey& key) { return k->first < key; });
  if (step > 0) {
    // A kill after every other one of the tally adds to the sum in order; any other change
    // leaves the sum to be taken again in order.
    if (at == tally.kills.end() && !tally.value_stale) {
      tally.value += node.second.value;
    } else {
      tally.value_stale = true;
    }
    tally.kills.insert(at, &node);
  } else {
    if (at != tally.kills.end() && *at == &node) tally.kills.erase(at);
    tally.value_stale = !tally.kills.empty();
    if (tally.kills.empty()) tally.value = 0;
  }
  bump(tally.systems, node.second.system_id, step);
}

void GankTally::pair(std::uint32_t pilot, std::uint32_t group, int step) {
  const std::uint32_t before = bump(tallies_[pilot].members, group, step);
  // A group's pilots are the pilots seen in it in a held kill.
  if (step > 0 && before == 0) ++tallies_[group].pilots;
  if (step < 0 && before == 1) --tallies_[group].pilots;
}

void GankTally::add(const Killmail& kill) {
  remove(kill.killmail_id);
  HeldKill held;
  held.system_id = kill.system_id;
  held.value = kill.value;
  held.attackers.reserve(kill.attackers.size());
  for (const auto& a : kill.attackers) {
    const std::uint32_t pilot = tally_of(GankerKind::Pilot, a.character_id);
    std::uint32_t group = NONE;
    if (a.alliance_id > 0) {
      group = tally_of(GankerKind::Alliance, a.alliance_id);
    } else if (a.corporation_id > 0 && !is_npc_corp(a.corporation_id)) {
      group = tally_of(GankerKind::Corp, a.corporation_id);
    }
    held.attackers.emplace_back(pilot, group);
  }
  auto it = kills_.emplace(KillKey{kill.time, kill.killmail_id}, std::move(held)).first;
  by_id_[kill.killmail_id] = it;
  // Each pilot, group and (pilot, group) counts a kill once, however often it is named in it.
  std::vector<std::uint32_t> touched;
  auto pairs = it->second.attackers;
  for (const auto& [pilot, group] : pairs) {
    touched.push_back(pilot);
    if (group != NONE) touched.push_back(group);
  }
  std::sort(touched.begin(), touched.end());
  touched.erase(std::unique(touched.begin(), touched.end()), touched.end());
  for (auto t : touched) count(t, *it, +1);
  std::sort(pairs.begin(), pairs.end());
  pairs.erase(std::unique(pairs.begin(), pairs.end()), pairs.end());
  for (const auto& [pilot, group] : pairs) {
    if (group != NONE) pair(pilot, group, +1);
  }
}

void GankTally::unhold(std::map<KillKey, HeldKill>::iterator it) {
  std::vector<std::uint32_t> touched;
  auto pairs = it->second.attackers;
  for (const auto& [pilot, group] : pairs) {
    touched.push_back(pilot);
    if (group != NONE) touched.push_back(group);
  }
  std::sort(touched.begin(), touched.end());
  touched.erase(std::unique(touched.begin(), touched.end()), touched.end());
  for (auto t : touched) count(t, *it, -1);
  std::sort(pairs.begin(), pairs.end());
  pairs.erase(std::unique(pairs.begin(), pairs.end()), pairs.end());
  for (const auto& [pilot, group] : pairs) {
    if (group != NONE) pair(pilot, group, -1);
  }
  by_id_.erase(it->first.second);
  kills_.erase(it);
}

void GankTally::remove(std::int64_t killmail_id) {
  if (auto found = by_id_.find(killmail_id); found != by_id_.end()) unhold(found->second);
}

void GankTally::drop_before(std::string_view cutoff) {
  while (!kills_.empty() && std::string_view(kills_.begin()->first.first) < cutoff) unhold(kills_.begin());
}

void GankTally::clear() {
  kills_.clear();
  by_id_.clear();
  tallies_.clear();
  pilots_.clear();
  alliances_.clear();
  corps_.clear();
}

const std::string* GankTally::earliest_time() const { return kills_.empty() ? nullptr : &kills_.begin()->first.first; }

std::vector<Ganker> GankTally::rows(std::uint64_t min_group, const std::unordered_set<std::int64_t>& never) {
  const std::uint64_t threshold = std::max<std::uint64_t>(min_group, 1);
  std::vector<char> hides(tallies_.size(), 0);
  std::vector<std::uint32_t> shown;
  for (std::uint32_t t = 0; t < tallies_.size(); ++t) {
    const Tally& g = tallies_[t];
    if (g.kind == GankerKind::Pilot || g.kills.empty()) continue;
    const bool never_listed = never.contains(g.id);
    const bool listed = g.kills.size() >= threshold && !never_listed;
    if (listed) shown.push_back(t);
    hides[t] = never_listed || listed;
  }
  for (std::uint32_t t = 0; t < tallies_.size(); ++t) {
    const Tally& p = tallies_[t];
    if (p.kind != GankerKind::Pilot || p.kills.empty() || never.contains(p.id)) continue;
    if (std::any_of(p.members.begin(), p.members.end(), [&](const auto& m) { return hides[m.first] != 0; })) continue;
    shown.push_back(t);
  }
  auto last_of = [&](std::uint32_t t) -> const std::string& { return tallies_[t].kills.back()->first.first; };
  std::sort(shown.begin(), shown.end(), [&](std::uint32_t x, std::uint32_t y) {
    const Tally& a = tallies_[x];
    const Tally& b = tallies_[y];
    if (a.kills.size() != b.kills.size()) return a.kills.size() > b.kills.size();
    if (const auto& la = last_of(x), &lb = last_of(y); la != lb) return la > lb;
    if (a.id != b.id) return a.id < b.id;
    return a.kind < b.kind;
  });

  std::vector<Ganker> out;
  out.reserve(shown.size());
  for (auto t : shown) {
    Tally& a = tallies_[t];
    if (a.value_stale) {
      a.value = 0;
      for (const KillNode* k : a.kills) a.value += k->second.value;
      a.value_stale = false;
    }
    Ganker& g = out.emplace_back();
    g.kind = a.kind;
    g.id = a.id;
    g.kills = a.kills.size();
    g.pilots = a.kind == GankerKind::Pilot ? 1 : a.pilots;
    g.value = a.value;
    g.last = last_of(t);
    g.systems.reserve(a.systems.size());
    for (const auto& [system, n] : a.systems) g.systems.emplace_back(system, n);
    std::sort(g.systems.begin(), g.systems.end(), [](const auto& x, const auto& y) {
      return x.second != y.second ? x.second > y.second : x.first < y.first;
    });
  }
  return out;
}

}  // namespace kestrin::domain
