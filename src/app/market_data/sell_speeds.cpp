/*
 * Measures sell speeds in the region of the user's market hub through region_sell_speeds, then
 * drops the types that came out without one.
 */
#include "app/market_data/sell_speeds.hpp"

#include <fmt/format.h>

#include "app/market_data/market_readers.hpp"
#include "app/readmodel/prefs.hpp"
#include "core/user_db.hpp"

namespace kestrin::app {

std::map<std::int64_t, domain::SellSpeed> check_sell_speeds(const std::vector<std::int64_t>& type_ids,
                                                            const std::function<void(const std::string&)>& progress,
                                                            std::size_t* unread, std::string* no_client) {
  const auto hub = load_market_hub(core::user_db_path());
  auto measured = region_sell_speeds(
      type_ids, hub.region_id, SELL_SPEED_WINDOW_DAYS, SELL_SPEED_THREADS,
      [&](std::size_t, std::size_t done) {
        // Every fiftieth type done (the scan shows "0 / N" before it starts).
        if (done % 50 == 0 && progress) {
          // Workers can get here at the same time, so `progress` must bear overlapping calls. With
          // 120 types it is called at 50 and 100 but not at the end.
          progress(fmt::format("Checking how fast items sell in {}… {} / {}", hub.name, done, type_ids.size()));
        }
      },
      unread, no_client);
  // A type whose history couldn't be read is absent just like one without trade; only the count in
  // `unread` hints at the difference.
  std::map<std::int64_t, domain::SellSpeed> result;
  for (auto& [type_id, speed] : measured)
    if (speed) result.emplace(type_id, *speed);
  return result;
}

}  // namespace kestrin::app
