#pragma once
// The Finances screen (net worth, earnings by category in four windows, worth by pilot, the
// net-worth chart and the sync button) and the Wallet tab of a pilot's character screen.
#include <string>

#include "app/readmodel/pilot_list.hpp"
#include "domain/finance.hpp"

namespace kestrin::app {

// The body of the "finances" screen. Never fails.
std::string render_finances_page();
// The body for one finance view.
std::string finances_page_html(const domain::FinanceSummary& summary);

// The Wallet tab of one stored pilot. Never fails.
std::string render_wallet_tab(const PilotRow& pilot);
std::string wallet_tab_html(const domain::FinanceSummary& summary, const PilotRow& pilot);

}  // namespace kestrin::app
