#pragma once
// Blueprints: manufacturing, research and copying activities with the manufacturing materials
// and skills, and invention with its products, materials and skills.
#include <vector>

#include <nlohmann/json.hpp>

#include "core/sde/sde_industry_rows.hpp"

namespace kestrin::core {

// Appends the bp_* and inv_* rows of the "blueprints.jsonl" records, in file order.
void build_blueprints(const std::vector<nlohmann::json>& records, IndustryRows& rows);

}  // namespace kestrin::core
