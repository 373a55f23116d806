#pragma once
// The gank watch's reads over its stored kills and State: the ganker list of the watched area
// and the live alerts of the alert area.
#include <cstdint>
#include <expected>
#include <memory>
#include <string>
#include <vector>

#include "app/gankers/gank_affiliations.hpp"
#include "app/gankers/gank_settings.hpp"
#include "app/gankers/gank_store.hpp"
#include "domain/gank_alerts.hpp"

namespace kestrin::app {

using domain::GankAlert;
using domain::Ganker;
using domain::GankerKind;

// The ganker list of cfg's area and window (at least a day) from the stored kills, without
// the never list, the own side and whatever the user's side holds friendly. Never fails: an
// area that can't be worked out gives an empty list.
std::vector<Ganker> watched_gankers(const Cfg& cfg, const IdSet& own_side);
// The same list as one object that stays the same while nothing it comes from changed (the
// stored kills, the settings, the friendly set and the affiliations of its pilots), its rows
// shared: a row that didn't change is the object the list before held.
std::shared_ptr<const domain::GankerRows> kept_watched_gankers(const Cfg& cfg, const IdSet& own_side);
// The same for the user's own side as shared_own_side_ids() has it.
std::shared_ptr<const domain::GankerRows> kept_watched_gankers(const Cfg& cfg);
// The same list for the contacts writer, which removes the contacts of gankers no longer listed:
// an area or stored kills that can't be read are an error, never an empty list.
std::expected<std::vector<Ganker>, std::string> read_watched_gankers(const Cfg& cfg, const IdSet& own_side);

// The alerts of the last alert_hours (clamped to 1 .. 24) before now in the area's alert
// systems, from the stored kills and the State's CONCORD kills and fights. Never fails.
std::vector<GankAlert> gank_alerts(std::int64_t alert_hours, const Area& area, const State& state, double now);

}  // namespace kestrin::app
