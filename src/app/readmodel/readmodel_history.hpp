#pragma once
// Recent market averages of every type whose regional history sits in the time-limited cache.
#include <vector>

#include "core/cache.hpp"
#include "domain/haul.hpp"
#include "domain/hubs.hpp"

namespace kestrin::app {

// One entry per cached history of the hub's region (expired ones count too), in the order the
// database gives them; an empty list when the cache can't be read. One prefix query for all.
std::vector<domain::HistoryAverage> cached_history_averages(const core::StaticCache& cache,
                                                            const domain::TradeHub& hub);
// The same over the configured static cache.
std::vector<domain::HistoryAverage> cached_history_averages(const domain::TradeHub& hub);

}  // namespace kestrin::app
