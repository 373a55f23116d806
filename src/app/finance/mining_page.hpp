#pragma once
// The Mining screen: ISK mined today, in 7 and 30 days and per hour of timed mining, the pilots,
// the ores and a chart of ISK mined by day, with a button that syncs the ledger now.
#include <string>

#include "domain/mining.hpp"

namespace kestrin::app {

// The body of the "mining" screen. Never fails.
std::string render_mining_page();

// The body for one summary.
std::string mining_page_html(const domain::MiningSummary& summary);

}  // namespace kestrin::app
