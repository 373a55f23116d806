#pragma once
// One item across the five trade hubs: a hub's orders reduced to its best prices and recent
// history, the best buy-here-sell-there spread, and which searched type the page shows.
#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "domain/market_orders.hpp"

namespace kestrin::domain {

inline constexpr std::int32_t HUB_HISTORY_WINDOW = 30;

// An order as the hubs page reads it: every element kept, 0 or false for what is missing.
struct HubOrderRow {
  std::int64_t order_id = 0;
  double price = 0.0;
  std::int64_t volume_remain = 0;
  std::int64_t location_id = 0;
  bool is_buy = false;
  bool operator==(const HubOrderRow&) const = default;
};
std::vector<HubOrderRow> hub_order_rows(const nlohmann::json& body);

// One type at one hub.
struct HubQuote {
  std::string hub_name;
  std::int64_t station_id = 0;
  std::optional<double> sell;          // lowest sell at the station
  std::optional<double> buy;           // highest buy at the station
  std::vector<HubHistoryDay> history;  // the last `window` days, oldest first
  double daily_volume = 0.0;           // summed volume of `history` / window
  bool operator==(const HubQuote&) const = default;
};

HubQuote summarize_hub_book(std::string hub_name, std::int64_t station_id, const std::vector<HubOrderRow>& orders,
                            std::vector<HubHistoryDay> history, std::int32_t window_days);

// (best bid elsewhere - cheapest ask) / cheapest ask x 100, before fees; nothing when either
// side is missing, both are at one station, or the cheapest ask is 0.
std::optional<double> hub_spread(const std::vector<HubQuote>& quotes);

// The type the page shows: the given one; else the search result named like the trimmed query
// (ASCII case ignored); else the only result of a query longer than one character.
std::optional<std::int64_t> choose_market_type(std::string_view query, std::optional<std::int64_t> given,
                                               const std::vector<std::pair<std::int64_t, std::string>>& results);

}  // namespace kestrin::domain
