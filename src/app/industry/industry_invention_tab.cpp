/*
 * Draws the result of the last invention scan as HTML. The scan's rows are dealt into two tables
 * by one test: a row with an empty train list can be invented now, any other goes to the training
 * table. The row helpers turn one row into table cells, and the rendering function puts the
 * status, counts and headings around them. It reads the shared INVENTION_SCAN slot under its lock
 * and changes nothing there.
 */
#include "app/industry/industry_invention_tab.hpp"

#include <fmt/format.h>

#include <mutex>

#include "app/industry/industry_invention.hpp"
#include "app/web/html.hpp"
#include "domain/dates.hpp"
#include "domain/text.hpp"

namespace kestrin::app {
namespace {

// Caps on the rows drawn, not on the rows counted. The scan puts the highest ISK a day first, so
// what is cut is the least rewarding end of each table.
constexpr std::size_t MAIN_ROWS = 100;
constexpr std::size_t TRAINING_ROWS = 40;

// The name is escaped here, so callers insert the text as it is.
std::string decryptor_text(const InventionOutcome& o) { return o.decryptor ? html_escape(*o.decryptor) : "none"; }

// Gives eleven cells in the order of the main table's headings; a new column also needs a heading
// and a larger colspan in the empty-table row. The chance is a fraction, so 0.34 shows as 34%. The
// invention cost covers all units of the outcome: 6,000,000 ISK over 10 units is 600,000 a unit.
std::string main_row(const InventionRow& r) {
  const auto& o = r.outcome;
  return fmt::format(
      "<tr><td>{} <span class=\"muted small\">{}</span></td><td>{}</td><td class=\"num\">{:.0f}%</td><td>{}</td>"
      "<td class=\"num\">{} <span class=\"muted small\">ME{} TE{}</span></td><td class=\"num\">{}</td>"
      "<td class=\"num\">{}</td><td class=\"num\">{}</td><td class=\"num\"><b class=\"good\">{}</b></td>"
      "<td class=\"num\">{:.0f}</td><td class=\"num\"><b>{}</b></td></tr>",
      html_escape(r.product_name), r.tier, html_escape(r.inventor), o.chance * 100.0, decryptor_text(o), o.runs, o.me,
      o.te, fmt_isk_short(o.invention_cost / static_cast<double>(o.units)), fmt_isk_short(o.cost_per_unit),
      fmt_isk_short(r.sell_price), fmt_isk_short(o.profit_per_unit), r.daily_volume, fmt_isk_short(r.isk_per_day));
}

// Gives seven cells to match the training table's headings. The missing skills stand where the
// main table has the inventor, joined into one list first and then escaped as a whole.
std::string training_row(const InventionRow& r) {
  const auto& o = r.outcome;
  return fmt::format(
      "<tr><td>{} <span class=\"muted small\">{}</span></td><td class=\"small\">{}</td><td class=\"num\">{:.0f}%</td>"
      "<td>{}</td><td class=\"num\"><b class=\"good\">{}</b></td><td class=\"num\">{:.0f}</td>"
      "<td class=\"num\"><b>{}</b></td></tr>",
      html_escape(r.product_name), r.tier, html_escape(domain::join(r.train, ", ")), o.chance * 100.0,
      decryptor_text(o), fmt_isk_short(o.profit_per_unit), r.daily_volume, fmt_isk_short(r.isk_per_day));
}

}  // namespace

std::string render_invention_tab() {
  // Held to the end because `scan` below is a reference into the slot, not a copy: a result
  // replaced in the meantime would pull the rows away during the loop.
  std::lock_guard lock(INVENTION_SCAN.mutex);
  std::string status;
  // Running is tested first, so an error shows only while no scan is under way. Either text goes
  // above whatever result is present.
  if (INVENTION_SCAN.running) {
    status = "<p class=\"muted\">Costing invention…</p>";
  } else if (!INVENTION_SCAN.error.empty()) {
    status = fmt::format("<p class=\"bad\">{}</p>", html_escape(scan_error_text(INVENTION_SCAN)));
  }
  // Returning here also keeps the dereference below valid.
  if (!INVENTION_SCAN.result) {
    return status +
           "<section class=\"panel\"><div class=\"body\"><p>Invention is costed after each Industry scan. Rescan "
           "starts one.</p></div></section>";
  }
  const InventionScan& scan = *INVENTION_SCAN.result;

  std::size_t inventable = 0;
  std::size_t training = 0;
  std::string body;
  std::string training_body;
  for (const auto& row : scan.rows) {
    if (row.train.empty()) {
      // The counter rises for every such row, but only the first 100 are drawn: 130 inventable
      // rows give 130 in the summary and 100 in the table. Training rows are counted the same way
      // against their own cap.
      if (inventable++ < MAIN_ROWS) body += main_row(row);
    } else if (training++ < TRAINING_ROWS) {
      training_body += training_row(row);
    }
  }
  if (body.empty()) {
    body =
        "<tr><td colspan=\"11\" class=\"muted\">Nothing profitable to invent with your pilots' skills right now. See "
        "what's worth training for below.</td></tr>";
  }
  const std::string hub = html_escape(scan.hub_name);
  std::string training_section;
  // With no training rows the section stays an empty string and adds nothing to the page.
  if (training > 0) {
    training_section = fmt::format(
        "<section class=\"panel\"><header><h2>Worth training for</h2><span class=\"sub\">profitable even at the "
        "minimum skill levels; nobody can invent these yet</span></header>\n            <p class=\"summary\"><span "
        "class=\"muted\">Costed with the required skills at their minimum level (higher levels raise the chance and "
        "the profit). \"Train\" lists what none of your pilots has yet; any one pilot needs all of it.</span></p>\n"
        "            <div class=\"scroll\"><table class=\"sortable\"><thead><tr><th>Item</th><th>Train</th><th "
        "class=\"num\">Chance</th><th>Decryptor</th><th class=\"num\">Profit/unit</th><th class=\"num\">{}/day</th><th "
        "class=\"num\">ISK/day</th></tr></thead>\n            <tbody>{}</tbody></table></div></section>",
        hub, training_body);
  }
  // The arguments follow the sentence, not the order of the fields in InventionScan.
  const std::string left_out = fmt::format(
      " Left out: {} need invention skills none of your pilots have, {} lose money, {} have an input with no seller "
      "at the materials hub.",
      scan.no_inventor, scan.lose_money, scan.no_seller);
  const std::string scanned = domain::utc_stamp(scan.scanned_at);
  // The placeholders are numbered because the hub name {3} and the time stamp {5} are used more
  // than once.
  return fmt::format(
      "{0}<section class=\"panel\"><header><h2>Invention</h2><span class=\"sub\">T2: T1 copy + datacores · T3: relic "
      "+ datacores (+ decryptor) → copy → build</span></header>\n        <p class=\"summary\"><b>{1}</b> T2 and T3 "
      "items make a profit to invent and build, out of {2} that {3} trades.{4} Scanned <span "
      "data-ago=\"{5}\">{5}</span>.\n        <span class=\"muted\">Chance = base × (1 + (science + science)/30 + "
      "encryption/40) × decryptor, with the best of your pilots. Each copy carries the datacores, decryptor, and "
      "invention fees of its failed attempts. Inputs at {6}'s lowest ask, or {3}'s when {6} has no seller (bought, "
      "not built); T3 relics are used up by every attempt and priced the same way, sold at {3}'s lowest ask but "
      "never above the 30-day average, after fees. The decryptor is whichever earns most per unit. ISK/day = profit "
      "per unit × your Industry share of {3}'s daily sales. T1 copies and the copying time aren't counted.</span>"
      "</p>\n        <div class=\"scroll\"><table class=\"sortable\"><thead><tr><th>Item</th><th>Inventor</th><th "
      "class=\"num\">Chance</th><th>Decryptor</th><th class=\"num\">Runs per copy</th><th "
      "class=\"num\">Invention/unit</th><th class=\"num\">Cost/unit</th><th class=\"num\">Sells</th><th "
      "class=\"num\">Profit/unit</th><th class=\"num\">{3}/day</th><th class=\"num\">ISK/day</th></tr></thead>\n "
      "       <tbody>{7}</tbody></table></div></section>{8}",
      status, inventable, scan.traded, hub, left_out, scanned, html_escape(scan.materials_hub_name), body,
      training_section);
}

}  // namespace kestrin::app
