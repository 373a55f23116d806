#include "app/gankers/gank_watch.hpp"

#include <algorithm>
#include <set>

#include "domain/dates.hpp"

namespace kestrin::app {

std::vector<GankAlert> gank_alerts(std::int64_t alert_hours, const Area& area, const State& state, double now) {
  const std::int64_t hours = std::clamp<std::int64_t>(alert_hours, 1, 24);
  const std::string cutoff = domain::unix_secs_to_iso(now - static_cast<double>(hours) * 3600.0);
  std::set<std::int64_t> systems;
  for (const auto& [id, jumps] : area.alert_systems) systems.insert(id);
  auto kills = systems.empty() ? std::vector<Killmail>{} : load_recent_gank_kills(cutoff, systems);
  return domain::build_gank_alerts(kills, state.concord, state.fights, area.alert_systems, cutoff);
}

}  // namespace kestrin::app
