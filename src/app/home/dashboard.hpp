#pragma once
// The dashboard screen: the EVE access warning, the Get started checklist, the key figures,
// the accounts with each pilot's worth, and the chart of net worth by day.
#include <expected>
#include <functional>
#include <string>
#include <vector>

#include "app/readmodel/pilot_list.hpp"
#include "app/web/dispatch.hpp"
#include "app/web/get_started.hpp"
#include "core/store.hpp"
#include "domain/finance.hpp"

namespace kestrin::app {

// Where the dashboard's data comes from. The checklist and the scope groups are the EVE access
// page's; the finance view is the wallet archive's. Tests replace any of them; a member left
// empty keeps the default noted beside it.
struct DashboardSources {
  // The finance view for the pilots (in pilot-row order); default: fleet_networth_overview of
  // the user database for today.
  std::function<std::expected<domain::FinanceSummary, std::string>(const std::vector<PilotRow>&)> finance;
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
