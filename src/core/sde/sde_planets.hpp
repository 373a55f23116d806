#pragma once
// Planets of the star map: "mapPlanets.jsonl" streamed line by line into the planets table.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "core/sde/sde_archive.hpp"
#include "core/sde/sde_schema.hpp"

namespace kestrin::core {

struct PlanetLine {
  std::int64_t id = 0;               // _key
  std::int64_t system = 0;           // solarSystemID
  std::int64_t type = 0;             // typeID
  std::int64_t celestial_index = 0;  // celestialIndex
  bool operator==(const PlanetLine&) const = default;
};

// One line: an object holding at least the four members (others, of any type, are ignored),
// or an array of exactly the four values. Each value must be a JSON integer in the signed
// 64-bit range. A missing or repeated member is an error naming it; nothing but white space
// may follow the value.
std::expected<PlanetLine, std::string> parse_planet_line(std::string_view line);

// The planets in file order, or "mapPlanets.jsonl: {cause}" of the first bad line in file
// order. Only the four integers of each line are kept; the member is never held whole, and its
// lines are parsed on worker threads while the next ones are decompressed.
std::expected<std::vector<PlanetLine>, std::string> read_sde_planets(const SdeArchive& archive);

// The same read handing the planets over as they are parsed, in file order, the planets of a
// batch of lines at a time: `planets` is called from the parsing threads, one call at a time.
// Planets before a bad line may have been handed over when the error comes.
std::expected<void, std::string> read_sde_planets(const SdeArchive& archive,
                                                  const std::function<void(std::vector<PlanetLine>)>& planets);

// Replaces the planets table in one transaction; a repeated id replaces the earlier row.
std::expected<void, std::string> write_sde_planets(const std::filesystem::path& path,
                                                   const std::vector<PlanetLine>& planets);

// The delete and inserts of write_sde_planets on an open connection, inside a transaction the
// caller holds.
DbResult<void> write_sde_planets_tables(UniverseDb& db, const std::vector<PlanetLine>& planets);
// The inserts alone, for planets handed over in parts after the table was emptied.
DbResult<void> insert_sde_planets(UniverseDb& db, const std::vector<PlanetLine>& planets);

}  // namespace kestrin::core
