#pragma once
// The industry scan: its result records and the INDUSTRY_SCAN slot with its start, status and
// thread body.
#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/industry/industry_inputs.hpp"
#include "app/industry/industry_invention.hpp"
#include "app/jobs/jobs.hpp"
#include "core/seam.hpp"
#include "domain/flipper.hpp"
#include "domain/hubs.hpp"
#include "domain/industry.hpp"

namespace kestrin::app {

using domain::BuildCost;
using domain::StructureBonus;

// One buildable item of the scan result.
struct BuildOption {
  std::optional<double> bp_price;
  std::optional<std::int64_t> copy_units;
  std::vector<std::pair<std::int64_t, std::int64_t>> materials;
  std::vector<std::pair<std::int64_t, std::int64_t>> skills;
  std::int64_t bp_id = 0;
  std::int64_t product_id = 0;
  std::int64_t units_per_run = 1;
  std::int64_t base_time = 0;
  std::string name;
  std::string group;
  std::string category;
  std::vector<OwnedBlueprint> copies;
  BuildCost cost;
  std::vector<std::string> builders;
  std::vector<std::pair<std::string, std::int64_t>> skill_names;
  double sell_price = 0.0;
  double sold_per_day = 0.0;
  double units_per_day = 0.0;
  double isk_per_day = 0.0;
  double build_secs = 0.0;
  double own_ore_share = 0.0;
  std::int32_t me = 0;
  std::int32_t te = 0;
  bool market_limited = false;
  bool all_own_ore = false;
};

// A reprocessable stack in the home hangars.
struct HangarOre {
  std::vector<std::pair<std::int64_t, std::int64_t>> yields;
  std::string best_pilot;
  double net_yield = 0.0;
  std::int64_t type_id = 0;
  std::int64_t quantity = 0;
  std::int64_t portion = 0;
};

// One pilot's reprocessing at home.
struct Reprocessor {
  std::string pilot;
  double yield = 0.0;
  double tax = 0.0;
  std::int32_t reprocessing = 0;
  std::int32_t reprocessing_efficiency = 0;
};

struct IndustryScan {
  std::string trader;
  std::vector<BuildOption> rows;
  std::vector<IndustryPilot> pilots;
  std::vector<HangarOre> hangar_ore;
  std::vector<Reprocessor> reprocessors;
  std::vector<CourierContract> couriers;
  std::vector<std::pair<std::int64_t, std::string>> lab_names;
  std::vector<std::string> notes;
  std::optional<std::int32_t> buy_hub_route;
  std::map<std::int64_t, std::int64_t> home_assets;
  std::map<std::int64_t, std::string> names;
  std::map<std::int64_t, double> volumes;
  std::map<std::int64_t, double> material_prices;
  HubPrices hub_prices;
  std::map<std::int64_t, std::int64_t> hub_sell_volume;
  domain::SkillIds skill_ids;
  std::map<std::int64_t, std::pair<std::int64_t, std::int64_t>> research_times;
  domain::TradeHub market_hub = domain::TRADE_HUBS[0];
  double scanned_at = 0.0;
  double elapsed_secs = 0.0;
  std::int64_t home_station = 0;
  std::int64_t home_system = 0;
  std::int64_t buy_hub = 0;
  double cost_index = 0.0;
  double facility_tax = 0.0;
  double per_jump = 0.0;
  double load_m3 = 0.0;
  double collateral_cap = 0.0;
  double own_per_m3 = 0.0;
  std::int32_t hub_jumps = 0;
  double sales_fee_rate = 0.0;
  StructureBonus bonus;
  bool home_is_npc_station = false;
};

inline constexpr std::string_view INDUSTRY_SCAN_STOPPED = "The industry scan stopped unexpectedly.";
inline constexpr std::string_view INDUSTRY_SCAN_FIRST_STATUS = "Reading your pilots…";

// The last good scan, shared: whoever reads it takes it under the slot's lock and reads it after.
using IndustryResult = SharedResult<IndustryScan>;
using IndustrySlot = ScanSlot<IndustryScan, IndustryResult>;

// "Finished in {}s." (whole seconds) after a good scan, empty after a failed one.
std::string industry_scan_end_status(const IndustryScan* result);
// Under the slot's lock at the end of a scan: a good one starts the invention scan and becomes
// the home system's source.
void industry_scan_finish(IndustrySlot& slot, std::optional<IndustryScan>& result, std::string& error);

// Lock order: INDUSTRY_SCAN before the invention scan's slot, never the reverse. Nothing that
// holds this lock calls set_industry_status or start_industry_scan. It is held only to look at
// or change the slot: a page copies the status and the result's pointer and builds without it.
inline IndustrySlot INDUSTRY_SCAN{ScanEnding<IndustryScan, IndustryResult>{
    INDUSTRY_SCAN_STOPPED, industry_scan_end_status, industry_scan_finish, &IndustryScan::notes}};

// Starts the scan on its own detached thread unless one is running; returns at once.
void start_industry_scan();
// Replaces the slot's progress text (safe from any thread).
void set_industry_status(const std::string& text);
// Test seam: sees every status line after it is set.
core::Seam<std::function<void(const std::string&)>>& industry_status_seam();
using ScopedIndustryStatusWatch = core::ScopedSeam<&industry_status_seam>;
// The scan thread's body: the scan with its outcome stored in INDUSTRY_SCAN.
void industry_scan_thread();
// One whole scan on the calling thread.
std::expected<IndustryScan, std::string> run_industry_scan();
// Test seam: the scan body the thread runs instead of run_industry_scan.
using IndustryScanFn = std::function<std::expected<IndustryScan, std::string>()>;
core::Seam<IndustryScanFn>& industry_scan_seam();
using ScopedIndustryScan = core::ScopedSeam<&industry_scan_seam>;

}  // namespace kestrin::app
