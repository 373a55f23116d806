#pragma once
// The star map of the chain map and the features that read it: every solar system with its
// region, security and wormhole class, the stargate graph and the wormhole types by code, and
// the two bounded searches over the gates. Pure: the map comes in as a value (app/chain reads
// it from universe.db once).
#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>

#include "domain/routes.hpp"

namespace kestrin::domain {

struct SolarSystem {
  std::int64_t id = 0;
  std::string name;
  std::int64_t constellation_id = 0;
  std::int64_t region_id = 0;
  std::string region_name;  // empty when the region has no row
  double security = 0.0;
  std::optional<std::int32_t> wh_class;
  bool operator==(const SolarSystem&) const = default;
};

struct WormholeType {
  std::string code;
  std::int64_t type_id = 0;
  std::optional<std::int32_t> target_class;  // none for the exit side ("K162")
  std::optional<double> lifetime_min;
  std::optional<double> total_mass;  // kg
  std::optional<double> jump_mass;   // kg
  bool operator==(const WormholeType&) const = default;
};

// Code exactly as stored -> type.
using WormholeTypes = std::unordered_map<std::string, WormholeType>;

struct StarMap {
  std::unordered_map<std::int64_t, SolarSystem> systems;
  GateGraph neighbours;  // symmetric; systems without stargates have no entry
  WormholeTypes wh_types;
};

// The system with that id, or nullptr.
const SolarSystem* system_by_id(const StarMap& map, std::int64_t id);

// Whether b is one stargate jump from a.
bool gate_neighbours(const StarMap& map, std::int64_t a, std::int64_t b);

struct GateJumps {
  bool found = false;
  std::int32_t jumps = 0;  // the fewest jumps when found; meaningless otherwise
  bool operator==(const GateJumps&) const = default;
};
// Whether `to` lies at most `limit` stargate jumps from `from` (a system is 0 jumps from
// itself whatever the limit; a limit of 0 or below finds nothing else).
GateJumps gate_jumps_within(const StarMap& map, std::int64_t from, std::int64_t to, std::int32_t limit);

// Every system at most `max` jumps from `start` with its jump count; the start is always there
// with 0, even when the map does not know it.
JumpMap systems_within_jumps(const StarMap& map, std::int64_t start, std::int32_t max);

}  // namespace kestrin::domain
