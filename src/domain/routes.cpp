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

std::vector<std::int64_t> route_from_predecessors(const GateGraph& graph, const std::int32_t* pred, std::int32_t from,
                                                  std::int32_t to) {
  std::vector<std::int64_t> route{graph.id_at(to)};
  for (std::int32_t at = to; at != from;) {
    at = pred[at];
    route.push_back(graph.id_at(at));
  }
  std::reverse(route.begin(), route.end());
  return route;
}

// Breadth first from `from` until `to` is reached, stopping once more than ROUTE_SEARCH_CAP
// systems are visited. Each system keeps the first predecessor it was reached from, so the
// route is the one found first among equally short ones.
std::optional<std::vector<std::int64_t>> one_sided_route(const GateGraph& graph, std::int32_t from, std::int32_t to) {
  auto& sc = scratch();
  sc.reset(graph.size());
  std::int32_t* pred = sc.mark.data();
  std::int32_t* queue = sc.queue.data();
  pred[from] = from;
  std::size_t tail = 0;
  queue[tail++] = from;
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
    if (pred[to] >= 0) return route_from_predecessors(graph, pred, from, to);
  }
  return std::nullopt;
}

// Buffers of the two-sided search. Between searches every entry of the arrays is -1 (0 for
// `on_route`); a search sets entries only of the systems it puts in `ahead` or `back` and puts
// them back before it returns.
struct MeetScratch {
  std::vector<std::int32_t> from_start;  // jumps from the start
  std::vector<std::int32_t> to_goal;     // jumps to the goal
  std::vector<std::uint8_t> on_route;    // 1: on a shortest route, 2: also reached by the replay
  std::vector<std::int32_t> pred;        // the replay's predecessors
  std::vector<std::int32_t> ahead;       // reached from the start, in order
  std::vector<std::int32_t> back;        // reached from the goal, in order
  std::vector<std::int32_t> work;        // systems on shortest routes; then the replay's queue

  void fit(std::size_t n) {
    if (from_start.size() >= n) return;
    from_start.resize(n, -1);
    to_goal.resize(n, -1);
    on_route.resize(n, 0);
    pred.resize(n, -1);
    ahead.reserve(n);
    back.reserve(n);
    work.reserve(n);
  }
  void clear() {
    for (std::int32_t i : ahead) from_start[i] = -1, on_route[i] = 0, pred[i] = -1;
    for (std::int32_t i : back) to_goal[i] = -1, on_route[i] = 0, pred[i] = -1;
    ahead.clear();
    back.clear();
    work.clear();
  }
};

MeetScratch& meet_scratch() {
  thread_local MeetScratch s;
  return s;
}

// Puts the buffers back however the search ends.
struct MeetLease {
  MeetScratch& sc;
  explicit MeetLease(std::size_t n) : sc(meet_scratch()) { sc.fit(n); }
  ~MeetLease() { sc.clear(); }
  MeetLease(const MeetLease&) = delete;
  MeetLease& operator=(const MeetLease&) = delete;
};

// Breadth first from both ends, a whole level at a time on the side with the smaller
// frontier, until a level reaches a system the other side has reached. Before a level, no
// system is reached from both sides, so the shortest route is longer than the sum of the
// depths; the first level that meets the other side makes it exactly that sum plus one.
// Returns the jumps (nothing without a route) with `from_start` filled up to `ahead_depth`
// and `to_goal` up to `back_depth` jumps, each side's last level complete.
struct Meeting {
  std::int32_t jumps = 0;
  std::int32_t ahead_depth = 0;
  std::int32_t back_depth = 0;
};

std::optional<Meeting> meet(const GateGraph& graph, MeetScratch& sc, std::int32_t from, std::int32_t to) {
  std::int32_t* ds = sc.from_start.data();
  std::int32_t* dt = sc.to_goal.data();
  ds[from] = 0;
  sc.ahead.push_back(from);
  dt[to] = 0;
  sc.back.push_back(to);
  std::size_t ahead_level = 0, back_level = 0;  // where each side's last level starts
  Meeting m;
  for (;;) {
    const std::size_t ahead_size = sc.ahead.size() - ahead_level;
    const std::size_t back_size = sc.back.size() - back_level;
    if (ahead_size == 0 || back_size == 0) return std::nullopt;
    const bool forward = ahead_size <= back_size;
    std::vector<std::int32_t>& side = forward ? sc.ahead : sc.back;
    std::int32_t* mine = forward ? ds : dt;
    const std::int32_t* theirs = forward ? dt : ds;
    std::size_t& level = forward ? ahead_level : back_level;
    std::int32_t& depth = forward ? m.ahead_depth : m.back_depth;
    const std::size_t begin = level, end = side.size();
    const std::int32_t next = depth + 1;
    bool met = false;
    for (std::size_t k = begin; k < end; ++k) {
      for (std::int32_t n : graph.adjacent(side[k])) {
        if (mine[n] >= 0) continue;
        mine[n] = next;
        side.push_back(n);
        met |= theirs[n] >= 0;
      }
    }
    level = end;
    depth = next;
    if (met) {
      m.jumps = m.ahead_depth + m.back_depth;
      return m;
    }
  }
}

