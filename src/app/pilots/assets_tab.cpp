/*
 * Builds the HTML for a pilot's assets and notifications from JSON the caller has already fetched.
 * For assets, the list is grouped by location, type and quantity; names, prices, fees and sizes
 * for all of it are then loaded once into Shared, which the helpers below only read from.
 * Locations are ordered by value and each becomes its own table. A location at a trade hub other
 * than the pilot's market also needs buy prices there and a route home before its rows can compare
 * selling with hauling. Notifications need none of this and go straight into table rows.
 */
#include "app/pilots/assets_tab.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <compare>
#include <optional>
#include <vector>

#include "app/readmodel/industry_settings.hpp"
#include "app/readmodel/prefs.hpp"
#include "app/readmodel/readmodel_prices.hpp"
#include "app/readmodel/readmodel_routes.hpp"
#include "app/readmodel/readmodel_sizes.hpp"
#include "app/readmodel/readmodel_types.hpp"
#include "app/web/html.hpp"
#include "core/cache.hpp"
#include "core/user_db.hpp"
#include "domain/asset_locations.hpp"
#include "domain/haul.hpp"
#include "domain/wording.hpp"

namespace kestrin::app {
namespace {

constexpr std::int64_t ASSET_SAFETY = 2004;
// Ids up to this limit go into the shared name look-up in render_assets_tab; larger ones are left
// out of it and asked for one at a time, as structures, in location_name. Both places must use the
// same limit, or some ids would be looked up by neither.
constexpr std::int64_t LARGEST_NAMED_ID = 999'999'999'999;

// std::strong_order gives doubles a total order, so even a NaN has a fixed place. A plain > would
// break the strict weak ordering that std::stable_sort requires once a NaN turned up.
bool greater_total(double a, double b) { return std::strong_order(a, b) == std::strong_ordering::greater; }

double price_of(const PriceMap& prices, std::int64_t type_id) {
  auto it = prices.find(type_id);
  return it != prices.end() ? it->second : 0.0;
}

// What a location at another trade hub needs for the verdict column.
struct HubPrices {
  const domain::TradeHub* hub = nullptr;
  AggregateMap aggregates;
  std::int32_t jumps = 0;
};

// Loaded once per page and shared by the location sections. The client is held by reference, so it
// must outlive this object. render_assets_tab initialises the members by position, so reordering
// them here means changing that line too.
struct Shared {
  const core::EsiClient& client;
  core::StaticCache cache;
  TradeHub market;
  PriceMap prices;
  TypeNameMap names;
  TraderFees fees;
  IndustrySettings settings;
  ItemSizes sizes;
};

// Tries the names already resolved, then a label made from the id, and only for ids above the
// limit a structure read through the static cache. A structure that can't be read, or has no text
// name, gets the no-access label. The result is plain text, which the caller has to escape.
std::string location_name(const Shared& s, std::int64_t id) {
  if (auto it = s.names.find(id); it != s.names.end()) return it->second;
  if (id <= LARGEST_NAMED_ID) return id == ASSET_SAFETY ? std::string("Asset safety") : fmt::format("Location {}", id);
  if (auto record = core::cached_static_get(s.cache, s.client, fmt::format("/universe/structures/{}", id))) {
    if (record->is_object()) {
      if (auto n = record->find("name"); n != record->end() && n->is_string()) return n->get<std::string>();
    }
  }
  return "Structure (no docking access)";
}

struct Item {
  std::int64_t type_id = 0;
  std::int64_t quantity = 0;
  double value = 0.0;
};

// Tallies of the rows that got a verdict. Rows beyond the display limit never reach verdict_cell,
// so they are in neither count.
struct Verdicts {
  std::size_t haul = 0;
  std::size_t here = 0;
};

// Compares the net of one unit both ways, then multiplies by the quantity for display. Selling
// here pays sales tax on the best buy order; hauling pays sales tax, the broker fee and the
// courier on the market price. With 4% tax, a 1% broker fee, a market price of 100, a buy order of
// 90 and a courier cost of 5, here is 90 * 0.96 = 86.4 and hauled is 0.95 * 100 - 5 = 90, so the
// verdict is to haul.
std::string verdict_cell(const Shared& s, const HubPrices& hp, const Item& item, Verdicts& counts) {
  const double t = 1.0 - s.fees.sales_tax_pct / 100.0;
  const double b = s.fees.broker_pct / 100.0;
  const double p = price_of(s.prices, item.type_id);
  double q = 0.0;
  if (auto a = hp.aggregates.find(item.type_id); a != hp.aggregates.end()) q = aggregate_number(a->second, "/buy/max");
  auto size = s.sizes.find(item.type_id);
  // A type of unknown size goes into the courier terms with a volume of 0.
  const double m = size != s.sizes.end() ? size->second.volume_m3 : 0.0;
  const domain::CourierTerms terms{s.settings.per_jump, s.settings.load_m3, s.settings.collateral_cap, hp.jumps};
  const double courier = domain::courier_cost_per_unit(terms, m, p);
  // With neither a market price nor a buy order there is nothing to compare. The empty cell keeps
  // the row's column count, and neither tally moves.
  if (p <= 0.0 && q <= 0.0) return "<td></td>";
  // Both nets stop at 0, so a courier cost above the sale price shows as nothing gained, not as a
  // loss. The comparison below is strict, so a tie, including 0 against 0, counts as selling here.
  const double here = std::max(q * t, 0.0);
  const double hauled = std::max((t - b) * p - courier, 0.0);
  const double qty = static_cast<double>(item.quantity);
  if (hauled > here) {
    ++counts.haul;
    return fmt::format("<td class=\"small\"><b class=\"good\">haul</b> {} vs {} here</td>", fmt_isk_short(hauled * qty),
                       fmt_isk_short(here * qty));
  }
  ++counts.here;
  return fmt::format("<td class=\"small\"><b>sell here</b> {} vs {} hauled</td>", fmt_isk_short(here * qty),
                     fmt_isk_short(hauled * qty));
}

std::string location_section(const Shared& s, std::int64_t location_id,
                             const std::map<std::int64_t, std::int64_t>& types, double location_value) {
  // Hub prices for another hub's station: its aggregates and the route home, both needed.
  std::optional<HubPrices> hub_prices;
  const domain::TradeHub* other_hub = nullptr;
  // The market hub itself is skipped, since hauling from it to itself means nothing. Anywhere else
  // that is no hub station leaves the pointer null, and the section then has no verdict column.
  if (location_id != s.market.station_id) other_hub = domain::find_hub_station(location_id);
  if (other_hub != nullptr) {
    std::vector<std::int64_t> ids;
    for (const auto& [type_id, qty] : types) ids.push_back(type_id);
    // The route is only asked for once the prices have arrived. If either is missing, hub_prices
    // stays empty while other_hub is set, and the note below uses that pair to report the failure.
    if (auto aggregates = fetch_fuzzwork_aggregates(location_id, ids)) {
      if (auto jumps = highsec_jumps(other_hub->system_id, s.market.system_id)) {
        // The jump count is unsigned, so it is capped at INT32_MAX before the cast to keep it from
        // turning negative.
        hub_prices = HubPrices{other_hub, std::move(*aggregates),
                               static_cast<std::int32_t>(std::min<std::uint32_t>(*jumps, INT32_MAX))};
      }
    }
  }

  std::vector<Item> items;
  for (const auto& [type_id, qty] : types) {
    items.push_back(Item{type_id, qty, static_cast<double>(qty) * price_of(s.prices, type_id)});
  }
  // The map yields ascending type ids and the sort is stable, so items of equal value, such as
  // several unpriced ones at 0, keep that order from one page load to the next.
  std::stable_sort(items.begin(), items.end(),
                   [](const Item& a, const Item& b) { return greater_total(a.value, b.value); });

  std::string rows;
  Verdicts counts;
  for (std::size_t i = 0; i < items.size() && i < ASSET_ROWS_SHOWN; ++i) {
    const auto& item = items[i];
    auto name = s.names.find(item.type_id);
    const double unit = price_of(s.prices, item.type_id);
    rows += fmt::format("<tr><td>{}</td><td class=\"num\">{}</td><td class=\"num\">{}</td><td class=\"num\">{}</td>",
                        html_escape(name != s.names.end() ? name->second : "type"),
                        fmt_number(static_cast<double>(item.quantity), 0), unit > 0 ? fmt_isk_short(unit) : "-",
                        item.value > 0 ? fmt_isk_short(item.value) : "-");
    // The header, these cells and the remainder row all test hub_prices, which keeps them at the
    // same number of columns: five with it, four without.
    if (hub_prices) rows += verdict_cell(s, *hub_prices, item, counts);
    rows += "</tr>";
  }
  // The rest is folded into one row so that the table still adds up to the location's value: with
  // 30 types, 25 get rows and the last row reads "5 more items" with their summed value.
  if (items.size() > ASSET_ROWS_SHOWN) {
    double rest = 0.0;
    for (std::size_t i = ASSET_ROWS_SHOWN; i < items.size(); ++i) rest += items[i].value;
    rows +=
        fmt::format("<tr><td class=\"muted\">{} more {}</td><td></td><td></td><td class=\"num muted\">{}</td>{}</tr>",
                    items.size() - ASSET_ROWS_SHOWN,
                    domain::noun_for(static_cast<std::int64_t>(items.size() - ASSET_ROWS_SHOWN), "item", "items"),
                    fmt_isk_short(rest), hub_prices ? "<td></td>" : "");
  }

  std::string note;
  if (hub_prices) {
    note = fmt::format(" <span class=\"muted small\">{} hub, {} to {}: {} worth hauling, {} better sold here</span>",
                       html_escape(other_hub->name),
                       domain::count_of(hub_prices->jumps, "high-sec jump", "high-sec jumps"),
                       html_escape(s.market.name), counts.haul, counts.here);
  } else if (other_hub != nullptr) {
    note = fmt::format(" <span class=\"warnc small\">{} hub: couldn't price it there right now</span>",
                       html_escape(other_hub->name));
  }
  return fmt::format(
      "<h3>{} <span class=\"num\">{}</span>{}</h3><table><thead><tr><th>Item</th><th class=\"num\">Quantity</th>"
      "<th class=\"num\">Unit</th><th class=\"num\">Value</th>{}</tr></thead><tbody>{}</tbody></table>",
      html_escape(location_name(s, location_id)), fmt_isk_short(location_value), note,
      hub_prices ? "<th>Sell here or haul</th>" : "", rows);
}

}  // namespace

std::string render_assets_tab(const core::EsiClient& client, const nlohmann::json& assets) {
  const auto by_location = domain::assets_by_location(domain::parse_assets(assets));
  if (by_location.empty()) return "<p class=\"muted\">No assets.</p>";

  std::vector<std::int64_t> type_ids;
  for (const auto& [location, types] : by_location) {
    for (const auto& [type_id, qty] : types) type_ids.push_back(type_id);
  }
  // The same type can lie in several places. std::unique drops only adjacent repeats, so the sort
  // has to come first: 35, 34, 35 becomes 34, 35, 35 and then 34, 35.
  std::sort(type_ids.begin(), type_ids.end());
  type_ids.erase(std::unique(type_ids.begin(), type_ids.end()), type_ids.end());

  const auto user_db = core::user_db_path();
  // The empty members are filled in below, and that has to be finished before the first
  // location_section call, which reads them all.
  Shared s{client, {}, load_market_hub(user_db), unit_prices(type_ids), {}, {}, {}, {}};
  std::vector<std::int64_t> name_ids = type_ids;
  for (const auto& [location, types] : by_location) {
    if (location <= LARGEST_NAMED_ID) name_ids.push_back(location);
  }
  s.names = resolve_names(client, name_ids);
  s.cache = core::open_static_cache();
  s.fees = load_trader_fees(user_db);
  s.settings = load_industry_settings();
  s.sizes = item_sizes(type_ids);

  std::vector<std::pair<std::int64_t, double>> values;  // ascending location id, as the map holds them
  double total = 0.0;
  for (const auto& [location, types] : by_location) {
    double value = 0.0;
    // Uses the same quantity times price as the item rows, so a heading agrees with the rows under
    // it.
    for (const auto& [type_id, qty] : types) value += static_cast<double>(qty) * price_of(s.prices, type_id);
    values.emplace_back(location, value);
    total += value;
  }
  std::stable_sort(values.begin(), values.end(),
                   [](const auto& a, const auto& b) { return greater_total(a.second, b.second); });

  const std::string market = html_escape(s.market.name);
  std::string out = fmt::format(
      "<p class=\"summary\"><b>{}</b> in {} places, valued at {}'s lowest sell price.<span class=\"muted\">At another "
      "trade hub, each item also shows whether selling there now (into the best buy order) or hauling it to {} and "
      "listing it nets more, after your fees and the Industry courier rate. Items in ships and containers count where "
      "the ship or container is.</span></p>",
      fmt_isk_short(total), by_location.size(), market, market);
  // Each id in values came from by_location, so at() finds it.
  for (const auto& [location, value] : values) out += location_section(s, location, by_location.at(location), value);
  return out;
}

// The client is unused; the parameter is there because the list tabs share one builder signature.
// Fields that are absent or not text become empty cells, and text_of returns text that is already
// escaped.
std::string render_alerts_tab(const core::EsiClient&, const nlohmann::json& notifications) {
  auto text_of = [](const nlohmann::json& n, const char* key) {
    if (!n.is_object()) return std::string();
    auto it = n.find(key);
    return it != n.end() && it->is_string() ? html_escape(it->get<std::string>()) : std::string();
  };
  std::string rows;
  if (notifications.is_array()) {
    std::size_t taken = 0;
    for (const auto& n : notifications) {
      // The counter is compared before it is raised, so 15 entries get rows and the loop stops on
      // reaching the sixteenth.
      if (taken++ == ALERTS_SHOWN) break;
      rows += fmt::format("<tr><td>{}</td><td>{}</td></tr>", text_of(n, "type"), text_of(n, "timestamp"));
    }
  }
  // Covers both an empty list and an answer that is no array.
  if (rows.empty()) rows = "<tr><td colspan=\"2\" class=\"muted\">No notifications.</td></tr>";
  return "<table><thead><tr><th>Notification</th><th>When</th></tr></thead><tbody>" + rows +
         "</tbody></table><p class=\"muted small\">Recent killmails are on the toast check.</p>";
}

}  // namespace kestrin::app
