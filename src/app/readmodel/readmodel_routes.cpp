#include "app/readmodel/readmodel_routes.hpp"

#include <algorithm>
#include <memory>
#include <utility>

#include "app/readmodel/readmodel_file_key.hpp"

namespace kestrin::app {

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

// ---- Reading ----

namespace {

// clean: false when a query could not be prepared or a step failed (the result may be partial).
// Rows whose columns don't read as the wanted kinds are skipped.
GateGraph read_gate_graph(core::UniverseDb& db, bool& clean) {
  GateGraph graph;
  auto r = db.each("SELECT a, b FROM gates", [&](const core::Row& row) {
    auto a = row.i64(0);
    auto b = row.i64(1);
    if (a && b) graph.add_link(*a, *b);
  });
  if (!r) clean = false;
  graph.seal();
  return graph;
}

std::optional<std::unordered_set<std::int64_t>> read_highsec_ids(core::UniverseDb& db, bool& clean) {
  constexpr std::string_view sql = "SELECT id FROM systems WHERE security >= 0.45";
  if (!db.prepare(sql)) {
    clean = false;
    return std::nullopt;
  }
  std::unordered_set<std::int64_t> ids;
  auto r = db.each(sql, [&](const core::Row& row) {
    if (auto id = row.i64(0)) ids.insert(*id);
  });
  if (!r) clean = false;
  return ids;
}

struct SystemRow {
  std::string name;
  double security = 0.0;
};

std::unordered_map<std::int64_t, SystemRow> read_system_rows(core::UniverseDb& db, bool& clean) {
  std::unordered_map<std::int64_t, SystemRow> out;
  auto r = db.each("SELECT id, name, security FROM systems", [&](const core::Row& row) {
    auto id = row.i64(0);
    auto name = row.text(1);
    auto security = row.f64(2);
    if (id && name && security) out[*id] = SystemRow{std::move(*name), *security};
  });
  if (!r) clean = false;
  return out;
}

// What the searches need of one universe.db file.
struct MapSnapshot {
  GateGraph full;
  std::optional<std::unordered_set<std::int64_t>> highsec;  // nothing: the query failed to prepare
  GateGraph highsec_graph;
  std::unordered_map<std::int64_t, SystemRow> systems;
};

// GATE_GRAPH_CACHE: the snapshot of the last universe.db state read, with that state's key.
KeptPerUniverseFile<MapSnapshot>& gate_graph_cache() {
  static KeptPerUniverseFile<MapSnapshot> GATE_GRAPH_CACHE;
  return GATE_GRAPH_CACHE;
}

// The snapshot of universe.db, read when the kept one is of another file state; nullptr when
// the database can't be opened.
std::shared_ptr<const MapSnapshot> map_snapshot() {
  const auto path = core::universe_db_path();
  auto& kept = gate_graph_cache();
  auto found = kept.find(path);
  if (found.value) return found.value;
  auto db = core::open_universe_plain();
  if (!db) return nullptr;
  auto snap = std::make_shared<MapSnapshot>();
  bool clean = true;
  snap->highsec = read_highsec_ids(*db, clean);
  snap->full = read_gate_graph(*db, clean);
  snap->highsec_graph = snap->full.restricted_to(snap->highsec ? *snap->highsec : std::unordered_set<std::int64_t>{});
  snap->systems = read_system_rows(*db, clean);
  // Kept only when every query ran through and the file did not change meanwhile.
  if (clean && found.key) kept.keep(path, *found.key, snap);
  return snap;
}

}  // namespace

void forget_gate_graph() { gate_graph_cache().forget(); }

GateGraph load_gate_graph(core::UniverseDb& db) {
  bool clean = true;
  return read_gate_graph(db, clean);
}

std::optional<std::unordered_set<std::int64_t>> load_highsec_ids(core::UniverseDb& db) {
  bool clean = true;
  return read_highsec_ids(db, clean);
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

// ---- Public operations ----

std::vector<RouteStop> route_between(std::int64_t from, std::int64_t to) {
  std::vector<RouteStop> out;
  if (from <= 0 || to <= 0) return out;
  auto snap = map_snapshot();
  if (!snap) return out;
  auto route = shortest_route(snap->full, from, to);
  if (!route) return out;
  out.reserve(route->size());
  for (std::int64_t id : *route) {
    auto it = snap->systems.find(id);
    if (it == snap->systems.end()) continue;
    out.push_back(RouteStop{id, it->second.name, it->second.security});
  }
  return out;
}

std::optional<std::uint32_t> highsec_jumps(std::int64_t from, std::int64_t to) {
  if (from <= 0 || to <= 0) return std::nullopt;
  auto snap = map_snapshot();
  if (!snap || !snap->highsec) return std::nullopt;
  auto route = shortest_route(snap->highsec_graph, from, to);
  if (!route) return std::nullopt;
  return static_cast<std::uint32_t>(route->size() - 1);
}

JumpMap highsec_jumps_from(std::int64_t origin, std::int32_t limit) {
  auto snap = map_snapshot();
  if (!snap) return {};
  return jumps_within(snap->highsec_graph, origin, limit);
}

std::unordered_map<std::int64_t, JumpMap> jumps_from_many(const std::vector<std::int64_t>& origins,
                                                          std::int32_t limit) {
  std::unordered_map<std::int64_t, JumpMap> out;
  if (std::none_of(origins.begin(), origins.end(), [](std::int64_t o) { return o > 0; })) return out;
  auto snap = map_snapshot();
  if (!snap) return out;
  for (std::int64_t origin : origins) {
    if (origin <= 0 || out.contains(origin)) continue;
    out.emplace(origin, jumps_within(snap->full, origin, limit));
  }
  return out;
}

std::unordered_map<std::int64_t, ReachJumps> highsec_reach(std::int64_t origin) {
  std::unordered_map<std::int64_t, ReachJumps> result;
  auto snap = map_snapshot();
  if (!snap) return result;
  JumpMap inside = jumps_within(snap->highsec_graph, origin, NO_JUMP_LIMIT);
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
  const GateGraph& full = snap->full;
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

}  // namespace kestrin::app
