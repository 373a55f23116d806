#pragma once
// The public market data the market features read from ESI, through the static cache's keys
// and lifetimes: a type's region history, a type's region book, and a whole region's book read
// page by page.
#include <nlohmann/json.hpp>

#include <cstdint>
#include <string_view>
#include <vector>

#include "core/cache.hpp"
#include "core/esi/esi.hpp"
#include "domain/market_orders.hpp"

namespace kestrin::app {

inline constexpr std::string_view MARKET_LOG = "kestrin::market";

// The type's daily history in the region, from "history:" (12 hours) or ESI; none on any
// failure (a 404 included), and then nothing is stored.
std::vector<domain::HistoryDay> region_type_history(const core::StaticCache& cache, const core::EsiClient& client,
                                                    std::int64_t region_id, std::int64_t type_id);
// The same days under "hubhist:" as the market hubs page reads them.
std::vector<domain::HubHistoryDay> hub_type_history(const core::EsiClient& client, std::int64_t region_id,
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
