#include "domain/gankers.hpp"

#include <algorithm>
#include <cstdint>
#include <functional>

namespace kestrin::domain {

namespace {

// The running totals of one pilot or group. A killmail counts once per aggregate: rows are
// visited in order, so "already counted" is "the row counted last" unless the input holds a
// killmail id twice, when the ids themselves are kept.
struct GankAggregate {
  std::string last;
  std::size_t last_row = SIZE_MAX;
  std::uint64_t kills = 0;
  std::unordered_set<std::int64_t> kill_ids;   // only with repeated killmail ids
  std::unordered_set<std::int64_t> pilot_ids;  // groups only; a pilot is one pilot
  // Per system (by its index among the kills' systems): a short list while few, then a count
  // for every system.
  std::vector<std::pair<std::uint32_t, std::uint64_t>> few_systems;
  std::vector<std::uint64_t> all_systems;
  double value = 0.0;

  void count(const Killmail& k, std::uint32_t system, std::size_t row, bool repeated_ids, std::size_t systems) {
    if (last_row == row) return;
    last_row = row;
    if (repeated_ids && !kill_ids.insert(k.killmail_id).second) return;
    ++kills;
    value += k.value;
    add_system(system, systems);
    if (k.time > last) last = k.time;
  }
  void add_system(std::uint32_t system, std::size_t systems) {
    if (all_systems.empty()) {
      for (auto& [id, n] : few_systems) {
        if (id == system) {
          ++n;
          return;
        }
      }
      if (few_systems.size() < 16) {
        few_systems.emplace_back(system, 1);
        return;
      }
      all_systems.assign(systems, 0);
      for (const auto& [id, n] : few_systems) all_systems[id] = n;
      few_systems.clear();
    }
    ++all_systems[system];
  }
};

using GroupKey = std::pair<GankerKind, std::int64_t>;
struct GroupKeyHash {
  std::size_t operator()(const GroupKey& k) const {
    return std::hash<std::int64_t>()(k.second) * 3 + static_cast<std::size_t>(k.first);
  }
};

Ganker row_of(GankerKind kind, std::int64_t id, const GankAggregate& a, const std::vector<std::int64_t>& system_ids) {
  Ganker g{kind, id, a.kills, kind == GankerKind::Pilot ? 1 : a.pilot_ids.size(), a.value, a.last, {}};
  if (a.all_systems.empty()) {
    for (const auto& [index, n] : a.few_systems) g.systems.emplace_back(system_ids[index], n);
  } else {
    for (std::size_t index = 0; index < a.all_systems.size(); ++index) {
      if (a.all_systems[index] > 0) g.systems.emplace_back(system_ids[index], a.all_systems[index]);
    }
  }
  std::sort(g.systems.begin(), g.systems.end(), [](const auto& x, const auto& y) {
    if (x.second != y.second) return x.second > y.second;
    return x.first < y.first;
  });
  return g;
}

struct PilotTotals {
  GankAggregate totals;
  std::vector<GroupKey> groups;  // distinct
};

}  // namespace

std::vector<Ganker> ganker_list(const std::vector<Killmail>& kills, const std::string& cutoff, std::uint64_t min_group,
                                const std::unordered_set<std::int64_t>& never) {
  bool repeated_ids = false;
  {
    std::unordered_set<std::int64_t> seen;
    seen.reserve(kills.size());
    for (const auto& k : kills) {
      if (!seen.insert(k.killmail_id).second) {
        repeated_ids = true;
        break;
      }
    }
  }
  // Systems by a dense index, so that a group's per-system counts are a plain array.
  std::unordered_map<std::int64_t, std::uint32_t> system_index;
  std::vector<std::int64_t> system_ids;
  std::vector<std::uint32_t> row_system(kills.size(), 0);
  for (std::size_t row = 0; row < kills.size(); ++row) {
    auto [it, added] = system_index.try_emplace(kills[row].system_id, static_cast<std::uint32_t>(system_ids.size()));
    if (added) system_ids.push_back(kills[row].system_id);
    row_system[row] = it->second;
  }
  const std::size_t systems = system_ids.size();
  std::unordered_map<std::int64_t, PilotTotals> pilots;
  std::unordered_map<GroupKey, GankAggregate, GroupKeyHash> groups;
  for (std::size_t row = 0; row < kills.size(); ++row) {
    const Killmail& k = kills[row];
    if (k.time < cutoff) continue;
    const std::uint32_t system = row_system[row];
    for (const auto& a : k.attackers) {
      PilotTotals& pilot = pilots[a.character_id];
      pilot.totals.count(k, system, row, repeated_ids, systems);
      GroupKey key;
      if (a.alliance_id > 0) {
        key = {GankerKind::Alliance, a.alliance_id};
      } else if (a.corporation_id > 0 && !is_npc_corp(a.corporation_id)) {
        key = {GankerKind::Corp, a.corporation_id};
      } else {
        continue;
      }
      GankAggregate& group = groups[key];
      group.count(k, system, row, repeated_ids, systems);
      group.pilot_ids.insert(a.character_id);
      if (std::find(pilot.groups.begin(), pilot.groups.end(), key) == pilot.groups.end()) pilot.groups.push_back(key);
    }
  }
  const std::uint64_t threshold = std::max<std::uint64_t>(min_group, 1);
  std::unordered_set<GroupKey, GroupKeyHash> listed;
  std::vector<Ganker> rows;
  for (const auto& [key, agg] : groups) {
    if (agg.kills >= threshold && !never.contains(key.second)) {
      listed.insert(key);
      rows.push_back(row_of(key.first, key.second, agg, system_ids));
    }
  }
  for (const auto& [id, pilot] : pilots) {
    if (never.contains(id)) continue;
    const bool shown_elsewhere = std::any_of(pilot.groups.begin(), pilot.groups.end(), [&](const GroupKey& key) {
      return listed.contains(key) || never.contains(key.second);
    });
    if (!shown_elsewhere) rows.push_back(row_of(GankerKind::Pilot, id, pilot.totals, system_ids));
  }
  std::sort(rows.begin(), rows.end(), [](const Ganker& a, const Ganker& b) {
    if (a.kills != b.kills) return a.kills > b.kills;
    if (a.last != b.last) return a.last > b.last;
    return a.id < b.id;
  });
  return rows;
}

std::vector<Ganker> drop_friendly(const std::vector<Ganker>& rows, const Affiliations& affiliations,
                                  const std::unordered_set<std::int64_t>& friendly) {
  if (friendly.empty()) return rows;
  std::vector<Ganker> out;
  for (const auto& r : rows) {
    if (friendly.contains(r.id)) continue;
    if (r.kind == GankerKind::Pilot) {
      if (auto a = affiliations.find(r.id); a != affiliations.end()) {
        if (friendly.contains(a->second.first) || friendly.contains(a->second.second)) continue;
      }
    }
    out.push_back(r);
  }
  return out;
}

}  // namespace kestrin::domain
