#pragma once
// The star map read once from universe.db and kept for the life of the process (STAR_MAP).
// While the static data is not installed every call answers nothing, and a new load is tried
// at most once every 10 seconds, driven by the calls themselves (STAR_MAP_RETRY).
#include <cstdint>
#include <functional>
#include <memory>
#include <string_view>

#include "domain/chain_map.hpp"

namespace kestrin::app {

using domain::gate_jumps_within;
using domain::GateJumps;
using domain::SolarSystem;
using domain::StarMap;
using domain::system_by_id;
using domain::systems_within_jumps;
using domain::WormholeType;
using domain::WormholeTypes;

using StarMapPtr = std::shared_ptr<const StarMap>;

inline constexpr double STAR_MAP_RETRY_SECS = 10.0;
// What a screen or scan that needs the map says without it.
inline constexpr std::string_view STAR_MAP_MISSING = "The star map isn't loaded yet (universe.db is missing).";
// Whether universe.db is there now: the scans that read it as they go (routes, stations, item
// sizes) check this rather than the map kept for the life of the process.
bool universe_present();

// The published map, or nullptr while the static data is missing. Never logs, never fails.
StarMapPtr star_map();

// Forgets the published map and the last attempt (tests only: the map is otherwise set once).
void forget_star_map();

// A static-data build was installed: while no map is published, the next call tries a load at
// once rather than STAR_MAP_RETRY_SECS after the last attempt.
void retry_star_map_now();
// Called once a map is published (an empty function: nothing), on the thread whose call loaded
// it, after publishing.
void set_star_map_published_listener(std::function<void()> listener);

}  // namespace kestrin::app
