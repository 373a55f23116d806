#include "app/industry/industry.hpp"

#include <fmt/format.h>

#include <mutex>

#include "app/market_data/market_readers.hpp"
#include "app/readmodel/industry_settings.hpp"
#include "app/readmodel/prefs.hpp"
#include "app/readmodel/readmodel_systems.hpp"
#include "core/cache.hpp"
#include "core/clock.hpp"
#include "core/esi/esi.hpp"
#include "core/user_db.hpp"
#include "core/workers.hpp"

namespace kestrin::app {

std::string industry_scan_end_status(const IndustryScan* result) {
  return result != nullptr ? fmt::format("Finished in {:.0f}s.", result->elapsed_secs) : std::string();
}

void industry_scan_finish(ScanSlot<IndustryScan>&, std::optional<IndustryScan>& result, std::string&) {
  if (result) start_invention_scan();
}

core::Seam<IndustryScanFn>& industry_scan_seam() {
  static core::Seam<IndustryScanFn> seam;
  return seam;
}

namespace {

std::expected<IndustryScan, std::string> industry_scan_body() {
  if (auto fake = industry_scan_seam().get()) return fake();
  return run_industry_scan();
}

}  // namespace

void start_industry_scan() { start_scan(INDUSTRY_SCAN, std::string(INDUSTRY_SCAN_FIRST_STATUS), industry_scan_body); }

core::Seam<std::function<void(const std::string&)>>& industry_status_seam() {
  static core::Seam<std::function<void(const std::string&)>> seam;
  return seam;
}

void set_industry_status(const std::string& text) {
  {
    std::lock_guard lock(INDUSTRY_SCAN.mutex);
    INDUSTRY_SCAN.status = text;
  }
  if (auto watch = industry_status_seam().get()) watch(text);
}

void industry_scan_thread() {
  auto worker = industry_scan_body;
  run_scan(INDUSTRY_SCAN, worker);
}

std::map<std::int64_t, domain::SellSpeed> check_sell_speeds(const std::vector<std::int64_t>& type_ids,
                                                            const std::function<void(const std::string&)>& progress,
                                                            std::size_t* unread) {
  const auto hub = load_market_hub(core::user_db_path());
  auto measured = region_sell_speeds(
      type_ids, hub.region_id, SELL_SPEED_WINDOW_DAYS, SELL_SPEED_THREADS,
      [&](std::size_t index) {
        if (index % 50 == 0 && progress) {
          progress(fmt::format("Checking how fast items sell in {}… {} / {}", hub.name, index, type_ids.size()));
        }
      },
      unread);
  std::map<std::int64_t, domain::SellSpeed> result;
  for (auto& [type_id, speed] : measured)
    if (speed) result.emplace(type_id, *speed);
  return result;
}

std::optional<std::int64_t> industry_home_system() {
  if (const auto home = load_industry_settings().home; home > 0) {
    if (auto system = station_system(home)) return system;
  }
  {
    std::lock_guard lock(INDUSTRY_SCAN.mutex);
    if (INDUSTRY_SCAN.result && INDUSTRY_SCAN.result->home_system > 0) return INDUSTRY_SCAN.result->home_system;
  }
  auto db = core::open_user_db(core::user_db_path());
  if (!db) return std::nullopt;
  auto facility =
      db->query_i64("SELECT facility_id FROM industry_jobs WHERE activity = 1 ORDER BY start_date DESC LIMIT 1");
  if (!facility || !*facility) return std::nullopt;
  return station_system(**facility);
}

}  // namespace kestrin::app
