#pragma once
// The last stage of the PI scan: k-space systems ranked for the pilots, the system finder, the
// planned systems planet by planet, who plants what, the colony templates; and the scan result.
#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/pi/pi_catalogue.hpp"
#include "app/pi/pi_pilots.hpp"
#include "app/pi/pi_settings.hpp"
#include "core/sde/sde_schema.hpp"
#include "domain/pi_prefs.hpp"

namespace kestrin::app {

using domain::CandidateTerms;
using domain::HeadSource;
using domain::PilotCaps;

inline constexpr std::string_view PI_PLANETS_NOT_LOADED =
    "The SDE hasn't loaded planets yet. It updates on start (status bar); try again in a few minutes.";

struct FinderRow {
  HeadSource head_source = HeadSource::band;
  std::uint64_t measured_extractors = 0;
  double measured_days = 0;
  std::string name;
  std::optional<std::uint32_t> home_jumps;
  double security = 0;
  std::map<std::string, std::uint64_t> planet_counts;
  double value_per_day = 0;
  std::uint64_t colonies = 0;
  double tax_rate = 0;
  double per_head = 0;
  std::uint32_t hs_jumps = 0;
  std::uint32_t extra_jumps = 0;
  bool mine = false;
  bool operator==(const FinderRow&) const = default;
};

struct PlanPlanet {
  std::string name;
  std::string planet_type;
  std::int64_t planet_id = 0;
  std::uint64_t system_index = 0;
  double owner_tax = 0;
  bool own_tax = false;
  bool operator==(const PlanPlanet&) const = default;
};

struct Assignment {
  std::uint64_t pilot = 0;
  std::uint64_t planet = 0;
  PiChain chain;
  bool operator==(const Assignment&) const = default;
};

struct PiScanResult {
  std::string plan_name;
  std::vector<std::pair<std::string, double>> plan_systems;
  std::vector<FinderRow> finder;
  std::vector<PlanPlanet> planets;
  std::vector<CandidateTerms> plan_terms;
  std::vector<Assignment> assignments;
  std::vector<std::string> templates_written;
  std::string templates_error;
  std::vector<PiPilot> pilots;
  std::string hub_name;
  std::vector<std::string> notes;
  std::optional<std::string> home_system;
  std::map<std::int64_t, std::vector<PiChain>> planet_chains;
  std::map<std::int64_t, std::string> type_names;
  std::map<std::int64_t, domain::PiRecipe> recipes;
  domain::SchematicTiers schematic_tiers;
  double scanned_at = 0;
  double duration_secs = 0;
  std::map<std::pair<std::uint64_t, std::string>, std::vector<PiChain>> chains_by_type;
  std::map<std::string, std::string> templates;
  std::uint64_t cc_level = 5;
  double fees = 0;
  bool suggested = false;
  bool operator==(const PiScanResult&) const = default;
};

// What the ranking stage reads besides the static data.
struct PlanInputs {
  const PiSettings& settings;
  const ExtractorSurvey& survey;
  const ValuedCatalogue& valued;
  const std::map<std::string, std::int64_t>& ids_by_name;
  domain::HaulRates haul;            // of the industry settings, read once per scan
  std::optional<std::int64_t> home;  // the industry home system
};

// Fills the plan, finder, planets, assignments, chains and templates of `result` (whose
// pilots, recipes, schematic tiers and cc_level are set) and names the pilots' colonies on
// plan planets. Fails only when the static data has no planets.
std::expected<void, std::string> rank_and_plan(core::UniverseDb& db, const PlanInputs& in, PiScanResult& result);

}  // namespace kestrin::app
