// Fuzz target: the ESI answers the features parse (market order pages, own orders, assets,
// market histories, wallet transactions and journal, mining ledger); the wallet pages are read
// as the finance sync stores them and go through the finance analysis.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/market_data/market_readers.hpp"
#include "domain/finance.hpp"
#include "domain/finance_esi.hpp"
#include "domain/json_read.hpp"
#include "domain/market_orders.hpp"
#include "domain/mining.hpp"
#include "domain/order_status.hpp"

namespace {

using namespace kestrin::domain;

bool is_buy(const nlohmann::json& e) {
  if (!e.is_object()) return false;
  auto it = e.find("is_buy");
  return it != e.end() && it->is_boolean() && it->get<bool>();
}

// One page as both the journal and the transactions, read field by field as the wallet
// archive stores them, then analysed as the finance screen does.
void wallet(const nlohmann::json& page) {
  FinanceInputs in;
  in.pilots = {{"A", 1, "main"}, {"B", 2, ""}};
  in.today = "2026-12-26";
  in.broker_fee = 0.015;
  for (const auto& e : page) {
    const std::int64_t pilot = 1 + (json_i64(e, "id") & 1);
    in.journal.push_back({json_string(e, "date"), pilot, json_string(e, "ref_type"), json_f64(e, "amount"),
                          json_member_i64(e, "first_party_id").value_or(0),
                          json_member_i64(e, "second_party_id").value_or(0)});
    in.transactions.push_back({json_string(e, "date"), pilot, json_i64(e, "type_id"), json_i64(e, "quantity"),
                               json_f64(e, "unit_price"), is_buy(e)});
    in.daily.push_back({json_string(e, "date"), pilot, json_f64(e, "balance")});
    in.industry.push_back(
        {json_i64(e, "type_id"), json_string(e, "date"), json_i64(e, "quantity"), json_f64(e, "amount")});
  }
  auto by_date = [](const auto& x, const auto& y) { return x.date < y.date; };
  std::stable_sort(in.journal.begin(), in.journal.end(), by_date);
  std::stable_sort(in.transactions.begin(), in.transactions.end(), by_date);
  std::stable_sort(in.daily.begin(), in.daily.end(), by_date);
  (void)analyze_finances(in);
  (void)trading_by_type(in.transactions, "2026-12-01");
}

}  // namespace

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
  if (value.is_array()) wallet(value);
  return 0;
}
