/*
 * Runs the trade ticket's commands on one shared queue and carries out what the queue asks for. A
 * hotkey or panel button takes the ticket's lock, gets the queue through ticket_queue, runs one
 * domain operation on it and turns the resulting view into a reply. Operations that are given the
 * effects object can call back through AppTicketEffects to open a market window, fill the
 * clipboard or save a mark, so the lock is held during that work too.
 */
#include "app/market/ticket.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <atomic>

#include "app/market/market_marks.hpp"
#include "app/market/ticket_loaders.hpp"
#include "app/web/html.hpp"
#include "core/esi/esi.hpp"
#include "core/store.hpp"
#include "platform/clipboard.hpp"

namespace kestrin::app {
namespace {

// The calls are qualified with app:: because the member names hide the free functions; without it
// copy_to_clipboard would call itself.
class AppTicketEffects final : public domain::TicketEffects {
 public:
  domain::OpenWindowResult open_market_details(const std::string& pilot, std::uint64_t type_id) override {
    return app::open_market_details(pilot, static_cast<std::int64_t>(type_id));
  }
  bool copy_to_clipboard(const std::string& text) override { return app::copy_to_clipboard(text); }
  void save_flip_mark(const std::string& mode, const domain::TicketItem& item) override {
    app::save_flip_mark(mode,
                        domain::MarkItem{item.price, item.key, item.pilot, static_cast<std::int64_t>(item.type_id)});
  }
};

// Atomic, so that it can be set while another thread is opening a window.
std::atomic<ClientFocus> TICKET_CLIENT_FOCUS{nullptr};

// ok is true whatever the operation came to, and the message tells the outcome. Title "Buy", item
// "Ore" and message "copied" give "Buy — Ore copied".
TicketReply hotkey_reply(const domain::TicketView& view) {
  if (view.item) return {true, fmt::format("{} — {} {}", view.title, view.item->name, view.message)};
  return {true, fmt::format("{} — {}", view.title, view.message)};
}

}  // namespace

// The result refers into the slot, so it may be used only while the caller holds the ticket's
// lock.
domain::TicketQueue& ticket_queue(std::optional<domain::TicketQueue>& slot) {
  if (!slot) {
    slot = domain::new_ticket_queue({{"buy", [] { return buy_list(); }},
                                     {"sell", [] { return sell_list(); }},
                                     {"undercut", [] { return undercut_list(); }}});
  }
  return *slot;
}

void set_ticket_client_focus(ClientFocus focus) { TICKET_CLIENT_FOCUS.store(focus); }

domain::TicketEffects& ticket_effects() {
  static AppTicketEffects effects;
  return effects;
}

domain::OpenWindowResult open_market_details(std::string_view pilot, std::int64_t type_id) {
  auto store = core::open_characters();
  if (!store) return {"Couldn't open the character file.", false, false};
  const auto characters = core::list_characters(*store);
  // Points into characters, so that list has to outlive it.
  const core::Character* chosen = nullptr;
  if (pilot.empty()) {
    auto trader = std::find_if(characters.begin(), characters.end(), [](const auto& c) { return c.role == "trader"; });
    if (trader == characters.end()) {
      trader = std::find_if(characters.begin(), characters.end(), [](const auto& c) { return c.main; });
    }
    if (trader != characters.end()) chosen = &*trader;
  } else {
    // A given name must match exactly; it doesn't fall back to the trader or main pilot, so a
    // wrong name opens nothing.
    auto named = std::find_if(characters.begin(), characters.end(), [&](const auto& c) { return c.name == pilot; });
    if (named != characters.end()) chosen = &*named;
  }
  if (chosen == nullptr) return {"Unknown character.", false, false};
  // Tested before a client is made, so a missing grant costs no request. The last flag is true
  // here, where a new login or grant is needed; a failed POST leaves it false.
  if (chosen->needs_relogin ||
      std::find(chosen->scopes.begin(), chosen->scopes.end(), OPEN_WINDOW_SCOPE) == chosen->scopes.end()) {
    return {fmt::format("{} can open a market window after you grant it on EVE access.", chosen->name), false, true};
  }
  auto client = core::character_esi(chosen->character_id);
  if (!client) {
    return {unusable_login_text(chosen->name, client.error()), false, tells_of_lapsed_login(client.error())};
  }
  auto sent = core::esi_post(*client, "/ui/openwindow/marketdetails", nlohmann::json::object(),
                             {{"type_id", std::to_string(type_id)}});
  if (!sent) return {fmt::format("Couldn't open it: {}", sent.error().text()), false, false};
  // Reached only when the POST succeeded. The pointer is loaded once, so the null test and the
  // call see the same value.
  if (ClientFocus focus = TICKET_CLIENT_FOCUS.load()) focus(chosen->name);
  return {fmt::format("Opened in {}'s client.", chosen->name), true, false};
}

bool copy_to_clipboard(std::string_view text) { return platform::set_clipboard_text(text); }

TicketReply run_ticket_hotkey(std::string_view command) {
  std::lock_guard lock(TRADE_TICKET.mutex);
  domain::TicketQueue& q = ticket_queue(TRADE_TICKET.queue);
  auto& effects = ticket_effects();
  if (command == "ticket.next") return hotkey_reply(domain::ticket_next(q, effects));
  if (command == "ticket.copy_qty") return hotkey_reply(domain::ticket_copy_qty(q, effects));
  if (command == "ticket.cycle_mode") return hotkey_reply(domain::cycle_ticket_mode(q));
  if (command == "ticket.skip") return hotkey_reply(domain::ticket_skip(q, effects));
  return {false, fmt::format("Unknown hotkey {}.", command)};
}

// The four hotkey actions are passed on before the lock is taken: run_ticket_hotkey locks the same
// mutex, and a std::mutex must not be locked twice by one thread.
TicketReply ticket_page_action(std::string_view action) {
  if (action == "next") return run_ticket_hotkey("ticket.next");
  if (action == "skip") return run_ticket_hotkey("ticket.skip");
  if (action == "mode") return run_ticket_hotkey("ticket.cycle_mode");
  if (action == "qty") return run_ticket_hotkey("ticket.copy_qty");
  if (action != "price" && action != "reset") return {false, "Unknown ticket action."};
  std::lock_guard lock(TRADE_TICKET.mutex);
  domain::TicketQueue& q = ticket_queue(TRADE_TICKET.queue);
  if (action == "price") return {true, domain::ticket_copy_price(q, ticket_effects()).message};
  return {true, domain::ticket_reset_skipped(q).message};
}

}  // namespace kestrin::app
