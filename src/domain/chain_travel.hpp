#pragma once
// Ways out of a wormhole chain: the shortest way through the holes to the chain's best k-space
// system with the bookmark tag of every hole on it, and for each destination the best way out
// through a k-space exit and on through the stargates, with the first warning met on the way.
// Pure: the chain, the star map and the masses come in as values.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "domain/chain_map.hpp"
#include "domain/chain_model.hpp"

namespace kestrin::domain {

inline constexpr std::int32_t ROUTE_GATE_LIMIT = 200;

// ---- Routes to destinations ----

struct RouteTarget {
  std::string name;
  std::int64_t system = 0;
  std::int64_t station = 0;
  bool operator==(const RouteTarget&) const = default;
};

// The best way found so far to one system.
struct RouteState {
  std::int32_t holes = 0;
  bool problem = false;
  std::string note;  // the first warning met on the way
  bool operator==(const RouteState&) const = default;
};

struct ChainRoute {
  std::string to;
  std::string note;  // empty for a clean way
  std::int64_t system = 0;
  std::int64_t station = 0;
  std::int64_t via = 0;  // the k-space exit where the way leaves the chain
  std::int32_t holes = 0;
  std::int32_t gates = 0;
  bool operator==(const ChainRoute&) const = default;
};

// Link pair (a, b) as stored -> the largest ship mass its wormhole type lets through (kg).
using JumpMassByLink = std::map<LinkKey, double>;

// The warning of one hole ("probably collapsed", "critical", "end of life", "ship does not
// fit"), empty when it carries none.
std::string hole_warning(const WhLink& link, bool ship_mass_known, double ship_mass, const JumpMassByLink& jump_mass);

// At most one row per target, clean ways first, then fewer jumps, then by name. Links noted
// "wh-gone" are never crossed.
std::vector<ChainRoute> routes_through_chain(const Chain& chain, std::int64_t start, const StarMap& map,
                                             const std::vector<RouteTarget>& targets, bool ship_mass_known,
                                             double ship_mass, const JumpMassByLink& jump_mass_by_link);

// ---- The way out ----

struct WayOutStep {
  std::string tag;   // the bookmark name of the hole
  std::string name;  // the system the step leads to (its id when the map doesn't know it)
  std::int64_t from = 0;
  std::int64_t to = 0;
  bool operator==(const WayOutStep&) const = default;
};

struct WayOut {
  std::vector<WayOutStep> steps;  // from the start to the exit
  std::int64_t start = 0;
  std::int64_t exit = 0;
  bool operator==(const WayOut&) const = default;
};

// The fewest holes from a wormhole system of the chain to its best k-space system (holes,
// rank, id); nothing from k-space, outside the chain or without a known k-space system.
std::optional<WayOut> way_out(const Chain& chain, std::int64_t start, const StarMap& map);
std::string step_label(const WayOutStep& step);
// The step labels joined by " → ".
std::string way_out_text(const WayOut& way);

}  // namespace kestrin::domain
