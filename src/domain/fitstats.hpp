#pragma once
// Fit statistics: a pasted EFT fit resolved against the dogma tables, then run through the
// modifier engine with a pilot's skill levels into fitting resources, tank, capacitor, damage and
// the skills the fit asks for.
#include <nlohmann/json.hpp>

#include <cstdint>
#include <expected>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "domain/dogma.hpp"
#include "domain/dogma_tables.hpp"

namespace kestrin::domain {

inline constexpr std::string_view PICK_A_PILOT = "Pick a pilot.";
inline constexpr std::string_view ALL_SKILLS_V = "All skills V";
// More drones of one type than this can never be out at once; further ones are not made.
inline constexpr std::int64_t MAX_DRONES_PER_TYPE = 256;
// No hull fits more modules; further module lines are left out, so a huge paste costs what a
// real fit does (modules of one group modifying another make the work grow with their product).
inline constexpr std::size_t MAX_FIT_MODULES = 256;

// A fit whose names were looked up: the engine input without skills, and the names that matched
// no type, in the order met.
struct ResolvedFit {
  std::int64_t ship_type = 0;
  std::string fit_name;
  FitInput input;
  std::vector<std::string> not_recognised;
};

// Parses the text and looks its names up: parse_eft's error, or "Unknown ship: {}".
std::expected<ResolvedFit, std::string> resolve_fit(const DogmaTables& tables, std::string_view eft_text);

// The pilot selector: empty or "all5" for every skill at V, else a character id in decimal.
struct PilotChoice {
  bool all_skills_v = true;
  std::int64_t character_id = 0;
};
std::expected<PilotChoice, std::string> parse_pilot_selector(std::string_view selector);

// Level 5 of every skill-category type.
SkillsById all_skills_at_v(const DogmaTables& tables);
// The levels of ESI's /characters/{}/skills answer ("skills": [{skill_id, trained_skill_level}]).
SkillsById skill_levels_from_esi(const nlohmann::json& answer);

struct ResourceUse {
  double used = 0.0;
  double output = 0.0;
  bool over = false;
};

// Resists in percent; hit points and effective hit points against even damage.
struct TankLayer {
  double em = 0.0, thermal = 0.0, kinetic = 0.0, explosive = 0.0;
  double hp = 0.0;
  double ehp = 0.0;
};

struct CapacitorStats {
  double capacity = 0.0;       // GJ
  double recharge_secs = 0.0;  // tau
  double usage = 0.0;          // GJ/s
  double peak = 0.0;           // GJ/s
  bool stable = true;
  double stable_percent = 100.0;
  double lasts_secs = 0.0;
};

struct DamageStats {
  double turrets = 0.0, missiles = 0.0, drones = 0.0;
  double volley = 0.0;
  double em = 0.0, thermal = 0.0, kinetic = 0.0, explosive = 0.0;
  double total() const { return turrets + missiles + drones; }
};

struct MissingSkill {
  std::int64_t skill = 0;
  std::string name;  // the type's name, or its id in decimal
  std::int32_t level = 0;
  bool operator==(const MissingSkill&) const = default;
};

struct FitStats {
  std::string ship_name;  // the type's name, or its id in decimal
  std::string fit_name;
  std::vector<std::string> not_recognised;
  ResourceUse cpu, powergrid, calibration;
  TankLayer shield, armor, hull;
  double total_hp = 0.0;
  double total_ehp = 0.0;
  CapacitorStats capacitor;
  DamageStats damage;
  std::map<std::int64_t, std::int32_t> required;  // skill -> highest level any item asks for
  std::vector<MissingSkill> missing;              // ascending skill id
};

FitStats compute_fit_stats(const DogmaTables& tables, const ResolvedFit& fit, const SkillsById& skills);

// A capacitor run of `secs` shown as whole minutes and seconds (rounded to the second first).
std::pair<long long, long long> minutes_and_seconds(double secs);

}  // namespace kestrin::domain
