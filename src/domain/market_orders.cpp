/*
 * Reads parsed market JSON into order and history records and builds the cache keys for them. The
 * two kinds treat bad elements differently: an order without usable ids is dropped, so the result
 * can be shorter than the array, while a history element yields a day even when it is malformed.
 * drop_duplicate_orders works in place on a list already collected.
 */
#include "domain/market_orders.hpp"

#include <fmt/format.h>

#include <unordered_set>

#include "domain/json_read.hpp"

namespace kestrin::domain {
namespace {

// Keeps a missing number apart from a real 0, which json_f64 can't do; the hub days' price range
// needs that difference.
std::optional<double> number_member(const nlohmann::json& value, const char* name) {
  auto it = value.find(name);
  if (it == value.end() || !it->is_number()) return std::nullopt;
  return it->get<double>();
}

}  // namespace

std::optional<MarketOrder> parse_market_order(const nlohmann::json& value) {
  if (!value.is_object()) return std::nullopt;
  MarketOrder order;
  order.order_id = json_i64(value, "order_id");
  order.type_id = json_i64(value, "type_id");
  // json_i64 gives 0 for a missing or unusable id, so one test covers both. The fields below fall
  // back to defaults without losing the order.
  if (order.order_id == 0 || order.type_id == 0) return std::nullopt;
  order.price = json_f64(value, "price");
  auto buy = value.find("is_buy_order");
  // The kind is checked before get<bool>, which throws on anything else. Without a true flag the
  // order counts as a sell order.
  order.is_buy_order = buy != value.end() && buy->is_boolean() && buy->get<bool>();
  order.volume_remain = json_i64(value, "volume_remain");
  order.location_id = json_i64(value, "location_id");
  auto issued = value.find("issued");
  if (issued != value.end() && issued->is_string()) order.issued = issued->get<std::string>();
  return order;
}

std::vector<MarketOrder> collect_market_orders(const nlohmann::json& value) {
  std::vector<MarketOrder> out;
  if (!value.is_array()) return out;
  out.reserve(value.size());
  for (const auto& element : value) {
    if (auto order = parse_market_order(element)) out.push_back(std::move(*order));
  }
  return out;
}

void drop_duplicate_orders(std::vector<MarketOrder>& orders) {
  std::unordered_set<std::int64_t> seen;
  seen.reserve(orders.size());
  std::size_t kept = 0;
  for (std::size_t i = 0; i < orders.size(); ++i) {
    // For ids 7, 8, 7, 9 the second 7 is skipped and 9 moves from slot 3 to slot 2, leaving 7, 8,
    // 9.
    if (!seen.insert(orders[i].order_id).second) continue;
    // Until something is dropped both indexes are equal, and moving an order onto itself could
    // lose its `issued` text.
    if (kept != i) orders[kept] = std::move(orders[i]);
    ++kept;
  }
  orders.resize(kept);
}

std::vector<HistoryDay> history_days(const nlohmann::json& body) {
  std::vector<HistoryDay> out;
  if (!body.is_array()) return out;
  out.reserve(body.size());
  for (const auto& day : body) {
    out.push_back(HistoryDay{json_string(day, "date"), json_f64(day, "average"), json_f64(day, "volume"),
                             json_f64(day, "highest"), json_f64(day, "lowest")});
  }
  return out;
}

std::vector<HubHistoryDay> hub_history_days(const nlohmann::json& body) {
  std::vector<HubHistoryDay> out;
  if (!body.is_array()) return out;
  out.reserve(body.size());
  for (const auto& day : body) {
    HubHistoryDay d;
    if (day.is_object()) {
      d.lowest = number_member(day, "lowest");
      d.highest = number_member(day, "highest");
    }
    d.date = json_string(day, "date");
    d.average = json_f64(day, "average");
    d.volume = json_f64(day, "volume");
    out.push_back(std::move(d));
  }
  return out;
}

std::string book_cache_key(std::int64_t region_id, std::int64_t type_id) {
  if (region_id == FORGE_REGION_ID) return fmt::format("jita_book:{}", type_id);
  return fmt::format("book:{}:{}", region_id, type_id);
}

std::string history_cache_key(std::int64_t region_id, std::int64_t type_id) {
  if (region_id == FORGE_REGION_ID) return fmt::format("history:{}", type_id);
  return fmt::format("history:{}:{}", region_id, type_id);
}

// The separate prefix keeps these entries apart from history_cache_key: type 34 in The Forge is
// "hubhist:10000002:34" here and "history:34" there.
std::string hub_history_cache_key(std::int64_t region_id, std::int64_t type_id) {
  return fmt::format("hubhist:{}:{}", region_id, type_id);
}

}  // namespace kestrin::domain
