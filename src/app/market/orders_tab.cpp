/*
 * Draws the pilots' open orders at the user's hub as a table, one row per order with a verdict
 * against the rival prices. render_orders_tab collects the re-priced marks, the stored pilots and
 * the hub; orders_tab_text then reads the orders and the rival quotes, and order_row turns each
 * order into HTML. The quotes can only be read after the orders, which supply both the types to
 * look up and the order ids that must not count as rivals.
 */
#include "app/market/orders_tab.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "app/market/market_marks.hpp"
#include "app/market/market_page.hpp"
#include "app/market/own_orders.hpp"
#include "app/readmodel/prefs.hpp"
#include "app/web/dispatch.hpp"
#include "app/web/drawn_per_thread.hpp"
#include "app/web/html.hpp"
#include "core/esi/esi.hpp"
#include "core/store.hpp"
#include "core/user_db.hpp"

namespace kestrin::app {
namespace {

constexpr std::string_view NO_ORDERS_READ = "Your orders aren't known: no pilot's orders could be read.";

std::string order_row(const HubOrder& row, const RivalQuotes& quotes, const std::set<std::string>& repriced) {
  const auto& o = row.order;
  auto quote = quotes.find(o.type_id);
  // A type whose book failed has no entry, so the verdict gets a null quote, not an empty one,
  // which would mean that the book was read. The marks are keyed by the order id as text, hence
  // to_string.
  const auto verdict = domain::judge_own_order(o, quote != quotes.end() ? &quote->second : nullptr,
                                               repriced.contains(std::to_string(o.order_id)));
  const std::string beat = verdict.price_to_beat ? price_text(*verdict.price_to_beat) : std::string();
  const std::string beat_cell = verdict.price_to_beat
                                    ? price_copy_button(*verdict.price_to_beat, "Copy the price to beat")
                                    : std::string("\u2014");
  std::string action;
  // A row already marked is dimmed instead, and one without a price to beat has nothing to stop
  // flagging.
  if (!verdict.repriced && verdict.price_to_beat) {
    action = fmt::format(
        "<button type=\"button\" class=\"mini ghost\" data-mark=\"/flips/repriced\" data-order=\"{}\" "
        "data-type=\"{}\" data-price=\"{}\" title=\"I've re-priced it: stop flagging it until the market data "
        "catches up\">\u2713 Re-priced</button>",
        o.order_id, o.type_id, html_escape(beat));
  }
  // With nothing to beat, data-copyv falls back to the order's own price, while data-price on the
  // Open button is left empty.
  return fmt::format(
      "<tr data-key=\"{}\" data-copyv=\"{}\"{}><td>{}</td><td>{}</td><td>{}</td><td class=\"num\">{}</td>"
      "<td class=\"num\">{}</td><td class=\"{}\">{}</td><td class=\"acts\"><span class=\"a\">"
      "<button type=\"button\" class=\"mini ghost\" data-open-type=\"{}\" data-open-char=\"{}\" data-price=\"{}\" "
      "title=\"Open the market and copy the price to beat (Enter)\">Open</button>{}</span></td></tr>",
      o.order_id, html_escape(verdict.price_to_beat ? beat : price_text(o.price)),
      verdict.repriced ? " class=\"dim\"" : "", html_escape(row.pilot), html_escape(row.item),
      o.is_buy_order ? "buy" : "sell", price_copy_button(o.price, "Copy your price"), beat_cell, verdict.css_class(),
      verdict.label(), o.type_id, html_escape(row.pilot), html_escape(beat), action);
}

std::string orders_tab_text(const core::PilotList& pilots, const domain::TradeHub& hub,
                            const std::set<std::string>& repriced);

}  // namespace

std::string render_orders_tab() {
  const auto repriced = recent_mark_keys(domain::ORDERS_MODIFIED, domain::MODIFIED_KEPT_SECS);
  auto pilots = core::stored_pilots();
  if (!pilots) return "<p>Couldn't open the character file.</p>";
  const auto hub = load_market_hub(core::user_db_path());
  // Without a client for anyone no order is read: the tab comes from the pilots and the cause
  // alone, and a full fleet's lines are drawn again only when one of them changes.
  if (const auto problem = core::esi_client_problem()) {
    // repriced isn't among the keys because only order_row uses it, and with a client problem
    // hub_orders yields no orders to draw. Anything else this text comes to depend on has to join
    // the keys, or an outdated text would be reused.
    return drawn_per_thread([&] { return orders_tab_text(**pilots, hub, repriced); }, *pilots, hub.station_id, hub.name,
                            *problem);
  }
  return orders_tab_text(**pilots, hub, repriced);
}

namespace {

std::string orders_tab_text(const core::PilotList& pilots, const domain::TradeHub& hub,
                            const std::set<std::string>& repriced) {
  const auto held = hub_orders(pilots, hub);
  const auto quotes = own_order_books(hub, held.types, held.order_ids);

  std::string body;
  for (const auto& r : held.orders) body += order_row(r, quotes, repriced);
  // Orders that couldn't be read are no orders: the table says so, and the notes why.
  if (pilots.empty()) {
    body = no_pilots_row(7);
  } else if (body.empty() && !held.unchecked.empty()) {
    // With 3 pilots and 3 unchecked, nothing was read; with 3 and 1, two pilots were read and have
    // no orders here. If all were read and none has an order, the body stays empty and only the
    // table head shows.
    const std::string none =
        held.unchecked.size() == pilots.size()
            ? std::string(NO_ORDERS_READ)
            : fmt::format("No open orders at {} from the pilots whose orders were read.", hub.name);
    body = fmt::format("<tr><td colspan=\"7\" class=\"muted\">{}</td></tr>", html_escape(none));
  }
  return panel_html(
      "My orders",
      fmt::format("<p class=\"muted small\">Click a price to copy it. Open copies the price to beat: right-click your "
                  "order, Modify order, then Ctrl+V. \u2713 Re-priced hides the row until the market data catches "
                  "up.</p>{}<table><thead><tr><th>Pilot</th><th>Item</th><th>Side</th><th class=\"num\">Your price</th>"
                  "<th class=\"num\">Price to beat</th><th>At {}</th><th></th></tr></thead><tbody>{}</tbody></table>",
                  note_paragraphs(held.unread, "bad small"), html_escape(hub.name), body));
}

}  // namespace

}  // namespace kestrin::app
