#pragma once
// The Supply tab: the build plan with its shopping list, the ore at home, the courier contracts
// that ship the finished products, and the stock targets at the market hub.
#include <nlohmann/json.hpp>

#include <cstdint>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/industry/industry.hpp"

namespace kestrin::app {

// One line of the build plan as stored.
struct PlanEntry {
  std::int64_t type_id = 0;
  std::int64_t runs = 1;
  std::string builder;
  std::size_t index = 0;  // position in the stored array (what the Remove form posts)
  bool operator==(const PlanEntry&) const = default;
};

// The stored plan ("industry_plan"); anything unreadable reads as no line.
std::vector<PlanEntry> read_plan();
std::vector<PlanEntry> plan_from(const nlohmann::json& value);

// The stored stock targets ("industry_targets") as (type id, quantity), ascending type id.
std::vector<std::pair<std::int64_t, std::int64_t>> read_targets();
std::vector<std::pair<std::int64_t, std::int64_t>> targets_from(const nlohmann::json& value);

// The types that count as the user's products: manufactured in the jobs archive, planned or
// targeted. An archive that can't be read adds nothing.
std::set<std::int64_t> product_types(const std::vector<PlanEntry>& plan,
                                     const std::vector<std::pair<std::int64_t, std::int64_t>>& targets);

// A button that copies the whole-ISK value (the page script's data-copy) and shows it short.
std::string copy_button(double value, std::string_view title);

// The tab's body from the last scan and the stored plan and targets.
std::string render_supply_tab(const IndustryScan& scan);

}  // namespace kestrin::app
