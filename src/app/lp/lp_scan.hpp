#pragma once
// The LP store scan: its result records, the LP_SCAN slot with its start, status and thread
// body, the scan itself, and its reads of ESI through the static cache's time-limited table.
#include <nlohmann/json.hpp>

#include <cstdint>
#include <expected>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "app/jobs/jobs.hpp"
#include "core/seam.hpp"
#include "domain/hubs.hpp"
#include "domain/lp.hpp"

namespace kestrin::app {

using domain::LpCorporation;
using domain::LpCorporations;
using domain::LpOffer;
using domain::LpOfferValue;
using domain::LpStore;

inline constexpr double LP_FACTIONS_TTL_SECS = 604800;  // "lp:factions"
inline constexpr double LP_CORP_TTL_SECS = 604800;      // "lp:corp:{}"
inline constexpr double LP_OFFERS_TTL_SECS = 86400;     // "lpoffers:{}"

inline constexpr std::string_view LP_LOYALTY_SCOPE = "esi-characters.read_loyalty.v1";
inline constexpr std::string_view LP_SCAN_STOPPED = "The LP scan stopped unexpectedly.";
inline constexpr std::string_view LP_SCAN_FIRST_STATUS = "Reading your LP balances…";
inline constexpr std::string_view LP_NO_BALANCES =
    "None of your pilots hold loyalty points (or none granted the loyalty scope on EVE access).";
inline constexpr std::size_t LP_SPEED_TYPES = 400;        // distinct received types measured
inline constexpr std::size_t LP_CORPORATION_WORKERS = 6;  // corporations read side by side
inline constexpr std::int32_t LP_HOME_JUMP_LIMIT = 80;

struct LpBalance {
  std::string pilot;
  std::int64_t corporation_id = 0;
  std::int64_t points = 0;  // at least 1
};

struct LpHandIn {
  std::string name;  // the type id in decimal when the static data lacks the type
  std::int64_t quantity = 0;
  double unit_price = 0;  // the hub's lowest ask, 0 when none
};

struct LpBuyer {
  std::string pilot;
  std::int64_t points = 0;
  std::int64_t redemptions = 0;  // points / lp_cost
};

// One profitable offer.
struct LpRow {
  LpOffer offer;
  std::string name;
  std::string category;
  std::vector<LpHandIn> hand_in;  // in offer order
  std::vector<LpBuyer> buyers;    // most points first
  LpOfferValue value;             // at the capped list price
  double price_used = 0;
  double daily_volume = 0;  // mean units a day at the hub over 30 days
  std::int64_t week_redemptions = 0;
};

struct LpScan {
  std::vector<LpBalance> balances;  // in read order
  std::vector<LpRow> rows;          // best listing ISK per LP first
  std::string trader;
  std::string home_name;
  std::vector<std::string> warnings;
  LpCorporations corporations;
  domain::TradeHub hub = domain::TRADE_HUBS[0];
  double scanned_at = 0;
  double elapsed_secs = 0;
  double share = 0;  // fraction of hub sales
  double sell_fee = 0;
};

std::string lp_scan_end_status(const LpScan* result);

// The LP store's scan slot. Nothing that holds its lock calls set_lp_status or start_lp_scan.
inline ScanSlot<LpScan> LP_SCAN{ScanEnding<LpScan>{LP_SCAN_STOPPED, lp_scan_end_status, nullptr, &LpScan::warnings}};

// Starts the scan on its own detached thread unless one is running; returns at once.
void start_lp_scan();
// Replaces the slot's progress text (safe from any thread; the sell-speed check's progress).
void set_lp_status(const std::string& text);
// The scan thread's body: the scan with its outcome stored in LP_SCAN.
void lp_scan_thread();
// One whole scan on the calling thread.
std::expected<LpScan, std::string> run_lp_scan();
// Test seam: the scan body the thread runs instead of run_lp_scan.
using LpScanFn = std::function<std::expected<LpScan, std::string>()>;
core::Seam<LpScanFn>& lp_scan_seam();
using ScopedLpScan = core::ScopedSeam<&lp_scan_seam>;

// The cached body of a public ESI read: an unexpired entry under the key, else the path fetched
// and stored for ttl_secs. A 404 is stored and returned as an empty array for the same time;
// any other failure returns its text and stores nothing. Cache faults are ignored.
std::expected<nlohmann::json, std::string> cached_lp_get(std::string_view key, double ttl_secs, std::string_view path);

}  // namespace kestrin::app
