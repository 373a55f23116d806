/*
 * Answers questions about systems and stargates from a StarMap passed in, without changing it. The
 * two searches hand the gate graph to the routines of the routes code. Pointers from system_by_id
 * lead into the map and last only as long as its entry.
 */
#include "domain/chain_map.hpp"

#include <algorithm>

namespace kestrin::domain {

const SolarSystem* system_by_id(const StarMap& map, std::int64_t id) {
  auto it = map.systems.find(id);
  return it == map.systems.end() ? nullptr : &it->second;
}

bool gate_neighbours(const StarMap& map, std::int64_t a, std::int64_t b) {
  auto ia = map.neighbours.index_of(a);
  auto ib = map.neighbours.index_of(b);
  // The graph works on its own indices, and a system without stargates has none, so it neighbours
  // nothing.
  if (!ia || !ib) return false;
  auto list = map.neighbours.adjacent(*ia);
  return std::find(list.begin(), list.end(), *ib) != list.end();
}

GateJumps gate_jumps_within(const StarMap& map, std::int64_t from, std::int64_t to, std::int32_t limit) {
  auto jumps = jumps_between_within(map.neighbours, from, to, limit);
  if (!jumps) return {};
  return {true, *jumps};
}

JumpMap systems_within_jumps(const StarMap& map, std::int64_t start, std::int32_t max) {
  return jumps_within(map.neighbours, start, max);
}

}  // namespace kestrin::domain
