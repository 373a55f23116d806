#include "domain/gankers.hpp"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <numeric>
#include <string_view>

namespace kestrin::domain {

namespace {

constexpr std::uint32_t NONE = std::numeric_limits<std::uint32_t>::max();

// Ids to dense indexes by open addressing: the list looks up every attacker of every kill.
class IdIndex {
 public:
  explicit IdIndex(std::size_t expected) {
    std::size_t capacity = 16;
    while (capacity < expected * 2) capacity *= 2;
    slots_.assign(capacity, Slot{});
  }
  // The index of id, adding it as next when new; `added` tells which.
  std::uint32_t find_or_add(std::int64_t id, std::uint32_t next, bool& added) {
    if ((size_ + 1) * 2 > slots_.size()) grow();
    std::size_t at = home(id);
    while (slots_[at].index != NONE) {
      if (slots_[at].id == id) {
        added = false;
        return slots_[at].index;
      }
      at = (at + 1) & (slots_.size() - 1);
    }
    slots_[at] = {id, next};
    ++size_;
    added = true;
    return next;
  }

 private:
  struct Slot {
    std::int64_t id = 0;
    std::uint32_t index = NONE;
  };
  std::size_t home(std::int64_t id) const {
    const std::uint64_t h = static_cast<std::uint64_t>(id) * 0x9E3779B97F4A7C15ull;
    return static_cast<std::size_t>(h >> 32) & (slots_.size() - 1);
  }
  void grow() {
    std::vector<Slot> old(slots_.size() * 2);
    old.swap(slots_);
    for (const auto& s : old) {
      if (s.index == NONE) continue;
      std::size_t at = home(s.id);
      while (slots_[at].index != NONE) at = (at + 1) & (slots_.size() - 1);
      slots_[at] = s;
    }
  }
  std::vector<Slot> slots_;
  std::size_t size_ = 0;
};

// The running totals of one pilot or group, touched for every attacker (kept small: rows are
// numbered in 32 bits). A killmail counts once per aggregate: rows are visited in order, so
// "already counted" is "the row counted last" unless the input holds a killmail id twice, when
// the (aggregate, killmail) pairs themselves are kept.
struct GankTally {
  std::uint32_t counted_row = NONE;
  std::uint32_t latest_row = NONE;   // the row of the latest time counted
  std::uint32_t first_group = NONE;  // pilots: the first group they were seen in
  std::uint64_t kills = 0;
  IskSum value;
};

// The rest of an aggregate.
struct GankAggregate {
  GankerKind kind = GankerKind::Pilot;
  std::int64_t id = 0;
  std::uint64_t pilots = 0;                // groups: the distinct pilots seen in them
  std::vector<std::uint32_t> more_groups;  // pilots: the other distinct groups they were seen in
  bool hides_pilots = false;               // groups: listed, or on the never list
};

}  // namespace

std::vector<Ganker> ganker_list(const std::vector<Killmail>& kills, const std::string& cutoff, std::uint64_t min_group,
                                const std::unordered_set<std::int64_t>& never) {
  bool repeated_ids = false;
  {
    std::vector<std::int64_t> ids;
    ids.reserve(kills.size());
    for (const auto& k : kills) ids.push_back(k.killmail_id);
    std::sort(ids.begin(), ids.end());
    repeated_ids = std::adjacent_find(ids.begin(), ids.end()) != ids.end();
  }
  // Systems by a dense index in the order of their ids, so that counting an aggregate's
  // systems is a plain array and its systems sort as plain numbers.
  std::vector<std::int64_t> system_ids;
  std::vector<std::uint32_t> row_system(kills.size(), 0);
  {
    IdIndex system_index(64);
    for (std::size_t row = 0; row < kills.size(); ++row) {
      bool added = false;
      row_system[row] =
          system_index.find_or_add(kills[row].system_id, static_cast<std::uint32_t>(system_ids.size()), added);
      if (added) system_ids.push_back(kills[row].system_id);
    }
    std::vector<std::uint32_t> by_id(system_ids.size());
    std::iota(by_id.begin(), by_id.end(), 0u);
    std::sort(by_id.begin(), by_id.end(),
              [&](std::uint32_t x, std::uint32_t y) { return system_ids[x] < system_ids[y]; });
    std::vector<std::uint32_t> rank(system_ids.size());
    std::vector<std::int64_t> sorted_ids(system_ids.size());
    for (std::uint32_t n = 0; n < by_id.size(); ++n) {
      rank[by_id[n]] = n;
      sorted_ids[n] = system_ids[by_id[n]];
    }
    for (auto& system : row_system) system = rank[system];
    system_ids = std::move(sorted_ids);
  }
  // Rows in time order (as stored kills are read) make each row counted the latest so far.
  const bool in_time_order =
      std::is_sorted(kills.begin(), kills.end(), [](const Killmail& x, const Killmail& y) { return x.time < y.time; });
  // With repeated killmail ids, each row's killmail as the dense index of its id.
  std::vector<std::uint32_t> row_kill;
  std::unordered_set<std::uint64_t> counted_pairs;
  if (repeated_ids) {
    IdIndex kill_index(kills.size());
    std::uint32_t next = 0;
    row_kill.resize(kills.size());
    for (std::size_t row = 0; row < kills.size(); ++row) {
      bool added = false;
      row_kill[row] = kill_index.find_or_add(kills[row].killmail_id, next, added);
      if (added) ++next;
    }
  }

  std::vector<GankAggregate> aggs;
  // Every counted (aggregate, system) in row order; the systems of the listed rows come from it.
  std::vector<std::pair<std::uint32_t, std::uint32_t>> counted;
  std::size_t attackers = 0;
  for (const auto& k : kills) attackers += k.attackers.size();
  counted.reserve(attackers * 2);
  IdIndex pilot_index(1024), alliance_index(256), corp_index(256);

  std::vector<GankTally> tallies;
  auto count = [&](std::uint32_t agg, std::uint32_t row) {
    GankTally& a = tallies[agg];
    if (a.counted_row == row) return;
    a.counted_row = row;
    if (repeated_ids && !counted_pairs.insert((static_cast<std::uint64_t>(agg) << 32) | row_kill[row]).second) return;
    const Killmail& k = kills[row];
    ++a.kills;
    a.value.add(k.value);
    counted.emplace_back(agg, row_system[row]);
    if (in_time_order          ? !k.time.empty()
        : a.latest_row == NONE ? k.time > std::string_view()
                               : k.time > kills[a.latest_row].time) {
      a.latest_row = row;
    }
  };
  auto aggregate_of = [&](IdIndex& index, GankerKind kind, std::int64_t id) {
    bool added = false;
    const std::uint32_t agg = index.find_or_add(id, static_cast<std::uint32_t>(aggs.size()), added);
    if (added) {
      tallies.emplace_back();
      aggs.emplace_back();
      aggs.back().kind = kind;
      aggs.back().id = id;
    }
    return agg;
  };

  for (std::uint32_t row = 0; row < kills.size(); ++row) {
    const Killmail& k = kills[row];
    if (k.time < cutoff) continue;
    for (const auto& a : k.attackers) {
      const std::uint32_t pilot = aggregate_of(pilot_index, GankerKind::Pilot, a.character_id);
      count(pilot, row);
      std::uint32_t group;
      if (a.alliance_id > 0) {
        group = aggregate_of(alliance_index, GankerKind::Alliance, a.alliance_id);
      } else if (a.corporation_id > 0 && !is_npc_corp(a.corporation_id)) {
        group = aggregate_of(corp_index, GankerKind::Corp, a.corporation_id);
      } else {
        continue;
      }
      count(group, row);
      GankTally& p = tallies[pilot];
      if (p.first_group == NONE) {
        p.first_group = group;
        ++aggs[group].pilots;
      } else if (p.first_group != group && std::find(aggs[pilot].more_groups.begin(), aggs[pilot].more_groups.end(),
                                                     group) == aggs[pilot].more_groups.end()) {
        aggs[pilot].more_groups.push_back(group);
        ++aggs[group].pilots;
      }
    }
  }

  const std::uint64_t threshold = std::max<std::uint64_t>(min_group, 1);
  std::vector<std::uint32_t> shown;
  for (std::uint32_t i = 0; i < aggs.size(); ++i) {
    GankAggregate& g = aggs[i];
    if (g.kind == GankerKind::Pilot) continue;
    const bool never_listed = never.contains(g.id);
    const bool listed = tallies[i].kills >= threshold && !never_listed;
    if (listed) shown.push_back(i);
    g.hides_pilots = never_listed || listed;
  }
  for (std::uint32_t i = 0; i < aggs.size(); ++i) {
    const GankAggregate& p = aggs[i];
    if (p.kind != GankerKind::Pilot || never.contains(p.id)) continue;
    if (const auto first = tallies[i].first_group; first != NONE && aggs[first].hides_pilots) continue;
    if (std::any_of(p.more_groups.begin(), p.more_groups.end(),
                    [&](std::uint32_t group) { return aggs[group].hides_pilots; })) {
      continue;
    }
    shown.push_back(i);
  }
  auto last_of = [&](const GankTally& a) {
    return a.latest_row == NONE ? std::string_view() : std::string_view(kills[a.latest_row].time);
  };
  std::sort(shown.begin(), shown.end(), [&](std::uint32_t x, std::uint32_t y) {
    const GankTally& a = tallies[x];
    const GankTally& b = tallies[y];
    if (a.kills != b.kills) return a.kills > b.kills;
    if (const auto la = last_of(a), lb = last_of(b); la != lb) return la > lb;
    if (aggs[x].id != aggs[y].id) return aggs[x].id < aggs[y].id;
    return aggs[x].kind < aggs[y].kind;
  });

  // The counted systems of the shown aggregates, grouped by aggregate.
  std::vector<std::uint32_t> order(aggs.size(), NONE);
  for (std::uint32_t n = 0; n < shown.size(); ++n) order[shown[n]] = n;
  std::vector<std::uint32_t> start(shown.size() + 1, 0);
  for (const auto& [agg, system] : counted) {
    if (order[agg] != NONE) ++start[order[agg] + 1];
  }
  std::partial_sum(start.begin(), start.end(), start.begin());
  std::vector<std::uint32_t> systems_of(start.back());
  {
    std::vector<std::uint32_t> fill(start.begin(), start.end() - 1);
    for (const auto& [agg, system] : counted) {
      if (order[agg] != NONE) systems_of[fill[order[agg]]++] = system;
    }
  }

  std::vector<Ganker> rows;
  rows.reserve(shown.size());
  std::vector<std::uint32_t> per_system(system_ids.size(), 0);
  std::vector<std::uint32_t> touched;
  std::vector<std::uint64_t> by_kills;
  for (std::uint32_t n = 0; n < shown.size(); ++n) {
    const GankAggregate& a = aggs[shown[n]];
    const GankTally& t = tallies[shown[n]];
    Ganker& g = rows.emplace_back();
    g.kind = a.kind;
    g.id = a.id;
    g.kills = t.kills;
    g.pilots = a.kind == GankerKind::Pilot ? 1 : a.pilots;
    g.value = t.value.value();
    g.last = last_of(t);
    touched.clear();
    for (std::uint32_t at = start[n]; at < start[n + 1]; ++at) {
      if (per_system[systems_of[at]]++ == 0) touched.push_back(systems_of[at]);
    }
    // Kills descending, then id: one number each, the kills inverted above the index.
    by_kills.clear();
    for (auto system : touched) {
      by_kills.push_back((static_cast<std::uint64_t>(UINT32_MAX - per_system[system]) << 32) | system);
      per_system[system] = 0;
    }
    std::sort(by_kills.begin(), by_kills.end());
    g.systems.reserve(by_kills.size());
    for (auto key : by_kills) {
      g.systems.emplace_back(system_ids[key & UINT32_MAX], UINT32_MAX - (key >> 32));
    }
  }
  return rows;
}

namespace {

bool is_friendly(const Ganker& r, const Affiliations& affiliations, const std::unordered_set<std::int64_t>& friendly) {
  if (friendly.contains(r.id)) return true;
  if (r.kind != GankerKind::Pilot) return false;
  auto a = affiliations.find(r.id);
  return a != affiliations.end() && (friendly.contains(a->second.first) || friendly.contains(a->second.second));
}

}  // namespace

std::vector<Ganker> drop_friendly(const std::vector<Ganker>& rows, const Affiliations& affiliations,
                                  const std::unordered_set<std::int64_t>& friendly) {
  if (friendly.empty()) return rows;
  std::vector<Ganker> out;
  for (const auto& r : rows) {
    if (!is_friendly(r, affiliations, friendly)) out.push_back(r);
  }
  return out;
}

GankerRows drop_friendly(const GankerRows& rows, const Affiliations& affiliations,
                         const std::unordered_set<std::int64_t>& friendly) {
  if (friendly.empty()) return rows;
  GankerRows out;
  for (const auto& r : rows) {
    if (!is_friendly(*r, affiliations, friendly)) out.push_back(r);
  }
  return out;
}

std::vector<Ganker> ganker_values(const GankerRows& rows) {
  std::vector<Ganker> out;
  out.reserve(rows.size());
  for (const auto& r : rows) out.push_back(*r);
  return out;
}

}  // namespace kestrin::domain
