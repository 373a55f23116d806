/*
 * Reprocessing figures are built in two steps: reprocess_context fixes the base yield and tax
 * terms of the place, then pilot_reprocessing applies one pilot's skills and standing to them. The
 * same context can serve many pilots, since it is only read. Two independent list helpers drop
 * repeated notes and courier contracts while keeping the input order.
 */
#include "domain/industry_reprocess.hpp"

#include <algorithm>
#include <cmath>
#include <set>
#include <tuple>

namespace kestrin::domain {

ReprocessContext reprocess_context(bool npc_station, double reprocess_eff, std::int64_t owner_id,
                                   double reprocess_take) {
  // Away from an NPC station the other arguments are ignored and the struct's defaults apply.
  if (!npc_station) return {};
  return ReprocessContext{reprocess_eff, owner_id, reprocess_take, true};
}

double reprocessing_yield(double base, std::int32_t reprocessing, std::int32_t efficiency, std::int32_t ore_skill,
                          double implant_pct) {
  double y = base;
  // The bonuses multiply instead of adding up: base 0.5 with all three skills at 5 and no implant
  // gives 0.5 x 1.15 x 1.1 x 1.1 = 0.69575.
  y *= 1.0 + 0.03 * std::clamp(reprocessing, 0, 5);
  y *= 1.0 + 0.02 * std::clamp(efficiency, 0, 5);
  y *= 1.0 + 0.02 * std::clamp(ore_skill, 0, 5);
  y *= 1.0 + implant_pct / 100.0;
  return y;
}

double effective_standing(double standing, std::int32_t connections, std::int32_t diplomacy) {
  std::int32_t k = standing >= 0.0 ? connections : diplomacy;
  // Each level closes 4% of the gap to 10: standing 5 with level 5 becomes 6, and -5 becomes -2.
  return standing + std::clamp(k, 0, 5) * (10.0 - standing) * 0.04;
}

ReprocessFigures pilot_reprocessing(const ReprocessContext& context, const IndustryPilot& pilot,
                                    const SkillIds& skill_ids, std::optional<std::string_view> ore_skill) {
  ReprocessFigures out;
  std::int32_t ore = ore_skill ? skill_level(pilot, skill_ids, *ore_skill) : 0;
  out.yield = reprocessing_yield(context.base_efficiency, skill_level(pilot, skill_ids, "Reprocessing"),
                                 skill_level(pilot, skill_ids, "Reprocessing Efficiency"), ore, 0.0);
  if (context.taxed) {
    auto found = pilot.standings.find(context.owner);
    // No recorded standing counts as 0, which still lets Connections raise it.
    double standing = found != pilot.standings.end() ? found->second : 0.0;
    double e = effective_standing(standing, skill_level(pilot, skill_ids, "Connections"),
                                  skill_level(pilot, skill_ids, "Diplomacy"));
    // At a take of 0.05, an effective standing of 6 leaves 0.005; the floor stops high standings
    // from making the tax negative.
    out.tax = std::max(0.0, context.take - 0.0075 * e);
  }
  return out;
}

std::vector<std::string> merge_repeated_notes(std::vector<std::string> notes) {
  // Only neighbours are compared, so A, A, B, A becomes A, B, A.
  notes.erase(std::unique(notes.begin(), notes.end()), notes.end());
  return notes;
}

std::vector<CourierContract> unique_couriers(const std::vector<CourierContract>& couriers) {
  std::vector<CourierContract> out;
  std::set<std::tuple<std::string, std::int64_t, std::int64_t, double>> seen;
  for (const auto& c : couriers) {
    // Truncated toward zero; kept as a double so huge rewards never overflow a cast.
    auto key = std::make_tuple(c.date_issued, c.start_location_id, c.end_location_id, std::trunc(c.reward));
    if (seen.insert(key).second) out.push_back(c);
  }
  return out;
}

}  // namespace kestrin::domain
