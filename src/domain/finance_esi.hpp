#pragma once
// Readers of the ESI answers the finance sync archives: the new items of a transactions page,
// and the ISK held in assets and in market orders.
#include <nlohmann/json.hpp>

#include <cstdint>
#include <unordered_set>
#include <utility>
#include <vector>

#include "domain/hubs.hpp"

namespace kestrin::domain {

// The page's items (copied, in page order) whose transaction_id is an integer not yet seen.
std::vector<nlohmann::json> new_transactions_only(const nlohmann::json& page,
                                                  const std::unordered_set<std::int64_t>& seen);
// The type ids above 0 of the assets that are not blueprint copies (repeats kept).
std::vector<std::int64_t> asset_type_ids(const nlohmann::json& assets);
// quantity x price over the assets that are not blueprint copies; a type without a price adds 0.
double assets_value(const nlohmann::json& assets, const PriceMap& prices);
// (ISK on sale in sell orders, escrow of buy orders).
std::pair<double, double> orders_value(const nlohmann::json& orders);

}  // namespace kestrin::domain
