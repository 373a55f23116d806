#pragma once
// The pilots' own market orders at the hub against the other traders' books: the rival quote
// per type (read through the book cache on up to six workers) and the notifier's notices of
// orders that were outbid or undercut.
#include <cstdint>
#include <expected>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "core/esi/esi.hpp"
#include "core/store.hpp"
#include "core/workers.hpp"
#include "domain/flip_marks.hpp"
#include "domain/hubs.hpp"
#include "domain/order_status.hpp"

namespace kestrin::app {

inline constexpr std::size_t HUB_BOOK_WORKERS = 6;

// Type id -> the best rival prices at the hub station; a type whose book failed is absent.
using RivalQuotes = std::map<std::int64_t, domain::RivalQuote>;

// The rival quotes of the types, the user's own orders (and those fresh marks claim) left out.
RivalQuotes own_order_books(const domain::TradeHub& hub, const std::vector<std::int64_t>& types,
                            const domain::OrderIdSet& own_ids);

// What the book workers share.
struct HubBookWork {
  const domain::TradeHub& hub;
  const std::vector<std::int64_t>& types;
  const domain::OrderIdSet& own_ids;
  const std::vector<domain::FlipMark>& marks;
  core::WorkQueue* queue;
  std::mutex* result_mutex;
  RivalQuotes* result;
};
// min(types, 6) workers (one for none) over the shared list, joined before returning.
void hub_book_workers(const HubBookWork& work);
// One worker: its own public client, then types from the queue until none is left.
void hub_book_worker(const HubBookWork& work);

// A pilot's open orders with the client that read them; why not when the pilot's client or
// the order list can't be had. A body that is no list counts as no orders.
struct PilotOrders {
  core::EsiClient client;
  std::vector<domain::OwnOrder> orders;
};
std::expected<PilotOrders, std::string> read_pilot_orders(std::int64_t character_id);

// Every pilot's open orders at the hub, in pilot list order and then ESI's order.
struct HubOrder {
  std::int64_t character_id = 0;
  std::string pilot;
  domain::OwnOrder order;
  std::string item;  // the type's name, or "item"
};
struct HubOrders {
  std::vector<HubOrder> orders;
  std::set<std::int64_t> unchecked;  // pilots to log in again, or whose orders couldn't be read
  std::vector<std::string> unread;   // "{pilot}: {why}" for each of them, in pilot list order
  domain::OrderIdSet order_ids;      // of `orders`
  std::vector<std::int64_t> types;   // of `orders`, ascending, once each
};
HubOrders hub_orders(const core::PilotList& pilots, const domain::TradeHub& hub);

struct OrderNotice {
  std::string key;    // "order:{character}:{order}"
  std::string title;  // "{pilot}: order outbid" / "...: order undercut"
  std::string body;   // "{item}: beat it with {price}"
  bool operator==(const OrderNotice&) const = default;
};
struct OutbidNotices {
  std::map<std::string, OrderNotice> notices;
  std::set<std::int64_t> unchecked;  // pilots whose orders couldn't be read
};
// Every pilot's orders at the user's hub that another trader has beaten (re-priced ones and
// ones whose book failed stay quiet).
OutbidNotices outbid_notices();

}  // namespace kestrin::app
