/*
 * Judges a pilot's own market orders against rival quotes and works out which orders count as
 * re-priced. Orders are parsed leniently from JSON, matched against flip marks by type, side,
 * price and time, then given a verdict whose label and CSS class are derived on demand. The
 * re-priced flag is kept apart from the state and outranks it in both texts.
 */
#include "domain/order_status.hpp"

#include <cmath>
#include <unordered_map>

#include "domain/dates.hpp"
#include "domain/json_read.hpp"

namespace kestrin::domain {
namespace {

// Prices closer than this count as equal, which absorbs floating-point noise: against a buy order
// at 100.00, a rival at 100.00 is no outbid but one at 100.01 is.
constexpr double PRICE_SLACK = 0.005;
constexpr double MARK_LEAD_SECS = 180.0;

std::int64_t id_or_zero(const nlohmann::json& value, std::string_view name) {
  return std::max<std::int64_t>(json_i64(value, name), 0);
}

}  // namespace

OwnOrder parse_own_order(const nlohmann::json& value) {
  OwnOrder o;
  o.order_id = id_or_zero(value, "order_id");
  o.type_id = id_or_zero(value, "type_id");
  o.location_id = id_or_zero(value, "location_id");
  o.price = json_f64(value, "price");
  if (value.is_object()) {
    auto it = value.find("is_buy_order");
    o.is_buy_order = it != value.end() && it->is_boolean() && it->get<bool>();
  }
  return o;
}

// Starts from the ids already flagged and only adds to them. The index by type holds pointers into
// marks, which stay valid because marks isn't changed during the call.
OrderIdSet flag_repriced_orders(const std::vector<MarketOrder>& orders, const OrderIdSet& ids,
                                const std::vector<FlipMark>& marks) {
  OrderIdSet out = ids;
  if (marks.empty()) return out;
  std::unordered_map<std::int64_t, std::vector<const FlipMark*>> by_type;
  for (const auto& mark : marks) by_type[mark.type_id].push_back(&mark);
  for (const auto& order : orders) {
    if (out.contains(order.order_id)) continue;
    auto it = by_type.find(order.type_id);
    if (it == by_type.end()) continue;
    double issued = 0.0;
    if (order.issued) issued = parse_iso_datetime(*order.issued).value_or(0.0);
    for (const FlipMark* mark : it->second) {
      // The order may be issued up to 180 seconds before the mark: a mark at 1000 accepts issue
      // times from 820 on. A missing or unreadable issue date counts as 0, so ordinary present-day
      // marks don't match it.
      if (mark->is_buy == order.is_buy_order && std::fabs(mark->price - order.price) < PRICE_SLACK &&
          mark->marked_at - MARK_LEAD_SECS <= issued) {
        out.insert(order.order_id);
        break;
      }
    }
  }
  return out;
}

std::string_view OrderVerdict::label() const {
  if (repriced) return "Re-priced";
  switch (state) {
    case OrderState::Unchecked: return "Couldn't check";
    case OrderState::Outbid: return "Outbid";
    case OrderState::Undercut: return "Undercut";
    case OrderState::Best: break;
  }
  return "Best";
}

std::string_view OrderVerdict::css_class() const {
  if (repriced || state == OrderState::Unchecked) return "muted";
  if (state == OrderState::Best) return "good";
  return "bad";
}

OrderVerdict judge_own_order(const OwnOrder& order, const RivalQuote* quote, bool repriced) {
  OrderVerdict v;
  v.repriced = repriced;
  if (quote == nullptr) {
    v.state = OrderState::Unchecked;
  } else if (order.is_buy_order && quote->best_buy > order.price + PRICE_SLACK) {
    v.state = OrderState::Outbid;
    // The price to beat is filled in even when the order is flagged as re-priced and the label
    // hides the outbid state.
    v.price_to_beat = tick_up(quote->best_buy);
  } else if (!order.is_buy_order && quote->lowest_sell > 0.0 && quote->lowest_sell < order.price - PRICE_SLACK) {
    v.state = OrderState::Undercut;
    v.price_to_beat = tick_down(quote->lowest_sell);
  }
  return v;
}

}  // namespace kestrin::domain
