#include "domain/routes.hpp"

#include <algorithm>
#include <utility>

namespace kestrin::domain {

// ---- GateGraph ----

std::int32_t GateGraph::entry(std::int64_t id) {
  auto [it, inserted] = index_.try_emplace(id, static_cast<std::int32_t>(ids_.size()));
  if (inserted) {
    ids_.push_back(id);
    adj_.emplace_back();
  }
  return it->second;
}

void GateGraph::seal() {
  offsets_.assign(1, 0);
  flat_.clear();
  for (const auto& list : adj_) {
    flat_.insert(flat_.end(), list.begin(), list.end());
    offsets_.push_back(flat_.size());
  }
  sealed_ = true;
}

void GateGraph::add_link(std::int64_t a, std::int64_t b) {
  if (sealed_) {
    sealed_ = false;
    offsets_.clear();
    flat_.clear();
  }
  std::int32_t ia = entry(a);
  std::int32_t ib = entry(b);
  adj_[static_cast<std::size_t>(ia)].push_back(ib);
  adj_[static_cast<std::size_t>(ib)].push_back(ia);
}

std::optional<std::int32_t> GateGraph::index_of(std::int64_t id) const {
  auto it = index_.find(id);
  if (it == index_.end()) return std::nullopt;
  return it->second;
}

std::vector<std::int64_t> GateGraph::neighbours(std::int64_t id) const {
  std::vector<std::int64_t> out;
  if (auto i = index_of(id)) {
    for (std::int32_t n : adjacent(*i)) out.push_back(id_at(n));
  }
  return out;
}

GateGraph GateGraph::restricted_to(const std::unordered_set<std::int64_t>& keep) const {
  GateGraph g;
  std::vector<std::int32_t> renumber(ids_.size(), -1);
  for (std::size_t i = 0; i < ids_.size(); ++i) {
    if (keep.contains(ids_[i])) renumber[i] = g.entry(ids_[i]);
  }
  for (std::size_t i = 0; i < ids_.size(); ++i) {
    if (renumber[i] < 0) continue;
    auto& list = g.adj_[static_cast<std::size_t>(renumber[i])];
    for (std::int32_t n : adj_[i]) {
      if (std::int32_t r = renumber[static_cast<std::size_t>(n)]; r >= 0) list.push_back(r);
    }
  }
  g.seal();
  return g;
}

GateGraph highsec_subgraph(const GateGraph& graph, const std::unordered_set<std::int64_t>& highsec) {
  return graph.restricted_to(highsec);
}

// ---- Searches ----

namespace {

// Per-thread search buffers, reused between calls.
struct SearchScratch {
  std::vector<std::int32_t> mark;   // predecessor or jump count; -1: not reached
  std::vector<std::int32_t> queue;  // one slot more than the graph's systems (see below)
  void reset(std::size_t n) {
    mark.assign(n, -1);
    if (queue.size() < n + 1) queue.resize(n + 1);
  }
};

SearchScratch& scratch() {
  thread_local SearchScratch s;
  return s;
}

}  // namespace

std::optional<std::vector<std::int64_t>> shortest_route(const GateGraph& graph, std::int64_t from, std::int64_t to) {
  if (from == to) return std::vector<std::int64_t>{from};
  auto fi = graph.index_of(from);
  auto ti = graph.index_of(to);
  // A system without an entry has no neighbours: from can't leave, to is never discovered.
  if (!fi || !ti) return std::nullopt;
  auto& sc = scratch();
  sc.reset(graph.size());
  std::int32_t* pred = sc.mark.data();
  std::int32_t* queue = sc.queue.data();
  const std::int32_t target = *ti;
  pred[*fi] = *fi;
  std::size_t tail = 0;
  queue[tail++] = *fi;
  // Each neighbour is written to the queue slot at the tail, which only advances for a
  // system not seen before (so the loop has no unpredictable branch); a system enters the
  // queue once, so the tail never passes the graph's size. The first predecessor recorded is
  // never overwritten, so the route is the one found first, as when the search stopped at the
  // target's discovery; visited systems are counted by the tail.
  for (std::size_t head = 0; head < tail; ++head) {
    if (tail > ROUTE_SEARCH_CAP) return std::nullopt;
    const std::int32_t cur = queue[head];
    for (std::int32_t n : graph.adjacent(cur)) {
      const std::int32_t p = pred[n];
      const bool fresh = p < 0;
      pred[n] = fresh ? cur : p;
      queue[tail] = n;
      tail += fresh;
    }
    if (pred[target] >= 0) {
      std::vector<std::int64_t> route{to};
      for (std::int32_t at = pred[target]; at != *fi; at = pred[at]) route.push_back(graph.id_at(at));
      route.push_back(from);
      std::reverse(route.begin(), route.end());
      return route;
    }
  }
  return std::nullopt;
}

JumpMap jumps_within(const GateGraph& graph, std::int64_t origin, std::int32_t limit) {
  JumpMap out;
  auto oi = graph.index_of(origin);
  if (!oi) {
    out[origin] = 0;
    return out;
  }
  auto& sc = scratch();
  sc.reset(graph.size());
  std::int32_t* dist = sc.mark.data();
  std::int32_t* queue = sc.queue.data();
  dist[*oi] = 0;
  std::size_t tail = 0;
  queue[tail++] = *oi;
  // Same queue discipline as shortest_route; `tail` counts the systems that have a count.
  for (std::size_t head = 0; head < tail; ++head) {
    const std::int32_t cur = queue[head];
    const std::int32_t d = dist[cur];
    if (tail > ROUTE_SEARCH_CAP || d >= limit) continue;
    for (std::int32_t n : graph.adjacent(cur)) {
      const std::int32_t dn = dist[n];
      const bool fresh = dn < 0;
      dist[n] = fresh ? d + 1 : dn;
      queue[tail] = n;
      tail += fresh;
    }
  }
  out.reserve(tail);
  for (std::size_t i = 0; i < tail; ++i) out.emplace(graph.id_at(queue[i]), dist[queue[i]]);
  return out;
}

std::optional<std::int32_t> jumps_between_within(const GateGraph& graph, std::int64_t from, std::int64_t to,
                                                 std::int32_t limit) {
  if (from == to) return 0;
  auto fi = graph.index_of(from);
  auto ti = graph.index_of(to);
  if (!fi || !ti || limit <= 0) return std::nullopt;
  auto& sc = scratch();
  sc.reset(graph.size());
  std::int32_t* dist = sc.mark.data();
  std::int32_t* queue = sc.queue.data();
  const std::int32_t target = *ti;
  dist[*fi] = 0;
  std::size_t tail = 0;
  queue[tail++] = *fi;
  // Breadth first, so the first time the target gets a count it is the fewest jumps; systems
  // at the limit are not expanded.
  for (std::size_t head = 0; head < tail; ++head) {
    const std::int32_t cur = queue[head];
    const std::int32_t d = dist[cur];
    if (d >= limit) break;
    for (std::int32_t n : graph.adjacent(cur)) {
      if (dist[n] >= 0) continue;
      if (n == target) return d + 1;
      dist[n] = d + 1;
      queue[tail++] = n;
    }
  }
  return std::nullopt;
}

// ---- Searches by system ----

std::vector<RouteStop> route_between(const GateGraph& graph, const SystemTable& systems, std::int64_t from,
                                     std::int64_t to) {
  std::vector<RouteStop> out;
  if (from <= 0 || to <= 0) return out;
  auto route = shortest_route(graph, from, to);
  if (!route) return out;
  out.reserve(route->size());
  for (std::int64_t id : *route) {
    auto it = systems.find(id);
    if (it == systems.end()) continue;
    out.push_back(RouteStop{id, it->second.name, it->second.security});
  }
  return out;
}

std::optional<std::uint32_t> highsec_jumps(const GateGraph& highsec_graph, std::int64_t from, std::int64_t to) {
  if (from <= 0 || to <= 0) return std::nullopt;
  auto route = shortest_route(highsec_graph, from, to);
  if (!route) return std::nullopt;
  return static_cast<std::uint32_t>(route->size() - 1);
}

std::unordered_map<std::int64_t, JumpMap> jumps_from_many(const GateGraph& graph,
                                                          const std::vector<std::int64_t>& origins,
                                                          std::int32_t limit) {
  std::unordered_map<std::int64_t, JumpMap> out;
  for (std::int64_t origin : origins) {
    if (origin <= 0 || out.contains(origin)) continue;
    out.emplace(origin, jumps_within(graph, origin, limit));
  }
  return out;
}

std::unordered_map<std::int64_t, ReachJumps> highsec_reach(const GateGraph& full, const GateGraph& highsec_graph,
                                                           std::int64_t origin) {
  std::unordered_map<std::int64_t, ReachJumps> result;
  JumpMap inside = jumps_within(highsec_graph, origin, NO_JUMP_LIMIT);
  std::vector<std::pair<std::uint32_t, std::int64_t>> frontier;  // (highsec_leg, id)
  frontier.reserve(inside.size());
  result.reserve(inside.size());
  for (auto [id, jumps] : inside) {
    auto leg = static_cast<std::uint32_t>(jumps);
    result[id] = ReachJumps{leg, 0};
    frontier.emplace_back(leg, id);
  }
  std::sort(frontier.begin(), frontier.end());
  std::uint32_t layer = 0;
  while (!frontier.empty()) {
    ++layer;
    std::vector<std::pair<std::uint32_t, std::int64_t>> next;
    for (auto [leg, id] : frontier) {
      auto i = full.index_of(id);
      if (!i) continue;
      for (std::int32_t n : full.adjacent(*i)) {
        std::int64_t nid = full.id_at(n);
        auto [it, inserted] = result.try_emplace(nid, ReachJumps{leg, layer});
        if (inserted) next.emplace_back(leg, nid);
      }
    }
    std::sort(next.begin(), next.end());
    frontier = std::move(next);
  }
  return result;
}

}  // namespace kestrin::domain
