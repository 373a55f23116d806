#pragma once
// The flip scan: the whole order book of the user's hub region, the user's own orders and
// fresh marks left out, the books worth flipping measured against 30 days of history on six
// workers, and the ranked flips and deals kept in the FLIP_SCAN slot.
#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "app/jobs/jobs.hpp"
#include "app/market_data/sell_speeds.hpp"
#include "domain/flipper.hpp"

namespace kestrin::app {

// "Finished in {}s." after a good run, empty after a failed one.
std::string flip_scan_end_status(const domain::FlipScan* result);

inline ScanSlot<domain::FlipScan> FLIP_SCAN{
    ScanEnding<domain::FlipScan>{SCAN_STOPPED, flip_scan_end_status, nullptr, &domain::FlipScan::notes}};

// Starts the scan on its own thread unless one is running; returns at once.
void start_flip_scan();
// The scan thread's body: run_flip_scan with its outcome stored in FLIP_SCAN.
void flip_scan_thread();
// One whole scan on the calling thread.
std::expected<domain::FlipScan, std::string> run_flip_scan();
// Replaces the slot's progress text.
void set_flip_scan_status(const std::string& text);

using SellSpeeds = std::map<std::int64_t, std::optional<domain::SellSpeed>>;
// The sell speed of each type over 30 days of its history in the region (cached 12 hours),
// measured on six workers; absent where the history gives none.
SellSpeeds flip_sell_speed_workers(const std::vector<std::int64_t>& type_ids, std::int64_t region_id,
                                   std::size_t* unread = nullptr);

// Saves the market hub; when it changed, starts a scan. Whether it changed, or the refusal.
std::expected<bool, std::string> change_market_hub(std::int64_t station_id);

}  // namespace kestrin::app
