#pragma once
// The trade ticket's actions and the market buttons that reach the game client and the
// clipboard: open a market window, copy a text, mark a flip, the hotkeys and the ticket page.
#include <cstdint>
#include <memory>
#include <string>

#include "app/web/forms.hpp"

namespace kestrin::app {

class RouteTable;
struct ShellEnv;

// The longest text the copy button puts on the clipboard, in bytes.
inline constexpr std::size_t COPY_MAX_BYTES = 500;

struct OrderOpenForm {
  std::string character;
  std::int64_t type_id = 0;
  std::string price;
  KESTRIN_FORM(OrderOpenForm) {
    return {{"character", &Self::character}, {"type_id", &Self::type_id, true}, {"price", &Self::price}};
  }
};

struct FlipMarkForm {
  std::int64_t type_id = 0;
  double price = 0;
  std::string character;
  std::int64_t order_id = 0;
  KESTRIN_FORM(FlipMarkForm) {
    return {{"type_id", &Self::type_id},
            {"price", &Self::price},
            {"character", &Self::character},
            {"order_id", &Self::order_id}};
  }
};

struct CopyForm {
  std::string text;
  KESTRIN_FORM(CopyForm) { return {{"text", &Self::text, true}}; }
};

struct TicketActionForm {
  std::string action;
  KESTRIN_FORM(TicketActionForm) { return {{"action", &Self::action, true}}; }
};

void add_ticket_routes(RouteTable& routes, const std::shared_ptr<const ShellEnv>& env);

}  // namespace kestrin::app
