#include "app/gankers/gank_watch.hpp"

#include <algorithm>
#include <mutex>
#include <optional>
#include <set>
#include <tuple>
#include <unordered_set>

#include <fmt/format.h>

#include "app/gankers/gank_kept_list.hpp"
#include "app/web/drawn_per_thread.hpp"
#include "core/clock.hpp"
#include "core/user_db.hpp"
#include "core/user_db_state.hpp"
#include "domain/dates.hpp"

namespace kestrin::app {

namespace {

NeverMarked never_of(const Cfg& cfg, const IdSet& own_side) {
  NeverMarked never{std::unordered_set<std::int64_t>(cfg.never.begin(), cfg.never.end()), {}};
  never.ids.insert(own_side.begin(), own_side.end());
  never.sorted.assign(never.ids.begin(), never.ids.end());
  std::sort(never.sorted.begin(), never.sorted.end());
  return never;
}

// never_of the settings and the shared own side, made again by a thread only when either moved
// (every gankers page and alert poll asks, and the set holds every pilot, corp and alliance).
std::shared_ptr<const NeverMarked> kept_never_of(const Cfg& cfg, const std::shared_ptr<const IdSet>& own_side) {
  return kept_per_thread([&] { return std::make_shared<const NeverMarked>(never_of(cfg, *own_side)); }, cfg.never,
                         own_side);
}

using Rows = std::shared_ptr<const domain::GankerRows>;

// The rows without those the user's side holds friendly; the last such rows are handed out
// again while the rows, the friendly set and the affiliations of their pilots are the same.
Rows without_friendly(Rows listed) {
  std::shared_ptr<const IdSet> friendly = shared_contacts();
  if (friendly->empty()) return listed;  // nothing is dropped
  std::vector<std::int64_t> pilots;
  for (const auto& r : *listed) {
    if (r->kind == GankerKind::Pilot) pilots.push_back(r->id);
  }
  struct Kept {
    std::mutex mutex;  // taken before AFFILIATION_CACHE's, never across a request
    Rows listed;
    std::shared_ptr<const IdSet> friendly;
    Affiliations affiliations;
    Rows rows;
  };
  static Kept kept;
  {
    std::lock_guard lock(kept.mutex);
    // The set is built again every 15 minutes: one built alike holds for the rows kept.
    if (kept.listed == listed && (kept.friendly == friendly || (kept.friendly && *kept.friendly == *friendly)) &&
        affiliations_still(pilots, kept.affiliations)) {
      return kept.rows;
    }
  }
  Affiliations affiliations = pilots.empty() ? Affiliations{} : lookup_affiliations(pilots);
  auto rows = std::make_shared<const domain::GankerRows>(domain::drop_friendly(*listed, affiliations, *friendly));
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
  const auto area = kept_gank_watch_area(cfg);
  if (!*area) return no_rows();
  auto rows = kept_ganker_rows_without((*area)->systems, cutoff_of(cfg), cfg.min_group, never_of(cfg, own_side), area);
  if (!rows) return no_rows();
  return without_friendly(std::move(*rows));
}

std::shared_ptr<const domain::GankerRows> kept_watched_gankers(const Cfg& cfg) {
  const auto area = kept_gank_watch_area(cfg);
  if (!*area) return no_rows();
  const auto never = kept_never_of(cfg, shared_own_side_ids());
  auto rows = kept_ganker_rows_without((*area)->systems, cutoff_of(cfg), cfg.min_group, *never, area);
  if (!rows) return no_rows();
  return without_friendly(std::move(*rows));
}

std::vector<Ganker> watched_gankers(const Cfg& cfg, const IdSet& own_side) {
  return domain::ganker_values(*kept_watched_gankers(cfg, own_side));
}

std::expected<std::vector<Ganker>, std::string> read_watched_gankers(const Cfg& cfg, const IdSet& own_side) {
  const auto area = kept_gank_watch_area(cfg);
  if (!*area) return std::unexpected(area->error());
  auto rows = kept_ganker_rows_without((*area)->systems, cutoff_of(cfg), cfg.min_group, never_of(cfg, own_side), area);
  if (!rows) return std::unexpected(fmt::format("The stored ganks can't be read: {}", rows.error()));
  return domain::ganker_values(*without_friendly(std::move(*rows)));
}

namespace {

bool earlier(const Killmail& a, const Killmail& b) {
  return std::tie(a.time, a.killmail_id) < std::tie(b.time, b.killmail_id);
}

// The stored kills of the alert systems from the cutoff on, in time order. The kills read are
// kept with the state of the stored kills and brought up to date with the kills stored since,
// as the ganker list's are: the alert panel, polled every 10 s by every open gankers page, reads
// nothing while no kill came in and only the new kills when some did (all of them again only for
// other systems, an earlier cutoff or a deleted kill that could be held). One caller reads while
// the others wait.
std::vector<Killmail> alert_area_kills(const std::string& cutoff, const std::set<std::int64_t>& systems) {
  struct Kept {
    std::mutex mutex;
    std::optional<core::UserDbState> state;
    std::set<std::int64_t> systems;
    std::string cutoff;
    std::int64_t seq = 0;
    std::vector<Killmail> kills;  // by time, then killmail id
  };
  static Kept kept;
  const auto now = core::read_table_state(core::user_db_path(), gank_kill_tables());
  std::lock_guard lock(kept.mutex);
  const bool holds =
      now && kept.state && added_kills_follow(*kept.state, kept.systems, kept.cutoff, *now, systems, cutoff);
  bool current = holds && now->versions[0] == kept.state->versions[0];
  if (holds && !current) {
    if (auto added = read_gank_kills_added(kept.seq, cutoff, systems)) {
      // A kill stored again replaces the one held.
      std::unordered_set<std::int64_t> ids;
      for (const auto& k : added->kills) ids.insert(k.killmail_id);
      std::erase_if(kept.kills, [&](const Killmail& k) { return ids.contains(k.killmail_id); });
      const auto old_end = static_cast<std::ptrdiff_t>(kept.kills.size());
      for (auto& k : added->kills) kept.kills.push_back(std::move(k));
      std::sort(kept.kills.begin() + old_end, kept.kills.end(), earlier);
      std::inplace_merge(kept.kills.begin(), kept.kills.begin() + old_end, kept.kills.end(), earlier);
      kept.seq = added->seq;
      current = true;
    }
  }
  if (!current) {
    kept.state.reset();
    kept.kills.clear();
    auto read = read_gank_kills_with_seq(cutoff, systems);
    if (!read) return load_recent_gank_kills(cutoff, systems);  // what could be read
    kept.kills = std::move(read->kills);
    kept.seq = read->seq;
    kept.systems = systems;
  }
  // Kills before the cutoff leave; a later call asks for the same cutoff or a later one.
  kept.kills.erase(kept.kills.begin(), std::find_if(kept.kills.begin(), kept.kills.end(),
                                                    [&](const Killmail& k) { return k.time >= cutoff; }));
  kept.cutoff = cutoff;
  kept.state = now;
  return kept.kills;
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
