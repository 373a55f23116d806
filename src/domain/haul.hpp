#pragma once
// Hauling between trade hubs: what a courier costs per unit, whether one priced item is worth
// buying at another hub and selling at home, and averaging cached market histories.
#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "domain/hubs.hpp"

namespace kestrin::domain {

struct HistoryAverage {
  std::int64_t type_id = 0;
  double avg_volume = 0.0;
  double avg_price = 0.0;
  bool operator==(const HistoryAverage&) const = default;
};

struct ItemSize {
  std::string name;
  double volume_m3 = 0.0;  // one unit; packaged for ships
  bool operator==(const ItemSize&) const = default;
};

struct HaulCandidate {
  std::string name;
  std::int64_t type_id = 0;
  double volume_m3 = 0.0;
  double buy_price = 0.0;   // source hub: 5th-percentile ask
  double available = 0.0;   // source hub: units for sale
  double best_bid = 0.0;    // home hub
  double lowest_ask = 0.0;  // home hub
  double avg_price = 0.0;   // home region, recent days
  double avg_volume = 0.0;
};

struct CourierTerms {
  double per_jump = 0.0;
  double load_m3 = 0.0;
  double collateral_cap = 0.0;
  std::int32_t jumps = 0;
};

struct HaulRow {
  std::string name;
  std::int64_t type_id = 0;
  double buy_price = 0.0;
  double sell_price = 0.0;
  double courier_per_unit = 0.0;
  double profit_per_unit = 0.0;
  double units = 0.0;
  double profit = 0.0;
  double roi = 0.0;
  double volume_m3 = 0.0;
  bool listed = false;
  TradeHub from_hub;
  std::int32_t jumps = 0;
};

// One finished haul scan: its rows best profit first, the notes of the hubs left out.
struct HaulScan {
  std::vector<HaulRow> rows;
  std::vector<std::string> skipped;
  TradeHub hub;
  double scanned_at = 0.0;
  std::size_t items_checked = 0;
};

inline constexpr double HAUL_MIN_ROI = 0.05;
inline constexpr std::size_t HAUL_MAX_CANDIDATES = 1000;

// What the last Flip finder scan of the home hub came to, as the haul scan without cached
// history tells it.
struct FlipScanOutcome {
  bool ran = false;   // a scan of the home hub ended (with a result or an error)
  std::string error;  // why it failed; empty when it gave a result
  std::uint64_t type_count = 0;
  std::uint64_t candidate_count = 0;
  std::size_t deal_count = 0;
  std::vector<std::string> notes;  // what the good scan had to do without
};
// "No {hub} market history cached yet." and then, before any scan of the hub, "Run the Flip
// finder scan first."; after a failed one, why it failed; after a good one, what it found.
std::string no_haul_history_text(std::string_view hub, const FlipScanOutcome& flip);

// The larger of the unit's share of one load's volume and of its collateral, times the cost
// of one load over the jumps (negative jumps count as 0).
double courier_cost_per_unit(const CourierTerms& terms, double volume_m3, double unit_value);

// The row when hauling the candidate pays at least min_roi; from_hub and jumps are left for
// the caller.
std::optional<HaulRow> evaluate_haul(const HaulCandidate& c, double broker_pct, double sales_tax_pct,
                                     const CourierTerms& terms, double share, double min_roi);

// The cache key prefix of a region's market histories: "history:" for The Forge, else
// "history:{region}:".
std::string history_key_prefix(std::int64_t region_id);
// The type id of a history key of this region; nothing for another region's key or a rest
// that is not a signed decimal integer.
std::optional<std::int64_t> history_key_type(std::int64_t region_id, std::string_view key);
// One cached history row read as an average over its newest (up to) 30 days; nothing when the
// key's rest is not a type id of this region or the body is not a non-empty array.
std::optional<HistoryAverage> history_average_of(std::int64_t region_id, std::string_view key, std::string_view body);

}  // namespace kestrin::domain
