/*
 * Reads the pilots' open orders, fetches the books for the types they cover and turns beaten
 * orders into notices. hub_orders gathers orders, order ids and types in one pass; own_order_books
 * needs the last two, so it runs second and spreads the types over threads that share a queue, a
 * mutex and one result map. Failures stay local: an unreadable pilot goes into unchecked and
 * unread, and an unreadable book leaves its type out of the quotes. outbid_notices joins both
 * results with the user's re-priced marks.
 */
#include "app/market/own_orders.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <optional>

#include "app/market/market_marks.hpp"
#include "app/market_data/market_readers.hpp"
#include "app/pilot_data/pilot.hpp"
#include "app/readmodel/prefs.hpp"
#include "app/readmodel/readmodel_types.hpp"
#include "app/web/html.hpp"
#include "core/cache.hpp"
#include "core/log.hpp"
#include "core/store.hpp"
#include "core/user_db.hpp"
#include "domain/wording.hpp"

namespace kestrin::app {

RivalQuotes own_order_books(const domain::TradeHub& hub, const std::vector<std::int64_t>& types,
                            const domain::OrderIdSet& own_ids) {
  // No type, no book to read: no worker is started (each opens the static cache).
  if (types.empty()) return {};
  const auto marks = recent_flip_marks();
  core::WorkQueue queue(types.size());
  std::mutex result_mutex;
  RivalQuotes result;
  // The struct only refers to these locals, which works because the threads are joined before
  // hub_book_workers returns.
  hub_book_workers(HubBookWork{hub, types, own_ids, marks, &queue, &result_mutex, &result});
  return result;
}

void hub_book_workers(const HubBookWork& work) {
  // 40 types give 6 threads, 3 give 3, and an empty list still gives 1.
  const std::size_t threads = std::clamp<std::size_t>(work.types.size(), 1, HUB_BOOK_WORKERS);
  core::run_scoped_workers(threads, [&](std::size_t) { hub_book_worker(work); });
}

void hub_book_worker(const HubBookWork& work) {
  auto client = core::public_esi_client();
  if (!client) return;  // the other workers take this one's share
  const auto cache = core::open_static_cache();
  while (auto index = work.queue->claim()) {
    const std::int64_t type_id = work.types[*index];
    auto body = cached_type_book(cache, *client, work.hub.region_id, type_id);
    if (!body) {
      core::log_warn(MARKET_LOG, "{} book for {}: {}", work.hub.name, type_id, body.error().text());
      continue;
    }
    const auto orders = domain::collect_market_orders(*body);
    const auto excluded = domain::flag_repriced_orders(orders, work.own_ids, work.marks);
    const auto books = domain::station_books(orders, excluded, work.hub.station_id);
    domain::RivalQuote quote;
    // A book that was read but has no entry for this type at the station leaves the quote at its
    // default. It is stored all the same, so callers can tell "no rival" from "no book".
    if (auto it = books.find(type_id); it != books.end()) quote = {it->second.best_buy, it->second.lowest_sell};
    // The lock covers just the map write; taken earlier, it would make the workers wait for each
    // other's ESI reads.
    std::lock_guard lock(*work.result_mutex);
    (*work.result)[type_id] = quote;
  }
}

std::expected<PilotOrders, std::string> read_pilot_orders(std::int64_t character_id) {
  auto client = core::character_esi(character_id);
  if (!client) return std::unexpected(client.error());
  auto body = core::esi_get(*client, fmt::format("/characters/{}/orders", character_id));
  if (!body) return std::unexpected(body.error().text());
  // The client is moved only after the request that uses it; hub_orders needs it again to resolve
  // names.
  PilotOrders out{std::move(*client), {}};
  if ((*body)->is_array()) {
    for (const auto& element : **body) out.orders.push_back(domain::parse_own_order(element));
  }
  return out;
}

HubOrders hub_orders(const core::PilotList& pilots, const domain::TradeHub& hub) {
  HubOrders out;
  // Without a client for anyone (no contact saved) no pilot's client is tried: a full fleet
  // would find that out once a pilot on every view.
  const std::optional<std::string> client_problem = core::esi_client_problem();
  for (const auto& pilot : pilots) {
    if (pilot.needs_relogin) {
      out.unchecked.insert(pilot.character_id);
      out.unread.push_back(domain::pilot_line(pilot.name, LOGIN_EXPIRED));
      continue;
    }
    // A general client problem takes the form of a failed read, so both go through the one error
    // path below.
    auto read = client_problem ? std::expected<PilotOrders, std::string>(std::unexpected(*client_problem))
                               : read_pilot_orders(pilot.character_id);
    if (!read) {
      out.unchecked.insert(pilot.character_id);
      out.unread.push_back(domain::pilot_line(pilot.name, read.error()));
      continue;
    }
    std::vector<std::int64_t> ids;
    for (const auto& o : read->orders) ids.push_back(o.type_id);
    // Names are asked for once per pilot, for all the pilot's orders; the station filter comes
    // after, so types held elsewhere are looked up too.
    const auto names = resolve_names(read->client, ids);
    for (const auto& o : read->orders) {
      if (o.location_id != hub.station_id) continue;
      auto name = names.find(o.type_id);
      out.orders.push_back(HubOrder{pilot.character_id, pilot.name, o, name != names.end() ? name->second : "item"});
      out.order_ids.insert(o.order_id);
      out.types.push_back(o.type_id);
    }
  }
  // unique drops only neighbouring repeats, so the sort must come first: 35, 34, 35 becomes 34,
  // 35, 35 and then 34, 35. Each type is then one queue entry and one book read.
  std::sort(out.types.begin(), out.types.end());
  out.types.erase(std::unique(out.types.begin(), out.types.end()), out.types.end());
  return out;
}

OutbidNotices outbid_notices() {
  OutbidNotices out;
  auto pilots = core::stored_pilots();
  if (!pilots) return out;
  const auto hub = load_market_hub(core::user_db_path());
  auto held = hub_orders(**pilots, hub);
  out.unchecked = std::move(held.unchecked);
  const auto quotes = own_order_books(hub, held.types, held.order_ids);
  const auto repriced = recent_mark_keys(domain::ORDERS_MODIFIED, domain::MODIFIED_KEPT_SECS);

  for (const auto& k : held.orders) {
    if (repriced.contains(std::to_string(k.order.order_id))) continue;
    auto quote = quotes.find(k.order.type_id);
    if (quote == quotes.end()) continue;
    // Marked orders were skipped above, so the repriced argument is false here.
    const auto verdict = domain::judge_own_order(k.order, &quote->second, false);
    if (!verdict.price_to_beat) continue;
    const char* word = verdict.state == domain::OrderState::Outbid ? "outbid" : "undercut";
    OrderNotice notice{fmt::format("order:{}:{}", k.character_id, k.order.order_id),
                       fmt::format("{}: order {}", k.pilot, word),
                       fmt::format("{}: beat it with {}", k.item, fmt_number(*verdict.price_to_beat, 2))};
    // std::move is only a cast, so the key is still intact for the lookup; the assignment that
    // follows moves the notice out.
    out.notices[notice.key] = std::move(notice);
  }
  return out;
}

}  // namespace kestrin::app
