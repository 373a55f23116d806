/*
 * Costs loyalty-point store offers in ISK, ranks them by profit per point and spends a balance of
 * points on the best. value_lp_offer does the costing from the price maps it is given;
 * lp_offer_isk_per_lp finds the store's jumps, runs that costing and divides the better side's
 * profit by the points. A missing price for the received item or a hand-in leaves the whole offer
 * unvalued, while a missing volume, bid or route counts as 0. Nothing is kept between calls.
 */
#include "domain/lp.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "domain/json_read.hpp"

namespace kestrin::domain {
namespace {

// Positive price of a type, or nothing.
std::optional<double> positive_price(const PriceMap& prices, std::int64_t type_id) {
  auto it = prices.find(type_id);
  // The negated comparison also refuses a NaN price, which `<= 0` would let through.
  if (it == prices.end() || !(it->second > 0)) return std::nullopt;
  return it->second;
}

// An item without a known volume travels as 0 m3, so only its value counts towards the trips.
double lookup_or_zero(const std::unordered_map<std::int64_t, double>& map, std::int64_t type_id) {
  auto it = map.find(type_id);
  return it == map.end() ? 0.0 : it->second;
}

// The larger of two values, ignoring a side that is not a number.
double larger(double a, double b) {
  // std::max alone would hand back a NaN first argument, because comparisons with NaN are false.
  // Two NaNs still give NaN.
  if (std::isnan(a)) return b;
  if (std::isnan(b)) return a;
  return std::max(a, b);
}

// A divisor of 0 or less, or NaN, gives 0: a load or collateral limit left at 0 asks for no trips
// instead of dividing by zero.
double ratio(double value, double divisor) { return divisor > 0 ? value / divisor : 0.0; }

double per_lp(double profit, std::int64_t lp_cost) { return lp_cost < 1 ? 0.0 : profit / static_cast<double>(lp_cost); }

}  // namespace

LpOffer parse_lp_offer(const nlohmann::json& element, std::int64_t corporation_id) {
  LpOffer offer;
  offer.corporation_id = corporation_id;
  if (!element.is_object()) return offer;
  offer.offer_id = json_i64(element, "offer_id");
  offer.type_id = json_i64(element, "type_id");
  offer.quantity = std::max<std::int64_t>(json_i64(element, "quantity"), 1);
  offer.lp_cost = json_i64(element, "lp_cost");
  offer.isk_cost = json_f64(element, "isk_cost");
  auto items = element.find("required_items");
  if (items != element.end() && items->is_array()) {
    // An entry that is not an object still adds a row of type 0, quantity 0. Without a price for
    // type 0, value_lp_offer then refuses the offer instead of treating the hand-in as free.
    for (const auto& item : *items)
      offer.required_items.push_back({json_i64(item, "type_id"), json_i64(item, "quantity")});
  }
  return offer;
}

// Keys are distinct only while offer ids stay within 0 to 999,999: corporation 5 with offer
// 1,000,000 and corporation 6 with offer 0 both give 6,000,000.
std::int64_t lp_offer_key(const LpOffer& offer) {
  // In unsigned arithmetic: ids from an answer can be any 64-bit number, and the key of an
  // out-of-range one wraps instead of overflowing.
  return static_cast<std::int64_t>(static_cast<std::uint64_t>(offer.corporation_id) * 1'000'000u +
                                   static_cast<std::uint64_t>(offer.offer_id));
}

double LpOfferValue::listing_isk_per_lp(std::int64_t lp_cost) const { return per_lp(listing_profit(), lp_cost); }
double LpOfferValue::instant_isk_per_lp(std::int64_t lp_cost) const { return per_lp(instant_profit(), lp_cost); }

std::optional<LpOfferValue> value_lp_offer(const LpOffer& offer, const LpPrices& prices, const CourierRate& rate) {
  auto list = positive_price(prices.list_price, offer.type_id);
  if (!list) return std::nullopt;
  double n = offer.quantity >= 2 ? static_cast<double>(offer.quantity) : 1.0;

  LpOfferValue v;
  double hand_in_m3 = 0;
  for (const auto& item : offer.required_items) {
    auto price = positive_price(prices.hand_in_price, item.type_id);
    if (!price) return std::nullopt;
    double q = static_cast<double>(item.quantity);
    v.items_cost += *price * q;
    hand_in_m3 += lookup_or_zero(prices.volume, item.type_id) * q;
  }

  double received_m3 = lookup_or_zero(prices.volume, offer.type_id) * n;
  double received_value = *list * n;
  // Negative jumps count as 0, so a route can't lower the cost.
  double trip_cost = static_cast<double>(std::max<std::int32_t>(rate.jumps, 0)) * rate.per_jump;
  // Trips are fractions of a full load, and the tighter limit decides. With a load of 60,000 m3
  // and a cap of 1,000,000,000 ISK, 6,000 m3 worth 300,000,000 takes max(0.1, 0.3) = 0.3 of a
  // trip; at 10 jumps and 1,000 ISK a jump that direction costs 3,000.
  double trips_out = larger(ratio(received_m3, rate.load_m3), ratio(received_value, rate.collateral_cap));
  double trips_in = larger(ratio(hand_in_m3, rate.load_m3), ratio(v.items_cost, rate.collateral_cap));
  v.courier_cost = trips_out * trip_cost + trips_in * trip_cost;

  v.sell_value = *list * n * (1.0 - prices.sell_fee);
  auto bid = prices.buy_price.find(offer.type_id);
  // No bid doesn't refuse the offer: the instant side is worth 0 and the listing side can still
  // carry it.
  v.buy_value = bid == prices.buy_price.end() ? 0.0 : bid->second * n * (1.0 - prices.buy_fee);
  v.isk_cost = offer.isk_cost;
  return v;
}

std::int32_t lp_store_jumps(std::int64_t corporation_id, const LpCorporations& corporations) {
  auto corp = corporations.find(corporation_id);
  if (corp == corporations.end() || !corp->second.store || !corp->second.store->jumps_to_hub) return 0;
  // Clamped before the cast, so 5,000,000,000 becomes 2,147,483,647 instead of wrapping. A
  // negative count passes here and is raised to 0 in value_lp_offer.
  return static_cast<std::int32_t>(std::clamp<std::int64_t>(*corp->second.store->jumps_to_hub,
                                                            std::numeric_limits<std::int32_t>::min(),
                                                            std::numeric_limits<std::int32_t>::max()));
}

std::optional<LpRank> lp_offer_isk_per_lp(const LpOffer& offer, std::int64_t index, const LpPrices& prices,
                                          double per_jump, double load_m3, double collateral_cap,
                                          const LpCorporations& corporations) {
  auto jumps = lp_store_jumps(offer.corporation_id, corporations);
  auto value = value_lp_offer(offer, prices, CourierRate{per_jump, load_m3, collateral_cap, jumps});
  if (!value) return std::nullopt;
  double profit = larger(value->sell_value, value->buy_value) - value->cost();
  // Without an LP price there is no rate to rank by (the division would be infinite).
  if (!(profit > 0) || offer.lp_cost < 1) return std::nullopt;
  // The index is passed through untouched, tying the rank to its offer once ranks are reordered.
  return LpRank{profit / static_cast<double>(offer.lp_cost), index};
}

std::int64_t floor_redemptions(double a, double b, double c, std::int64_t quantity) {
  double q = quantity >= 2 ? static_cast<double>(quantity) : 1.0;
  double v = std::floor(a * b * c / q);
  // NaN has to go first: it fails both range tests below and would reach the cast, which is
  // undefined for it. The lower test is strict because -2^63 itself fits.
  if (std::isnan(v)) return 0;
  // 2^63 is exactly representable; anything at or above it saturates.
  constexpr double TOP = 9223372036854775808.0;
  if (v >= TOP) return std::numeric_limits<std::int64_t>::max();
  if (v < -TOP) return std::numeric_limits<std::int64_t>::min();
  return static_cast<std::int64_t>(v);
}

// With 1,000 points, option A (300 points, profit 600, at most 2) ranks at 2 per point and B (150
// points, profit 150, at most 5) at 1. A takes min(2, 3) = 2 and leaves 400, then B takes min(5,
// 2) = 2 and leaves 100.
std::vector<std::pair<std::size_t, std::int64_t>> plan_lp_purchases(std::int64_t budget,
                                                                    const std::vector<LpSpendOption>& options) {
  std::vector<std::size_t> order;
  for (std::size_t i = 0; i < options.size(); ++i) {
    const auto& o = options[i];
    // A positive lp_cost protects both divisions below, and a NaN profit fails here, which keeps
    // the sort's ordering valid.
    if (o.profit > 0 && o.lp_cost > 0 && o.max_redemptions > 0) order.push_back(i);
  }
  auto ratio_of = [&](std::size_t i) { return options[i].profit / static_cast<double>(options[i].lp_cost); };
  std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return ratio_of(a) > ratio_of(b); });

  std::vector<std::pair<std::size_t, std::int64_t>> plan;
  for (auto i : order) {
    const auto& o = options[i];
    std::int64_t n = std::min(o.max_redemptions, budget / o.lp_cost);
    // An option too dear for what is left is passed over, not the end of the plan: a cheaper one
    // further down may still fit.
    if (n <= 0) continue;
    plan.emplace_back(i, n);
    // n is at most budget / lp_cost, so the product neither overflows nor takes the budget below
    // 0.
    budget -= o.lp_cost * n;
  }
  return plan;
}

}  // namespace kestrin::domain
