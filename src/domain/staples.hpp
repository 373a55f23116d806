#pragma once
// Staples: items kept on a buy order at the hub; what to do about each one now.
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "domain/finance.hpp"
#include "domain/flipper.hpp"
#include "domain/market_orders.hpp"

namespace kestrin::domain {

// The status of a staple whose book, history or buy orders couldn't be read: no advice.
inline constexpr std::string_view STAPLE_UNKNOWN = "-";

struct StapleRow {
  std::int64_t type_id = 0;
  std::string name;
  std::string status;  // "due", "buying" or "paused"; STAPLE_UNKNOWN when it isn't known
  std::string why;
  std::optional<double> buy_price;
  std::optional<double> margin_pct;
  double isk_per_day = 0.0;
  bool operator==(const StapleRow&) const = default;
};

struct StapleInputs {
  std::int64_t type_id = 0;
  std::string name;
  TypeTradeResult traded;  // the last 30 days
  std::vector<MarketOrder> book;
  OrderIdSet leave_out;  // the user's own orders
  std::optional<SellSpeed> speed;
  double broker_pct = 0.0;
  double sales_tax_pct = 0.0;
  std::int64_t units_on_order = 0;
  double days = 3.0;
  double share = 0.5;
  std::int64_t station_id = 0;
};

// The advice for one staple from its hub book, sell speed, fees and what is on order.
StapleRow staple_advice(const StapleInputs& in);

// Due first, then buying, then the rest; by ISK a day within each (stable).
void sort_staple_rows(std::vector<StapleRow>& rows);

// Staple candidates from the last 30 days of trading: types not yet staples that made at
// least 1,000,000 ISK over at least one sale, highest profit first (stable).
std::vector<std::int64_t> suggest_staples(const std::map<std::int64_t, TypeTradeResult>& traded,
                                          const std::set<std::int64_t>& staples);

}  // namespace kestrin::domain
