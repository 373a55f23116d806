/*
 * These stateless rules filter and value candidate builds for the industry scan. Owned blueprints
 * arrive keyed by type id; best_owned_blueprint orders them so that the first entry supplies the
 * efficiencies, and copy_units turns a list of the same kind into a unit limit. The price rule
 * combines a hub price with a market average through smaller_of, which also copes with NaN. No
 * function stores anything between calls, so a caller may use them in whatever order it needs.
 */
#include "domain/industry_rank.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>

namespace kestrin::domain {

BestBlueprint best_owned_blueprint(const OwnedBlueprints& owned, std::int64_t bp_id) {
  BestBlueprint best;
  auto found = owned.find(bp_id);
  // A blueprint with no entry and one with an empty list both give the defaults, and leaving here
  // keeps the front() calls below valid.
  if (found == owned.end() || found->second.empty()) return best;
  best.copies = found->second;
  // Runs of -1 mark an original, and that outranks efficiency: an original at ME 8 sorts before a
  // copy at ME 10, so the result reports ME 8. The stable sort keeps full ties in pilot order.
  std::stable_sort(best.copies.begin(), best.copies.end(), [](const OwnedBlueprint& a, const OwnedBlueprint& b) {
    const bool a_original = a.runs == -1;
    const bool b_original = b.runs == -1;
    if (a_original != b_original) return a_original;
    if (a.me != b.me) return a.me > b.me;
    return a.te > b.te;
  });
  best.me = best.copies.front().me;
  best.te = best.copies.front().te;
  return best;
}

bool industry_candidate(std::string_view category, std::string_view group, std::optional<std::int64_t> meta_group,
                        bool on_market) {
  if (!on_market) return false;
  if (meta_group && *meta_group != 1) return false;
  if (category == "Ship") {
    static constexpr std::array<std::string_view, 8> CAPITAL = {"Carrier",
                                                                "Dreadnought",
                                                                "Titan",
                                                                "Supercarrier",
                                                                "Force Auxiliary",
                                                                "Freighter",
                                                                "Capital Industrial Ship",
                                                                "Industrial Command Ship"};
    // This is a case-sensitive substring test, so "Freighter" also catches "Jump Freighter", while
    // "Supercarrier" needs its own entry because it doesn't contain "Carrier" with a capital C.
    return std::none_of(CAPITAL.begin(), CAPITAL.end(),
                        [&](std::string_view word) { return group.find(word) != std::string_view::npos; });
  }
  static constexpr std::array<std::string_view, 7> NEVER = {"Starbase",
                                                            "Structure",
                                                            "Celestial",
                                                            "Planetary Industry",
                                                            "Planetary Commodities",
                                                            "Sovereignty Structures",
                                                            "Infrastructure Upgrades"};
  return std::find(NEVER.begin(), NEVER.end(), category) == NEVER.end();
}

bool can_build(const IndustryPilot& pilot, const Blueprint& blueprint, const SkillIds& skill_ids) {
  // A pilot with no skills loaded is refused here, even for a blueprint that requires none.
  if (!skill_ids.contains(std::string(INDUSTRY_SKILL)) || pilot.skills.empty()) return false;
  if (skill_level(pilot, skill_ids, INDUSTRY_SKILL) < 1) return false;
  // A skill the pilot lacks counts as level 0, and an empty requirement list passes.
  return std::all_of(blueprint.skills.begin(), blueprint.skills.end(), [&](const BlueprintSkill& need) {
    auto trained = pilot.skills.find(need.skill_id);
    const std::int64_t level = trained != pilot.skills.end() ? trained->second : 0;
    return level >= need.level;
  });
}

std::int64_t scaled_blueprint_time(std::int64_t time, double factor) {
  // The negated test also sends a NaN factor down this path. Below 1 the time is rounded: 90 at
  // 0.75 is 67.5 and becomes 68.
  if (!(factor < 1.0)) return time;
  const double scaled = std::round(static_cast<double>(time) * factor);
  constexpr double top = 9223372036854775807.0;  // 2^63 - 1 rounds up to 2^63 as a double
  if (std::isnan(scaled)) return 0;
  // Casting a double outside the 64-bit range is undefined, so both ends are caught before the
  // cast.
  if (scaled >= top) return std::numeric_limits<std::int64_t>::max();
  if (scaled <= -top) return std::numeric_limits<std::int64_t>::min();
  return static_cast<std::int64_t>(scaled);
}

double smaller_of(double a, double b) {
  if (std::isnan(a)) return b;
  if (std::isnan(b)) return a;
  return std::min(a, b);
}

std::optional<double> scan_sell_price(std::optional<double> hub_price, const SellSpeed* speed) {
  if (speed != nullptr && speed->avg_price > 0.0) {
    return hub_price ? smaller_of(*hub_price, speed->avg_price) : speed->avg_price;
  }
  // The negated comparison rejects a NaN hub price along with zero and negative ones.
  if (!hub_price || !(*hub_price > 0.0)) return std::nullopt;
  return hub_price;
}

std::optional<std::int64_t> copy_units(const std::vector<OwnedBlueprint>& copies, std::int64_t units_per_run) {
  if (copies.empty()) return std::nullopt;
  std::int64_t runs = 0;
  for (const auto& c : copies) {
    // An original (-1) or a used-up copy makes the whole answer empty instead of being skipped.
    // Copies with 10 and 5 runs at 100 units a run give 1500.
    if (c.runs < 1) return std::nullopt;
    runs += c.runs;
  }
  return runs * units_per_run;
}

double run_profit(const BuildCost& cost) {
  return cost.revenue - cost.materials - cost.job_fee - cost.haul_in - cost.haul_out - cost.sale_fees;
}

}  // namespace kestrin::domain
