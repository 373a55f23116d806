/*
 * Reads market data from ESI. Histories and books of one type are looked up in the static cache
 * first and fetched on a miss, while a whole region's book goes past the cache and is parsed as
 * its pages arrive. Sell speeds spread many history reads over workers that share a claim queue
 * and one locked result, each holding its fetched bodies back in a batch of its own. Failed reads
 * are counted or reported apart from empty answers, because a type without trade and a history
 * nobody could read mean different things to a scan.
 */
#include "app/market_data/market_readers.hpp"

#include <fmt/format.h>
#include <simdjson.h>

#include <mutex>
#include <optional>

#include "app/web/html.hpp"
#include "core/answer_json.hpp"
#include "core/answer_trees.hpp"
#include "core/clock.hpp"
#include "core/esi/esi_shapes.hpp"
#include "core/simdjson_parser.hpp"
#include "core/simdjson_read.hpp"
#include "core/workers.hpp"

namespace kestrin::app {
namespace {

using domain::MarketOrder;

// A history body from the cache, else from ESI (stored for 12 hours); nothing on failure, and
// into `unread_why` the failure's text unless ESI said the type has no history there.
std::optional<nlohmann::json> history_body(const core::StaticCache& cache, const core::EsiClient& client,
                                           const std::string& key, std::int64_t region_id, std::int64_t type_id,
                                           PendingHistories* pending, std::string* unread_why = nullptr) {
  // Both layers must hold a value: a look-up that failed and an entry that isn't there alike fall
  // through to ESI.
  if (auto hit = core::ttl_get(cache, key); hit && *hit) return std::move(**hit);
  auto body =
      core::esi_get(client, fmt::format("/markets/{}/history", region_id), {{"type_id", std::to_string(type_id)}});
  if (!body) {
    const auto status = body.error().status;
    // These three statuses are taken as ESI's word that the type has no history in the region.
    // They give nothing without counting as unread, and as nothing is stored, the next call asks
    // again.
    if (status != 400 && status != 404 && status != 422) {
      if (pending != nullptr) ++pending->unread;
      if (unread_why != nullptr) *unread_why = body.error().text();
    }
    return std::nullopt;
  }
  if (pending == nullptr) {
    (void)core::ttl_put(cache, key, **body, domain::HISTORY_TTL_SECS);
  } else {
    // The batch gets a copy because the caller is still to be given the same body below.
    pending->entries.emplace_back(key, **body);
    // The fiftieth held body triggers the write; fewer stay in the batch until its owner flushes
    // it.
    if (pending->entries.size() >= PendingHistories::BATCH) pending->flush(cache);
  }
  return **body;
}

// A price sent as 5 and one sent as 5.0 read alike; a string, null or any other kind gives 0.
double number_or_zero(const simdjson::dom::element& v) {
  switch (v.type()) {
    case simdjson::dom::element_type::INT64: return static_cast<double>(int64_t(v));
    case simdjson::dom::element_type::UINT64: return static_cast<double>(uint64_t(v));
    case simdjson::dom::element_type::DOUBLE: return double(v);
    default: return 0.0;
  }
}

// One page through simdjson; nothing when simdjson can't read it (the general reader decides then).
std::optional<bool> fast_order_page(std::string_view text, std::vector<MarketOrder>& out) {
  // The lease must last to the end of the function: the text views read below point into the
  // parser's buffers until they are copied into an order.
  core::SimdjsonParserLease lease;
  simdjson::dom::parser& parser = lease.parser();
  // simdjson may read a little past the end of its input, so the text is copied into a buffer with
  // the padding it needs.
  simdjson::padded_string padded(text);
  simdjson::dom::element doc;
  if (parser.parse(padded).get(doc) != simdjson::SUCCESS) return std::nullopt;
  simdjson::dom::array array;
  // JSON that isn't an array is a final false, not "couldn't read it", so the general reader isn't
  // tried on it.
  if (doc.get_array().get(array) != simdjson::SUCCESS) return false;
  for (simdjson::dom::element element : array) {
    simdjson::dom::object object;
    if (element.get_object().get(object) != simdjson::SUCCESS) continue;
    MarketOrder order;
    bool buy = false;
    std::string_view issued;
    bool has_issued = false;
    // Every member in turn, so a repeated name counts with its last value.
    for (auto field : object) {
      const std::string_view key = field.key;
      if (key == "order_id") {
        order.order_id = core::simdjson_int_or_zero(field.value);
      } else if (key == "type_id") {
        order.type_id = core::simdjson_int_or_zero(field.value);
      } else if (key == "price") {
        order.price = number_or_zero(field.value);
      } else if (key == "is_buy_order") {
        buy = field.value.is_bool() && bool(field.value);
      } else if (key == "volume_remain") {
        order.volume_remain = core::simdjson_int_or_zero(field.value);
      } else if (key == "location_id") {
        order.location_id = core::simdjson_int_or_zero(field.value);
      } else if (key == "issued") {
        // A repeated `issued` that isn't a string clears the flag, so the earlier text is dropped
        // with it.
        has_issued = field.value.is_string();
        if (has_issued) issued = std::string_view(field.value);
      }
    }
    // An entry needs both ids. One with either at 0 is left out, and the page still counts as
    // read.
    if (order.order_id == 0 || order.type_id == 0) continue;
    order.is_buy_order = buy;
    if (has_issued) order.issued = std::string(issued);
    out.push_back(std::move(order));
  }
  return true;
}

}  // namespace

void PendingHistories::flush(const core::StaticCache& cache) {
  (void)core::ttl_put_many(cache, entries, domain::HISTORY_TTL_SECS);
  // The list is emptied even when the store failed: the bodies have already served their callers,
  // so the cost is a later fetch.
  entries.clear();
}

std::vector<domain::HistoryDay> region_type_history(const core::StaticCache& cache, const core::EsiClient& client,
                                                    std::int64_t region_id, std::int64_t type_id,
                                                    PendingHistories* pending, std::string* unread_why) {
  auto body = history_body(cache, client, domain::history_cache_key(region_id, type_id), region_id, type_id, pending,
                           unread_why);
  // A failed read and a history without days both come back empty here; `pending->unread` or
  // `unread_why` is what tells them apart.
  return body ? domain::history_days(*body) : std::vector<domain::HistoryDay>{};
}

std::map<std::int64_t, std::optional<domain::SellSpeed>> region_sell_speeds(
    const std::vector<std::int64_t>& type_ids, std::int64_t region_id, std::int32_t window_days, std::size_t workers,
    const std::function<void(std::size_t index, std::size_t done)>& after_each, std::size_t* unread,
    std::string* no_client) {
  // Hands each position of the list to one worker, so a quick worker simply takes more of them.
  core::WorkQueue queue(type_ids.size());
  std::mutex result_mutex;
  std::map<std::int64_t, std::optional<domain::SellSpeed>> result;
  std::size_t unread_total = 0;
  std::size_t done = 0;
  std::string client_error;
  core::run_scoped_workers(workers, [&](std::size_t) {
    // The client is made before anything is claimed, so a worker that fails here takes no type
    // down with it.
    auto client = core::public_esi_client();
    if (!client) {
      // The other workers take this one's share; the cause is kept for the types none took.
      std::lock_guard lock(result_mutex);
      client_error = client.error().text();
      return;
    }
    const auto cache = core::open_static_cache();
    // Fixed once per worker, so a run that passes midnight doesn't measure that worker's types
    // against two different days.
    const std::string today = core::today_utc();
    PendingHistories pending;
    while (auto index = queue.claim()) {
      const std::int64_t type_id = type_ids[*index];
      // The fetch and the measuring run without the lock; held here, it would make the workers
      // wait for one another's ESI calls.
      auto history = region_type_history(cache, *client, region_id, type_id, &pending);
      auto speed = domain::sell_speed_stats(history, window_days, today);
      std::size_t done_now = 0;
      {
        std::lock_guard lock(result_mutex);
        result[type_id] = std::move(speed);
        // Counted under the lock, so each call of `after_each` gets its own number. The calls
        // themselves run outside it and can overlap or arrive out of order, such as 51 before 50.
        done_now = ++done;
      }
      if (after_each) after_each(*index, done_now);
    }
    // Stores the rest, at most 49 bodies, which would otherwise be lost with the worker. The disk
    // write stays ahead of the lock.
    pending.flush(cache);
    std::lock_guard lock(result_mutex);
    unread_total += pending.unread;
  });
  // The workers have ended by now. One that had a client went on claiming until the queue was
  // empty, so whatever can still be claimed was taken by nobody.
  std::size_t untaken = 0;
  while (queue.claim()) ++untaken;
  if (unread) *unread = unread_total + untaken;
  // When several workers failed, this is the text of the one that failed last.
  if (no_client && untaken > 0) *no_client = client_error;
  return result;
}

std::optional<std::string> unread_histories_note(std::size_t unread, std::string_view consequence,
                                                 std::string_view why) {
  if (unread == 0) return std::nullopt;
  return with_cause(fmt::format("Couldn't read the market history of {} item{}; {}.", unread, unread == 1 ? "" : "s",
                                consequence),
                    why);
}

std::expected<std::vector<domain::HubHistoryDay>, std::string> hub_type_history(const core::EsiClient& client,
                                                                                std::int64_t region_id,
                                                                                std::int64_t type_id) {
  const auto cache = core::open_static_cache();
  std::string why;
  auto body =
      history_body(cache, client, domain::hub_history_cache_key(region_id, type_id), region_id, type_id, nullptr, &why);
  // `why` stays empty when ESI says there is no history, and that case goes on to the empty list
  // below.
  if (!why.empty()) return std::unexpected(std::move(why));
  return body ? domain::hub_history_days(*body) : std::vector<domain::HubHistoryDay>{};
}

core::EsiResult<nlohmann::json> cached_type_book(const core::StaticCache& cache, const core::EsiClient& client,
                                                 std::int64_t region_id, std::int64_t type_id) {
  const std::string key = domain::book_cache_key(region_id, type_id);
  if (auto hit = core::ttl_get(cache, key); hit && *hit) return std::move(**hit);
  auto body = core::esi_get_all(client, fmt::format("/markets/{}/orders", region_id),
                                {{"order_type", "all"}, {"type_id", std::to_string(type_id)}});
  if (!body) return std::unexpected(std::move(body.error()));
  (void)core::ttl_put(cache, key, **body, domain::BOOK_TTL_SECS);
  return **body;
}

bool parse_order_page(std::string_view text, std::vector<MarketOrder>& out) {
  // The fast reader gives up only before it has appended anything, so falling back to the general
  // reader can't add a page's orders twice.
  if (auto fast = fast_order_page(text, out)) return *fast;
  auto value = core::parse_answer_json(text, core::ESI_MAX_BODY_BYTES, "ESI").value_or(nullptr);
  if (!value.is_array()) return false;
  auto orders = domain::collect_market_orders(value);
  out.insert(out.end(), std::make_move_iterator(orders.begin()), std::make_move_iterator(orders.end()));
  return true;
}

core::EsiResult<std::vector<MarketOrder>> fetch_region_orders(const core::EsiClient& client, std::int64_t region_id) {
  std::vector<MarketOrder> orders;
  const std::string path = fmt::format("/markets/{}/orders", region_id);
  // A page that isn't a list of orders fails the read: a book short of a page would pass for
  // the whole market.
  int pages = 0;
  // The first page that wasn't a list, counted from 1; 0 means there was none.
  int unread = 0;
  std::optional<std::string> mistyped;  // a member of another kind than ESI sends
  bool left_unread = false;             // the page's parse couldn't have its share of the budget
  auto read = core::esi_each_page_text(client, path, {{"order_type", "all"}},
                                       [&](std::string_view body) -> std::optional<std::size_t> {
                                         ++pages;
                                         // Both reads of the page parse it with the thread's parser: its buffers count
                                         // against the process's budget while they last.
                                         core::AnswerTreeHold parse_hold;
                                         if (!parse_hold.draw(core::simdjson_parse_bytes(body.size()))) {
                                           left_unread = true;
                                           return std::nullopt;
                                         }
                                         // Checked ahead of the parse because the parser quietly
                                         // reads a price of the wrong kind as 0 and skips entries
                                         // that aren't objects; the book would be wrong without a
                                         // sign of it.
                                         if (auto problem = core::esi_page_shape_problem(path, body)) {
                                           mistyped = fmt::format("page {}: {}", pages, *problem);
                                           return std::nullopt;
                                         }
                                         const std::size_t before = orders.size();
                                         if (!parse_order_page(body, orders)) {
                                           if (unread == 0) unread = pages;
                                           return std::nullopt;
                                         }
                                         // How many orders this page added: 1000 when the list
                                         // grew from 2000 to 3000. Entries skipped for want of an
                                         // id aren't in it.
                                         return orders.size() - before;
                                       });
  if (!read) return std::unexpected(std::move(read.error()));
  // Each cause noted by the page callback becomes an error here, so the orders gathered up to then
  // are thrown away and not returned as a partial book.
  if (left_unread) return std::unexpected(core::esi_left_unread_error(200, path, core::answers_at_once_reason()));
  if (mistyped) return std::unexpected(core::esi_status_error(200, path, *mistyped));
  if (unread != 0)
    return std::unexpected(core::esi_error(path, fmt::format("page {} is not a list of orders", unread)));
  // The market moves on between two page reads, so the same order can turn up on more than one
  // page.
  domain::drop_duplicate_orders(orders);
  return orders;
}

}  // namespace kestrin::app
