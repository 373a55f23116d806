#pragma once
// The measured extraction yield of the user's running extractors, system by system.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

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

// The extractor of one pin of a planet details answer, placed in `system_id`; none when the pin
// has no "extractor_details" object. Times that don't parse stay unset.
std::optional<ExtractorReading> extractor_reading(const nlohmann::json& pin, std::int64_t system_id);

// What the daily colony record takes from a planet details answer: the schematics of its
// factories, and per product the units an hour of the extractors still running after `now_iso`
// (an ISO 8601 UTC time, compared as text).
struct ColonyPins {
  std::vector<std::int64_t> schematics;
  std::map<std::int64_t, double> supply;
};
ColonyPins colony_pins(const nlohmann::json& details, const std::string& now_iso);

// The cycles of a program: program ÷ cycle rounded (halves away from zero), 0 when negative,
// the largest unsigned 64-bit value when beyond it.
std::uint64_t program_cycles(double program_secs, double cycle_secs);

// Averages the usable extractors per system: heads-weighted units per head an hour, the number
// of extractors and the mean program length in days.
ExtractorSurvey survey_from_readings(const std::vector<ExtractorReading>& readings);

}  // namespace kestrin::domain
