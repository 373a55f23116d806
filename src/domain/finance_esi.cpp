/*
 * Stateless single passes over parsed ESI arrays that pick out new rows, gather type ids and add
 * up ISK. An answer that is not an array gives an empty or zero result, not an error. Both asset
 * passes skip the same entries, so the ids gathered for pricing cover what is later valued.
 */
#include "domain/finance_esi.hpp"

#include "domain/json_read.hpp"

namespace kestrin::domain {
namespace {

// A missing, null or non-boolean member reads as false, so an order without is_buy_order counts as
// a sell order.
bool flag(const nlohmann::json& value, const char* name) {
  if (!value.is_object()) return false;
  auto it = value.find(name);
  return it != value.end() && it->is_boolean() && it->get<bool>();
}

}  // namespace

std::vector<nlohmann::json> new_transactions_only(const nlohmann::json& page,
                                                  const std::unordered_set<std::int64_t>& seen) {
  std::vector<nlohmann::json> out;
  if (!page.is_array()) return out;
  for (const auto& item : page) {
    auto id = json_member_i64(item, "transaction_id");
    // The set is only read here, so an id repeated within the page is copied each time.
    if (id && !seen.contains(*id)) out.push_back(item);
  }
  return out;
}

std::vector<std::int64_t> asset_type_ids(const nlohmann::json& assets) {
  std::vector<std::int64_t> ids;
  if (!assets.is_array()) return ids;
  for (const auto& a : assets) {
    if (!a.is_object() || flag(a, "is_blueprint_copy")) continue;
    std::int64_t id = json_i64(a, "type_id");
    if (id > 0) ids.push_back(id);
  }
  return ids;
}

double assets_value(const nlohmann::json& assets, const PriceMap& prices) {
  double total = 0;
  if (!assets.is_array()) return total;
  for (const auto& a : assets) {
    if (!a.is_object() || flag(a, "is_blueprint_copy")) continue;
    auto price = prices.find(json_i64(a, "type_id"));
    if (price != prices.end()) total += json_f64(a, "quantity") * price->second;
  }
  return total;
}

std::pair<double, double> orders_value(const nlohmann::json& orders) {
  double sell = 0, escrow = 0;
  if (!orders.is_array()) return {sell, escrow};
  for (const auto& o : orders) {
    if (flag(o, "is_buy_order")) {
      escrow += json_f64(o, "escrow");
    } else {
      sell += json_f64(o, "price") * json_f64(o, "volume_remain");
    }
  }
  return {sell, escrow};
}

}  // namespace kestrin::domain
