#pragma once
// The invention scan: every invention of the static data costed with the last industry scan's
// pilots, hubs and cost index, kept in INVENTION_SCAN for the Invention tab.
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/jobs/jobs.hpp"
#include "core/seam.hpp"
#include "domain/hubs.hpp"
#include "domain/industry.hpp"
#include "domain/invention.hpp"

namespace kestrin::app {

using domain::InventionOutcome;

struct InventionPilot {
  std::string name;
  domain::TrainedSkills skills;
};

// What the scan copies from the last industry scan and the settings, in one go.
struct InventionSnapshot {
  std::vector<InventionPilot> pilots;
  domain::TradeHub market_hub = domain::TRADE_HUBS[0];
  std::int64_t home_system = 0;
  std::int64_t buy_hub = 0;
  double cost_index = 0.0;
  double facility_tax = 0.0;
  double sales_fee_rate = 0.0;
  double material_factor = 1.0;
  double cost_factor = 1.0;
  double share = 0.0;
};

// One invention of the static data with what the scan read for it.
struct InventionCandidate {
  std::int64_t bp_id = 0;
  std::int64_t base_runs = 0;
  double base_chance = 0.0;
  std::int64_t product_id = 0;
  std::int64_t units_per_run = 0;
  std::string tier;
  bool relic = false;
  std::vector<std::pair<std::int64_t, std::int64_t>> datacores;  // (type id, quantity)
  std::vector<std::pair<std::int64_t, std::int64_t>> skills;     // (skill type id, level)
  std::vector<std::pair<std::int64_t, std::int64_t>> materials;  // (type id, quantity) a run
};

struct InventionRow {
  std::string product_name;
  std::string inventor;  // empty when no single pilot has every skill
  std::vector<std::string> train;
  std::string tier;
  InventionOutcome outcome;
  double daily_volume = 0.0;
  double isk_per_day = 0.0;
  double sell_price = 0.0;
};

struct InventionScan {
  std::vector<InventionRow> rows;  // highest ISK a day first
  std::string hub_name;
  std::string materials_hub_name;
  double scanned_at = 0.0;
  std::int64_t traded = 0;
  std::int64_t no_inventor = 0;
  std::int64_t no_seller = 0;
  std::int64_t lose_money = 0;
};

inline constexpr std::string_view INVENTION_NEEDS_INDUSTRY =
    "Run the Industry scan first: invention uses its pilots, prices, and cost index.";
inline constexpr std::string_view INVENTION_NO_DATA =
    "The star map has no invention data yet. It reloads by itself after this update (about 100 MB); try again in a "
    "few minutes.";
inline constexpr std::string_view INVENTION_SCAN_STOPPED = "The invention scan stopped unexpectedly.";

// Lock order: INDUSTRY_SCAN first, then this one; nothing takes them the other way round. The
// status text stays empty: the tab shows only running, error and the result.
inline ScanSlot<InventionScan> INVENTION_SCAN{ScanEnding<InventionScan>{INVENTION_SCAN_STOPPED}};

// The required skills of a candidate split by kind: encryption skills are those whose type name
// contains "Encryption Methods", science skills all others.
struct InventionSkills {
  std::vector<std::pair<std::int64_t, std::int64_t>> science;
  std::vector<std::pair<std::int64_t, std::int64_t>> encryption;
};

struct Inventor {
  std::size_t pilot = 0;  // index into the snapshot's pilots
  std::int32_t science1 = 0;
  std::int32_t science2 = 0;
  std::int32_t encryption = 0;
};

// The qualified pilot with the best chance (a tie goes to the later pilot); nothing when no
// single pilot has every required skill at its level.
std::optional<Inventor> best_inventor(const std::vector<InventionPilot>& pilots, const InventionCandidate& candidate,
                                      const InventionSkills& split);

// Starts a scan on its own detached thread unless one runs; returns at once.
void start_invention_scan();
// The thread's body: the scan with its outcome stored in INVENTION_SCAN.
void invention_scan_thread();
// One whole scan on the calling thread; changes no state.
std::expected<InventionScan, std::string> run_invention_scan();
// What the scan needs from the last industry scan; nothing without one.
std::optional<InventionSnapshot> take_invention_snapshot();

// Test seam: called instead of starting a scan while set (the industry scan's hand-over).
core::Seam<std::function<void()>>& invention_start_seam();
using ScopedInventionStart = core::ScopedSeam<&invention_start_seam>;
// Test seam: the scan body the thread runs instead of run_invention_scan.
using InventionScanFn = std::function<std::expected<InventionScan, std::string>()>;
core::Seam<InventionScanFn>& invention_scan_seam();
using ScopedInventionScan = core::ScopedSeam<&invention_scan_seam>;

}  // namespace kestrin::app
