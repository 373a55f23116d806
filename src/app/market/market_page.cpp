/*
 * Renders the flip finder's page body as HTML from the last scan, which background work leaves in
 * the shared FLIP_SCAN slot. A request first narrows its tab name to a known one, then loads the
 * hub and, for the flips tab, the marks. The scan note and the flips or deals tab are built while
 * the slot's mutex is held; the other tabs are rendered after it is released. The pieces are then
 * joined as note, links, hub form, optional item chart and tab body. The small price and quantity
 * helpers split what a button shows from what it copies.
 */
#include "app/market/market_page.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <mutex>
#include <set>

#include "app/jobs/kept_problems.hpp"
#include "app/market/haul_tab.hpp"
#include "app/market/market.hpp"
#include "app/market/market_marks.hpp"
#include "app/market/orders_tab.hpp"
#include "app/market/staples_tab.hpp"
#include "app/market_data/market_readers.hpp"
#include "app/readmodel/prefs.hpp"
#include "app/readmodel/readmodel_types.hpp"
#include "app/web/chart.hpp"
#include "app/web/dispatch.hpp"
#include "app/web/html.hpp"
#include "core/cache.hpp"
#include "core/user_db.hpp"
#include "domain/dates.hpp"
#include "domain/flipper.hpp"
#include "domain/wording.hpp"

