/*
 * Scans one region's order book for items to flip and for underpriced stock. A run settles fees
 * first, downloads the orders, sets aside the user's own, and condenses the rest into one book per
 * type at the hub station. Cheap filters on those books decide which types are worth the slower
 * history lookup, and the resulting sell speeds decide which become flips or deals. Failing to get
 * the client or the orders ends the run; lesser read failures become notes on the result. Changing
 * the hub starts a new scan.
 */
#include "app/market/market.hpp"

#include <fmt/format.h>

#include <chrono>
#include <mutex>
#include <unordered_set>

#include "app/market/market_marks.hpp"
#include "app/market/own_orders.hpp"
#include "app/market_data/market_readers.hpp"
#include "app/readmodel/prefs.hpp"
#include "app/readmodel/readmodel_prices.hpp"
#include "app/readmodel/readmodel_types.hpp"
#include "core/cache.hpp"
#include "core/clock.hpp"
#include "core/store.hpp"
#include "core/user_db.hpp"
#include "core/workers.hpp"
#include "domain/order_status.hpp"
#include "domain/wording.hpp"

namespace kestrin::app {
namespace {

using domain::StationBook;

constexpr std::string_view UNREAD_ORDERS_COMPETE =
    "The orders of pilots whose orders couldn't be read count as competition.";

// The ids of every order the pilots have open; pilots that can't be read are skipped, with a
// note of why, since their orders then count as competition.
domain::OrderIdSet own_order_ids(std::vector<std::string>& notes) {
  domain::OrderIdSet ids;
  auto pilots = core::stored_pilots();
  if (!pilots) return ids;
  bool unread = false;
  for (const auto& pilot : **pilots) {
    if (pilot.needs_relogin) continue;
    auto read = read_pilot_orders(pilot.character_id);
    if (!read) {
      notes.push_back(domain::pilot_line(pilot.name, read.error()));
      unread = true;
      continue;
    }
    for (const auto& order : read->orders) ids.insert(order.order_id);
  }
  // Added once after the loop, however many pilots failed; each failed pilot already has a line of
  // its own.
  if (unread) notes.emplace_back(UNREAD_ORDERS_COMPETE);
  return ids;
}

std::string sell_speed_progress(std::size_t done, std::size_t total) {
  return fmt::format("Checking how fast items sell… {} / {}", done, total);
}

// Falls back to the type id as text, so an item whose name is missing still gets a row.
std::string type_name(const TypeNameMap& names, std::int64_t type_id) {
  auto it = names.find(type_id);
  return it != names.end() ? it->second : std::to_string(type_id);
}

}  // namespace

std::string flip_scan_end_status(const domain::FlipScan* result) {
  return result != nullptr ? fmt::format("Finished in {:.0f}s.", result->elapsed_secs) : std::string();
}

void start_flip_scan() { start_scan(FLIP_SCAN, "Working out your fees…", run_flip_scan); }

void flip_scan_thread() {
  auto worker = run_flip_scan;
  run_scan(FLIP_SCAN, worker);
}

void set_flip_scan_status(const std::string& text) {
  std::lock_guard lock(FLIP_SCAN.mutex);
  FLIP_SCAN.status = text;
}

SellSpeeds flip_sell_speed_workers(const std::vector<std::int64_t>& type_ids, std::int64_t region_id,
                                   std::size_t* unread) {
  return region_sell_speeds(
      type_ids, region_id, SELL_SPEED_WINDOW_DAYS, SELL_SPEED_THREADS,
      [&](std::size_t index, std::size_t) {
        // Only indexes divisible by 100 take the slot's lock to update the text: with 250 types,
        // those are 0, 100 and 200.
        if (index % 100 == 0) set_flip_scan_status(sell_speed_progress(index, type_ids.size()));
      },
      unread);
}

std::expected<domain::FlipScan, std::string> run_flip_scan() {
  // A steady clock measures the elapsed time, so a system clock change during the scan can't
  // distort it. The time stamp at the end uses wall time instead.
  const auto started = std::chrono::steady_clock::now();
  const auto hub = load_market_hub(core::user_db_path());
  const auto report = fees_from_esi(hub);
  // Caches the fees before the download, so they are kept even if the order book can't be read.
  cache_trader_fees(hub, report.fees.broker_pct, report.fees.sales_tax_pct, report.resolved);
  const domain::TradeFees fees{report.fees.broker_pct, report.fees.sales_tax_pct};

  auto client = core::public_esi();
  if (!client) return std::unexpected(client.error());
  set_flip_scan_status(fmt::format("Downloading {}'s whole order book…", hub.region_name));
  auto orders = fetch_region_orders(*client, hub.region_id);
  if (!orders) return std::unexpected(orders.error().text());

  domain::FlipScan scan;
  scan.trader = report.pilot_name;
  scan.hub = hub;
  scan.order_count = orders->size();
  std::vector<std::string> read_notes;
  // The user's own and freshly marked orders must be flagged before the books are built, since
  // station_books takes the exclusions as input.
  const auto excluded = domain::flag_repriced_orders(*orders, own_order_ids(read_notes), recent_flip_marks());
  const auto books = domain::station_books(*orders, excluded, hub.station_id);
  // Swapping with an empty temporary releases the storage, which clear() needn't do. It must stay
  // after station_books, the last reader of the orders.
  std::vector<domain::MarketOrder>().swap(*orders);  // the books hold what the rest needs
  scan.type_count = books.size();
  // Taken from all the books, before the filters below narrow them down.
  scan.prices = domain::book_prices(books);

  auto candidates = domain::select_flip_candidates(domain::flip_candidate_books(
      books, fees.broker_pct, fees.sales_tax_pct, domain::FLIP_MIN_MARGIN_PCT, domain::FLIP_MIN_PRICE));
  scan.candidate_count = candidates.size();
  std::unordered_set<std::int64_t> candidate_types;
  for (const auto& c : candidates) candidate_types.insert(c.type_id);
  auto instant = domain::instant_books(books, fees, domain::FLIP_MIN_PRICE);
  // Both loops further down call deals_from_book, so a type left in both lists would have its
  // deals entered twice.
  std::erase_if(instant, [&](const StationBook& b) { return candidate_types.contains(b.type_id); });

  // One id list lets a single pass measure speeds and a single call fetch names for both groups.
  std::vector<std::int64_t> ids;
  ids.reserve(candidates.size() + instant.size());
  for (const auto& c : candidates) ids.push_back(c.type_id);
  for (const auto& b : instant) ids.push_back(b.type_id);
  set_flip_scan_status(sell_speed_progress(0, ids.size()));
  std::size_t unread_histories = 0;
  const auto speeds = flip_sell_speed_workers(ids, hub.region_id, &unread_histories);
  const auto names = resolve_names(*client, ids);
  if (std::any_of(ids.begin(), ids.end(), [&](std::int64_t id) { return !names.contains(id); })) {
    read_notes.emplace_back("Couldn't read every item name; those show as numbers.");
  }

  // Folds "type not in the map" and "no speed could be measured" into a null pointer. The pointer
  // refers into speeds, so it is valid only while that map lives.
  auto speed_of = [&](std::int64_t type_id) -> const domain::SellSpeed* {
    auto it = speeds.find(type_id);
    return it != speeds.end() && it->second ? &*it->second : nullptr;
  };
  for (const auto& candidate : candidates) {
    const auto* speed = speed_of(candidate.type_id);
    // Written as a negated comparison so that a NaN volume is rejected along with zero and
    // negative ones.
    if (speed == nullptr || !(speed->daily_volume > 0.0)) continue;
    const std::string name = type_name(names, candidate.type_id);
    // The flip and the deals are independent: a candidate can give a flip, deals, both or neither.
    if (auto flip = domain::flip_from_book(candidate, *speed, fees, domain::FLIP_MAX_SHARE, name)) {
      scan.flips.push_back(std::move(*flip));
    }
    for (auto& deal :
         domain::deals_from_book(candidate, *speed, fees, name, domain::DEAL_DISCOUNT_PCT, domain::DEAL_STOCK_DAYS)) {
      scan.deals.push_back(std::move(deal));
    }
  }
  // These books failed to become flip candidates, so they are tried for deals only.
  for (const auto& book : instant) {
    const auto* speed = speed_of(book.type_id);
    if (speed == nullptr) continue;
    for (auto& deal : domain::deals_from_book(book, *speed, fees, type_name(names, book.type_id),
                                              domain::DEAL_DISCOUNT_PCT, domain::DEAL_STOCK_DAYS)) {
      scan.deals.push_back(std::move(deal));
    }
  }
  domain::rank_flips_and_deals(scan.flips, scan.deals);

  // Notes keep a fixed order: fees, unread histories, then unread pilots and item names. The last
  // group was gathered during the run and is moved in at the end.
  for (const auto& note : report.notes) {
    if (!note.empty()) scan.notes.push_back(note);
  }
  if (auto note = unread_histories_note(unread_histories, "they are left out of flips and deals")) {
    scan.notes.push_back(std::move(*note));
  }
  for (auto& note : read_notes) scan.notes.push_back(std::move(note));
  scan.fetched_at = core::now_unix_secs();
  scan.elapsed_secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  return scan;
}

std::expected<bool, std::string> change_market_hub(std::int64_t station_id) {
  // Has to be read before the save, which replaces the value it is compared with. Saving the same
  // hub again returns false and starts nothing.
  const auto old = load_market_hub(core::user_db_path());
  auto saved = set_market_hub(station_id);
  if (!saved) return std::unexpected(saved.error());
  const bool changed = !(*saved == old);
  if (changed) start_flip_scan();
  return changed;
}

}  // namespace kestrin::app
