#include "app/gankers/gank_watch.hpp"

#include <algorithm>
#include <mutex>
#include <set>

#include <fmt/format.h>

#include "app/gankers/gank_kept_list.hpp"
#include "core/clock.hpp"
#include "core/user_db.hpp"
#include "core/user_db_state.hpp"
#include "domain/dates.hpp"

namespace kestrin::app {

namespace {

std::unordered_set<std::int64_t> never_of(const Cfg& cfg, const IdSet& own_side) {
  std::unordered_set<std::int64_t> never(cfg.never.begin(), cfg.never.end());
  never.insert(own_side.begin(), own_side.end());
  return never;
}

using Rows = std::shared_ptr<const domain::GankerRows>;

// The rows without those the user's side holds friendly; the last such rows are handed out
// again while the rows, the friendly set and the affiliations of their pilots are the same.
Rows without_friendly(Rows listed) {
  IdSet friendly = read_contacts();
  if (friendly.empty()) return listed;  // nothing is dropped
  std::vector<std::int64_t> pilots;
  for (const auto& r : *listed) {
    if (r->kind == GankerKind::Pilot) pilots.push_back(r->id);
  }
  struct Kept {
    std::mutex mutex;  // taken before AFFILIATION_CACHE's, never across a request
    Rows listed;
    IdSet friendly;
    Affiliations affiliations;
    Rows rows;
  };
  static Kept kept;
  {
    std::lock_guard lock(kept.mutex);
    if (kept.listed == listed && kept.friendly == friendly && affiliations_still(pilots, kept.affiliations)) {
      return kept.rows;
    }
  }
  Affiliations affiliations = pilots.empty() ? Affiliations{} : lookup_affiliations(pilots);
  auto rows = std::make_shared<const domain::GankerRows>(domain::drop_friendly(*listed, affiliations, friendly));
  std::lock_guard lock(kept.mutex);
  kept.listed = std::move(listed);
  kept.friendly = std::move(friendly);
  kept.affiliations = std::move(affiliations);
  kept.rows = rows;
  return rows;
}

Rows no_rows() {
  static const Rows none = std::make_shared<const domain::GankerRows>();
  return none;
}

std::string cutoff_of(const Cfg& cfg) {
  const double now = core::now_unix_secs();
  const std::int64_t days = std::max<std::int64_t>(cfg.days, 1);
  return domain::unix_secs_to_iso(now - static_cast<double>(days) * 86400.0);
}

}  // namespace

std::shared_ptr<const domain::GankerRows> kept_watched_gankers(const Cfg& cfg, const IdSet& own_side) {
  auto area = gank_watch_area(cfg);
  if (!area) return no_rows();
  auto rows = kept_ganker_rows(area->systems, cutoff_of(cfg), cfg.min_group, never_of(cfg, own_side));
  if (!rows) return no_rows();
  return without_friendly(std::move(*rows));
}

std::vector<Ganker> watched_gankers(const Cfg& cfg, const IdSet& own_side) {
  return domain::ganker_values(*kept_watched_gankers(cfg, own_side));
}

std::expected<std::vector<Ganker>, std::string> read_watched_gankers(const Cfg& cfg, const IdSet& own_side) {
  auto area = gank_watch_area(cfg);
  if (!area) return std::unexpected(area.error());
  auto rows = kept_ganker_rows(area->systems, cutoff_of(cfg), cfg.min_group, never_of(cfg, own_side));
  if (!rows) return std::unexpected(fmt::format("The stored ganks can't be read: {}", rows.error()));
  return domain::ganker_values(*without_friendly(std::move(*rows)));
}

namespace {

// The stored kills of the alert systems from the cutoff on. The kills read last are kept with
// the state of gank_kills: in the same state a later cutoff is those kills from it on, so the
// alert panel, polled every 10 s by every open gankers page, reads the table only after a change.
std::vector<Killmail> alert_area_kills(const std::string& cutoff, const std::set<std::int64_t>& systems) {
  struct Kept {
    std::mutex mutex;
    core::UserDbState state;
    std::set<std::int64_t> systems;
    std::string cutoff;
    std::shared_ptr<const std::vector<Killmail>> kills;
  };
  static Kept kept;
  static const std::vector<std::string> tables{"gank_kills"};
  const auto now = core::read_table_state(core::user_db_path(), tables);
  if (now) {
    std::lock_guard lock(kept.mutex);
    if (kept.kills && kept.state == *now && kept.systems == systems && cutoff >= kept.cutoff) {
      std::vector<Killmail> out;
      for (const auto& k : *kept.kills) {
        if (k.time >= cutoff) out.push_back(k);
      }
      return out;
    }
  }
  auto read = read_recent_gank_kills(cutoff, systems);
  if (!read) return load_recent_gank_kills(cutoff, systems);  // what could be read
  if (now) {
    std::lock_guard lock(kept.mutex);
    kept.state = *now;
    kept.systems = systems;
    kept.cutoff = cutoff;
    kept.kills = std::make_shared<const std::vector<Killmail>>(*read);
  }
  return std::move(*read);
}

}  // namespace

std::vector<GankAlert> gank_alerts(std::int64_t alert_hours, const Area& area, const State& state, double now) {
  const std::int64_t hours = std::clamp<std::int64_t>(alert_hours, 1, 24);
  const std::string cutoff = domain::unix_secs_to_iso(now - static_cast<double>(hours) * 3600.0);
  std::set<std::int64_t> systems;
  for (const auto& [id, jumps] : area.alert_systems) systems.insert(id);
  auto kills = systems.empty() ? std::vector<Killmail>{} : alert_area_kills(cutoff, systems);
  return domain::build_gank_alerts(kills, state.concord, state.fights, area.alert_systems, cutoff);
}

}  // namespace kestrin::app
