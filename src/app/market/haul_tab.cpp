/*
 * Turns the HAUL_SCAN slot into the haul tab's HTML. The renderer holds the slot's lock from start
 * to end, puts progress or failure text first, then adds either a first-time hint or the last
 * result. The result part reads the hub recorded in the scan and compares it with the hub now set,
 * so older results stay visible under a warning. Rows are shown in the order the scan left them,
 * and the summary's total covers only the rows shown.
 */
#include "app/market/haul_tab.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <mutex>

#include "app/market/haul_scan.hpp"
#include "app/readmodel/industry_settings.hpp"
#include "app/readmodel/prefs.hpp"
#include "app/web/html.hpp"
#include "core/user_db.hpp"
#include "domain/dates.hpp"
#include "domain/wording.hpp"

namespace kestrin::app {
namespace {

// Limits both the table and the profit total; the summary still counts every row the scan kept.
constexpr std::size_t ROWS_SHOWN = 150;

// Builds ten cells in the order of the table head in result_html, so a column added or moved in
// one must be changed in the other. ROI is held as a fraction: 0.12 prints as 12%. Names are
// escaped here, since the format string inserts them as they are.
std::string haul_row(const domain::HaulRow& r) {
  return fmt::format(
      "<tr><td>{}</td><td>{} <span class=\"muted small\">{}j</span></td><td class=\"num\">{}</td>"
      "<td class=\"num\">{} <span class=\"muted small\">{}</span></td><td class=\"num\">{:.0f}</td>"
      "<td class=\"num\">{}</td><td class=\"num\">{}</td><td class=\"num\">{}</td>"
      "<td class=\"num\"><b class=\"good\">{}</b></td><td class=\"num\">{:.0f}%</td></tr>",
      html_escape(r.name), html_escape(r.from_hub.name), r.jumps, fmt_isk_short(r.buy_price),
      fmt_isk_short(r.sell_price), r.listed ? "list" : "sell to buy order", r.units, fmt_number(r.volume_m3, 0),
      fmt_isk_short(r.courier_per_unit), fmt_isk_short(r.profit_per_unit), fmt_isk_short(r.profit), r.roi * 100.0);
}

std::string result_html(const domain::HaulScan& scan, const TradeHub& current, const IndustrySettings& settings) {
  std::string out;
  // The user can switch hubs after a scan. The old rows are still valid for the hub they were
  // computed for, so they are kept and labelled rather than hidden.
  if (!(scan.hub == current)) {
    out += fmt::format("<p class=\"warnc\">These results sell into {}. Rescan to sell into {}.</p>",
                       html_escape(scan.hub.name), html_escape(current.name));
  }
  // With 400 rows, 150 are shown and totalled; with 40, all 40 are.
  const std::size_t shown = std::min(scan.rows.size(), ROWS_SHOWN);
  std::string rows;
  double top = 0.0;
  for (std::size_t i = 0; i < shown; ++i) {
    rows += haul_row(scan.rows[i]);
    top += scan.rows[i].profit;
  }
  // The placeholder spans all ten columns and keeps the table whole when the scan finished but
  // found nothing.
  if (shown == 0) rows = "<tr><td colspan=\"10\" class=\"muted\">Nothing clears the bar right now.</td></tr>";
  std::string skipped;
  if (!scan.skipped.empty()) {
    std::string notes;
    // The separator goes before each entry except the first. The joined text is escaped once
    // afterwards, because entries can carry error messages from a price fetch.
    for (std::size_t i = 0; i < scan.skipped.size(); ++i) notes += (i ? ", " : "") + scan.skipped[i];
    skipped = fmt::format(" <span class=\"warnc\">Skipped: {}.</span>", html_escape(notes));
  }
  const std::string stamp = domain::utc_stamp(scan.scanned_at);
  const std::string hub = html_escape(scan.hub.name);
  // Arguments fill the placeholders by position, and the hub name and time stamp are each passed
  // twice. The stamp serves as the data-ago attribute and as the visible text.
  out += fmt::format(
      "<section class=\"panel\"><header><h2>Hauling into {}</h2><span class=\"sub\">buy at another hub, courier it, "
      "sell here</span></header><p class=\"summary\"><b>{}</b> {} clear {:.0f}% after fees and courier, "
      "<b class=\"good\">{}</b> if you did the top {}. Checked {} {}, scanned <span data-ago=\"{}\">{}</span>."
      "{}<span class=\"muted\">Buy price is the hub's 5th-percentile ask (a real quantity, not one cheap order). Sold "
      "here instantly to the best buy order, or listed just under the lowest ask but never above the 30-day average, "
      "whichever pays more. Units: what the hub has listed, capped at your {:.0f}% share of {}'s daily volume. Courier "
      "{} a high-sec jump per {} m³ or {} collateral (Industry settings). Ships use packaged volume. Prices move: "
      "check the book before you buy.</span></p><div class=\"scroll\"><table class=\"sortable\"><thead><tr>"
      "<th>Item</th><th>Buy at</th><th class=\"num\">Buy</th><th class=\"num\">Sell here</th>"
      "<th class=\"num\">Units</th><th class=\"num\">m³</th><th class=\"num\">Courier/unit</th>"
      "<th class=\"num\">Profit/unit</th><th class=\"num\">Profit</th><th class=\"num\">ROI</th></tr></thead>"
      "<tbody>{}</tbody></table></div></section>",
      hub, scan.rows.size(), domain::noun_for(static_cast<std::int64_t>(scan.rows.size()), "item", "items"),
      domain::HAUL_MIN_ROI * 100.0, fmt_isk_short(top), shown, scan.items_checked,
      domain::noun_for(static_cast<std::int64_t>(scan.items_checked), "item", "items"), stamp, stamp, skipped,
      settings.share * 100.0, hub, fmt_isk_short(settings.per_jump), fmt_number(settings.load_m3, 0),
      fmt_isk_short(settings.collateral_cap), rows);
  return out;
}

}  // namespace

std::string render_haul_tab() {
  // Held through the whole render because result_html works on a reference into the slot, not on a
  // copy. A scan thread setting its status waits until the page is built.
  std::lock_guard lock(HAUL_SCAN.mutex);
  std::string out;
  // A running scan hides the previous error. Neither state hides the result: if the slot holds
  // one, it follows below the message.
  if (HAUL_SCAN.running) out = "<p>" + html_escape(HAUL_SCAN.status) + "</p>";
  else if (!HAUL_SCAN.error.empty()) out = "<p class=\"bad\">" + html_escape(scan_error_text(HAUL_SCAN)) + "</p>";
  if (!HAUL_SCAN.result) {
    return out +
           "<section class=\"panel\"><header><h2>Hauling</h2></header><div class=\"body\"><p>No hauling scan yet. "
           "Rescan (above) or wait for the background job (every 30 minutes).</p></div></section>";
  }
  // Read afresh for each render, so a hub change shows up without a new scan.
  const auto current = load_market_hub(core::user_db_path());
  return out + result_html(*HAUL_SCAN.result, current, load_industry_settings());
}

}  // namespace kestrin::app
