#pragma once
// The trade ticket's three work lists, built afresh on every Next or Skip from the last flip
// scan, the staples, the marks and (for the sell and re-price lists) the trading pilot's ESI.
#include <expected>
#include <string>
#include <vector>

#include "domain/trade_ticket.hpp"

namespace kestrin::app {

using TicketList = std::expected<std::vector<domain::TicketItem>, std::string>;

// Buy orders to place for the best flips; "No flip scan yet." before the first finished scan.
TicketList buy_list();
// Hangar stock in the hub station to list for sale (at most 30 types).
TicketList sell_list();
// The pilot's orders at the hub that others have undercut or outbid, with the price to beat.
TicketList undercut_list();

}  // namespace kestrin::app
