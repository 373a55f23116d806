/*
 * Sources are tried from the most deliberate to the least, and the first that yields a system ends
 * the search. The scan's answer lives only in process memory, so it is gone after a restart.
 */
#include "app/readmodel/home_system.hpp"

#include <atomic>

#include "app/readmodel/industry_settings.hpp"
#include "app/readmodel/readmodel_systems.hpp"
#include "core/user_db.hpp"

namespace kestrin::app {
namespace {

std::atomic<std::int64_t> SCAN_HOME_SYSTEM{0};

}  // namespace

void note_scan_home_system(std::int64_t system_id) { SCAN_HOME_SYSTEM.store(system_id); }

std::optional<std::int64_t> industry_home_system() {
  // A station that can't be placed in a system falls through to the next source.
  if (const auto home = load_industry_settings().home; home > 0) {
    if (auto system = station_system(home)) return system;
  }
  if (const auto scanned = SCAN_HOME_SYSTEM.load(); scanned > 0) return scanned;
  auto db = core::open_user_db(core::user_db_path());
  if (!db) return std::nullopt;
  auto facility =
      db->query_i64("SELECT facility_id FROM industry_jobs WHERE activity = 1 ORDER BY start_date DESC LIMIT 1");
  // Both layers need a value before the double dereference below.
  if (!facility || !*facility) return std::nullopt;
  return station_system(**facility);
}

}  // namespace kestrin::app
