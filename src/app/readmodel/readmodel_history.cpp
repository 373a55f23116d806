#include "app/readmodel/readmodel_history.hpp"

namespace kestrin::app {

std::vector<domain::HistoryAverage> cached_history_averages(const core::StaticCache& cache,
                                                            const domain::TradeHub& hub) {
  std::vector<domain::HistoryAverage> out;
  auto db = core::open_cache_connection(cache.path);
  if (!db) return out;
  const std::string prefix = domain::history_key_prefix(hub.region_id);
  auto r = db->each(
      "SELECT key, body FROM ttl WHERE key LIKE ?1 || '%'",
      [&](const core::Row& row) -> core::DbResult<void> {
        auto key = row.text(0);
        auto body = row.text(1);
        if (!key || !body) return {};
        if (auto avg = domain::history_average_of(hub.region_id, *key, *body)) out.push_back(*avg);
        return {};
      },
      prefix);
  if (!r) return {};
  return out;
}

std::vector<domain::HistoryAverage> cached_history_averages(const domain::TradeHub& hub) {
  return cached_history_averages(core::open_static_cache(), hub);
}

}  // namespace kestrin::app
