#pragma once
// The trade ticket's panel: the queue's mode, item, price, quantity and message, and the
// buttons that post its actions.
#include <string>

#include "domain/trade_ticket.hpp"

namespace kestrin::app {

// The panel of one view of the queue.
std::string ticket_panel_html(const domain::TicketView& view);
// The panel of the queue as it is now (made on first use); never fails.
std::string render_ticket_panel();

}  // namespace kestrin::app
