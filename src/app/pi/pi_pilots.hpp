#pragma once
// The pilots of the PI scan (planetary skills and colonies from ESI) and the survey of their
// running extractors.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "domain/pi.hpp"
#include "domain/pi_survey.hpp"

namespace kestrin::app {

using domain::ExtractorSurvey;

struct PilotColony {
  std::string name;  // filled in by the plan for planets of its systems
  std::string planet_type;
  std::int64_t planet_id = 0;
  std::int64_t upgrade_level = 0;
  std::int64_t num_pins = 0;
  bool operator==(const PilotColony&) const = default;
};

struct PiPilot {
  std::string name;
  std::vector<PilotColony> colonies;
  std::int64_t character_id = 0;
  std::uint64_t cc_level = 0;
  std::uint64_t planet_slots = 1;
  std::uint8_t cce_level = 0;
  bool operator==(const PiPilot&) const = default;
};

// The type ids of the three planetary skills; a name the static data lacks stays empty.
struct PiSkillIds {
  std::optional<std::int64_t> command_center_upgrades;
  std::optional<std::int64_t> interplanetary_consolidation;
  std::optional<std::int64_t> customs_code_expertise;
};

// Every usable stored pilot, in store order, each named in the scan status as it is read; ESI
// failures of the colony list become notes.
std::vector<PiPilot> read_pi_pilots(const PiSkillIds& skills, std::vector<std::string>& notes);
// The measured yield of the pilots' running extractors by system; failures become notes.
ExtractorSurvey survey_extractors(std::vector<std::string>& notes);

}  // namespace kestrin::app
