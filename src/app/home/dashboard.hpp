#pragma once
// The dashboard screen: the EVE access warning, the Get started checklist, the key figures,
// the accounts with each pilot's worth, and the chart of net worth by day.
#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "app/access/access.hpp"
#include "app/readmodel/pilot_list.hpp"
#include "app/web/dispatch.hpp"
#include "core/store.hpp"

namespace kestrin::app {

// The latest net-worth snapshot of one pilot, in ISK.
struct NetWorthRow {
  std::int64_t character_id = 0;
  double wallet = 0;
  double assets = 0;
  double sell_orders = 0;
  double buy_escrow = 0;
};

struct DailyNetWorth {
  std::string date;  // "YYYY-MM-DD"
  double total = 0;
};

// What a period earned, in ISK; spending is stored negative.
struct Earnings {
  double missions = 0;
  double trading_gross = 0;
  double tax_paid = 0;
  double broker_fees_paid = 0;
  double broker_fees_matched = 0;
  double other_income = 0;
  double spending = 0;
  double industry = 0;
};
// missions + trading gross - tax - broker fees paid + other income + spending + industry.
double earnings_net(const Earnings& e);

// The parts of the finance view the dashboard reads.
struct DashboardFinance {
  std::vector<NetWorthRow> latest;          // one per pilot with a stored snapshot
  std::vector<DailyNetWorth> daily;         // oldest first
  std::map<std::string, Earnings> periods;  // by label: "Today", "7 days", ...
  double net_worth_total = 0;
};

// Where the dashboard's data comes from. The checklist and the scope groups are the EVE access
// page's; the finance archive is owned by its feature, which installs its function here. Tests
// replace any of them; a member left empty keeps the default noted beside it.
struct DashboardSources {
  // The finance view for the pilots (in pilot-row order); fallback: an error (no figures, no chart).
  std::function<std::expected<DashboardFinance, std::string>(const std::vector<PilotRow>&)> finance;
  // The checklist items; default: the EVE access page's Get started list.
  std::function<std::vector<ChecklistItem>()> checklist;
  // The items' HTML, concatenated; default: the EVE access page's rendering.
  std::function<std::string(const std::vector<ChecklistItem>&)> checklist_html;
  // Whether a stored pilot misses an ESI scope group (every group when it needs a new login);
  // default: it needs a new login or a scope group of the access page lacks a granted scope.
  std::function<bool(const core::Character&)> missing_access;
};
// Replaces the non-empty members.
void set_dashboard_sources(DashboardSources sources);
// Back to the fallbacks (tests).
void reset_dashboard_sources();

// The body of the dashboard screen. Never fails; reads only.
std::string render_dashboard_screen();

}  // namespace kestrin::app
