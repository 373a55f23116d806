/*
 * Profit from invention is worked out for one successful copy: the chance comes first, then the
 * cost of the attempts it takes, then the cost of building all its runs, and finally the margin.
 * best_invention repeats this without a decryptor and with each priced one, and ranks_above
 * decides between the results. Nothing is stored between calls, and an outcome that can't succeed
 * stays empty and never competes.
 */
#include "domain/invention.hpp"

#include <algorithm>
#include <cmath>
#include <compare>
#include <limits>

namespace kestrin::domain {
namespace {

// A 64-bit integer from a float: saturating, a NaN giving 0.
std::int64_t saturate(double v) {
  if (std::isnan(v)) return 0;
  if (v >= 9.2233720368547758e18) return std::numeric_limits<std::int64_t>::max();
  if (v <= -9.2233720368547758e18) return std::numeric_limits<std::int64_t>::min();
  return static_cast<std::int64_t>(v);
}

}  // namespace

bool ranks_above(double a, double b) {
  if (std::isnan(a)) return false;
  if (std::isnan(b)) return true;
  // The total order also separates zeros, placing +0 above -0, so two outcomes tie only when their
  // values are equal in that order.
  return std::strong_order(a, b) == std::strong_ordering::greater;
}

double invention_chance(double base_chance, std::int32_t science1, std::int32_t science2, std::int32_t encryption,
                        double multiplier) {
  const double s1 = std::clamp(science1, 0, 5);
  const double s2 = std::clamp(science2, 0, 5);
  const double enc = std::clamp(encryption, 0, 5);
  // With all three levels at 5 the skill factor is 10/30 + 1 + 5/40, about 1.458, which lifts a
  // base chance of 0.3 to 0.4375.
  double chance = (s1 + s2) / 30.0 + 1.0 + enc / 40.0;
  chance = chance * base_chance;
  chance = chance * multiplier;
  // The argument order matters: std::max returns its first argument when the comparison with NaN
  // is false.
  chance = std::max(0.0, chance);  // a NaN becomes 0
  return std::min(1.0, chance);
}

std::optional<InventionOutcome> invention_outcome(const InventionInput& input,
                                                  const std::optional<Decryptor>& decryptor, double decryptor_price) {
  double multiplier = 1.0;
  std::int64_t extra_runs = 0;
  std::int32_t me = 2;
  std::int32_t te = 4;
  double price = 0.0;
  if (decryptor) {
    multiplier = decryptor->multiplier;
    extra_runs = decryptor->runs;
    // Decryptor changes are added to the plain result of ME 2 and TE 4, so one with ME -1 and TE 4
    // gives ME 1 and TE 8.
    me = std::clamp(2 + decryptor->me, 0, 10);
    te = std::clamp(4 + decryptor->te, 0, 20);
    price = decryptor_price;
  }
  const double chance =
      invention_chance(input.base_chance, input.science1, input.science2, input.encryption, multiplier);
  // This guard also protects the divisions below by the chance and by the number of units.
  if (!(chance > 0.0) || input.units_per_run < 1) return std::nullopt;

  InventionOutcome out;
  out.decryptor = decryptor ? std::optional<std::string>(std::string(decryptor->name)) : std::nullopt;
  out.chance = chance;
  out.runs = std::max<std::int64_t>(1, input.base_runs + extra_runs);
  out.me = me;
  out.te = te;

  double attempt = 0.0;
  for (const auto& [quantity, unit_price] : input.inputs) attempt += static_cast<double>(quantity) * unit_price;
  attempt += price;
  // Dividing by the chance charges the failed attempts to the successful copy: 1000 ISK an attempt
  // at a chance of 0.25 costs 4000. The job fee is taken on 2% of the item value.
  out.invention_cost =
      (input.item_value * 0.02 * (input.invention_index + input.facility_tax + 0.04) + attempt) / chance;

  const double runs = static_cast<double>(out.runs);
  const double factor = std::clamp(input.material_factor, 0.0, 1.0);
  for (const auto& [quantity, unit_price] : input.materials) {
    const double scaled = static_cast<double>(quantity) * runs * (1.0 - me / 100.0) * factor * 100.0;
    // Rounding to hundredths before rounding up keeps floating-point noise from adding a unit. A
    // base quantity of 1 over 10 runs at ME 2 and factor 1 gives 9.8, hence 10; the lower bound is
    // one unit a run.
    const std::int64_t n = std::max(out.runs, saturate(std::ceil(std::round(scaled) / 100.0)));
    out.build_materials += unit_price * static_cast<double>(n);
  }
  out.build_fee = input.item_value * (input.facility_tax + input.manufacturing_index + 0.04) * input.cost_factor * runs;
  out.units = input.units_per_run * out.runs;

  const double units = static_cast<double>(out.units);
  const double total = (out.invention_cost + out.build_materials) + out.build_fee;
  out.profit = units * input.net_price - total;
  out.profit_per_unit = out.profit / units;
  out.cost_per_unit = total / units;
  return out;
}

std::optional<InventionOutcome> best_invention(const InventionInput& input,
                                               const std::vector<std::pair<std::string, double>>& decryptor_prices) {
  // This baseline may be empty, in which case the first decryptor with a valid outcome becomes the
  // best.
  std::optional<InventionOutcome> best = invention_outcome(input, std::nullopt, 0.0);
  for (const auto& d : DECRYPTORS) {
    auto entry = std::find_if(decryptor_prices.begin(), decryptor_prices.end(),
                              [&](const auto& p) { return p.first == d.name; });
    // A decryptor with no listed price, or one that is zero, negative or NaN, is left out instead
    // of being treated as free.
    if (entry == decryptor_prices.end() || !(entry->second > 0.0)) continue;
    auto outcome = invention_outcome(input, d, entry->second);
    if (!outcome) continue;
    // The later candidate wins unless the best so far ranks strictly above it.
    if (!best || !ranks_above(best->profit_per_unit, outcome->profit_per_unit)) best = std::move(outcome);
  }
  return best;
}

}  // namespace kestrin::domain
