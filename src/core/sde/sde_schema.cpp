#include "core/sde/sde_schema.hpp"

#include <system_error>

#include "core/config.hpp"

namespace kestrin::core {

const std::string_view UNIVERSE_SCHEMA_SQL = R"sql(
CREATE TABLE IF NOT EXISTS meta (key TEXT PRIMARY KEY, value TEXT NOT NULL);
CREATE TABLE IF NOT EXISTS regions (id INTEGER PRIMARY KEY, name TEXT NOT NULL);
CREATE TABLE IF NOT EXISTS systems (id INTEGER PRIMARY KEY, name TEXT NOT NULL, constellation_id INTEGER NOT NULL, region_id INTEGER NOT NULL, security REAL NOT NULL, wh_class INTEGER);
CREATE TABLE IF NOT EXISTS gates (a INTEGER NOT NULL, b INTEGER NOT NULL, PRIMARY KEY (a, b));
CREATE TABLE IF NOT EXISTS wh_types (code TEXT PRIMARY KEY, type_id INTEGER NOT NULL, target_class INTEGER, lifetime_min REAL, total_mass REAL, jump_mass REAL, regen REAL);
CREATE TABLE IF NOT EXISTS market_types (id INTEGER PRIMARY KEY, name TEXT NOT NULL, group_id INTEGER, volume REAL);
CREATE INDEX IF NOT EXISTS market_types_name ON market_types (name COLLATE NOCASE);
CREATE TABLE IF NOT EXISTS agents (id INTEGER PRIMARY KEY, name TEXT NOT NULL, level INTEGER NOT NULL, agent_type TEXT NOT NULL, division TEXT NOT NULL, locator INTEGER NOT NULL, corp_id INTEGER NOT NULL, corp_name TEXT NOT NULL, faction_id INTEGER NOT NULL, faction_name TEXT NOT NULL, pirate INTEGER NOT NULL, station_id INTEGER NOT NULL, system_id INTEGER NOT NULL);
CREATE INDEX IF NOT EXISTS agents_system ON agents (system_id);
CREATE INDEX IF NOT EXISTS agents_station ON agents (station_id);
CREATE TABLE IF NOT EXISTS type_info (id INTEGER PRIMARY KEY, name TEXT NOT NULL, group_id INTEGER NOT NULL, group_name TEXT NOT NULL, category_id INTEGER NOT NULL, category_name TEXT NOT NULL, meta_group INTEGER, portion INTEGER NOT NULL, volume REAL NOT NULL, market INTEGER NOT NULL);
CREATE TABLE IF NOT EXISTS bp_activity (bp_id INTEGER NOT NULL, activity TEXT NOT NULL, time INTEGER NOT NULL, product_id INTEGER, product_qty INTEGER, PRIMARY KEY (bp_id, activity));
CREATE INDEX IF NOT EXISTS bp_activity_product ON bp_activity (product_id);
CREATE TABLE IF NOT EXISTS bp_materials (bp_id INTEGER NOT NULL, material_id INTEGER NOT NULL, qty INTEGER NOT NULL);
CREATE INDEX IF NOT EXISTS bp_materials_bp ON bp_materials (bp_id);
CREATE TABLE IF NOT EXISTS bp_skills (bp_id INTEGER NOT NULL, skill_id INTEGER NOT NULL, level INTEGER NOT NULL);
CREATE TABLE IF NOT EXISTS inv_activity (bp_id INTEGER NOT NULL, product_bp INTEGER NOT NULL, runs INTEGER NOT NULL, probability REAL NOT NULL, time INTEGER NOT NULL, PRIMARY KEY (bp_id, product_bp));
CREATE INDEX IF NOT EXISTS inv_activity_product ON inv_activity (product_bp);
CREATE TABLE IF NOT EXISTS inv_materials (bp_id INTEGER NOT NULL, material_id INTEGER NOT NULL, qty INTEGER NOT NULL);
CREATE TABLE IF NOT EXISTS inv_skills (bp_id INTEGER NOT NULL, skill_id INTEGER NOT NULL, level INTEGER NOT NULL);
CREATE TABLE IF NOT EXISTS dogma_attrs (id INTEGER PRIMARY KEY, name TEXT NOT NULL, default_value REAL NOT NULL, stackable INTEGER NOT NULL, high_is_good INTEGER NOT NULL);
CREATE TABLE IF NOT EXISTS dogma_effects (id INTEGER PRIMARY KEY, name TEXT NOT NULL, category INTEGER NOT NULL, modifiers TEXT NOT NULL);
CREATE TABLE IF NOT EXISTS type_attrs (type_id INTEGER NOT NULL, attr_id INTEGER NOT NULL, value REAL NOT NULL, PRIMARY KEY (type_id, attr_id));
CREATE TABLE IF NOT EXISTS type_effects (type_id INTEGER NOT NULL, effect_id INTEGER NOT NULL, is_default INTEGER NOT NULL, PRIMARY KEY (type_id, effect_id));
CREATE TABLE IF NOT EXISTS reprocess (type_id INTEGER NOT NULL, material_id INTEGER NOT NULL, qty INTEGER NOT NULL);
CREATE INDEX IF NOT EXISTS reprocess_type ON reprocess (type_id);
CREATE TABLE IF NOT EXISTS npc_stations (id INTEGER PRIMARY KEY, system_id INTEGER NOT NULL, owner_id INTEGER NOT NULL, operation TEXT NOT NULL, reprocess_eff REAL NOT NULL, reprocess_take REAL NOT NULL, factory INTEGER NOT NULL, lab INTEGER NOT NULL);
CREATE TABLE IF NOT EXISTS pi_schematics (id INTEGER PRIMARY KEY, name TEXT NOT NULL, cycle INTEGER NOT NULL, output_id INTEGER NOT NULL, output_qty INTEGER NOT NULL);
CREATE TABLE IF NOT EXISTS pi_inputs (schematic_id INTEGER NOT NULL, type_id INTEGER NOT NULL, qty INTEGER NOT NULL);
CREATE TABLE IF NOT EXISTS pi_pins (schematic_id INTEGER NOT NULL, pin_id INTEGER NOT NULL, pin_name TEXT NOT NULL);
CREATE TABLE IF NOT EXISTS planets (id INTEGER PRIMARY KEY, system_id INTEGER NOT NULL, type_id INTEGER NOT NULL, celestial_index INTEGER NOT NULL);
CREATE INDEX IF NOT EXISTS planets_system ON planets (system_id);
)sql";

namespace {

DbOpenOptions universe_open_options() {
  DbOpenOptions o;
  o.busy_timeout_ms = 5000;
  o.wal = false;
  o.extended_result_codes = true;
  return o;
}

}  // namespace

std::filesystem::path universe_db_path() { return config().data_dir / "universe.db"; }

DbResult<UniverseDb> open_universe_db(const std::filesystem::path& path) {
  if (path.has_parent_path()) {
    std::error_code ec;
    std::filesystem::create_directories(path.parent_path(), ec);  // a failure shows at the open
  }
  auto db = Db::open(path, universe_open_options());
  if (!db) return std::unexpected(db.error());
  // The whole schema in one transaction: a new file is written and synced once, not once a
  // table; an existing one is only read.
  if (auto r = db->exec("BEGIN"); !r) return std::unexpected(r.error());
  auto created = db->exec(UNIVERSE_SCHEMA_SQL);
  if (created) created = db->exec("COMMIT");
  if (!created) {
    (void)db->exec("ROLLBACK");
    return std::unexpected(created.error());
  }
  return db;
}

DbResult<UniverseDb> open_universe_plain() { return Db::open(universe_db_path(), universe_open_options()); }

}  // namespace kestrin::core
