/*
 * Folds killmails, CONCORD kills and fights into one accumulator per alert system, then turns each
 * accumulator into a finished alert. The three lists run in a fixed order over one shared set of
 * killmail ids, so the first list holding an id decides what the event counts as. Tallies and raw
 * fights wait in the accumulator until all input is read, because ranking groups and detecting a
 * camp need the complete set. Times are compared as strings in the alert builder, which orders
 * them properly only while they share one ISO layout.
 */
#include "domain/gank_alerts.hpp"

#include <algorithm>
#include <set>
#include <unordered_map>
#include <unordered_set>

#include "domain/dates.hpp"
#include "domain/gankers.hpp"

namespace kestrin::domain {

namespace {

// Falls through from alliance to player corporation to the character itself. Pilots of an NPC
// corporation without an alliance stay separate groups instead of merging into one.
AttackerGroup group_of(std::int64_t character, std::int64_t corporation, std::int64_t alliance) {
  if (alliance > 0) return {GroupKind::ByAlliance, alliance};
  if (corporation > 0 && !is_npc_corp(corporation)) return {GroupKind::ByCorporation, corporation};
  return {GroupKind::ByCharacter, character};
}

struct Accumulator {
  GankAlert alert;
  std::map<AttackerGroup, std::uint64_t> counts;
  std::vector<Fight> fights;
};

}  // namespace

std::vector<GankAlert> build_gank_alerts(const std::vector<Killmail>& kills, const std::vector<Concorded>& concord,
                                         const std::vector<Fight>& fights,
                                         const std::map<std::int64_t, std::int32_t>& alert_systems,
                                         const std::string& cutoff) {
  std::unordered_set<std::int64_t> met;
  std::map<std::int64_t, Accumulator> acc;
  // The system's accumulator when the event counts, else nullptr.
  auto counted = [&](std::int64_t system, const std::string& time) -> Accumulator* {
    auto where = alert_systems.find(system);
    // Callers claim the killmail id before this test, so an event dropped here cannot be counted
    // by a later list under another kind. A time equal to cutoff counts.
    if (where == alert_systems.end() || time < cutoff) return nullptr;
    auto [it, fresh] = acc.try_emplace(system);
    if (fresh) {
      it->second.alert.system_id = system;
      it->second.alert.jumps = where->second;
    }
    if (it->second.alert.latest < time) it->second.alert.latest = time;
    // The pointer stays valid while other systems are added, since std::map does not move its
    // elements.
    return &it->second;
  };
  for (const auto& k : kills) {
    if (!met.insert(k.killmail_id).second) continue;
    Accumulator* a = counted(k.system_id, k.time);
    if (!a) continue;
    ++a->alert.ganks;
    a->alert.isk_lost += k.value;
    a->alert.events.push_back({k.time, k.killmail_id, EventKind::GankEvent});
    // A group scores once per killmail: five pilots of one alliance add 1, not 5.
    std::set<AttackerGroup> seen;
    for (const auto& at : k.attackers) seen.insert(group_of(at.character_id, at.corporation_id, at.alliance_id));
    for (const auto& g : seen) ++a->counts[g];
  }
  for (const auto& c : concord) {
    if (!met.insert(c.killmail_id).second) continue;
    Accumulator* a = counted(c.system_id, c.time);
    if (!a) continue;
    ++a->alert.concord_kills;
    a->alert.events.push_back({c.time, c.killmail_id, EventKind::ConcordEvent});
    ++a->counts[group_of(c.character_id, c.corporation_id, c.alliance_id)];
  }
  for (const auto& f : fights) {
    if (!met.insert(f.killmail_id).second) continue;
    Accumulator* a = counted(f.system_id, f.time);
    if (!a) continue;
    ++a->alert.fights;
    a->alert.events.push_back({f.time, f.killmail_id, EventKind::FightEvent});
    // Fights hold bare pilot ids, so their tallies go to ByCharacter even when the same pilot's
    // alliance was counted from a gank. Both groups can then appear in one alert.
    std::set<std::int64_t> pilots(f.attackers.begin(), f.attackers.end());
    for (auto id : pilots) ++a->counts[{GroupKind::ByCharacter, id}];
    a->fights.push_back(f);
  }
  std::vector<GankAlert> out;
  for (auto& [system, a] : acc) {
    if (!a.fights.empty()) a.alert.camp = detect_camp(a.fights);
    std::vector<std::pair<AttackerGroup, std::uint64_t>> groups(a.counts.begin(), a.counts.end());
    // The pairs arrive in map order, by kind and then id, so the stable sort leaves groups with
    // equal count and id in the order alliance, corporation, character.
    std::stable_sort(groups.begin(), groups.end(), [](const auto& x, const auto& y) {
      if (x.second != y.second) return x.second > y.second;
      return x.first.id < y.first.id;
    });
    for (const auto& g : groups) a.alert.groups.push_back(g.first);
    std::sort(a.alert.events.begin(), a.alert.events.end(), [](const AlertEvent& x, const AlertEvent& y) {
      if (x.time != y.time) return x.time > y.time;
      return x.killmail_id > y.killmail_id;
    });
    out.push_back(std::move(a.alert));
  }
  std::stable_sort(out.begin(), out.end(), [](const GankAlert& x, const GankAlert& y) {
    if (x.latest != y.latest) return x.latest > y.latest;
    return x.jumps < y.jumps;
  });
  return out;
}

bool detect_camp(const std::vector<Fight>& fights) {
  std::vector<std::pair<double, const Fight*>> timed;
  for (const auto& f : fights) {
    if (auto t = parse_iso_datetime(f.time)) timed.emplace_back(*t, &f);
  }
  std::stable_sort(timed.begin(), timed.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  // Opens a window at each fight in time order, with the 1800-second bound included. Fights at 0,
  // 900 and 1800 s share one window; at 0, 1000 and 2000 s no window holds three, so there is no
  // camp.
  for (std::size_t start = 0; start < timed.size(); ++start) {
    std::size_t end = start;
    while (end < timed.size() && timed[end].first - timed[start].first <= 1800.0) ++end;
    if (end - start < 3) continue;
    std::unordered_map<std::int64_t, int> seen;
    for (std::size_t i = start; i < end; ++i) {
      // A pilot listed twice on one fight must count once, or two fights could pass for three.
      std::unordered_set<std::int64_t> once(timed[i].second->attackers.begin(), timed[i].second->attackers.end());
      for (auto id : once) {
        if (++seen[id] >= 3) return true;
      }
    }
  }
  return false;
}

}  // namespace kestrin::domain
