#pragma once
// The star map (regions, systems, stargate links) and the mission agents read from the static
// data archive, and their writer, which also stores the wormhole and market types and records
// the imported build.
#include <compare>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/sde/sde_archive.hpp"
#include "core/sde/sde_schema.hpp"
#include "core/sde/sde_types.hpp"

namespace kestrin::core {

struct SdeRegion {
  std::int64_t id = 0;
  std::string name;
  bool operator==(const SdeRegion&) const = default;
};

struct SdeSystem {
  std::string name;
  std::int64_t id = 0;
  std::int64_t constellation_id = 0;
  std::int64_t region_id = 0;
  double security = 0.0;
  std::optional<std::int64_t> wh_class;
  bool operator==(const SdeSystem&) const = default;
};

// One link between two systems, a <= b.
struct SdeGatePair {
  std::int64_t a = 0;
  std::int64_t b = 0;
  auto operator<=>(const SdeGatePair&) const = default;
};

struct SdeMap {
  std::vector<SdeRegion> regions;
  std::vector<SdeSystem> systems;
  std::vector<SdeGatePair> gates;  // ascending, no duplicates
};

// The thirteen values of one agents row, in column order.
struct AgentRow {
  std::int64_t id = 0;
  std::string name;
  std::int64_t level = 0;
  std::string agent_type;
  std::string division;
  std::int64_t locator = 0;
  std::int64_t corp_id = 0;
  std::string corp_name;
  std::int64_t faction_id = 0;
  std::string faction_name;
  std::int64_t pirate = 0;
  std::int64_t station_id = 0;
  std::int64_t system_id = 0;
  bool operator==(const AgentRow&) const = default;
};

// Reads "mapRegions.jsonl", "mapConstellations.jsonl", "mapSolarSystems.jsonl" and
// "mapStargates.jsonl"; the first member error is returned unchanged.
std::expected<SdeMap, std::string> read_sde_map(const SdeArchive& archive);

// Reads the NPC members and returns the agents in the order of "npcCharacters.jsonl".
std::expected<std::vector<AgentRow>, std::string> read_sde_agents(const SdeArchive& archive);
// The same read with the "npcStations.jsonl" records (which may keep more members than
// sde_agent_station_fields) read by the caller.
const SdeMemberFilter& sde_agent_station_fields();
std::expected<std::vector<AgentRow>, std::string> read_sde_agents(const SdeArchive& archive,
                                                                  const std::vector<nlohmann::json>& stations);

// Replaces regions, systems, gates, wh_types, market_types and agents and records the build
// and the schema in meta, all in one transaction; an error rolls everything back.
std::expected<void, std::string> write_sde_map(const std::filesystem::path& path, std::int64_t build, const SdeMap& map,
                                               const std::vector<WormholeTypeRow>& wormholes,
                                               const std::vector<MarketTypeRow>& market_types,
                                               const std::vector<AgentRow>& agents);

// The deletes, inserts and meta rows of write_sde_map on an open connection, inside a
// transaction the caller holds.
DbResult<void> write_sde_map_tables(UniverseDb& db, std::int64_t build, const SdeMap& map,
                                    const std::vector<WormholeTypeRow>& wormholes,
                                    const std::vector<MarketTypeRow>& market_types,
                                    const std::vector<AgentRow>& agents);

// The parts of write_sde_map_tables, each replacing its tables in the same way, so that each
// reader's rows can be written as soon as they are read: regions, systems and gates; wh_types;
// market_types; agents; and the meta rows of the build and the schema.
DbResult<void> write_sde_star_map_tables(UniverseDb& db, const SdeMap& map);
DbResult<void> write_sde_wormhole_types_table(UniverseDb& db, const std::vector<WormholeTypeRow>& wormholes);
DbResult<void> write_sde_market_types_table(UniverseDb& db, const std::vector<MarketTypeRow>& market_types);
DbResult<void> write_sde_agents_table(UniverseDb& db, const std::vector<AgentRow>& agents);
DbResult<void> write_sde_build_meta(UniverseDb& db, std::int64_t build);

}  // namespace kestrin::core
