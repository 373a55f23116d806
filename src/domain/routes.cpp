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

// A route as the graph's entry numbers.
using IndexRoute = std::vector<std::int32_t>;

IndexRoute route_from_predecessors(const std::int32_t* pred, std::int32_t from, std::int32_t to) {
  IndexRoute route{to};
  for (std::int32_t at = to; at != from;) {
    at = pred[at];
    route.push_back(at);
  }
  std::reverse(route.begin(), route.end());
  return route;
}

// Breadth first from `from` until `to` is reached, stopping once more than ROUTE_SEARCH_CAP
// systems are visited. Each system keeps the first predecessor it was reached from, so the
// route is the one found first among equally short ones.
std::optional<IndexRoute> one_sided_route(const GateGraph& graph, std::int32_t from, std::int32_t to) {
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
    if (pred[to] >= 0) return route_from_predecessors(pred, from, to);
  }
  return std::nullopt;
}

// Jumps of a system from the start and to the goal; -1: not reached from that end. Kept small
// so that the marks of a whole map stay in the nearest cache (a search is capped well below
// the 32767 jumps this holds).
struct Reached {
  std::int16_t jumps[2];
};
constexpr Reached UNREACHED{{-1, -1}};
static_assert(ROUTE_SEARCH_CAP < 32767);

// The replay's mark of a system: BLANK; ON_ROUTE (on a shortest route, past the meeting
// level) until the replay reaches it, then its predecessor; a meeting system holds
// MEETING - its place in the start side's queue.
constexpr std::int32_t BLANK = -1;
constexpr std::int32_t ON_ROUTE = -2;
constexpr std::int32_t MEETING = -3;

// Buffers of the two-sided search, each sized to the largest graph searched. Between searches
// every entry of `reached` and `route_mark` is blank; a search changes only the entries of the
// systems in its queues and blanks them before it returns.
struct MeetScratch {
  std::vector<Reached> reached;
  std::vector<std::int32_t> route_mark;
  // Each side's systems in the order reached (one spare slot), and for each the place in that
  // queue of the system it was first reached from.
  std::vector<std::int32_t> queue[2];
  std::vector<std::int32_t> parent[2];
  std::size_t tail[2] = {0, 0};
  std::vector<std::int32_t> marked;  // the systems with a route mark
  std::size_t marked_count = 0;
  std::vector<std::int32_t> replay;  // the replay's queue

