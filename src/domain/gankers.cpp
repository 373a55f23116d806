#include "domain/gankers.hpp"

#include <algorithm>

namespace kestrin::domain {

namespace {

struct GankAggregate {
  std::string last;
  std::unordered_set<std::int64_t> kill_ids;
  std::unordered_set<std::int64_t> pilot_ids;
  std::unordered_map<std::int64_t, std::uint64_t> per_system;
  double value = 0.0;

  void count(const Killmail& k, std::int64_t character_id) {
    if (kill_ids.insert(k.killmail_id).second) {
      value += k.value;
      ++per_system[k.system_id];
      if (k.time > last) last = k.time;
    }
    pilot_ids.insert(character_id);
  }
};

using GroupKey = std::pair<GankerKind, std::int64_t>;

Ganker row_of(GankerKind kind, std::int64_t id, const GankAggregate& a) {
  Ganker g{kind, id, a.kill_ids.size(), a.pilot_ids.size(), a.value, a.last, {}};
  g.systems.assign(a.per_system.begin(), a.per_system.end());
  std::sort(g.systems.begin(), g.systems.end(), [](const auto& x, const auto& y) {
    if (x.second != y.second) return x.second > y.second;
    return x.first < y.first;
  });
  return g;
}

}  // namespace

std::vector<Ganker> ganker_list(const std::vector<Killmail>& kills, const std::string& cutoff, std::uint64_t min_group,
                                const std::unordered_set<std::int64_t>& never) {
  std::unordered_map<std::int64_t, GankAggregate> pilots;
  std::map<GroupKey, GankAggregate> groups;
  std::unordered_map<std::int64_t, std::set<GroupKey>> memberships;
  for (const auto& k : kills) {
    if (k.time < cutoff) continue;
    for (const auto& a : k.attackers) {
      pilots[a.character_id].count(k, a.character_id);
      GroupKey key;
      if (a.alliance_id > 0) {
        key = {GankerKind::Alliance, a.alliance_id};
      } else if (a.corporation_id > 0 && !is_npc_corp(a.corporation_id)) {
        key = {GankerKind::Corp, a.corporation_id};
      } else {
        continue;
      }
      groups[key].count(k, a.character_id);
      memberships[a.character_id].insert(key);
    }
  }
  const std::uint64_t threshold = std::max<std::uint64_t>(min_group, 1);
  std::set<GroupKey> listed;
  std::vector<Ganker> rows;
  for (const auto& [key, agg] : groups) {
    if (agg.kill_ids.size() >= threshold && !never.contains(key.second)) {
      listed.insert(key);
      rows.push_back(row_of(key.first, key.second, agg));
    }
  }
  for (const auto& [id, agg] : pilots) {
    if (never.contains(id)) continue;
    bool shown_elsewhere = false;
    if (auto m = memberships.find(id); m != memberships.end()) {
      for (const auto& key : m->second) {
        if (listed.contains(key) || never.contains(key.second)) shown_elsewhere = true;
      }
    }
    if (!shown_elsewhere) rows.push_back(row_of(GankerKind::Pilot, id, agg));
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
