#pragma once
// Recent market averages of every type whose regional history sits in the time-limited cache.
#include <cstddef>
#include <optional>
#include <string_view>
#include <vector>

#include "core/cache.hpp"
#include "domain/haul.hpp"
#include "domain/hubs.hpp"

namespace kestrin::app {

inline constexpr std::size_t HISTORY_DAYS_AVERAGED = 30;

// Where the last `count` elements of a JSON array text begin (just after the comma before
// them; just after the "[" when the array holds fewer): found walking back from the closing
// bracket over strings and nested values. Nothing for a text that is no array from its first
// to its last byte.
std::optional<std::size_t> array_tail_start(std::string_view text, std::size_t count);
// One cached history row as its average, reading only the newest days of the body when its
// shape allows: the answer of domain::history_average_of for every well-formed JSON text (the
// cache holds what the JSON writer wrote); a text whose tail doesn't read is read whole.
std::optional<domain::HistoryAverage> fast_history_average(std::int64_t region_id, std::string_view key,
                                                           std::string_view body);

// One entry per cached history of the hub's region (expired ones count too), in the order the
// database gives them; an empty list when the cache can't be read. One prefix query for all.
std::vector<domain::HistoryAverage> cached_history_averages(const core::StaticCache& cache,
                                                            const domain::TradeHub& hub);
// The same over the configured static cache.
std::vector<domain::HistoryAverage> cached_history_averages(const domain::TradeHub& hub);

}  // namespace kestrin::app
