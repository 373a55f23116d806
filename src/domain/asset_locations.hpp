#pragma once
// A pilot's ESI asset list: reading its entries and summing items where they really sit.
#include <nlohmann/json.hpp>

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace kestrin::domain {

struct Asset {
  std::string location_type;
  std::int64_t item_id = 0;
  std::int64_t type_id = 0;
  std::int64_t location_id = 0;
  std::int64_t quantity = 1;
  bool is_blueprint_copy = false;
  bool operator==(const Asset&) const = default;
};

// Top-level location id -> type id -> summed quantity.
using AssetsByLocation = std::map<std::int64_t, std::map<std::int64_t, std::int64_t>>;

// Nothing unless item_id, type_id and location_id are signed 64-bit integers; a quantity
// that is missing, unreadable or below 1 counts as 1.
std::optional<Asset> parse_asset(const nlohmann::json& v);
// The readable entries in array order; anything but an array gives none.
std::vector<Asset> parse_assets(const nlohmann::json& v);
// Items inside ships and containers count where the outermost one is (at most 10 steps
// out); blueprint copies are left out.
AssetsByLocation assets_by_location(const std::vector<Asset>& assets);

}  // namespace kestrin::domain
