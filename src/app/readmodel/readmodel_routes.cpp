#include "app/readmodel/readmodel_routes.hpp"

#include <algorithm>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <utility>

#include "app/readmodel/readmodel_file_key.hpp"

namespace kestrin::app {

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

// Every system name this process has read, once each. Routes view these names, so they are
// never freed: a later import adds only the names it changed.
class SystemNames {
 public:
  std::string_view keep(std::string name) {
    std::lock_guard lock(mutex_);
    return *names_.insert(std::move(name)).first;  // nodes never move: the view stays good
  }

 private:
  std::mutex mutex_;
  std::unordered_set<std::string> names_;
};
SystemNames& system_names() {
  static auto* names = new SystemNames();
  return *names;
}

domain::SystemTable read_system_rows(core::UniverseDb& db, bool& clean) {
  domain::SystemTable out;
  auto& names = system_names();
  auto r = db.each("SELECT id, name, security FROM systems", [&](const core::Row& row) {
    auto id = row.i64(0);
    auto name = row.text(1);
    auto security = row.f64(2);
    if (id && name && security) out[*id] = domain::MapSystem{names.keep(std::move(*name)), *security};
  });
  if (!r) clean = false;
  return out;
}

// What the searches need of one universe.db file.
struct MapSnapshot {
  GateGraph full;
  std::optional<std::unordered_set<std::int64_t>> highsec;  // nothing: the query failed to prepare
  GateGraph highsec_graph;
  domain::RouteStops stops;  // of `full`
};

// GATE_GRAPH_CACHE: the snapshot of the last universe.db state read, with that state's key.
KeptPerUniverseFile<MapSnapshot>& gate_graph_cache() {
  static KeptPerUniverseFile<MapSnapshot> GATE_GRAPH_CACHE;
  return GATE_GRAPH_CACHE;
}

// The path of universe.db: the data folder is fixed once the configuration is read, and
// working the path out again (a copy of the whole configuration) cost as much as a short search.
const std::filesystem::path& universe_path() {
  static const std::filesystem::path PATH = core::universe_db_path();
  return PATH;
}

// The snapshot of universe.db, read when the kept one is of another file state; nullptr when
// the database can't be opened.
std::shared_ptr<const MapSnapshot> map_snapshot() {
  const auto& path = universe_path();
  auto& kept = gate_graph_cache();
  auto found = kept.find(path);
  if (found.value) return found.value;
  auto db = core::open_universe_plain();
  if (!db) return nullptr;
  auto snap = std::make_shared<MapSnapshot>();
  bool clean = true;
  snap->highsec = read_highsec_ids(*db, clean);
  snap->full = read_gate_graph(*db, clean);
  snap->highsec_graph =
      domain::highsec_subgraph(snap->full, snap->highsec ? *snap->highsec : std::unordered_set<std::int64_t>{});
  snap->stops = domain::route_stops(snap->full, read_system_rows(*db, clean));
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

GateGraph load_gate_graph(core::UniverseDb& db, bool& clean) { return read_gate_graph(db, clean); }

std::optional<std::unordered_set<std::int64_t>> load_highsec_ids(core::UniverseDb& db) {
  bool clean = true;
  return read_highsec_ids(db, clean);
}

// ---- Public operations ----

std::vector<RouteStop> route_between(std::int64_t from, std::int64_t to) {
  if (from <= 0 || to <= 0) return {};
  auto snap = map_snapshot();
  if (!snap) return {};
  return domain::route_between(snap->full, snap->stops, from, to);
}

std::optional<std::uint32_t> highsec_jumps(std::int64_t from, std::int64_t to) {
  if (from <= 0 || to <= 0) return std::nullopt;
  auto snap = map_snapshot();
  if (!snap || !snap->highsec) return std::nullopt;
  return domain::highsec_jumps(snap->highsec_graph, from, to);
}

JumpMap highsec_jumps_from(std::int64_t origin, std::int32_t limit) {
  auto snap = map_snapshot();
  if (!snap) return {};
  return domain::jumps_within(snap->highsec_graph, origin, limit);
}

std::unordered_map<std::int64_t, JumpMap> jumps_from_many(const std::vector<std::int64_t>& origins,
                                                          std::int32_t limit) {
  // Nothing to search from: universe.db isn't opened.
  if (std::none_of(origins.begin(), origins.end(), [](std::int64_t o) { return o > 0; })) return {};
  auto snap = map_snapshot();
  if (!snap) return {};
  return domain::jumps_from_many(snap->full, origins, limit);
}

std::unordered_map<std::int64_t, ReachJumps> highsec_reach(std::int64_t origin) {
  auto snap = map_snapshot();
  if (!snap) return {};
  return domain::highsec_reach(snap->full, snap->highsec_graph, origin);
}

}  // namespace kestrin::app
