#pragma once
// Stargate travel as pure searches over a gate graph: shortest routes, jump counts within a
// limit, high-security jumps and the reach beyond the high-security space of a system.
//
// Nothing here reads the static data: the graphs and the system names come in as values
// (app/readmodel reads them from universe.db and keeps them).
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace kestrin::domain {

// Searches stop expanding once more than this many systems are visited.
inline constexpr std::size_t ROUTE_SEARCH_CAP = 12000;
inline constexpr std::int32_t NO_JUMP_LIMIT = 2147483647;

// System id -> its stargate neighbours, each list in the order the links were read; symmetric.
// Systems without gates have no entry.
class GateGraph {
 public:
  // Appends b to a's list and a to b's (entries made when missing).
  void add_link(std::int64_t a, std::int64_t b);
  bool contains(std::int64_t id) const { return index_.contains(id); }
  std::size_t size() const { return ids_.size(); }
  bool empty() const { return ids_.empty(); }
  // The neighbour ids of a system (empty without an entry).
  std::vector<std::int64_t> neighbours(std::int64_t id) const;

  // Dense form used by the searches: entries are numbered 0 .. size() - 1.
  std::optional<std::int32_t> index_of(std::int64_t id) const;
  std::int64_t id_at(std::int32_t i) const { return ids_[static_cast<std::size_t>(i)]; }
  std::span<const std::int32_t> adjacent(std::int32_t i) const {
    const auto k = static_cast<std::size_t>(i);
    if (sealed_) return {flat_.data() + offsets_[k], offsets_[k + 1] - offsets_[k]};
    return adj_[k];
  }
  // Packs the lists into one array for faster searches (add_link afterwards unpacks them).
  void seal();

  // The graph of the systems in `keep` only, neighbours filtered in their order; a kept system
  // without kept neighbours keeps an empty list.
  GateGraph restricted_to(const std::unordered_set<std::int64_t>& keep) const;

 private:
  std::int32_t entry(std::int64_t id);
  std::unordered_map<std::int64_t, std::int32_t> index_;
  std::vector<std::int64_t> ids_;
  std::vector<std::vector<std::int32_t>> adj_;
  bool sealed_ = false;
  std::vector<std::size_t> offsets_;
  std::vector<std::int32_t> flat_;
};

// System id -> jumps (never negative); the origin of a search is always present with 0.
using JumpMap = std::unordered_map<std::int64_t, std::int32_t>;

// What a route shows of one system. The names are the caller's: it keeps them for as long as
// any table or route that views them.
struct MapSystem {
  std::string_view name;
  double security = 0.0;
};
using SystemTable = std::unordered_map<std::int64_t, MapSystem>;

struct RouteStop {
  std::int64_t id = 0;
  std::string_view name;  // viewing the name its SystemTable viewed
  double security = 0.0;
  bool operator==(const RouteStop&) const = default;
};

// The stops of a map made once for its routes: each system's stop by the gate graph's entry
// number (id 0: the system has no row), and every system with a row by id.
struct RouteStops {
  std::vector<RouteStop> by_index;
  std::unordered_map<std::int64_t, RouteStop> by_id;
};
RouteStops route_stops(const GateGraph& graph, const SystemTable& systems);

struct ReachJumps {
  std::uint32_t highsec_leg = 0;    // jumps through high-sec to the last high-sec system
  std::uint32_t further_jumps = 0;  // jumps from there (0 inside the reached high-sec space)
  bool operator==(const ReachJumps&) const = default;
};

GateGraph highsec_subgraph(const GateGraph& graph, const std::unordered_set<std::int64_t>& highsec);

// A shortest route from..to, both included, breadth first (first found among equals).
std::optional<std::vector<std::int64_t>> shortest_route(const GateGraph& graph, std::int64_t from, std::int64_t to);
// Every system within the jump limit (a limit of 0 or below: only the origin).
JumpMap jumps_within(const GateGraph& graph, std::int64_t origin, std::int32_t limit);
// The fewest jumps from..to when they are at most `limit` (0 for equal ids, whatever the
// limit); nothing otherwise. The search stops at the target's discovery.
std::optional<std::int32_t> jumps_between_within(const GateGraph& graph, std::int64_t from, std::int64_t to,
                                                 std::int32_t limit);

// The shortest route over `graph` with each stop from `stops` (made from the same graph; a
// system without a row is left out); empty without a route or for an id of 0 or below.
std::vector<RouteStop> route_between(const GateGraph& graph, const RouteStops& stops, std::int64_t from,
                                     std::int64_t to);
// Jumps of the shortest route over the high-sec graph; 0 for equal ids, nothing without a
// route or for an id of 0 or below.
std::optional<std::uint32_t> highsec_jumps(const GateGraph& highsec_graph, std::int64_t from, std::int64_t to);
// jumps_within for each origin above 0, once each.
std::unordered_map<std::int64_t, JumpMap> jumps_from_many(const GateGraph& graph,
                                                          const std::vector<std::int64_t>& origins, std::int32_t limit);
// Every system `full` connects to the origin, reached out of the high-sec space around it (a
// system outside high-sec is a space of its own): further_jumps is the fewest gate jumps from
// that space (0 inside it), highsec_leg the fewest high-sec jumps to a system of it that far away.
std::unordered_map<std::int64_t, ReachJumps> highsec_reach(const GateGraph& full, const GateGraph& highsec_graph,
                                                           std::int64_t origin);

}  // namespace kestrin::domain
