/*
 * Declares the hull list and the steps that turn it into role suggestions. A HullRequirement is
 * what a hull asks for, a HullFit is what one pilot still lacks for it, and a RoleSuggestion is
 * the verdict drawn from many fits. The steps between fits and the summary line take plain values,
 * so they can run without ESI or the character store; only render_alts_page ties them to both.
 */
#pragma once
// The Alts screen: which supporting job each pilot can do for the main today (salvaging, safe
// hauling, missions, scouting, trading), from its skills against a fixed list of hulls.
#include <array>
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "domain/hubs.hpp"
#include "domain/missions.hpp"

namespace kestrin::app {

// The group is matched by exact text when roles are evaluated, so a spelling changed here must
// change in suggest_alt_roles too.
struct AltHull {
  std::string_view group;
  std::string_view hull;
};

using domain::MISSION_BATTLESHIPS;

// The order shows on the page: the first hull of a role's first group is the one named when the
// pilot can fly none. The size must follow the rows, 13 written out plus 18 battleships; with too
// few rows the rest would be empty names.
inline constexpr std::array<AltHull, 31> ALT_HULLS = {{
    {"Combat", "Noctis"},
    {"Deep Space Transport", "Impel"},
    {"Deep Space Transport", "Bustard"},
    {"Deep Space Transport", "Occator"},
    {"Deep Space Transport", "Mastodon"},
    {"Blockade Runner", "Prorator"},
    {"Blockade Runner", "Crane"},
    {"Blockade Runner", "Viator"},
    {"Blockade Runner", "Prowler"},
    {"Covert Ops", "Anathema"},
    {"Covert Ops", "Buzzard"},
    {"Covert Ops", "Helios"},
    {"Covert Ops", "Cheetah"},
    {"Combat", MISSION_BATTLESHIPS[0]},
    {"Combat", MISSION_BATTLESHIPS[1]},
    {"Combat", MISSION_BATTLESHIPS[2]},
    {"Combat", MISSION_BATTLESHIPS[3]},
    {"Combat", MISSION_BATTLESHIPS[4]},
    {"Combat", MISSION_BATTLESHIPS[5]},
    {"Combat", MISSION_BATTLESHIPS[6]},
    {"Combat", MISSION_BATTLESHIPS[7]},
    {"Combat", MISSION_BATTLESHIPS[8]},
    {"Combat", MISSION_BATTLESHIPS[9]},
    {"Combat", MISSION_BATTLESHIPS[10]},
    {"Combat", MISSION_BATTLESHIPS[11]},
    {"Combat", MISSION_BATTLESHIPS[12]},
    {"Combat", MISSION_BATTLESHIPS[13]},
    {"Combat", MISSION_BATTLESHIPS[14]},
    {"Combat", MISSION_BATTLESHIPS[15]},
    {"Combat", MISSION_BATTLESHIPS[16]},
    {"Combat", MISSION_BATTLESHIPS[17]},
}};

struct HullRequirement {
  std::string group;
  std::string hull;
  std::int64_t type_id = 0;
  std::vector<std::pair<std::int64_t, std::int32_t>> requirements;  // (skill type id, level)
};

struct MissingSkill {
  std::string skill;  // name, or the id as decimal text
  std::int32_t level = 0;
  bool operator==(const MissingSkill&) const = default;
};

struct HullFit {
  std::string hull;
  std::string group;
  std::int64_t type_id = 0;
  // Empty means the pilot can fly the hull.
  std::vector<MissingSkill> missing;
};

// (group, its hull fits in ALT_HULLS order); groups in the order they first appear.
using GroupedHullFits = std::vector<std::pair<std::string, std::vector<HullFit>>>;
void add_hull_fit(GroupedHullFits& groups, HullFit fit);

struct RoleSuggestion {
  std::string id;
  std::string label;
  std::string description;
  std::string detail;
  // Decides whether the role enters the summary line and whether its row is marked "good".
  bool useful = false;
};

RoleSuggestion evaluate_hull_role(std::string_view id, std::string_view label, std::string_view description,
                                  const GroupedHullFits& fits, const std::optional<std::vector<std::string>>& groups,
                                  const std::optional<std::set<std::string>>& hulls);
std::vector<RoleSuggestion> suggest_alt_roles(const GroupedHullFits& fits, const domain::SkillLevels& trade_skills);
// Expects suggestions in display order and names only the useful ones.
std::string alt_role_line(const std::vector<RoleSuggestion>& suggestions, bool main);

std::string render_alts_page();

}  // namespace kestrin::app