namespace kestrin::app {
namespace {

using domain::FlipScan;
using domain::TradeHub;

// Counts rows shown, not flips looked at: marked flips are skipped without using up a place.
constexpr std::size_t MAX_FLIP_ROWS = 60;
constexpr std::size_t MAX_DEAL_ROWS = 40;

// The returned view points at a string literal, not at the request's text, so it stays valid after
// the request's buffers are gone. The match is exact, so an empty or differently cased name gives
// "flips".
std::string_view known_tab(std::string_view tab) {
  for (std::string_view t : {"flips", "deals", "staples", "haul", "orders"}) {
    if (tab == t) return t;
  }
  return "flips";
}

// The order of the checks sets what wins: a running scan hides an earlier error, and an error
// hides the hub warning. The note doesn't decide whether rows are shown; a kept result is still
// listed under it.
std::string scan_note(const ScanSlot<FlipScan>& slot, const TradeHub& hub) {
  if (slot.running) return fmt::format("<p>{}</p>", html_escape(slot.status));
  if (!slot.error.empty()) return fmt::format("<p class=\"bad\">{}</p>", html_escape(scan_error_text(slot)));
  if (slot.result) {
    // After a hub change the old result stays in the slot until a rescan replaces it, so its rows
    // still show, under a warning that names the hub they were priced for.
    if (slot.result->hub == hub) return {};
    return fmt::format("<p class=\"warnc\">These results are for {}. Rescan to price {}.</p>",
                       html_escape(slot.result->hub.name), html_escape(hub.name));
  }
  return fmt::format(
      "<p>No scan yet. Rescan downloads {}'s order book. The background job also runs every 15 minutes.</p>",
      html_escape(hub.region_name));
}

// Both arguments go into the markup as they are, so a caller must escape any text that isn't its
// own; the trader's name arrives here already escaped.
std::string kpi(std::string_view title, std::string_view value_html) {
  return fmt::format("<div class=\"kpi\"><h3>{}</h3><div class=\"big\">{}</div></div>", title, value_html);
}

// `scan` is a reference into FLIP_SCAN, so the caller holds the slot's mutex for the whole call.
// `marked` holds type ids as decimal text.
std::string flips_tab(const FlipScan& scan, const std::set<std::string>& marked) {
  // Escaped once here for the attribute, the tile and the footer below; escaping it again at one
  // of those places would show the entities as text.
  const std::string trader = html_escape(scan.trader);
  std::string rows;
  std::size_t shown = 0;
  for (const auto& f : scan.flips) {
    // With 70 flips of which 5 among the first 65 are marked, the loop stops after looking at 65
    // and shows 60, in the scan's order.
    if (shown == MAX_FLIP_ROWS) break;
    const std::string id = std::to_string(f.type_id);
    if (marked.contains(id)) continue;
    ++shown;
    const std::string buy = price_text(f.buy_price);
    const auto qty = domain::suggested_buy_quantity(f.units_per_day, f.trend_pct, f.daily_volume, 3.0);
    // The placeholders are numbered because the id and the buy price each appear several times. A
    // new argument belongs at the end, or the later numbers must move with it. {1} is the plain
    // price text, so the row's copy value and both buttons carry the same digits.
    rows += fmt::format(
        "<tr data-key=\"{0}\" data-copyv=\"{1}\"><td><a href=\"/flips?type_id={0}\">{2}</a></td>"
        "<td class=\"num\">{3}</td><td class=\"num\">{4}</td><td class=\"num\">{5}</td>"
        "<td class=\"num\">{6:.1f}%</td><td class=\"num\">{7}</td><td class=\"acts\"><span class=\"a\">"
        "<button type=\"button\" class=\"mini ghost\" data-open-type=\"{0}\" data-open-char=\"{8}\" "
        "data-price=\"{1}\" title=\"Open the market in game and copy the buy price (Enter)\">Open</button>"
        "<button type=\"button\" class=\"mini ghost\" data-mark=\"/flips/placed\" data-type=\"{0}\" "
        "data-price=\"{1}\" title=\"I've placed the buy order: hide this until my orders update\">"
        "\u2713 Ordered</button></span></td></tr>",
        id, buy, html_escape(f.name), price_copy_button(f.buy_price, "Copy buy price"),
        price_copy_button(f.sell_price, "Copy sell price"), quantity_copy_button(qty), f.margin_pct,
        fmt_isk_short(f.isk_per_day), trader);
  }
  std::string out = "<div class=\"kpis\">";
  out += kpi("Orders", fmt_number(static_cast<double>(scan.order_count), 0));
  // Counts the scan's whole list, so it can be higher than the rows below, which leave out marked
  // flips and stop at the limit.
  out += kpi("Flips", std::to_string(scan.flips.size()));
  out += kpi("Trader", trader);
  out += "</div>";
  std::string body = fmt::format(
      "<table><thead><tr><th>Item</th><th class=\"num\">Buy</th><th class=\"num\">Sell</th><th class=\"num\">Qty</th>"
      "<th class=\"num\">Margin</th><th class=\"num\">ISK/day</th><th></th></tr></thead><tbody>{}</tbody></table>"
      "<p class=\"muted small\">Click a price or quantity to copy it. Open copies the buy price: paste it into the "
      "order with Ctrl+V. Select a row, then C copies it and Enter opens it. {} {} from {} {}, {:.0f}s, "
      "scanned {}. Fees follow {}. Ctrl+Alt+F9 steps the trade ticket.</p>",
      rows, scan.candidate_count,
      domain::noun_for(static_cast<std::int64_t>(scan.candidate_count), "candidate", "candidates"), scan.type_count,
      domain::noun_for(static_cast<std::int64_t>(scan.type_count), "type", "types"), scan.elapsed_secs,
      domain::unix_secs_to_date(scan.fetched_at), trader);
  if (!scan.notes.empty()) {
    body += fmt::format("<p class=\"bad\">{}{}</p>", html_escape(domain::notes_text(scan.notes)),
                        html_escape(seen_at_text(scan.fetched_at)));
  }
  return out + panel_html("Flips", body);
}

// Like flips_tab, reads the scan under the caller's lock. Marks play no part here, so a deal stays
// listed until a scan drops it.
std::string deals_tab(const FlipScan& scan) {
  const std::string trader = html_escape(scan.trader);
  std::string rows;
  for (std::size_t i = 0; i < scan.deals.size() && i < MAX_DEAL_ROWS; ++i) {
    const auto& d = scan.deals[i];
    const std::string price = price_text(d.buy_price);
    const std::string name = html_escape(d.name);
    // The row key joins type and price, as in "34:5.20", which keeps two deals in one item at
    // different prices apart. The row's copy value is the name, not the price as on the flips tab.
    // The profit column is for the whole lot: 200 units at 1,500 each make 300,000.
    rows += fmt::format(
        "<tr data-key=\"{0}:{1}\" data-copyv=\"{2}\"><td>{2}</td><td>{3}</td><td class=\"num\">{4}</td>"
        "<td class=\"num\">{5}</td><td class=\"num\">{6}</td><td class=\"acts\"><span class=\"a\">"
        "<button type=\"button\" class=\"mini ghost\" data-open-type=\"{0}\" data-open-char=\"{7}\" data-price=\"{1}\" "
        "title=\"Open this item's market window and copy the price (Enter)\">Open</button>"
        "<button type=\"button\" class=\"mini ghost\" data-copy=\"{2}\" "
        "title=\"Copy the item name for the market search\">Copy name</button></span></td></tr>",
        d.type_id, price, name, html_escape(d.kind), price_copy_button(d.buy_price, "Copy the price you pay"),
        quantity_copy_button(d.units), fmt_isk_short(static_cast<double>(d.units) * d.profit), trader);
  }
  // No deal is skipped in the loop, so empty rows mean the scan itself found none.
  if (rows.empty()) rows = "<tr><td colspan=\"6\" class=\"muted\">The last scan found no deals.</td></tr>";
  return panel_html(
      "Deals",
      "<p class=\"muted small\">Click the price or the quantity to copy it. Open copies the price: paste it into the "
      "order with Ctrl+V. C on a selected row copies the item name.</p><table><thead><tr><th>Item</th><th>Kind</th>"
      "<th class=\"num\">Price</th><th class=\"num\">Units</th><th class=\"num\">Profit</th><th></th></tr></thead>"
      "<tbody>" +
          rows + "</tbody></table>");
}

// The hidden tab field tells the POST handler where to return. Choosing a hub submits at once; the
// Set button serves browsers without scripts.
std::string hub_form(std::string_view tab, const TradeHub& hub) {
  return fmt::format(
      "<form method=\"post\" action=\"/flips/hub\" class=\"inline\" title=\"The station every market screen trades "
      "at: flips, orders, selling, staples, LP and industry prices, fees\"><input type=\"hidden\" name=\"tab\" "
      "value=\"{}\"><label class=\"muted small\">Trade hub <select name=\"station_id\" "
      "onchange=\"this.form.submit()\">{}</select></label><noscript><button class=\"btn sm\">Set</button>"
      "</noscript></form>",
      html_escape(tab), hub_options(hub));
}

// The hidden tab also picks the scan: "haul" starts the hauling scan, the other tabs the flip
// scan.
std::string page_links(std::string_view tab) {
  return fmt::format(
      "<p><a href=\"/flips\">Flips</a> · <a href=\"/flips?tab=deals\">Deals</a> · "
      "<a href=\"/flips?tab=staples\">Staples</a> · <a href=\"/flips?tab=haul\">Hauling</a> · "
      "<a href=\"/ticket\">Trade ticket</a></p>\n<form method=\"post\" action=\"/flips/rescan\" class=\"inline\">"
      "<input type=\"hidden\" name=\"tab\" value=\"{}\"><button class=\"btn sm\">Rescan</button></form>\n",
      html_escape(tab));
}

}  // namespace

std::string price_text(double price) { return fmt::format("{:.2f}", price); }

// Shown and copied text both have two decimals, so the pasted price is the one the user saw, less
// the separators.
std::string price_copy_button(double price, std::string_view tooltip) {
  return copy_button(fmt_number(price, 2), price_text(price), tooltip);
}

// The double is for display only. The copied digits come from the integer itself, so they stay
// exact even where a double would round.
std::string quantity_copy_button(std::int64_t quantity) {
  return copy_button(fmt_number(static_cast<double>(quantity), 0), std::to_string(quantity), "Copy quantity");
}

// Matches by station id. If none matches, no option is marked and the browser shows the first one
// in the list.
std::string hub_options(const TradeHub& current) {
  std::string out;
  for (const auto& hub : domain::TRADE_HUBS) {
    out += fmt::format("<option value=\"{}\"{}>{}</option>", hub.station_id,
                       hub.station_id == current.station_id ? " selected" : "", html_escape(hub.name));
  }
  return out;
}

// Gives a panel in every case: the chart, or the reason there is none. Without a client the name
// comes from the static data; with one it is resolved through ESI. Either way an unknown type
// shows its decimal id.
std::string render_type_chart(std::int64_t type_id) {
  auto client = core::public_esi_client();
  const auto hub = load_market_hub(core::user_db_path());
  if (!client) {
    // No history to chart without a client: the panel says why (the name from the static data).
    const auto names = market_type_names({type_id});
    const auto found = names.find(type_id);
    const std::string name = found != names.end() ? found->second : std::to_string(type_id);
    const std::string title = fmt::format("30 days in {} · {}", hub.region_name, name);
    return panel_html(name,
                      fmt::format("<p class=\"bad small\">{}</p>",
                                  page_text_html(with_cause(title + ": Couldn't reach ESI.", client.error().message))));
  }
  // Filled with the reason when the history can't be read, which an empty list of days alone
  // wouldn't tell.
  std::string unread;
  auto days = region_type_history(core::open_static_cache(), *client, hub.region_id, type_id, nullptr, &unread);
  // Must come before the trim below, which keeps the tail: out of order, it would drop recent days
  // instead of the oldest.
  std::stable_sort(days.begin(), days.end(),
                   [](const domain::HistoryDay& a, const domain::HistoryDay& b) { return a.date < b.date; });
  // With 45 days the first 15 go; with 30 or fewer nothing does, and the chart is simply shorter.
  if (days.size() > 30) days.erase(days.begin(), days.end() - 30);
  const auto names = resolve_names(*client, {type_id});
  auto found = names.find(type_id);
  const std::string name = found != names.end() ? found->second : std::to_string(type_id);
  std::vector<HistoryPoint> points;
  points.reserve(days.size());
  // The fields are filled by position: average, lowest, highest.
  for (const auto& d : days) points.push_back(HistoryPoint{d.date, d.average, d.lowest, d.highest});
  // A history that couldn't be read is no short one.
  const std::string title = fmt::format("30 days in {} · {}", hub.region_name, name);
  const std::string chart =
      unread.empty() ? render_history_chart(title, points)
                     : fmt::format("<p class=\"bad small\">{}: {}</p>", html_escape(title), html_escape(unread));
  return panel_html(name, chart + fmt::format("<p class=\"muted small\">Click an item in the list to chart it. "
                                              "<a href=\"/market?type_id={}\">Hub prices</a></p>",
                                              type_id));
}

// The tab is narrowed first, so the code below compares and prints only known names.
std::string render_flips_page(std::string_view requested_tab, std::optional<std::int64_t> type_id) {
  const std::string_view tab = known_tab(requested_tab);
  const auto hub = load_market_hub(core::user_db_path());
  std::set<std::string> marked;
  // Read before the lock is taken, so a database read doesn't keep a scan waiting for the slot.
  // Other tabs leave the set empty.
  if (tab == "flips") marked = recent_mark_keys(domain::FLIPS_PLACED, domain::PLACED_KEPT_SECS);

  std::string note, body;
  {
    // One lock covers note and body, so both describe the same state of the slot. Both are
    // finished strings by the end of the block, and nothing refers to the scan result after that.
    std::lock_guard lock(FLIP_SCAN.mutex);
    note = scan_note(FLIP_SCAN, hub);
    if (FLIP_SCAN.result && tab == "flips") body = flips_tab(*FLIP_SCAN.result, marked);
    if (FLIP_SCAN.result && tab == "deals") body = deals_tab(*FLIP_SCAN.result);
  }
  // Rendered outside the lock, so the work of these tabs doesn't hold up a scan that wants to
  // store its result.
  if (tab == "orders") body = render_orders_tab();
  if (tab == "staples") body = render_staples_tab();
  if (tab == "haul") body = render_haul_tab();

  std::string out = note;
  out += page_links(tab);
  out += hub_form(tab, hub);
  if (type_id) out += render_type_chart(*type_id);
  out += body;
  return out;
}

}  // namespace kestrin::app
