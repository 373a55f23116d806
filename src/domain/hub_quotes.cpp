/*
 * Reduces one item's orders and daily history at a hub to a short quote, then compares the quotes
 * of several hubs. Parsed rows feed the per-hub summary, and its results feed the spread. Choosing
 * the searched type stands apart from that path. Nothing is kept between calls.
 */
#include "domain/hub_quotes.hpp"

#include <algorithm>

#include "domain/json_read.hpp"
#include "domain/text.hpp"

namespace kestrin::domain {

std::vector<HubOrderRow> hub_order_rows(const nlohmann::json& body) {
  std::vector<HubOrderRow> rows;
  if (!body.is_array()) return rows;
  rows.reserve(body.size());
  for (const auto& o : body) {
    HubOrderRow row{json_i64(o, "order_id"), json_f64(o, "price"), json_i64(o, "volume_remain"),
                    json_i64(o, "location_id"), false};
    if (o.is_object()) {
      auto it = o.find("is_buy_order");
      // A flag that is present but not a boolean, such as 1, leaves the row a sell order.
      row.is_buy = it != o.end() && it->is_boolean() && it->get<bool>();
    }
    rows.push_back(row);
  }
  return rows;
}

HubQuote summarize_hub_book(std::string hub_name, std::int64_t station_id, const std::vector<HubOrderRow>& orders,
                            std::vector<HubHistoryDay> history, std::int32_t window_days) {
  HubQuote q;
  q.hub_name = std::move(hub_name);
  q.station_id = station_id;
  for (const auto& o : orders) {
    if (o.location_id != station_id) continue;
    // A side stays empty until its first order at this station, so no orders and a price of 0
    // remain distinct.
    auto& side = o.is_buy ? q.buy : q.sell;
    if (!side || (o.is_buy ? o.price > *side : o.price < *side)) side = o.price;
  }
  std::stable_sort(history.begin(), history.end(),
                   [](const HubHistoryDay& a, const HubHistoryDay& b) { return a.date < b.date; });
  const std::size_t keep = static_cast<std::size_t>(std::max(window_days, 0));
  // With 45 days and a window of 30 the oldest 15 go; a window of 0 or less drops them all.
  if (history.size() > keep) history.erase(history.begin(), history.end() - static_cast<std::ptrdiff_t>(keep));
  double volume = 0.0;
  for (const auto& day : history) volume += day.volume;
  // Divides by the window, not by the days present: 300 units over 10 days in a window of 30 give
  // 10.
  q.daily_volume = window_days > 0 ? volume / window_days : 0.0;
  q.history = std::move(history);
  return q;
}

std::optional<double> hub_spread(const std::vector<HubQuote>& quotes) {
  const HubQuote* cheapest = nullptr;
  const HubQuote* best_bid = nullptr;
  for (const auto& q : quotes) {
    if (q.sell && (cheapest == nullptr || *q.sell < *cheapest->sell)) cheapest = &q;
    if (q.buy && (best_bid == nullptr || *q.buy >= *best_bid->buy)) best_bid = &q;
  }
  if (cheapest == nullptr || best_bid == nullptr || cheapest->station_id == best_bid->station_id ||
      *cheapest->sell == 0.0) {
    return std::nullopt;
  }
  return (*best_bid->buy - *cheapest->sell) / *cheapest->sell * 100.0;
}

std::optional<std::int64_t> choose_market_type(std::string_view query, std::optional<std::int64_t> given,
                                               const std::vector<std::pair<std::int64_t, std::string>>& results) {
  if (given) return given;
  const std::string_view wanted = trim_unicode(query);
  for (const auto& [id, name] : results) {
    if (iequals_ascii(name, wanted)) return id;
  }
  std::size_t chars = 0;
  // Skips UTF-8 continuation bytes, so a single two-byte letter counts as one character and is too
  // short for the fallback below.
  for (unsigned char c : wanted) chars += (c & 0xC0) != 0x80 ? 1 : 0;
  if (results.size() == 1 && chars > 1) return results[0].first;
  return std::nullopt;
}

}  // namespace kestrin::domain
