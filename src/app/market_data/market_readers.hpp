#pragma once
// The public market data the market features read from ESI, through the static cache's keys
// and lifetimes: a type's region history, a type's region book, and a whole region's book read
// page by page; and the sell speeds of many types measured from their histories on workers.
#include <nlohmann/json.hpp>

#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/cache.hpp"
#include "core/esi/esi.hpp"
#include "domain/flipper.hpp"
#include "domain/market_orders.hpp"

namespace kestrin::app {

inline constexpr std::string_view MARKET_LOG = "kestrin::market";

// Fetched histories held back to be stored together: a worker that fetches thousands writes
// them a batch at a time (one disk write a batch) instead of one by one.
struct PendingHistories {
  static constexpr std::size_t BATCH = 50;
  std::vector<std::pair<std::string, nlohmann::json>> entries;
  // Histories ESI didn't give (no answer, a server error, a body that isn't JSON), as opposed
  // to types it says have none.
  std::size_t unread = 0;
  // Stores what is held (12 hours) and empties the list; a failed store is ignored.
  void flush(const core::StaticCache& cache);
};

// The type's daily history in the region, from "history:" (12 hours) or ESI; none on any
// failure (a 404 included), and then nothing is stored. A fetched body is stored at once, or
// with `pending` added to it and stored once BATCH of them are held (flush the rest at the end).
// A failure other than ESI's word that the type has no history there puts its text into
// `unread_why`.
std::vector<domain::HistoryDay> region_type_history(const core::StaticCache& cache, const core::EsiClient& client,
                                                    std::int64_t region_id, std::int64_t type_id,
                                                    PendingHistories* pending = nullptr,
                                                    std::string* unread_why = nullptr);
// The sell speed of each type over the `window_days` before today of its region history, on
// `workers` scoped threads, each with its own public ESI client and batch of histories to store;
// a type whose history gives none maps to nothing. `after_each` (when set) is called, from any
// worker, once a type's work is done, with the type's position in the list and how many types
// are done by then. A worker without a client leaves its share to the others, so without any
// client the map is empty. `unread` (when given) gets how many of the histories could not be
// read at all, the types no worker could take for want of a client among them; `no_client`
// (when given) gets why the client couldn't be made when that left types unread.
std::map<std::int64_t, std::optional<domain::SellSpeed>> region_sell_speeds(
    const std::vector<std::int64_t>& type_ids, std::int64_t region_id, std::int32_t window_days, std::size_t workers,
    const std::function<void(std::size_t index, std::size_t done)>& after_each, std::size_t* unread = nullptr,
    std::string* no_client = nullptr);

// The note of a scan that had to do without `unread` histories (`consequence` says what that
// changes), followed by `why` when given, or nothing when it had them all.
std::optional<std::string> unread_histories_note(std::size_t unread, std::string_view consequence,
                                                 std::string_view why = {});

// The same days under "hubhist:" as the market hubs page reads them; none when ESI has no
// history of the type there, the failure's text when it couldn't be read.
std::expected<std::vector<domain::HubHistoryDay>, std::string> hub_type_history(const core::EsiClient& client,
                                                                                std::int64_t region_id,
                                                                                std::int64_t type_id);

// Every order of the type in the region (all pages), from "jita_book:"/"book:" (5 minutes) or
// ESI; a fetched book is stored, a failed fetch stores nothing.
core::EsiResult<nlohmann::json> cached_type_book(const core::StaticCache& cache, const core::EsiClient& client,
                                                 std::int64_t region_id, std::int64_t type_id);

// The orders of one page of a region book appended to `out` (the rules of parse_market_order);
// false when the text is not a JSON array, which adds nothing.
bool parse_order_page(std::string_view text, std::vector<domain::MarketOrder>& out);

// The whole region book ("/markets/{}/orders", order_type all), pages in sequence, each parsed
// as it arrives; the first order of each id is kept.
core::EsiResult<std::vector<domain::MarketOrder>> fetch_region_orders(const core::EsiClient& client,
                                                                      std::int64_t region_id);

}  // namespace kestrin::app
