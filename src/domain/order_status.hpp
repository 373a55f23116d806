#pragma once
// The user's own market orders against the competition at the hub: an order as ESI lists it,
// the orders a fresh mark claims for the user, and whether an order is still the best price
// (and, if not, the price that beats the rival).
#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "domain/flip_marks.hpp"
#include "domain/flipper.hpp"
#include "domain/market_orders.hpp"

namespace kestrin::domain {

// One type at the hub station with the user's orders left out.
struct RivalQuote {
  double best_buy = 0.0;     // 0 without a rival bid
  double lowest_sell = 0.0;  // infinite with bids but no ask; 0 when the station has no order at all
  bool operator==(const RivalQuote&) const = default;
};

// One order of "/characters/{}/orders": a missing, non-integer or negative id reads as 0.
struct OwnOrder {
  std::int64_t order_id = 0;
  std::int64_t type_id = 0;
  std::int64_t location_id = 0;
  double price = 0.0;
  bool is_buy_order = false;
  bool operator==(const OwnOrder&) const = default;
};
OwnOrder parse_own_order(const nlohmann::json& value);

// `ids` plus every order a fresh mark of its type, side and price (within 0.005) claims: one
// issued no earlier than three minutes before the mark was saved.
OrderIdSet flag_repriced_orders(const std::vector<MarketOrder>& orders, const OrderIdSet& ids,
                                const std::vector<FlipMark>& marks);

enum class OrderState { Best, Outbid, Undercut, Unchecked };

struct OrderVerdict {
  OrderState state = OrderState::Best;
  bool repriced = false;                // marked re-priced: shown quiet whatever the state
  std::optional<double> price_to_beat;  // for Outbid and Undercut
  std::string_view label() const;       // "Re-priced", "Couldn't check", "Outbid", "Undercut", "Best"
  std::string_view css_class() const;   // "muted", "bad" or "good"
  bool operator==(const OrderVerdict&) const = default;
};

// An order judged against its type's rival quote (nothing: the book couldn't be read).
OrderVerdict judge_own_order(const OwnOrder& order, const RivalQuote* quote, bool repriced);

}  // namespace kestrin::domain
