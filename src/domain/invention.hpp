#pragma once
// The rules of invention: the success chance from the pilot's skills, the cost and profit of
// building from one invented copy, and the decryptor that earns most.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kestrin::domain {

struct Decryptor {
  std::string_view name;
  double multiplier = 1.0;
  std::int64_t runs = 0;
  std::int32_t me = 0;
  std::int32_t te = 0;
};

// Every decryptor, in the order best_invention tries them (which decides ties). The invention
// scan finds their type ids by these names.
inline constexpr std::array<Decryptor, 8> DECRYPTORS = {{
    {"Accelerant Decryptor", 1.2, 1, 2, 10},
    {"Attainment Decryptor", 1.8, 4, -1, 4},
    {"Augmentation Decryptor", 0.6, 9, -2, 2},
    {"Optimized Attainment Decryptor", 1.9, 2, 1, -2},
    {"Optimized Augmentation Decryptor", 0.9, 7, 2, 0},
    {"Parity Decryptor", 1.5, 3, 1, -2},
    {"Process Decryptor", 1.1, 0, 3, 6},
    {"Symmetry Decryptor", 1.0, 2, 1, 8},
}};

// (quantity, unit price)
using PricedQuantity = std::pair<std::int64_t, double>;

struct InventionInput {
  std::vector<PricedQuantity> inputs;     // one attempt without a decryptor (datacores, relic)
  std::vector<PricedQuantity> materials;  // one manufacturing run at base quantities
  double base_chance = 0.0;
  std::int64_t base_runs = 0;
  std::int64_t units_per_run = 0;
  double item_value = 0.0;
  double invention_index = 0.0;
  double material_factor = 1.0;
  double cost_factor = 1.0;
  double manufacturing_index = 0.0;
  double facility_tax = 0.0;
  double net_price = 0.0;
  std::int32_t science1 = 0;
  std::int32_t science2 = 0;
  std::int32_t encryption = 0;
};

// One invented copy: what inventing it and building all its runs cost and earn.
struct InventionOutcome {
  std::optional<std::string> decryptor;
  double chance = 0.0;
  std::int64_t runs = 0;
  double invention_cost = 0.0;
  double build_materials = 0.0;
  double build_fee = 0.0;
  std::int64_t units = 0;
  double profit = 0.0;
  double profit_per_unit = 0.0;
  double cost_per_unit = 0.0;
  std::int32_t me = 0;
  std::int32_t te = 0;
};

// Whether a ranks strictly above b: the IEEE total order, except that a NaN ranks below every
// number (and equal to another NaN).
bool ranks_above(double a, double b);

// The success chance (0..1) with levels clamped to 0..5.
double invention_chance(double base_chance, std::int32_t science1, std::int32_t science2, std::int32_t encryption,
                        double multiplier);

// Inventing with this decryptor (or without one); nothing when it can't succeed or makes nothing.
std::optional<InventionOutcome> invention_outcome(const InventionInput& input,
                                                  const std::optional<Decryptor>& decryptor, double decryptor_price);

// The best of inventing without a decryptor and with each decryptor priced above 0, by profit
// per unit; a tie goes to the later candidate.
std::optional<InventionOutcome> best_invention(const InventionInput& input,
                                               const std::vector<std::pair<std::string, double>>& decryptor_prices);

}  // namespace kestrin::domain
