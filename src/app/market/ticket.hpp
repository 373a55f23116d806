#pragma once
// The trade ticket in the app: the one process-wide queue, its loaders, the effects it asks
// for (a market window opened in the game client, a text on the clipboard, a mark saved) and
// the two entry points that run one queue operation under the ticket's lock.
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "domain/trade_ticket.hpp"

namespace kestrin::app {

inline constexpr const char* OPEN_WINDOW_SCOPE = "esi-ui.open_window.v1";

// The process-wide queue, empty until first use. Lock order: TRADE_TICKET before FLIP_SCAN,
// never the other way round (the loaders take FLIP_SCAN while the ticket is held).
struct TradeTicket {
  std::mutex mutex;
  std::optional<domain::TicketQueue> queue;
};
inline TradeTicket TRADE_TICKET;

// The queue in the locked slot, made with the three work lists on first use.
domain::TicketQueue& ticket_queue(std::optional<domain::TicketQueue>& slot);

// Opens the type's market window in the pilot's game client (the trader, else the main pilot,
// for an empty name) through ESI; every failure is told in the message.
domain::OpenWindowResult open_market_details(std::string_view pilot, std::int64_t type_id);
// What brings the named pilot's game client to the front once its market window opened (the
// previews feature's, which asks the user's setting first); set with the server's features.
// Without one no client is focused.
using ClientFocus = void (*)(std::string_view pilot_name);
void set_ticket_client_focus(ClientFocus focus);
// Puts the text on the desktop clipboard; true when it got there.
bool copy_to_clipboard(std::string_view text);
// The effects the queue runs: the two above and the mark of a worked item.
domain::TicketEffects& ticket_effects();

struct TicketReply {
  bool ok = false;
  std::string message;
  bool operator==(const TicketReply&) const = default;
};

// "ticket.next", "ticket.copy_qty", "ticket.cycle_mode" or "ticket.skip"; the reply is
// "{title} — {item} {message}", or "{title} — {message}" without an item.
TicketReply run_ticket_hotkey(std::string_view command);
// The panel's buttons: "next", "skip", "mode", "qty" as their hotkeys; "price" and "reset"
// answer with the queue's message.
TicketReply ticket_page_action(std::string_view action);

}  // namespace kestrin::app
