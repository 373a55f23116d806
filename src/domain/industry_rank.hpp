#pragma once
// The rules by which the industry scan picks and ranks what to build: which products are worth
// costing, the best owned copy of a blueprint, who can build it, its scaled time, the price it
// sells at and how many units the owned copies allow.
#include <cstdint>
#include <optional>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "domain/flipper.hpp"
#include "domain/industry.hpp"

namespace kestrin::domain {

// Blueprint type id -> every owned item of it, pilots in order.
using OwnedBlueprints = std::unordered_map<std::int64_t, std::vector<OwnedBlueprint>>;

struct BestBlueprint {
  std::int32_t me = 10;
  std::int32_t te = 20;
  std::vector<OwnedBlueprint> copies;  // originals first, then higher ME, then higher TE
};

// The owned items of the blueprint in that order, with the first one's ME and TE; ME 10 and
// TE 20 when nobody owns one.
BestBlueprint best_owned_blueprint(const OwnedBlueprints& owned, std::int64_t bp_id);

// Whether a product of that category and group, with that meta group and market flag, is worth
// costing (no capital ships, structures or planetary goods; Tech I or no meta group).
bool industry_candidate(std::string_view category, std::string_view group, std::optional<std::int64_t> meta_group,
                        bool on_market);

// Whether the pilot has Industry and every skill the blueprint requires.
bool can_build(const IndustryPilot& pilot, const Blueprint& blueprint, const SkillIds& skill_ids);

// A blueprint's time under a time factor below 1, to the nearest second (halves away from zero,
// saturating); the time itself otherwise.
std::int64_t scaled_blueprint_time(std::int64_t time, double factor);

// The smaller of two values, a not-a-number one ignored.
double smaller_of(double a, double b);

// The unit price to sell at: the hub price, lowered to the market's average when the market
// has one; nothing when neither gives a price above 0.
std::optional<double> scan_sell_price(std::optional<double> hub_price, const SellSpeed* speed);

// Units the owned items allow when every one is a copy with runs left: their runs times the
// units a run; nothing with no item or with an original among them.
std::optional<std::int64_t> copy_units(const std::vector<OwnedBlueprint>& copies, std::int64_t units_per_run);

// Revenue less every cost of one run.
double run_profit(const BuildCost& cost);

}  // namespace kestrin::domain
