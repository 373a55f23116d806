#pragma once
// The industry scan's own reads of the static data (types, reprocessing outputs, research
// times), the structure look-up through the pilots, and the ore in the home hangars; the scan
// itself is run_industry_scan (industry.hpp).
#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/sde/sde_schema.hpp"
#include "domain/industry.hpp"
#include "domain/industry_reprocess.hpp"

namespace kestrin::app {

struct HangarOre;

// One row of type_info.
struct TypeInfo {
  std::string name;
  std::string group_name;
  std::string category_name;
  std::int64_t portion = 0;
  double volume = 0.0;
  std::optional<std::int64_t> meta_group;
  bool market = false;
};
using TypeInfoMap = std::unordered_map<std::int64_t, TypeInfo>;

// Every readable type_info row; the database's message when the statement can't be prepared.
std::expected<TypeInfoMap, std::string> load_type_info(core::UniverseDb& universe);

// Type id -> (material id, quantity) per portion, in row order; empty on a statement error.
using ReprocessRows = std::unordered_map<std::int64_t, std::vector<std::pair<std::int64_t, std::int64_t>>>;
ReprocessRows load_reprocess_rows(core::UniverseDb& universe);

// Blueprint id -> base seconds of (material, time) efficiency research; empty on an error.
std::map<std::int64_t, std::pair<std::int64_t, std::int64_t>> load_research_times(core::UniverseDb& universe);

// The "/universe/structures/{}" answer of a player structure: from the static cache, else
// through each pilot's login in turn, the first answer kept for a day; nothing when no pilot
// can see it.
std::optional<nlohmann::json> structure_info(std::int64_t structure_id,
                                             const std::vector<domain::IndustryPilot>& pilots);

// The reprocessable stacks at home with who reprocesses each best, largest stack first (equal
// stacks by ascending type id).
std::vector<HangarOre> hangar_ore_of(const std::map<std::int64_t, std::int64_t>& home_assets, const ReprocessRows& rows,
                                     const TypeInfoMap& types, const std::vector<domain::IndustryPilot>& pilots,
                                     const domain::ReprocessContext& context, const domain::SkillIds& skill_ids);

}  // namespace kestrin::app
