#pragma once
// Stargate travel over the static data: the gate graph of universe.db, shortest routes, jump
// counts (all gates or high-security systems only) and the reach beyond the high-security space
// of a system. The searches themselves are domain/routes.
//
// High-security: security >= 0.45 as SQLite compares the stored value. No operation reports an
// error: a missing or unreadable universe.db gives the empty result of each operation.
//
// The graph of one universe.db file is read once and kept while the file is unchanged (same
// inode, size, times and SQLite change counter); a changed or replaced file is read again.
// The names of route stops are kept for the life of the process, so a route stays good
// whatever happens to the file.
#include <cstdint>
#include <optional>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "core/sde/sde_schema.hpp"
#include "domain/routes.hpp"

namespace kestrin::app {

using domain::GateGraph;
using domain::JumpMap;
using domain::NO_JUMP_LIMIT;
using domain::ReachJumps;
using domain::RouteStop;

// Every link of "SELECT a, b FROM gates"; unreadable rows skipped, a failed step ends the read.
GateGraph load_gate_graph(core::UniverseDb& db);
// load_gate_graph, with clean set to false when the read did not run through.
GateGraph load_gate_graph(core::UniverseDb& db, bool& clean);
// The ids of systems with security >= 0.45; nothing when the query can't be prepared.
std::optional<std::unordered_set<std::int64_t>> load_highsec_ids(core::UniverseDb& db);

std::vector<RouteStop> route_between(std::int64_t from, std::int64_t to);
std::optional<std::uint32_t> highsec_jumps(std::int64_t from, std::int64_t to);
JumpMap highsec_jumps_from(std::int64_t origin, std::int32_t limit);
std::unordered_map<std::int64_t, JumpMap> jumps_from_many(const std::vector<std::int64_t>& origins, std::int32_t limit);
std::unordered_map<std::int64_t, ReachJumps> highsec_reach(std::int64_t origin);

// Forgets the kept graph (tests and the import call it after replacing universe.db).
void forget_gate_graph();

}  // namespace kestrin::app
