#pragma once
// Autopilot: sets the destination (or one more waypoint) in a pilot's game client through ESI's
// user-interface endpoint, on the pilot the live tracker follows (the main one first).
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "app/game/fleet.hpp"
#include "core/esi/esi.hpp"

namespace kestrin::app {

inline constexpr const char* WAYPOINT_SCOPE = "esi-ui.write_waypoint.v1";

struct RouteCandidate {
  std::string name;
  bool tracked = false;
  bool main = false;
};

// add_to_beginning, clear_other_waypoints, destination_id for "destination" or "waypoint";
// any other mode gives "unknown mode \"...\"".
std::expected<core::QueryPairs, std::string> waypoint_query(std::int64_t location_id, std::string_view mode);
std::string pick_route_pilot(const std::vector<RouteCandidate>& candidates);

ActionOutcome set_route_to(std::int64_t location_id, std::string_view mode);

}  // namespace kestrin::app
