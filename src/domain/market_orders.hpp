#pragma once
// ESI market answers read into records: orders of a region book, days of a region's price
// history, and the static-cache keys and lifetimes every reader and writer of them shares.
#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace kestrin::domain {

// The Forge: its cache keys have a short form.
inline constexpr std::int64_t FORGE_REGION_ID = 10000002;
inline constexpr double BOOK_TTL_SECS = 300.0;
inline constexpr double HISTORY_TTL_SECS = 43200.0;

// One order of a region book.
struct MarketOrder {
  std::int64_t order_id = 0;
  std::int64_t type_id = 0;
  double price = 0.0;
  bool is_buy_order = false;
  std::int64_t volume_remain = 0;
  std::int64_t location_id = 0;
  std::optional<std::string> issued;  // ESI's ISO date-time
  bool operator==(const MarketOrder&) const = default;
};

// One day of a region's history as the regional readers use it (0 for anything missing).
struct HistoryDay {
  std::string date;  // "YYYY-MM-DD"; empty when missing
  double average = 0.0;
  double volume = 0.0;
  double highest = 0.0;
  double lowest = 0.0;
  bool operator==(const HistoryDay&) const = default;
};

// The same day as the market hubs page reads it: the price range only when ESI gives it.
struct HubHistoryDay {
  std::optional<double> lowest;
  std::optional<double> highest;
  std::string date;
  double average = 0.0;
  double volume = 0.0;
  bool operator==(const HubHistoryDay&) const = default;
};

// Nothing unless "order_id" and "type_id" are integers other than 0 (a float such as 34.0,
// or an integer beyond the signed 64-bit range, counts as missing).
std::optional<MarketOrder> parse_market_order(const nlohmann::json& value);
// The orders of an array in array order, malformed ones skipped; anything else gives none.
std::vector<MarketOrder> collect_market_orders(const nlohmann::json& value);
// Keeps the first order of each order id, in order (pages can overlap while the book moves).
void drop_duplicate_orders(std::vector<MarketOrder>& orders);

// One day per element of a history array (none dropped); anything else gives none.
std::vector<HistoryDay> history_days(const nlohmann::json& body);
std::vector<HubHistoryDay> hub_history_days(const nlohmann::json& body);

// "jita_book:{type}" in The Forge, else "book:{region}:{type}".
std::string book_cache_key(std::int64_t region_id, std::int64_t type_id);
// "history:{type}" in The Forge, else "history:{region}:{type}".
std::string history_cache_key(std::int64_t region_id, std::int64_t type_id);
// "hubhist:{region}:{type}" in every region.
std::string hub_history_cache_key(std::int64_t region_id, std::int64_t type_id);

}  // namespace kestrin::domain
