#include "app/universe/star_map.hpp"

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <limits>
#include <mutex>
#include <optional>
#include <unordered_map>
#include <utility>

#include "app/readmodel/readmodel_routes.hpp"
#include "core/clock.hpp"
#include "core/sde/sde_schema.hpp"
#include "core/sde/sde_sync.hpp"
#include "core/seam.hpp"

namespace kestrin::app {

namespace {

// STAR_MAP: the published map; set once (forget_star_map aside). Every page asks for it several
// times a view, from every worker: a reader keeps its own copy and takes the mutex only when
// the generation moved (a shared atomic pointer made the workers queue on its lock).
struct PublishedMap {
  std::mutex mutex;
  StarMapPtr map;
  std::atomic<std::uint64_t> generation{1};
};
PublishedMap& STAR_MAP() {
  static PublishedMap cell;
  return cell;
}

StarMapPtr published_map() {
  auto& cell = STAR_MAP();
  thread_local std::uint64_t seen_generation = 0;
  thread_local StarMapPtr seen;
  if (cell.generation.load(std::memory_order_acquire) != seen_generation) {
    std::lock_guard lock(cell.mutex);
    seen = cell.map;
    seen_generation = cell.generation.load(std::memory_order_relaxed);
  }
  return seen;
}

// Publishes the map unless one is already: the one published.
StarMapPtr publish_map(StarMapPtr map) {
  auto& cell = STAR_MAP();
  std::lock_guard lock(cell.mutex);
  if (cell.map) return cell.map;
  cell.map = std::move(map);
  cell.generation.fetch_add(1, std::memory_order_release);
  return cell.map;
}

// STAR_MAP_RETRY: the Unix time of the last load attempt; held only to check and store it.
struct RetrySlot {
  std::mutex mutex;
  double last = 0.0;
};
RetrySlot& STAR_MAP_RETRY() {
  static RetrySlot slot;
  return slot;
}

core::Seam<std::function<void()>>& published_listener() {
  static core::Seam<std::function<void()>> listener;
  return listener;
}

std::optional<std::int32_t> fits_i32(std::int64_t v) {
  if (v < std::numeric_limits<std::int32_t>::min() || v > std::numeric_limits<std::int32_t>::max()) {
    return std::nullopt;
  }
  return static_cast<std::int32_t>(v);
}

// A NULL or an integer that fits 32 bits; an error for anything else.
core::DbResult<std::optional<std::int32_t>> opt_class(const core::Row& row, int i) {
  auto v = row.opt_i64(i);
  if (!v) return std::unexpected(v.error());
  if (!*v) return std::optional<std::int32_t>{};
  auto small = fits_i32(**v);
  if (!small) return std::unexpected(std::string("class out of range"));
  return small;
}

std::unordered_map<std::int64_t, std::string> read_regions(core::UniverseDb& db, bool& clean) {
  std::unordered_map<std::int64_t, std::string> out;
  if (!db.each("SELECT id, name FROM regions", [&](const core::Row& row) {
        auto id = row.i64(0);
        auto name = row.text(1);
        if (id && name) out[*id] = std::move(*name);
      })) {
    clean = false;
  }
  return out;
}

domain::WormholeTypes read_wh_types(core::UniverseDb& db, bool& clean) {
  domain::WormholeTypes out;
  auto read =
      db.each("SELECT code, type_id, target_class, lifetime_min, total_mass, jump_mass FROM wh_types",
              [&](const core::Row& row) {
                auto code = row.text(0);
                auto type_id = row.i64(1);
                auto target = opt_class(row, 2);
                auto life = row.opt_f64(3);
                auto total = row.opt_f64(4);
                auto jump = row.opt_f64(5);
                if (!code || !type_id || !target || !life || !total || !jump) return;
                out.insert_or_assign(*code, domain::WormholeType{*code, *type_id, *target, *life, *total, *jump});
              });
  if (!read) clean = false;
  return out;
}

// One load of the map from universe.db; nothing when the static data is not installed or a
// read failed part way (the map is kept for the life of the process, so never a partial one).
StarMapPtr load_star_map() {
  const std::filesystem::path path = core::universe_db_path();
  core::DbOpenOptions options;
  options.busy_timeout_ms = 5000;
  options.wal = false;
  options.read_only = true;  // never creates the file
  auto db = core::Db::open(path, options);
  if (!db) return nullptr;
  bool clean = true;
  auto regions = read_regions(*db, clean);
  std::vector<domain::SolarSystem> systems;
  auto read = db->each("SELECT id, name, constellation_id, region_id, security, wh_class FROM systems",
                       [&](const core::Row& row) {
                         auto id = row.i64(0);
                         auto name = row.text(1);
                         auto constellation = row.i64(2);
                         auto region = row.i64(3);
                         auto security = row.f64(4);
                         auto wh_class = opt_class(row, 5);
                         if (!id || !name || !constellation || !region || !security || !wh_class) return;
                         systems.push_back({*id, std::move(*name), *constellation, *region, {}, *security, *wh_class});
                       });
  if (!read || systems.empty()) return nullptr;
  for (auto& s : systems) {
    if (auto it = regions.find(s.region_id); it != regions.end()) s.region_name = it->second;
  }
  // An older schema yields no map even with rows in its tables.
  if (!core::installed_sde_build(path)) return nullptr;
  auto map = std::make_shared<domain::StarMap>();
  map->neighbours = load_gate_graph(*db, clean);
  map->systems.reserve(systems.size());
  for (auto& s : systems) {
    const std::int64_t id = s.id;
    map->systems.insert_or_assign(id, std::move(s));
  }
  map->wh_types = read_wh_types(*db, clean);
  if (!clean) return nullptr;
  return map;
}

}  // namespace

StarMapPtr star_map() {
  if (StarMapPtr published = published_map()) return published;
  {
    auto& retry = STAR_MAP_RETRY();
    std::lock_guard lock(retry.mutex);
    const double now = core::now_unix_secs();
    if (now - retry.last < STAR_MAP_RETRY_SECS) return nullptr;
    retry.last = now;
  }
  StarMapPtr loaded = load_star_map();
  if (!loaded) return nullptr;
  if (StarMapPtr published = publish_map(loaded); published != loaded) {
    return published;  // another caller published first
  }
  if (auto listener = published_listener().get()) listener();
  return loaded;
}

void retry_star_map_now() {
  auto& retry = STAR_MAP_RETRY();
  std::lock_guard lock(retry.mutex);
  retry.last = 0.0;
}

void set_star_map_published_listener(std::function<void()> listener) {
  published_listener().exchange(std::move(listener));
}

bool universe_present() {
  std::error_code ec;
  return std::filesystem::is_regular_file(core::universe_db_path(), ec);
}

void forget_star_map() {
  {
    auto& cell = STAR_MAP();
    std::lock_guard lock(cell.mutex);
    cell.map = nullptr;
    cell.generation.fetch_add(1, std::memory_order_release);
  }
  auto& retry = STAR_MAP_RETRY();
  std::lock_guard lock(retry.mutex);
  retry.last = 0.0;
}

}  // namespace kestrin::app
