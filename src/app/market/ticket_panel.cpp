/*
 * Draws the trade ticket as an HTML panel in two steps: the queue's state is taken as a view under
 * the ticket's mutex, and the markup is then built from that view alone. The buttons are plain
 * forms that post to the ticket action route, which answers with the whole page drawn again, so
 * the panel keeps nothing between requests.
 */
#include "app/market/ticket_panel.hpp"

#include <fmt/format.h>

#include <mutex>

#include "app/market/ticket.hpp"
#include "app/web/html.hpp"

namespace kestrin::app {
namespace {

constexpr const char* NONE = "—";

// The three arguments go into the markup unescaped, so callers must pass fixed texts like the
// literals below, not text from a form or ESI.
std::string action_form(const char* action, const char* label, const char* button_class) {
  return fmt::format(
      "<form method=\"post\" action=\"/ticket/action\" class=\"inline\"><input type=\"hidden\" name=\"action\" "
      "value=\"{}\"><button class=\"{}\">{}</button></form>",
      action, button_class, label);
}

}  // namespace

std::string ticket_panel_html(const domain::TicketView& view) {
  const auto& item = view.item;
  const std::string name = item ? html_escape(item->name) : "Nothing queued";
  // No item and an item without a price both come out as the dash; a price keeps two decimals, a
  // quantity none.
  const std::string price = item && item->price ? fmt_number(*item->price, 2) : NONE;
  const std::string quantity = item && item->quantity ? fmt_number(static_cast<double>(*item->quantity), 0) : NONE;
  std::string out = "<section class=\"panel\"><header><h2>Trade ticket</h2></header><div class=\"scroll\">";
  out +=
      "<p class=\"muted small\">Ctrl+Alt+F9 next, F10 quantity, F11 mode, F12 skip. Keys only copy a price or ask ESI "
      "to open the market window.</p>";
  out += "<div class=\"kpis\">";
  out += fmt::format(
      "<div class=\"kpi\"><h3>{}</h3><div class=\"big\">{}</div><p class=\"muted small\">{} left in this "
      "pass</p></div>",
      html_escape(view.title), name, view.left);
  out += fmt::format("<div class=\"kpi\"><h3>Price</h3><div class=\"big\">{}</div></div>", price);
  out += fmt::format("<div class=\"kpi\"><h3>Quantity</h3><div class=\"big\">{}</div></div>", quantity);
  out += "</div>";
  out += fmt::format("<p>{}</p>", html_escape(view.message));
  out += fmt::format("<p class=\"muted small\">{} {}</p>", item ? html_escape(item->pilot) : "",
                     item ? html_escape(item->note) : "");
  out += action_form("next", "Next", "btn sm primary");
  out += action_form("price", "Copy price", "btn sm");
  out += action_form("qty", "Copy quantity", "btn sm");
  out += action_form("mode", "Mode", "btn sm");
  out += action_form("skip", "Skip", "btn sm");
  out += "</div></section>";
  return out;
}

std::string render_ticket_panel() {
  domain::TicketView view;
  {
    // The queue may be made by this very call, so that step needs the lock too. It is released
    // before the HTML is built.
    std::lock_guard lock(TRADE_TICKET.mutex);
    view = domain::ticket_view(ticket_queue(TRADE_TICKET.queue));
  }
  return ticket_panel_html(view);
}

}  // namespace kestrin::app
