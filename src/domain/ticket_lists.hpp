#pragma once
// The trade ticket's work lists from what the app has read: buy orders to place from the last
// flip scan, hangar stock at the hub to list for sale, and own orders that others have beaten.
#include <nlohmann/json.hpp>

#include <cstddef>
#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "domain/flipper.hpp"
#include "domain/trade_ticket.hpp"

namespace kestrin::domain {

inline constexpr std::size_t BUY_LIST_CAP = 40;
inline constexpr std::size_t SELL_LIST_CAP = 30;
inline constexpr double BUY_LIST_DAYS = 3.0;
// How far a rival's price must be past the own order's before the order counts as beaten.
inline constexpr double REPRICE_MARGIN = 0.005;

// type id -> (best buy, lowest sell) at the hub station, the user's own orders left out.
using HubPrices = std::map<std::int64_t, std::pair<double, double>>;
using TypeNames = std::unordered_map<std::int64_t, std::string>;

// The type ids of the "staples" setting: every key of an object that reads as a signed 64-bit
// decimal ("+" or "-" allowed in front); anything else gives none.
std::set<std::int64_t> staple_type_ids(const nlohmann::json& staples);

// Flips not marked as placed (their type id among `placed`), staples first, then by ISK a day
// (a value that can't be compared keeps the scan's order), the first 40 as buy items.
std::vector<TicketItem> buy_items(const std::vector<Flip>& flips, const std::set<std::int64_t>& staples,
                                  const std::set<std::string>& placed, const std::string& trader);

// Units per type of the assets whose location is the station itself (each counts at least 1);
// items inside containers or ships there are not counted.
std::map<std::int64_t, std::int64_t> station_asset_totals(const nlohmann::json& assets, std::int64_t station_id);

// Sell items one tick under the lowest sell, in type id order, the first 30; types marked as
// listed by the pilot ("{pilot}:{type}" among `listed`), without a lowest sell above 0 or
// without units are left out.
std::vector<TicketItem> sell_items(const std::map<std::int64_t, std::int64_t>& totals, const HubPrices& prices,
                                   const TypeNames& names, const std::set<std::string>& listed,
                                   const std::string& pilot);

// The pilot's orders at the station (ESI's list, in its order) that a rival beats by more than
// half a cent: a sell re-priced one tick under the lowest sell, a buy one tick over the best
// buy. Orders marked as re-priced (their id among `modified`) or without hub prices are left out.
std::vector<TicketItem> undercut_items(const nlohmann::json& orders, std::int64_t station_id, const HubPrices& prices,
                                       const TypeNames& names, const std::set<std::string>& modified,
                                       const std::string& pilot);

}  // namespace kestrin::domain
