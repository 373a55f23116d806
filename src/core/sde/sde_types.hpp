#pragma once
// Wormhole types and published market types read from the static data archive; the star-map
// writer stores them in wh_types and market_types.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "core/sde/sde_archive.hpp"

namespace kestrin::core {

struct MarketTypeRow {
  std::int64_t id = 0;
  std::string name;
  std::optional<std::int64_t> group_id;
  std::optional<double> volume;
  bool operator==(const MarketTypeRow&) const = default;
};

struct WormholeTypeRow {
  std::string code;
  std::int64_t type_id = 0;
  std::optional<double> target_class;  // dogma attribute 1381
  std::optional<double> lifetime_min;  // 1382
  std::optional<double> total_mass;    // 1383
  std::optional<double> jump_mass;     // 1385
  std::optional<double> regen;         // 1384
  bool operator==(const WormholeTypeRow&) const = default;
};

// Published types with a market group, an English name and an integer id, in the order of
// "types.jsonl".
std::expected<std::vector<MarketTypeRow>, std::string> read_sde_market_types(const SdeArchive& archive);

// Group-988 types named "Wormhole <code>": first one row per "typeDogma.jsonl" record of such a
// type (file order), then the types without a dogma record, in ascending type id.
std::expected<std::vector<WormholeTypeRow>, std::string> read_sde_wormholes(const SdeArchive& archive);

// The same two reads in steps, over records that may keep more members and records than the
// filters below (the import parses each member once for every reader).
// The fields of "types.jsonl" each reader keeps.
const SdeMemberFilter& sde_market_type_fields();
const SdeMemberFilter& sde_wormhole_type_fields();
std::vector<MarketTypeRow> build_market_types(const std::vector<nlohmann::json>& types);
// Wormhole type id -> code.
using WormholeCodes = std::unordered_map<std::int64_t, std::string>;
WormholeCodes build_wormhole_codes(const std::vector<nlohmann::json>& types);
// The "typeDogma.jsonl" records the wormhole rows use: those of the wormhole types.
SdeMemberFilter sde_wormhole_dogma_fields(const WormholeCodes& codes);
std::vector<WormholeTypeRow> build_wormholes(const WormholeCodes& codes, const std::vector<nlohmann::json>& dogma);

}  // namespace kestrin::core
