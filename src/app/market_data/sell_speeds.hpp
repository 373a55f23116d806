#pragma once
// How fast many types sell in the user's market hub, measured from their region histories on
// six workers: the check the industry, LP and PI scans make of what they would sell.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "domain/flipper.hpp"

namespace kestrin::app {

inline constexpr std::size_t SELL_SPEED_THREADS = 6;
inline constexpr std::int32_t SELL_SPEED_WINDOW_DAYS = 30;

// How fast each type sells in the market hub's region over the last 30 days, on six workers;
// types without trade in that window are absent. `progress` gets a line every 50 types and
// may be called from any of the workers. `unread` (when given) gets how many histories could
// not be read at all, and `no_client` why no ESI client could be made when that is the reason
// (region_sell_speeds).
std::map<std::int64_t, domain::SellSpeed> check_sell_speeds(const std::vector<std::int64_t>& type_ids,
                                                            const std::function<void(const std::string&)>& progress,
                                                            std::size_t* unread = nullptr,
                                                            std::string* no_client = nullptr);

}  // namespace kestrin::app
