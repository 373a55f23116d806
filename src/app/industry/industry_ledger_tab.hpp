#pragma once
// The industry page's Ledger tab: archived manufacturing batches matched first in, first out
// against the pilots' wallet sales, per product and in six totals, and the pilots' recent
// courier contracts with the price per high-sec jump.
#include <string>

#include "app/industry/industry.hpp"
#include "app/web/page_parts.hpp"

namespace kestrin::app {

inline constexpr std::size_t LEDGER_COURIERS_SHOWN = 40;
inline constexpr double LEDGER_COURIER_WINDOW_SECS = 2'592'000.0;  // 30 days

// The tab body; `scan` is the last result, or null before the first scan. Its By product rows
// are the kept piece: drawn again only when the figures, the names or the scan change.
PageParts ledger_tab_parts(const IndustryResult& scan);
std::string render_ledger_tab(const IndustryResult& scan);
// Brings what the tab keeps up to what is stored now (after a sync stored sales or jobs), so
// that the next view finds it ready.
void prepare_ledger_tab();

}  // namespace kestrin::app