  // Each buffer on its own, so that a failed allocation leaves no buffer short.
  void fit(std::size_t n) {
    if (reached.size() < n) reached.resize(n, UNREACHED);
    if (route_mark.size() < n) route_mark.resize(n, BLANK);
    for (auto* v : {&queue[0], &queue[1], &parent[0], &parent[1]}) {
      if (v->size() < n + 1) v->resize(n + 1);
    }
    if (marked.size() < n) marked.resize(n);
    if (replay.size() < n) replay.resize(n);
  }
  void clear() {
    Reached* r = reached.data();
    for (int side = 0; side < 2; ++side) {
      const std::int32_t* q = queue[side].data();
      for (std::size_t k = 0; k < tail[side]; ++k) r[q[k]] = UNREACHED;
      tail[side] = 0;
    }
    std::int32_t* mark = route_mark.data();
    for (std::size_t k = 0; k < marked_count; ++k) mark[marked[k]] = BLANK;
    marked_count = 0;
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

struct Meeting {
  std::int32_t jumps = 0;      // of the shortest route
  std::int32_t depth[2] = {};  // levels completed from the start / the goal
  std::size_t level[2] = {};   // where each side's last level starts in its queue
};

// Breadth first from both ends, a whole level at a time on the side with the smaller
// frontier, until a level reaches a system the other side has reached. Before a level, no
// system is reached from both sides, so the shortest route is longer than the sum of the
// depths; the first level that meets the other side makes it exactly that sum plus one.
// Nothing when a side runs out of systems: no route.
//
// The start's side is the one-sided search's first levels exactly: the same systems reached in
// the same order from the same first predecessors.
std::optional<Meeting> meet(const GateGraph& graph, MeetScratch& sc, std::int32_t from, std::int32_t to) {
  Reached* reached = sc.reached.data();
  std::int32_t* queue[2] = {sc.queue[0].data(), sc.queue[1].data()};
  std::int32_t* parent[2] = {sc.parent[0].data(), sc.parent[1].data()};
  std::size_t tail[2] = {1, 1};
  Meeting m;
  queue[0][0] = from;
  parent[0][0] = 0;
  reached[from].jumps[0] = 0;
  queue[1][0] = to;
  parent[1][0] = 0;
  reached[to].jumps[1] = 0;
  bool met = false;
  while (!met) {
    const std::size_t ahead = tail[0] - m.level[0];
    const std::size_t back = tail[1] - m.level[1];
    if (ahead == 0 || back == 0) break;
    const int side = ahead <= back ? 0 : 1;
    const int other = 1 - side;
    std::int32_t* q = queue[side];
    std::int32_t* up = parent[side];
    const std::size_t begin = m.level[side], end = tail[side];
    const auto next = static_cast<std::int16_t>(++m.depth[side]);
    std::size_t t = end;
    // As in the one-sided search, every neighbour is written to the slot at the tail, which
    // advances only for a system this side had not reached. A system reached only now by
    // this side that the other side has reached is a meeting; one reached before by this
    // side can't have been reached by the other side before this level.
    // (Masks rather than a condition: whether a neighbour is new can't be predicted, and the
    // compiler turns a conditional assignment into a branch.)
    for (std::size_t k = begin; k < end; ++k) {
      for (std::int32_t n : graph.adjacent(q[k])) {
        Reached& r = reached[n];
        const std::int16_t seen = r.jumps[side];
        const auto fresh = static_cast<std::int16_t>(seen >> 15);  // -1: new, 0: seen
        r.jumps[side] = static_cast<std::int16_t>((seen & ~fresh) | (next & fresh));
        met |= r.jumps[other] >= 0;
        q[t] = n;
        up[t] = static_cast<std::int32_t>(k);
        t += static_cast<std::size_t>(fresh & 1);
      }
    }
    m.level[side] = end;
    tail[side] = t;
  }
  sc.tail[0] = tail[0];
  sc.tail[1] = tail[1];
  if (!met) return std::nullopt;
  m.jumps = m.depth[0] + m.depth[1];
  return m;
}

// The route the one-sided search finds, from a finished meeting.
//
// Up to the start side's last level, the start's side is that search, so the route there
// follows the start side's first predecessors. Past it, only systems on shortest routes can be
// on the route: a system's predecessor there is the first reached of its neighbours one jump
// closer to the start, and every such neighbour of a system on a shortest route is on one too.
// So a breadth-first search over only those systems, begun from the meeting systems (the ones
// on shortest routes in that last level) in the order the start's side reached them, reaches
// them in the same order relative to each other as the one-sided search, and records the same
// predecessors.
IndexRoute replay_route(const GateGraph& graph, MeetScratch& sc, const Meeting& m, std::int32_t to) {
  const Reached* reached = sc.reached.data();
  std::int32_t* mark = sc.route_mark.data();
  std::int32_t* marked = sc.marked.data();
  std::int32_t* queue = sc.replay.data();
  const std::int32_t* ahead = sc.queue[0].data();
  std::size_t count = 0;
  // A meeting system has jumps[0] == depth[0] and jumps[1] == depth[1]; a system on a shortest
  // route past it has jumps[1] < depth[1] and is reached from a meeting system over links that
  // each lose a jump to the goal.
  for (std::size_t k = m.level[0]; k < sc.tail[0]; ++k) {
    const std::int32_t v = ahead[k];
    if (reached[v].jumps[1] < 0) continue;
    mark[v] = MEETING - static_cast<std::int32_t>(k);
    marked[count++] = v;
  }
  const std::size_t meeting = count;
  for (std::size_t k = 0; k < count; ++k) {
    const std::int32_t closer = reached[marked[k]].jumps[1] - 1;
    if (closer < 0) continue;
    for (std::int32_t n : graph.adjacent(marked[k])) {
      if (mark[n] != BLANK || reached[n].jumps[1] != closer) continue;
      mark[n] = ON_ROUTE;
      marked[count++] = n;
    }
  }
  sc.marked_count = count;
  // The replay: breadth first from the meeting systems over the marked ones, first
  // predecessor kept.
  std::size_t tail = 0;
  for (std::size_t k = 0; k < meeting; ++k) queue[tail++] = marked[k];
  for (std::size_t head = 0; mark[to] == ON_ROUTE; ++head) {
    const std::int32_t cur = queue[head];
    for (std::int32_t n : graph.adjacent(cur)) {
      if (mark[n] != ON_ROUTE) continue;
      mark[n] = cur;
      queue[tail++] = n;
    }
  }
  IndexRoute route(static_cast<std::size_t>(m.jumps) + 1);
  std::size_t k = route.size() - 1;
  std::int32_t at = to;
  for (; mark[at] >= 0; at = mark[at]) route[k--] = at;
  // `at` is a meeting system: on through the start side's predecessors.
  const std::int32_t* up = sc.parent[0].data();
  for (auto place = static_cast<std::size_t>(MEETING - mark[at]);; place = static_cast<std::size_t>(up[place])) {
    route[k] = ahead[place];
    if (place == 0) break;
    --k;
  }
  return route;
}

// The shortest route between two entries of the graph (different ones).
std::optional<IndexRoute> shortest_index_route(const GateGraph& graph, std::int32_t from, std::int32_t to) {
  // Only a graph larger than the visit cap can make the one-sided search give up.
  if (graph.size() > ROUTE_SEARCH_CAP) return one_sided_route(graph, from, to);
  MeetLease lease(graph.size());
  auto m = meet(graph, lease.sc, from, to);
  if (!m) return std::nullopt;
  return replay_route(graph, lease.sc, *m, to);
}

}  // namespace

std::optional<std::vector<std::int64_t>> shortest_route(const GateGraph& graph, std::int64_t from, std::int64_t to) {
  if (from == to) return std::vector<std::int64_t>{from};
  auto fi = graph.index_of(from);
  auto ti = graph.index_of(to);
  // A system without an entry has no neighbours: from can't leave, to is never discovered.
  if (!fi || !ti) return std::nullopt;
  auto route = shortest_index_route(graph, *fi, *ti);
  if (!route) return std::nullopt;
  std::vector<std::int64_t> ids;
  ids.reserve(route->size());
  for (std::int32_t i : *route) ids.push_back(graph.id_at(i));
  return ids;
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

RouteStops route_stops(const GateGraph& graph, const SystemTable& systems) {
  RouteStops out;
  out.by_index.resize(graph.size());
  for (std::size_t i = 0; i < graph.size(); ++i) {
    const std::int64_t id = graph.id_at(static_cast<std::int32_t>(i));
    if (auto it = systems.find(id); it != systems.end()) out.by_index[i] = {id, it->second.name, it->second.security};
  }
  out.by_id.reserve(systems.size());
  for (const auto& [id, system] : systems) out.by_id.emplace(id, RouteStop{id, system.name, system.security});
  return out;
}

std::vector<RouteStop> route_between(const GateGraph& graph, const RouteStops& stops, std::int64_t from,
                                     std::int64_t to) {
  std::vector<RouteStop> out;
  if (from <= 0 || to <= 0) return out;
  if (from == to) {
    if (auto it = stops.by_id.find(from); it != stops.by_id.end()) out.push_back(it->second);
    return out;
  }
  auto fi = graph.index_of(from);
  auto ti = graph.index_of(to);
  if (!fi || !ti) return out;
  auto route = shortest_index_route(graph, *fi, *ti);
  if (!route) return out;
  out.reserve(route->size());
  // A stop without a system row (id 0) is left out.
  for (std::int32_t i : *route) {
    const RouteStop& stop = stops.by_index[static_cast<std::size_t>(i)];
    if (stop.id != 0) out.push_back(stop);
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