// The route the one-sided search finds, from a finished meeting. Only systems on shortest
// routes can be on it: a system's predecessor there is the first reached of its neighbours
// one jump closer to the start, and every such neighbour of a system on a shortest route is
// on one too. So a breadth-first search from the start over only those systems reaches them in
// the same order relative to each other as the one-sided search, and records the same
// predecessors.
std::vector<std::int64_t> replay_route(const GateGraph& graph, MeetScratch& sc, const Meeting& m, std::int32_t from,
                                       std::int32_t to) {
  const std::int32_t* ds = sc.from_start.data();
  const std::int32_t* dt = sc.to_goal.data();
  std::uint8_t* on = sc.on_route.data();
  // A system on a shortest route has from_start + to_goal == jumps, so it is reached by the
  // start's side (from_start <= ahead_depth) or the goal's (to_goal <= back_depth). The ones
  // reached by both lie in the start side's last level; from them, walk back to the start over
  // links that lose a jump of from_start, and on to the goal over links that lose one of to_goal.
  auto& work = sc.work;
  for (std::size_t k = sc.ahead.size(); k-- > 0;) {
    const std::int32_t v = sc.ahead[k];
    if (ds[v] != m.ahead_depth) break;
    if (dt[v] >= 0 && ds[v] + dt[v] == m.jumps) {
      on[v] = 1;
      work.push_back(v);
    }
  }
  const std::size_t meeting = work.size();
  for (std::size_t k = 0; k < work.size(); ++k) {
    const std::int32_t v = work[k];
    for (std::int32_t n : graph.adjacent(v)) {
      if (!on[n] && ds[n] >= 0 && ds[n] == ds[v] - 1) {
        on[n] = 1;
        work.push_back(n);
      }
    }
  }
  for (std::size_t k = 0; k < meeting; ++k) work.push_back(work[k]);
  for (std::size_t k = work.size() - meeting; k < work.size(); ++k) {
    const std::int32_t v = work[k];
    for (std::int32_t n : graph.adjacent(v)) {
      if (!on[n] && dt[n] >= 0 && dt[n] == dt[v] - 1) {
        on[n] = 1;
        work.push_back(n);
      }
    }
  }
  // The replay: breadth first from the start over the marked systems, first predecessor kept.
  std::int32_t* pred = sc.pred.data();
  work.clear();
  work.push_back(from);
  on[from] = 2;
  for (std::size_t head = 0; on[to] != 2; ++head) {
    const std::int32_t cur = work[head];
    for (std::int32_t n : graph.adjacent(cur)) {
      if (on[n] != 1) continue;
      on[n] = 2;
      pred[n] = cur;
      work.push_back(n);
    }
  }
  return route_from_predecessors(graph, pred, from, to);
}

}  // namespace

std::optional<std::vector<std::int64_t>> shortest_route(const GateGraph& graph, std::int64_t from, std::int64_t to) {
  if (from == to) return std::vector<std::int64_t>{from};
  auto fi = graph.index_of(from);
  auto ti = graph.index_of(to);
  // A system without an entry has no neighbours: from can't leave, to is never discovered.
  if (!fi || !ti) return std::nullopt;
  // Only a graph larger than the visit cap can make the one-sided search give up.
  if (graph.size() > ROUTE_SEARCH_CAP) return one_sided_route(graph, *fi, *ti);
  MeetLease lease(graph.size());
  auto m = meet(graph, lease.sc, *fi, *ti);
  if (!m) return std::nullopt;
  return replay_route(graph, lease.sc, *m, *fi, *ti);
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
  if (from == to) return 0;
  auto fi = highsec_graph.index_of(from);
  auto ti = highsec_graph.index_of(to);
  if (!fi || !ti) return std::nullopt;
  if (highsec_graph.size() > ROUTE_SEARCH_CAP) {
    auto route = one_sided_route(highsec_graph, *fi, *ti);
    if (!route) return std::nullopt;
    return static_cast<std::uint32_t>(route->size() - 1);
  }
  MeetLease lease(highsec_graph.size());
  auto m = meet(highsec_graph, lease.sc, *fi, *ti);
  if (!m) return std::nullopt;
  return static_cast<std::uint32_t>(m->jumps);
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
