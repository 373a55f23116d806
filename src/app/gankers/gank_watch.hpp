#pragma once
// The gank watch's reads over its stored kills and State: the live alerts of the alert area.
#include <cstdint>
#include <vector>

#include "app/gankers/gank_settings.hpp"
#include "app/gankers/gank_store.hpp"
#include "domain/gank_alerts.hpp"

namespace kestrin::app {

using domain::GankAlert;

// The alerts of the last alert_hours (clamped to 1 .. 24) before now in the area's alert
// systems, from the stored kills and the State's CONCORD kills and fights. Never fails.
std::vector<GankAlert> gank_alerts(std::int64_t alert_hours, const Area& area, const State& state, double now);

}  // namespace kestrin::app
