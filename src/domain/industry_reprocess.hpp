#pragma once
// Reprocessing yield and tax of the user's pilots at the home station, and the small list rules of the industry scan's
// result.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "domain/industry.hpp"

namespace kestrin::domain {

// Where the scan reprocesses: an NPC station taxes by standing toward its owner; anything else
// yields the structure base of 0.5 untaxed.
struct ReprocessContext {
  double base_efficiency = 0.5;
  std::int64_t owner = 0;
  double take = 0.0;
  bool taxed = false;
};

struct ReprocessFigures {
  double yield = 0.0;
  double tax = 0.0;
  bool operator==(const ReprocessFigures&) const = default;
};

// The context of a home that is an NPC station (with its station row) or is not one.
ReprocessContext reprocess_context(bool npc_station, double reprocess_eff, std::int64_t owner_id,
                                   double reprocess_take);

// base x (1 + 0.03 r) x (1 + 0.02 e) x (1 + 0.02 o) x (1 + implant / 100), levels clamped to 0..5.
double reprocessing_yield(double base, std::int32_t reprocessing, std::int32_t efficiency, std::int32_t ore_skill,
                          double implant_pct);

// The standing after Connections (standing 0 or more) or Diplomacy (below 0).
double effective_standing(double standing, std::int32_t connections, std::int32_t diplomacy);

// One pilot's yield and station tax; `ore_skill` empty counts the ore skill as 0.
ReprocessFigures pilot_reprocessing(const ReprocessContext& context, const IndustryPilot& pilot,
                                    const SkillIds& skill_ids, std::optional<std::string_view> ore_skill);

// Consecutive equal texts merged into one.
std::vector<std::string> merge_repeated_notes(std::vector<std::string> notes);

// Contracts seen twice (same issue date, stations and whole-ISK reward) kept once, the first seen.
std::vector<CourierContract> unique_couriers(const std::vector<CourierContract>& couriers);

}  // namespace kestrin::domain
