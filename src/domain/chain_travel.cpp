/*
 * Two breadth-first searches over the chain's links, taken as two-way edges, answer the two
 * questions here. way_out counts holes, remembers each reached system's parent, picks an exit and
 * walks the parents back to build its steps. routes_through_chain keeps a RouteState per system
 * that also carries the first warning, then joins those states with one stargate search per
 * target. Both index the links by pointers into chain.links, so the chain must stay unchanged
 * while they run.
 */
#include "domain/chain_travel.hpp"

#include <algorithm>
#include <deque>
#include <tuple>
#include <unordered_map>

#include "domain/chain_labels.hpp"
#include "domain/text.hpp"

namespace kestrin::domain {

namespace {

using Adjacency = std::unordered_map<std::int64_t, std::vector<const WhLink*>>;

std::int64_t other_end(const WhLink& link, std::int64_t system) { return link.a == system ? link.b : link.a; }

// The links at a system, ascending by the other end's id (chain order among equals).
std::vector<const WhLink*> links_at(const Adjacency& adjacency, std::int64_t system) {
  auto it = adjacency.find(system);
  if (it == adjacency.end()) return {};
  // A copy is sorted, so the shared adjacency keeps its chain order. The sorted order decides
  // which of several equally short ways a search finds first and keeps.
  std::vector<const WhLink*> out = it->second;
  std::stable_sort(out.begin(), out.end(),
                   [&](const WhLink* x, const WhLink* y) { return other_end(*x, system) < other_end(*y, system); });
  return out;
}

// Known to the map and outside wormhole space.
const SolarSystem* known_kspace(const StarMap& map, std::int64_t id) {
  const SolarSystem* s = system_by_id(map, id);
  return s && !is_wormhole_space(*s) ? s : nullptr;
}

}  // namespace

// The first matching check wins: a hole both critical and at its end of life reports "critical". A
// set eol_at is enough; its time is not compared with a clock.
std::string hole_warning(const WhLink& link, bool ship_mass_known, double ship_mass, const JumpMassByLink& jump_mass) {
  if (link.note == NOTE_PROBABLY_COLLAPSED) return "probably collapsed";
  if (link.mass_critical) return "critical";
  if (link.eol_at) return "end of life";
  if (ship_mass_known) {
    if (auto it = jump_mass.find({link.a, link.b}); it != jump_mass.end()) {
      const double m = it->second;
      // A ship exactly at the limit fits, and a limit of zero never warns: mass 20 against limit 5
      // warns, 20 against 20 or against 0 does not.
      if (ship_mass > m && ship_mass > 0 && m > 0) return "ship does not fit";
    }
  }
  return {};
}

std::vector<ChainRoute> routes_through_chain(const Chain& chain, std::int64_t start, const StarMap& map,
                                             const std::vector<RouteTarget>& targets, bool ship_mass_known,
                                             double ship_mass, const JumpMassByLink& jump_mass_by_link) {
  if (!chain_has_system(chain, start)) return {};
  Adjacency adjacency;
  for (const auto& l : chain.links) {
    if (l.note == NOTE_WH_GONE) continue;
    adjacency[l.a].push_back(&l);
    adjacency[l.b].push_back(&l);
  }

  std::unordered_map<std::int64_t, RouteState> states{{start, RouteState{}}};
  std::deque<std::int64_t> queue{start};
  while (!queue.empty()) {
    const std::int64_t x = queue.front();
    queue.pop_front();
    const RouteState s = states.at(x);
    for (const WhLink* l : links_at(adjacency, x)) {
      const std::int64_t y = other_end(*l, x);
      const std::string warning = hole_warning(*l, ship_mass_known, ship_mass, jump_mass_by_link);
      RouteState candidate{s.holes + 1, s.problem, s.note};
      // Once a way has a problem, later holes still add to its count but leave the note alone.
      if (!s.problem && !warning.empty()) {
        candidate.problem = true;
        candidate.note = warning;
      }
      auto it = states.find(y);
      if (it == states.end()) {
        states.emplace(y, std::move(candidate));
        queue.push_back(y);
        continue;
      }
      const RouteState& e = it->second;
      // A clean way beats a warned one however long it is: a system first reached through 1
      // critical hole is replaced by a clean way of 3 holes. It is queued again so its neighbours
      // are recomputed. Each replacement strictly improves the state, so the loop ends even on
      // cycles.
      const bool better =
          (!candidate.problem && e.problem) || (candidate.problem == e.problem && candidate.holes < e.holes);
      if (better) {
        it->second = std::move(candidate);
        queue.push_back(y);
      }
    }
  }

  std::vector<std::int64_t> exits;
  // The start counts as an exit too, with 0 holes, when it is known k-space.
  for (const auto& [id, st] : states) {
    if (known_kspace(map, id)) exits.push_back(id);
  }
  std::sort(exits.begin(), exits.end());

  std::vector<ChainRoute> rows;
  if (exits.empty()) return rows;
  for (const auto& target : targets) {
    // The graph is symmetric: one search from the destination answers every exit.
    const JumpMap from_target = systems_within_jumps(map, target.system, ROUTE_GATE_LIMIT);
    std::optional<std::tuple<bool, std::int64_t, int, std::int64_t>> best;
    std::int64_t best_exit = 0;
    std::int32_t best_gates = 0;
    for (std::int64_t v : exits) {
      auto found = from_target.find(v);
      if (found == from_target.end()) continue;
      const RouteState& st = states.at(v);
      // Compared from left to right: a clean exit with 2 holes and 5 gates (7 jumps) beats a
      // warned one with 1 hole and 1 gate (2 jumps). The id rules out ties.
      const auto key = std::make_tuple(st.problem, static_cast<std::int64_t>(st.holes) + found->second,
                                       kspace_rank(*system_by_id(map, v)), v);
      if (!best || key < *best) {
        best = key;
        best_exit = v;
        best_gates = found->second;
      }
    }
    if (!best) continue;
    const RouteState& st = states.at(best_exit);
    rows.push_back({target.name, st.problem ? st.note : std::string(), target.system, target.station, best_exit,
                    st.holes, best_gates});
  }
  std::stable_sort(rows.begin(), rows.end(), [](const ChainRoute& x, const ChainRoute& y) {
    const auto kx = std::make_tuple(!x.note.empty(), static_cast<std::int64_t>(x.holes) + x.gates);
    const auto ky = std::make_tuple(!y.note.empty(), static_cast<std::int64_t>(y.holes) + y.gates);
    if (kx != ky) return kx < ky;
    return x.to < y.to;
  });
  return rows;
}

std::optional<WayOut> way_out(const Chain& chain, std::int64_t start, const StarMap& map) {
  if (!chain_has_system(chain, start)) return std::nullopt;
  const SolarSystem* from = system_by_id(map, start);
  if (!from || !is_wormhole_space(*from)) return std::nullopt;

  Adjacency adjacency;
  for (const auto& l : chain.links) {
    adjacency[l.a].push_back(&l);
    adjacency[l.b].push_back(&l);
  }
  std::unordered_map<std::int64_t, std::int32_t> holes{{start, 0}};
  std::unordered_map<std::int64_t, std::int64_t> parent;
  std::deque<std::int64_t> queue{start};
  while (!queue.empty()) {
    const std::int64_t x = queue.front();
    queue.pop_front();
    for (const WhLink* l : links_at(adjacency, x)) {
      const std::int64_t y = other_end(*l, x);
      // Breadth first, the first visit already has the fewest holes, so a system's parent is never
      // revised.
      if (holes.contains(y)) continue;
      holes[y] = holes[x] + 1;
      parent[y] = x;
      queue.push_back(y);
    }
  }

  const SolarSystem* exit = nullptr;
  std::int32_t exit_holes = 0;
  for (const auto& s : chain.systems) {
    if (s.id == start) continue;
    auto h = holes.find(s.id);
    const SolarSystem* k = known_kspace(map, s.id);
    if (h == holes.end() || !k) continue;
    if (!exit || std::make_tuple(h->second, kspace_rank(*k), k->id) <
                     std::make_tuple(exit_holes, kspace_rank(*exit), exit->id)) {
      exit = k;
      exit_holes = h->second;
    }
  }
  if (!exit) return std::nullopt;

  std::vector<std::pair<WayOutStep, const WhLink*>> steps;
  // The exit was reached and is not the start, so the parents lead back to the start and give at
  // least one step, exit first.
  for (std::int64_t c = exit->id; c != start;) {
    const std::int64_t p = parent.at(c);
    const WhLink* link = nullptr;
    // A link may be stored in either direction. With two holes between the same pair, the first in
    // chain order supplies the flags for the tag.
    for (const auto& l : chain.links) {
      if ((l.a == p && l.b == c) || (l.a == c && l.b == p)) {
        link = &l;
        break;
      }
    }
    const SolarSystem* to = system_by_id(map, c);
    steps.push_back({WayOutStep{{}, to ? to->name : std::to_string(c), p, c}, link});
    c = p;
  }
  std::reverse(steps.begin(), steps.end());

  WayOut out{{}, start, exit->id};
  const std::string label = system_class_label(*exit);
  const auto n = static_cast<std::int64_t>(steps.size());
  for (std::int64_t i = 0; i < n; ++i) {
    auto& [step, link] = steps[static_cast<std::size_t>(i)];
    // The number counts down to the exit: three steps get 3, 2 and 1. The label is the exit's
    // class on each of them, not that of the system entered.
    step.tag = chain_node_tag(n - i, label, link && link->eol_at.has_value(), link && link->mass_critical);
    out.steps.push_back(std::move(step));
  }
  return out;
}

std::string step_label(const WayOutStep& step) { return step.tag; }

std::string way_out_text(const WayOut& way) {
  std::vector<std::string> labels;
  labels.reserve(way.steps.size());
  for (const auto& s : way.steps) labels.push_back(step_label(s));
  return join(labels, " → ");
}

}  // namespace kestrin::domain
