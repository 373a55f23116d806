#pragma once
// Valuation of loyalty-point store offers: ISK value of one redemption, ranking and spend plans.
#include <nlohmann/json.hpp>

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "domain/hubs.hpp"

namespace kestrin::domain {

struct LpRequiredItem {
  std::int64_t type_id = 0;
  std::int64_t quantity = 0;
  bool operator==(const LpRequiredItem&) const = default;
};

// One offer of one corporation's LP store, as ESI lists it.
struct LpOffer {
  std::vector<LpRequiredItem> required_items;  // in ESI order
  std::int64_t offer_id = 0;
  std::int64_t corporation_id = 0;  // set by the scan
  std::int64_t type_id = 0;         // the item received
  std::int64_t quantity = 1;        // units per redemption, at least 1
  std::int64_t lp_cost = 0;
  double isk_cost = 0;
  bool operator==(const LpOffer&) const = default;
};

// One element of ESI's offer list: integers 0 when missing or not integers, isk_cost 0 when not
// a number, quantity at least 1.
LpOffer parse_lp_offer(const nlohmann::json& element, std::int64_t corporation_id);
// How the page names an offer: corporation_id x 1,000,000 + offer_id (wrapping past the 64-bit
// range).
std::int64_t lp_offer_key(const LpOffer& offer);

// Market inputs of a valuation.
struct LpPrices {
  PriceMap list_price;                              // received item, listed at the hub
  PriceMap buy_price;                               // received item, highest bid at the hub
  PriceMap hand_in_price;                           // each hand-in item, bought at the hub
  std::unordered_map<std::int64_t, double> volume;  // m3 per unit (packaged for ships)
  double sell_fee = 0;                              // (broker fee % + sales tax %) / 100
  double buy_fee = 0;                               // sales tax % / 100
};

// Hauling terms plus the store's route to the hub.
struct CourierRate {
  double per_jump = 0;
  double load_m3 = 0;
  double collateral_cap = 0;
  std::int32_t jumps = 0;
};

// ISK figures of one redemption.
struct LpOfferValue {
  double isk_cost = 0;
  double items_cost = 0;
  double courier_cost = 0;  // both directions
  double sell_value = 0;    // listed, after sell_fee
  double buy_value = 0;     // sold into the best bid, after buy_fee

  double cost() const { return isk_cost + items_cost + courier_cost; }
  double listing_profit() const { return sell_value - cost(); }
  double instant_profit() const { return buy_value - cost(); }
  // Both 0 when lp_cost is below 1.
  double listing_isk_per_lp(std::int64_t lp_cost) const;
  double instant_isk_per_lp(std::int64_t lp_cost) const;
};

// A corporation's nearest high-sec station.
struct LpStore {
  std::string label;  // station name, or its system's name when unresolved
  std::int64_t station_id = 0;
  std::optional<std::int64_t> jumps_from_home;
  std::optional<std::int64_t> jumps_to_hub;
};

struct LpCorporation {
  std::string name;  // empty when the corporation read failed
  std::string faction;
  std::optional<LpStore> store;  // none without a high-sec station
};

using LpCorporations = std::map<std::int64_t, LpCorporation>;

// One candidate of a spend plan.
struct LpSpendOption {
  std::int64_t lp_cost = 0;
  double profit = 0;  // listing profit of one redemption
  std::int64_t max_redemptions = 0;
};

struct LpRank {
  double isk_per_lp = 0;
  std::int64_t index = 0;
};

// Value of one redemption, or nothing when the received item or any hand-in item has no
// positive price. Hash look-ups only.
std::optional<LpOfferValue> value_lp_offer(const LpOffer& offer, const LpPrices& prices, const CourierRate& rate);

// High-sec jumps from the corporation's store to the hub: 0 when the corporation is unknown, has
// no high-sec store or no known route.
std::int32_t lp_store_jumps(std::int64_t corporation_id, const LpCorporations& corporations);

// First-pass rank: the better of the two sides' profit per LP, with the store's jumps to the hub
// (lp_store_jumps); nothing when not profitable
// or when lp_cost is below 1.
std::optional<LpRank> lp_offer_isk_per_lp(const LpOffer& offer, std::int64_t index, const LpPrices& prices,
                                          double per_jump, double load_m3, double collateral_cap,
                                          const LpCorporations& corporations);

// floor(a x b x c / max(quantity, 1)), saturated to 64 bits; NaN gives 0.
std::int64_t floor_redemptions(double a, double b, double c, std::int64_t quantity);

// Greedy spend of one balance, best profit per LP first: (option index, redemptions).
std::vector<std::pair<std::size_t, std::int64_t>> plan_lp_purchases(std::int64_t budget,
                                                                    const std::vector<LpSpendOption>& options);

}  // namespace kestrin::domain
