#pragma once
// The LP spend plan of the points held now, and the LP page's two tabs built from it: "What to
// buy" (every planned purchase, biggest profit first) and "Your points" (every balance).
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "app/lp/lp_scan.hpp"

namespace kestrin::app {

// One balance and its purchases: (row of the scan, redemptions), in plan order.
struct LpPlanEntry {
  LpBalance balance;
  std::vector<std::pair<const LpRow*, std::int64_t>> purchases;
};

// One entry per balance, most points first. Each balance spends its best ISK per LP first, but
// takes no more of an item than what is left of the user's share of a week's hub sales of it;
// that cap is kept per received type and shared by every balance and every offer of the item. The rows point into
// `scan`.
std::vector<LpPlanEntry> build_lp_plan(const LpScan& scan);

// The tab bodies of a scan result (the plan worked out afresh).
std::string render_lp_buy_tab(const LpScan& scan);
std::string render_lp_points_tab(const LpScan& scan);

}  // namespace kestrin::app
