#pragma once
// A deterministic synthetic static data archive of real-world size, for the import, route and
// scan benchmarks. Every member is made by its own function from its own seeded generator, so
// a member added later changes none of the others. Ids follow the game's ranges (regions
// 10000001.., systems 30000001.., stations 60000001.., ...), fields follow the archive's.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace kestrin::bench {

struct SdeGenCounts {
  int regions = 113;  // the last wormhole_regions of them are wormhole space
  int wormhole_regions = 45;
  int constellations = 1175;
  int systems = 8500;
  int gate_pairs = 7000;  // two stargate records each
  int planets = 67000;
  int types = 50000;
  int wormhole_types = 90;  // group 988, "Wormhole <code>"
  int type_dogma = 40000;
  int categories = 46;
  int groups = 1500;
  int blueprints = 5000;
  int dogma_attributes = 2800;
  int dogma_effects = 3600;
  int type_materials = 15000;
  int station_operations = 60;
  int npc_stations = 5200;
  int factions = 27;
  int npc_corporations = 280;
  int npc_characters = 10000;  // about 60 % of them agents
  int planet_schematics = 68;
};

class SdeGen;

struct SdeGenMember {
  std::string name;
  std::function<std::string(const SdeGen&)> make;
};

// Ids shared between members, derived once from the counts.
class SdeGen {
 public:
  explicit SdeGen(SdeGenCounts counts = {});
  const SdeGenCounts& counts() const { return counts_; }

  std::int64_t region_id(int i) const;
  std::int64_t constellation_id(int i) const { return 20000001 + i; }
  std::int64_t system_id(int i) const { return 30000001 + i; }
  int region_of_constellation(int c) const;
  int constellation_of_system(int s) const;
  bool wormhole_region(int r) const { return r >= counts_.regions - counts_.wormhole_regions; }
  // Systems of known space (those with stargates) are 0 .. known_systems() - 1.
  int known_systems() const { return known_; }
  std::int64_t type_id(int i) const { return 18 + 7LL * i; }
  std::int64_t group_id(int i) const { return 1 + i; }
  std::int64_t category_id(int i) const { return i; }
  std::int64_t station_id(int i) const { return 60000001 + 3LL * i; }
  std::int64_t corporation_id(int i) const { return 1000002 + i; }
  std::int64_t faction_id(int i) const { return 500001 + i; }
  std::int64_t attribute_id(int i) const { return 2 + i; }
  std::int64_t effect_id(int i) const { return 4 + i; }
  // Types 0 .. wormhole_types - 1 are the wormhole types (group 988).
  bool wormhole_type(int i) const { return i < counts_.wormhole_types; }
  // The stargate links, a < b, as system indexes.
  const std::vector<std::pair<int, int>>& links() const { return links_; }

 private:
  SdeGenCounts counts_;
  std::vector<std::pair<int, int>> links_;
  int known_ = 0;
};

// Every member of the synthetic archive, in the order written.
std::vector<SdeGenMember> sde_gen_members();

// Writes the whole archive (replacing any file).
void generate_sde_archive(const std::filesystem::path& path, const SdeGenCounts& counts = {});

// The archive at `path`, generated in a child process when missing (so the caller's memory
// figures do not include the generator). Returns false when the generation failed.
bool ensure_sde_archive(const std::filesystem::path& path, const SdeGenCounts& counts = {});

// ---- A dogma set of real-world size for the fit calculator ----

struct DogmaGenCounts {
  int types = 50000;
  int attrs_per_type = 20;  // about 1,000,000 type_attrs rows
  int ships = 400;
  int modules = 4000;  // ten kinds, by index modulo 10
  int charges = 1500;
  int drones = 100;
  int skills = 500;
  int dogma_attributes = 2800;
  int dogma_effects = 3600;
};

// Writes a universe.db (replacing any file) whose dogma tables hold ships, modules (turrets,
// launchers, damage modules, hardeners, boosters, rigs, propulsion, plates), charges, drones and
// skills with prerequisites, whose effects carry the modifier kinds of the game (skill bonuses
// on the modules and drones that require the skill, skill levels scaling the bonuses, hull
// bonuses, stacking module bonuses), then further types, attributes and effects up to the counts.
void write_dogma_universe(const std::filesystem::path& db, const DogmaGenCounts& counts = {});
// The file at `db`, written in a child process when missing. Returns false when that failed.
bool ensure_dogma_universe(const std::filesystem::path& db, const DogmaGenCounts& counts = {});
// A fit of that set as EFT text: a hull with 25 modules, every weapon loaded, and 5 drone lines.
std::string dogma_bench_fit(const DogmaGenCounts& counts = {});

}  // namespace kestrin::bench
