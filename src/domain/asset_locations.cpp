/*
 * Turns asset entries from JSON into Asset values and totals them per outermost location.
 * parse_assets runs parse_asset on each element and drops those it refuses. assets_by_location
 * works on the resulting list alone, so a container absent from that list ends the walk outward.
 */
#include "domain/asset_locations.hpp"

#include <unordered_map>

#include "domain/json_read.hpp"

namespace kestrin::domain {

std::optional<Asset> parse_asset(const nlohmann::json& v) {
  if (!v.is_object()) return std::nullopt;
  auto item = json_member_i64(v, "item_id");
  auto type = json_member_i64(v, "type_id");
  auto location = json_member_i64(v, "location_id");
  if (!item || !type || !location) return std::nullopt;
  Asset a;
  a.location_type = json_string(v, "location_type");
  a.item_id = *item;
  a.type_id = *type;
  a.location_id = *location;
  auto quantity = json_member_i64(v, "quantity");
  a.quantity = quantity && *quantity >= 1 ? *quantity : 1;
  // A flag that is absent or not a boolean reads as false, so the entry still counts in the
  // totals.
  auto bpc = v.find("is_blueprint_copy");
  a.is_blueprint_copy = bpc != v.end() && bpc->is_boolean() && bpc->get<bool>();
  return a;
}

std::vector<Asset> parse_assets(const nlohmann::json& v) {
  std::vector<Asset> out;
  if (!v.is_array()) return out;
  for (const auto& e : v)
    if (auto a = parse_asset(e)) out.push_back(std::move(*a));
  return out;
}

AssetsByLocation assets_by_location(const std::vector<Asset>& assets) {
  std::unordered_map<std::int64_t, const Asset*> by_item;
  for (const auto& a : assets) by_item[a.item_id] = &a;
  AssetsByLocation out;
  for (const auto& a : assets) {
    if (a.is_blueprint_copy) continue;
    std::int64_t at = a.location_id;
    // An item in ship 5, which sits in station 9, goes 5 -> 9 and stops because no item has id 9.
    // The bound also ends the walk when items name each other as their location.
    for (int step = 0; step < 10; ++step) {
      auto it = by_item.find(at);
      if (it == by_item.end()) break;
      at = it->second->location_id;
    }
    auto& sum = out[at][a.type_id];
    // Saturate rather than wrap on absurd totals.
    sum = a.quantity > INT64_MAX - sum ? INT64_MAX : sum + a.quantity;
  }
  return out;
}

}  // namespace kestrin::domain
