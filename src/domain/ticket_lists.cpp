/*
 * Builds three lists of ticket items: things to buy from ranked flips, station stock to sell, and
 * open orders to reprice. Each builder leaves out what its set of handled keys names, then fills
 * in price, name and pilot. staple_type_ids and station_asset_totals first turn JSON into the set
 * and the totals that buy_items and sell_items take. Input of the wrong JSON shape gives an empty
 * result.
 */
#include "domain/ticket_lists.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <limits>
#include <optional>
#include <string_view>

#include "domain/json_read.hpp"

namespace kestrin::domain {
namespace {

std::optional<std::int64_t> read_i64(std::string_view text) {
  if (text.starts_with('+')) {
    text.remove_prefix(1);
    // Without this test "+-5" would read as -5, since std::from_chars accepts the minus left over.
    if (text.starts_with('-')) return std::nullopt;
  }
  if (text.empty()) return std::nullopt;
  std::int64_t v = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  if (ec != std::errc{} || end != text.data() + text.size()) return std::nullopt;
  return v;
}

std::string name_of(const TypeNames& names, std::int64_t type_id) {
  auto it = names.find(type_id);
  return it == names.end() ? std::to_string(type_id) : it->second;
}

// Whether a goes before b: a staple before a non-staple, then the higher ISK a day. NaN on
// either side is neither before nor after.
bool flip_before(const Flip& a, bool a_staple, const Flip& b, bool b_staple) {
  if (a_staple != b_staple) return a_staple;
  return a.isk_per_day > b.isk_per_day;
}

}  // namespace

// Only the keys matter; one that isn't a whole 64-bit number is skipped and the others still
// count.
std::set<std::int64_t> staple_type_ids(const nlohmann::json& staples) {
  std::set<std::int64_t> ids;
  if (!staples.is_object()) return ids;
  for (const auto& [key, value] : staples.items()) {
    if (auto id = read_i64(key)) ids.insert(*id);
  }
  return ids;
}

std::vector<TicketItem> buy_items(const std::vector<Flip>& flips, const std::set<std::int64_t>& staples,
                                  const std::set<std::string>& placed, const std::string& trader) {
  struct Entry {
    // Points into flips, so sorting moves small entries rather than whole flips.
    const Flip* flip;
    bool staple;
  };
  std::vector<Entry> rows;
  for (const auto& f : flips) {
    if (placed.contains(std::to_string(f.type_id))) continue;
    rows.push_back({&f, staples.contains(f.type_id)});
  }
  // A stable merge sort of its own: it stays well defined for ISK values that don't compare
  // (NaN), where the standard sorts need a strict weak order.
  std::vector<Entry> scratch(rows.size());
  // Merges sorted runs of 1, 2, 4 and so on until one run covers all: five rows take three passes,
  // the last joining four rows with one.
  for (std::size_t width = 1; width < rows.size(); width *= 2) {
    for (std::size_t lo = 0; lo < rows.size(); lo += 2 * width) {
      // Clamping lets a short or lone last run through: with mid equal to hi it is copied
      // unchanged. Each pass thus fills all of scratch before the swap.
      const std::size_t mid = std::min(lo + width, rows.size());
      const std::size_t hi = std::min(lo + 2 * width, rows.size());
      std::size_t i = lo, j = mid, k = lo;
      while (i < mid && j < hi) {
        // Take from the right run only when it goes strictly before the left: ties keep order.
        if (flip_before(*rows[j].flip, rows[j].staple, *rows[i].flip, rows[i].staple)) {
          scratch[k++] = rows[j++];
        } else {
          scratch[k++] = rows[i++];
        }
      }
      while (i < mid) scratch[k++] = rows[i++];
      while (j < hi) scratch[k++] = rows[j++];
    }
    rows.swap(scratch);
  }
  std::vector<TicketItem> items;
  for (const auto& row : rows) {
    // The cap applies after sorting, so the best-ranked rows are the ones kept.
    if (items.size() == BUY_LIST_CAP) break;
    const Flip& f = *row.flip;
    TicketItem item;
    item.price = f.buy_price;
    item.quantity = suggested_buy_quantity(f.units_per_day, f.trend_pct, f.daily_volume, BUY_LIST_DAYS);
    item.key = std::to_string(f.type_id);
    item.name = f.name;
    item.pilot = trader;
    item.type_id = static_cast<std::uint64_t>(f.type_id);
    items.push_back(std::move(item));
  }
  return items;
}

std::map<std::int64_t, std::int64_t> station_asset_totals(const nlohmann::json& assets, std::int64_t station_id) {
  std::map<std::int64_t, std::int64_t> totals;
  if (!assets.is_array()) return totals;
  for (const auto& a : assets) {
    if (json_member_i64(a, "location_id") != station_id) continue;
    // An entry with a quantity below 1 counts as one unit.
    const std::int64_t quantity = std::max<std::int64_t>(json_i64(a, "quantity"), 1);
    auto& total = totals[json_i64(a, "type_id")];
    constexpr std::int64_t most = std::numeric_limits<std::int64_t>::max();
    // Stops at the largest value instead of overflowing. The test subtracts first because the sum
    // itself could overflow; total is never negative here, so the subtraction can't.
    total = quantity > most - total ? most : total + quantity;
  }
  return totals;
}

std::vector<TicketItem> sell_items(const std::map<std::int64_t, std::int64_t>& totals, const HubPrices& prices,
                                   const TypeNames& names, const std::set<std::string>& listed,
                                   const std::string& pilot) {
  std::vector<TicketItem> items;
  // The map runs in ascending type id, so when the cap bites, the lowest eligible ids are kept,
  // not the most valuable.
  for (const auto& [type_id, total] : totals) {
    if (items.size() == SELL_LIST_CAP) break;
    // The lookup key joins pilot and type, unlike the item's own "sell:" key, so a listing by
    // another pilot doesn't hide the item.
    if (listed.contains(fmt::format("{}:{}", pilot, type_id))) continue;
    auto price = prices.find(type_id);
    // The negated comparison drops a NaN price along with zero and negative ones.
    if (price == prices.end() || !(price->second.second > 0.0) || total <= 0) continue;
    TicketItem item;
    item.price = tick_down(price->second.second);
    item.quantity = total;
    item.key = fmt::format("sell:{}", type_id);
    item.name = name_of(names, type_id);
    item.pilot = pilot;
    item.type_id = static_cast<std::uint64_t>(type_id);
    items.push_back(std::move(item));
  }
  return items;
}

std::vector<TicketItem> undercut_items(const nlohmann::json& orders, std::int64_t station_id, const HubPrices& prices,
                                       const TypeNames& names, const std::set<std::string>& modified,
                                       const std::string& pilot) {
  std::vector<TicketItem> items;
  if (!orders.is_array()) return items;
  for (const auto& o : orders) {
    if (json_member_i64(o, "location_id") != station_id) continue;
    // A missing or non-boolean flag makes this a sell order; the earlier checks must come first,
    // as reading an absent key of a const JSON object isn't allowed.
    const bool is_buy =
        o.is_object() && o.contains("is_buy_order") && o["is_buy_order"].is_boolean() && o["is_buy_order"].get<bool>();
    const std::int64_t type_id = json_i64(o, "type_id");
    const std::int64_t order_id = json_i64(o, "order_id");
    const double price = json_f64(o, "price");
    if (modified.contains(std::to_string(order_id))) continue;
    auto quote = prices.find(type_id);
    if (quote == prices.end()) continue;
    const auto [best_buy, lowest_sell] = quote->second;
    double new_price = 0.0;
    // A rival must be better by more than REPRICE_MARGIN, so an order that already holds the best
    // price isn't listed. Sells move down to the lowest sell, buys up to the best buy, each a tick
    // function's result.
    if (!is_buy && lowest_sell > 0.0 && lowest_sell < price - REPRICE_MARGIN) {
      new_price = tick_down(lowest_sell);
    } else if (is_buy && best_buy > price + REPRICE_MARGIN) {
      new_price = tick_up(best_buy);
    } else {
      continue;
    }
    // The quantity keeps its default, as only the price is to change; the order id serves as key
    // and matches the entries of modified.
    TicketItem item;
    item.price = new_price;
    item.key = std::to_string(order_id);
    item.name = name_of(names, type_id);
    item.pilot = pilot;
    item.type_id = static_cast<std::uint64_t>(type_id);
    items.push_back(std::move(item));
  }
  return items;
}

}  // namespace kestrin::domain
