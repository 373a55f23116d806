/*
 * Makes the trade ticket's three work lists: what to buy, what to sell and which orders to
 * re-price. buy_list works from a copy of the last scan; the other two begin with seller_start,
 * which picks a pilot, gets its client, reads its orders and adds the scan's prices. A domain
 * function then puts each list together, given the recently marked keys as well. FLIP_SCAN is
 * locked only for short copies and never across a request.
 */
#include "app/market/ticket_loaders.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <mutex>

#include "app/market/market.hpp"
#include "app/market/market_marks.hpp"
#include "app/readmodel/prefs.hpp"
#include "app/readmodel/readmodel_types.hpp"
#include "core/esi/esi.hpp"
#include "core/store.hpp"
#include "core/user_db.hpp"
#include "domain/flip_marks.hpp"
#include "domain/ticket_lists.hpp"

namespace kestrin::app {
namespace {

// The trading pilot, its ESI client, its orders and the hub prices of the last scan: what the
// sell and re-price lists start from.
struct SellerStart {
  core::Character pilot;
  core::EsiClient client;
  // The response body as read, or JSON null if there was none, so test is_array before walking it.
  nlohmann::json orders;
  domain::HubPrices prices;
};

std::expected<SellerStart, std::string> seller_start() {
  std::string wanted;
  {
    // The last scan's trader is preferred; the stored characters are searched only when this
    // leaves the name empty.
    std::lock_guard lock(FLIP_SCAN.mutex);
    if (FLIP_SCAN.result) wanted = FLIP_SCAN.result->trader;
  }
  if (wanted.empty()) {
    if (auto store = core::open_characters()) {
      for (const auto& c : core::list_characters(*store)) {
        if (c.role == "trader" || c.main) {
          wanted = c.name;
          break;
        }
      }
    }
  }
  auto store = core::open_characters();
  if (!store) return std::unexpected(core::fmt_store_error(store.error()));
  const auto characters = core::list_characters(*store);
  auto chosen = std::find_if(characters.begin(), characters.end(), [&](const auto& c) { return c.name == wanted; });
  // A name that matches nobody, such as a pilot removed since the scan, falls back to the main
  // pilot.
  if (chosen == characters.end()) {
    chosen = std::find_if(characters.begin(), characters.end(), [](const auto& c) { return c.main; });
  }
  if (chosen == characters.end()) return std::unexpected(std::string("No pilot to sell as."));
  auto client = core::character_esi(chosen->character_id);
  if (!client) return std::unexpected(client.error());
  auto orders = core::esi_get(*client, fmt::format("/characters/{}/orders", chosen->character_id));
  if (!orders) return std::unexpected(orders.error().text());
  SellerStart start{*chosen, std::move(*client), *orders ? **orders : nlohmann::json(nullptr), {}};
  {
    // Locked anew, because the first lock was released before the requests. Without a scan result
    // the prices stay at their default.
    std::lock_guard lock(FLIP_SCAN.mutex);
    if (FLIP_SCAN.result) start.prices = FLIP_SCAN.result->prices;
  }
  return start;
}

// ids is taken by value because it is sorted in place: 35, 34, 35 is asked for as 34, 35.
domain::TypeNames names_of(const core::EsiClient& client, std::vector<std::int64_t> ids) {
  std::sort(ids.begin(), ids.end());
  ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
  auto found = resolve_names(client, ids);
  return domain::TypeNames(found.begin(), found.end());
}

}  // namespace

TicketList buy_list() {
  std::string trader;
  std::vector<domain::Flip> flips;
  {
    // Trader and flips are copied under one lock so that they come from the same scan; preferences
    // and marks are read after its release. Only this list fails without a scan.
    std::lock_guard lock(FLIP_SCAN.mutex);
    if (!FLIP_SCAN.result) return std::unexpected(std::string("No flip scan yet."));
    trader = FLIP_SCAN.result->trader;
    flips = FLIP_SCAN.result->flips;
  }
  const auto staples = domain::staple_type_ids(pref_json("staples"));
  const auto placed = recent_mark_keys(domain::FLIPS_PLACED, domain::PLACED_KEPT_SECS);
  return domain::buy_items(flips, staples, placed, trader);
}

TicketList sell_list() {
  auto start = seller_start();
  if (!start) return std::unexpected(start.error());
  auto assets = core::esi_get_all(start->client, fmt::format("/characters/{}/assets", start->pilot.character_id));
  if (!assets) return std::unexpected(assets.error().text());
  const auto totals =
      domain::station_asset_totals(*assets ? **assets : nlohmann::json(nullptr), user_market_hub().station_id);
  std::vector<std::int64_t> ids;
  for (const auto& [type_id, total] : totals) ids.push_back(type_id);
  const auto names = names_of(start->client, ids);
  const auto listed = recent_mark_keys(domain::SELL_LISTED, domain::LISTED_KEPT_SECS);
  return domain::sell_items(totals, start->prices, names, listed, start->pilot.name);
}

TicketList undercut_list() {
  auto start = seller_start();
  if (!start) return std::unexpected(start.error());
  std::vector<std::int64_t> ids;
  if (start->orders.is_array()) {
    for (const auto& o : start->orders) {
      // o is const, and nlohmann's const operator[] is undefined for a missing key, so contains
      // must be tested first. An entry skipped here only adds no id to the name lookup;
      // undercut_items still gets the whole orders value.
      if (o.is_object() && o.contains("type_id") && o["type_id"].is_number_integer()) {
        ids.push_back(o["type_id"].get<std::int64_t>());
      }
    }
  }
  const auto names = names_of(start->client, ids);
  const auto modified = recent_mark_keys(domain::ORDERS_MODIFIED, domain::MODIFIED_KEPT_SECS);
  const auto hub = load_market_hub(core::user_db_path());
  return domain::undercut_items(start->orders, hub.station_id, start->prices, names, modified, start->pilot.name);
}

}  // namespace kestrin::app
