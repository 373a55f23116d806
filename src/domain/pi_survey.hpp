#pragma once
// The measured extraction yield of the user's running extractors, system by system.
#include <cstdint>
#include <map>
#include <optional>
#include <vector>

#include "domain/pi_prefs.hpp"

namespace kestrin::domain {

// Solar system id -> measured yield; only systems with at least one measured head appear.
using ExtractorSurvey = std::map<std::int64_t, MeasuredYield>;

// One extractor pin as the planet details give it (times in Unix seconds, when they parsed).
struct ExtractorReading {
  std::int64_t system_id = 0;
  double qty_per_cycle = 0;
  double cycle_time = 0;
  std::uint64_t heads = 0;
  std::optional<std::int64_t> install;
  std::optional<std::int64_t> expiry;
};

// The cycles of a program: program ÷ cycle rounded (halves away from zero), 0 when negative,
// the largest unsigned 64-bit value when beyond it.
std::uint64_t program_cycles(double program_secs, double cycle_secs);

// Averages the usable extractors per system: heads-weighted units per head an hour, the number
// of extractors and the mean program length in days.
ExtractorSurvey survey_from_readings(const std::vector<ExtractorReading>& readings);

}  // namespace kestrin::domain
