#pragma once
// The public Thera and Turnur connections that EVE-Scout reports: reading its signature list
// and choosing, for one place, the nearest known-space exits by stargate jumps.
#include <nlohmann/json.hpp>

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "domain/routes.hpp"

namespace kestrin::domain {

inline constexpr std::int32_t SCOUT_JUMP_LIMIT = 40;
inline constexpr std::size_t SCOUT_ROWS_SHOWN = 5;

struct EveScoutConnection {
  std::int64_t in_system_id = 0;
  std::string in_system_name;
  std::string in_region_name;
  std::string in_system_class;  // "hs", "ls", "ns" or a wormhole class
  std::string in_signature;
  std::string out_system_name;
  std::string out_signature;
  std::string max_ship_size;
  std::int64_t remaining_hours = 0;
  bool operator==(const EveScoutConnection&) const = default;
};

// The "wormhole" elements with an integer in_system_id, in array order; empty for anything
// but an array.
std::vector<EveScoutConnection> parse_evescout_connections(const nlohmann::json& answer);

using ScoutRow = std::pair<EveScoutConnection, std::int32_t>;
// The known-space exits in the jump map, nearest first, then more hours left, then list
// order; at most `limit`.
std::vector<ScoutRow> nearest_connections(const std::vector<EveScoutConnection>& connections, const JumpMap& jumps,
                                          std::size_t limit);

// "frigates, destroyers" for "small" ... "capitals" for "capital"; any other word as it is.
std::string ship_size_label(std::string_view size);
// "good" for "hs", "warnc" for "ls", "bad" otherwise.
std::string_view exit_class_css(std::string_view system_class);

}  // namespace kestrin::domain
