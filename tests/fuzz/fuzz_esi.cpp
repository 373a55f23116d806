// Fuzz target: the ESI answers the features parse (market order pages, own orders, assets,
// market histories, wallet transactions, mining ledger).
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/market/market_readers.hpp"
#include "domain/finance_esi.hpp"
#include "domain/market_orders.hpp"
#include "domain/mining.hpp"
#include "domain/order_status.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  std::vector<kestrin::domain::MarketOrder> orders;
  (void)kestrin::app::parse_order_page(text, orders);
  auto value = nlohmann::json::parse(text, nullptr, false);
  if (value.is_discarded()) return 0;
  (void)kestrin::domain::parse_market_order(value);
  if (value.is_array()) {
    for (const auto& item : value) (void)kestrin::domain::parse_own_order(item);
  }
  (void)kestrin::domain::history_days(value);
  (void)kestrin::domain::hub_history_days(value);
  (void)kestrin::domain::parse_mining_ledger(value);
  (void)kestrin::domain::new_transactions_only(value, {});
  (void)kestrin::domain::asset_type_ids(value);
  (void)kestrin::domain::assets_value(value, {{34, 5.5}, {35, 1e300}});
  (void)kestrin::domain::orders_value(value);
  return 0;
}
