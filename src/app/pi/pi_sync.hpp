#pragma once
// The hourly record of what each pilot's real colonies are making: one pi_daily row per date,
// pilot, planet and product.
#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "app/pi/pi_settings.hpp"
#include "core/sde/sde_schema.hpp"

namespace kestrin::app {

// One colony found during a run.
struct PiColony {
  std::int64_t character_id = 0;
  std::int64_t planet_id = 0;
  std::int64_t product_id = 0;
  double units_per_day = 0;
  std::int64_t system_id = 0;
  std::uint8_t cce_level = 0;
};

// The ids of the named systems (names compared ignoring case); unknown names add nothing.
std::set<std::int64_t> system_ids_by_names(core::UniverseDb& db, const std::vector<std::string>& names);

// Rewrites today's rows of every pilot whose colony list could be read, in one transaction.
// Returns the run's notes; never fails.
std::vector<std::string> sync_pi_daily();

}  // namespace kestrin::app
