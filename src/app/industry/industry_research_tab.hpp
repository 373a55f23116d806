#pragma once
// The industry page's Research tab: the next research step of each owned original whose product
// sells at a profit, where to research near home, and which pilots can.
#include <string>

#include "app/industry/industry.hpp"

namespace kestrin::app {

enum class ResearchKind { Material, Time };

inline constexpr std::int32_t RESEARCH_LAB_JUMPS = 8;
inline constexpr std::size_t RESEARCH_LABS_SHOWN = 6;

// The share of research time the pilot's skills save: 3 % a level of Advanced Laboratory
// Operation, plus 5 % a level of Metallurgy (material) or 3 % a level of Research (time); 0
// without skill names.
double research_bonus(const domain::SkillIds& skill_ids, ResearchKind kind, const IndustryPilot& pilot);

// The tab body for the last result.
std::string render_research_tab(const IndustryScan& scan);

}  // namespace kestrin::app
