#include "app/gankers/gank_watch.hpp"

#include <algorithm>
#include <set>

#include <fmt/format.h>

#include "app/gankers/gank_kept_list.hpp"
#include "core/clock.hpp"
#include "domain/dates.hpp"

namespace kestrin::app {

namespace {

std::unordered_set<std::int64_t> never_of(const Cfg& cfg, const IdSet& own_side) {
  std::unordered_set<std::int64_t> never(cfg.never.begin(), cfg.never.end());
  never.insert(own_side.begin(), own_side.end());
  return never;
}

// The rows without those the user's side holds friendly.
std::vector<Ganker> without_friendly(const std::vector<Ganker>& rows) {
  std::vector<std::int64_t> pilots;
  for (const auto& r : rows) {
    if (r.kind == GankerKind::Pilot) pilots.push_back(r.id);
  }
  const Affiliations affiliations = pilots.empty() ? Affiliations{} : lookup_affiliations(pilots);
  return domain::drop_friendly(rows, affiliations, read_contacts());
}

std::string cutoff_of(const Cfg& cfg) {
  const double now = core::now_unix_secs();
  const std::int64_t days = std::max<std::int64_t>(cfg.days, 1);
  return domain::unix_secs_to_iso(now - static_cast<double>(days) * 86400.0);
}

}  // namespace

std::vector<Ganker> watched_gankers(const Cfg& cfg, const IdSet& own_side) {
  auto area = gank_watch_area(cfg);
  if (!area) return {};
  auto rows = kept_ganker_rows(area->systems, cutoff_of(cfg), cfg.min_group, never_of(cfg, own_side));
  if (!rows) return {};
  return without_friendly(**rows);
}

std::expected<std::vector<Ganker>, std::string> read_watched_gankers(const Cfg& cfg, const IdSet& own_side) {
  auto area = gank_watch_area(cfg);
  if (!area) return std::unexpected(area.error());
  auto rows = kept_ganker_rows(area->systems, cutoff_of(cfg), cfg.min_group, never_of(cfg, own_side));
  if (!rows) return std::unexpected(fmt::format("The stored ganks can't be read: {}", rows.error()));
  return without_friendly(**rows);
}

std::vector<GankAlert> gank_alerts(std::int64_t alert_hours, const Area& area, const State& state, double now) {
  const std::int64_t hours = std::clamp<std::int64_t>(alert_hours, 1, 24);
  const std::string cutoff = domain::unix_secs_to_iso(now - static_cast<double>(hours) * 3600.0);
  std::set<std::int64_t> systems;
  for (const auto& [id, jumps] : area.alert_systems) systems.insert(id);
  auto kills = systems.empty() ? std::vector<Killmail>{} : load_recent_gank_kills(cutoff, systems);
  return domain::build_gank_alerts(kills, state.concord, state.fights, area.alert_systems, cutoff);
}

}  // namespace kestrin::app
