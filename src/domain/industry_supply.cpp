/*
 * Three independent calculations cover the supply chain: summing a plan's materials, converting
 * ore into minerals, and splitting goods into courier contracts. The packer is the only one with
 * running state: it fills one open contract, closes it when the next unit doesn't fit, and carries
 * on with the same item. Integer sums and conversions from real numbers saturate through the two
 * local helpers.
 */
#include "domain/industry_supply.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "domain/industry_ledger.hpp"

namespace kestrin::domain {
namespace {

// A real as a 64-bit integer: saturating at both ends, not a number giving 0.
std::int64_t to_i64(double v) {
  if (std::isnan(v)) return 0;
  if (v >= 9.2233720368547758e18) return std::numeric_limits<std::int64_t>::max();
  if (v <= -9.2233720368547758e18) return std::numeric_limits<std::int64_t>::min();
  return static_cast<std::int64_t>(v);
}

std::int64_t saturating_add(std::int64_t a, std::int64_t b) {
  std::int64_t out = 0;
  // Addition can overflow only when both operands have the same sign, so the sign of b tells which
  // end to saturate at.
  if (__builtin_add_overflow(a, b, &out))
    return b > 0 ? std::numeric_limits<std::int64_t>::max() : std::numeric_limits<std::int64_t>::min();
  return out;
}

}  // namespace

std::map<std::int64_t, std::int64_t> plan_material_needs(const std::vector<PlanNeedsItem>& items) {
  std::map<std::int64_t, std::int64_t> needs;
  for (const auto& item : items) {
    for (const auto& [type, base] : item.materials) {
      // Each plan line's quantity is worked out before summing, so lines sharing a material are
      // not pooled first. A new type starts from the 0 that the map inserts.
      needs[type] = saturating_add(needs[type], job_material_quantity(base, item.runs, item.me));
    }
  }
  return needs;
}

ReprocessOutput reprocess_ore(std::int64_t units, std::int64_t portion,
                              const std::vector<std::pair<std::int64_t, std::int64_t>>& yields, double yield) {
  ReprocessOutput out;
  const std::int64_t p = portion >= 2 ? portion : 1;
  const std::int64_t batches = units / p;
  for (const auto& [type, quantity] : yields) {
    const double r = static_cast<double>(batches) * static_cast<double>(quantity);
    // Rounding down happens once over all batches: 3 batches of 5 at yield 0.5 give 7, where
    // rounding each batch would give 6.
    const std::int64_t got = to_i64(std::floor(r * yield));
    if (got > 0) out.minerals.emplace_back(type, got);
  }
  out.left = units - p * batches;
  return out;
}

std::vector<ContractLoad> pack_courier_contracts(std::vector<ShipItem> items, double max_volume,
                                                 double max_collateral) {
  std::erase_if(items, [](const ShipItem& i) { return i.quantity <= 0; });
  if (items.size() >= 2) {
    // The tiny minimum volume avoids division by zero and puts valued items of unknown volume near
    // the front.
    const auto density = [](const ShipItem& i) { return i.unit_value / std::max(i.unit_volume, 0.000000001); };
    std::stable_sort(items.begin(), items.end(),
                     [&](const ShipItem& a, const ShipItem& b) { return density(a) > density(b); });
  }
  std::vector<ContractLoad> out;
  ContractLoad current;
  const auto add = [&](const ShipItem& item, std::int64_t take) {
    ShipItem part = item;
    part.quantity = take;
    current.items.push_back(part);
    current.volume += static_cast<double>(take) * item.unit_volume;
    current.collateral += static_cast<double>(take) * item.unit_value;
  };
  const auto close = [&] {
    out.push_back(std::move(current));
    // The moved-from load must be reset, because its totals would otherwise count against the next
    // contract.
    current = ContractLoad{};
  };
  for (const auto& item : items) {
    std::int64_t n = item.quantity;
    while (n > 0) {
      std::int64_t take = n;
      // An unknown volume or value is 0 and skips its limit, which also avoids dividing by zero.
      if (item.unit_volume > 0.0)
        take = std::min(take, to_i64(std::floor((max_volume - current.volume) / item.unit_volume)));
      if (item.unit_value > 0.0)
        take = std::min(take, to_i64(std::floor((max_collateral - current.collateral) / item.unit_value)));
      // Ten units of 3 m³ under a 10 m³ limit, with ample collateral, split into 3, 3, 3 and 1:
      // when nothing more fits, the last branch closes the load and retries the item in an empty
      // one.
      if (take >= 1) {
        add(item, take);
        n -= take;
      } else if (current.items.empty()) {
        // Shipping an oversized unit alone lowers n, without which the loop would never end.
        add(item, 1);
        n -= 1;
        close();
      } else {
        close();
      }
    }
  }
  // The last load is still open when the items run out.
  if (!current.items.empty()) out.push_back(std::move(current));
  return out;
}

double courier_reward(double per_jump, std::int32_t jumps) {
  return static_cast<double>(std::max(0, jumps)) * per_jump;
}

}  // namespace kestrin::domain
