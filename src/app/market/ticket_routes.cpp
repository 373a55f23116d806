/*
 * Registers the routes behind the ticket page and the market buttons. Each handler gives its work
 * to run_blocking along with a fallback answer, then turns the result into a small JSON reply or,
 * for the ticket page and its actions, into the whole page. Nothing is kept here between requests
 * except the shell environment, which the page handlers share.
 */
#include "app/market/ticket_routes.hpp"

#include <httplib.h>

#include <string_view>

#include "app/market/market_marks.hpp"
#include "app/market/ticket.hpp"
#include "app/market/ticket_panel.hpp"
#include "app/web/reply.hpp"
#include "app/web/request.hpp"
#include "app/web/shell.hpp"
#include "domain/text.hpp"

namespace kestrin::app {
namespace {

// What the two steps of an open request came to; either can succeed without the other, so they are
// kept apart.
struct OpenReply {
  domain::OpenWindowResult opened;
  bool copied = false;
};

// `kind` is captured as a view, so the text behind it must outlive the route; the callers pass
// string literals.
void mark_route(RouteTable& routes, const std::string& path, std::string_view kind) {
  post_form<FlipMarkForm>(routes, path, [kind](const httplib::Request&, httplib::Response& res, FlipMarkForm form) {
    // A placed buy names no pilot; only a re-price names its order.
    const std::string pilot = kind == "buy" ? std::string() : form.character;
    // With "sell" the pilot goes through, but the order id stays 0 even if the form sent one.
    const std::int64_t order_id = kind == "modify" ? form.order_id : 0;
    const MarkReply r = run_blocking<MarkReply>(
        [&] { return mark_flip(kind, pilot, form.type_id, order_id, form.price); }, {false, "Couldn't save that."});
    send_json(res, action_reply(r.ok, r.message, false));
  });
}

void send_ticket_page(httplib::Response& res, const ShellEnv& env, const std::string& content) {
  send_page(res, render_shell(env, "flips", "/ticket", std::nullopt, std::nullopt, std::nullopt, content));
}

}  // namespace

void add_ticket_routes(RouteTable& routes, const std::shared_ptr<const ShellEnv>& env) {
  post_form<OrderOpenForm>(routes, "/orders/open",
                           [](const httplib::Request&, httplib::Response& res, OrderOpenForm form) {
                             const OpenReply r = run_blocking<OpenReply>(
                                 [&] {
                                   OpenReply out;
                                   // The price goes on the clipboard first, whether or not the window opens.
                                   const std::string_view price = domain::trim_unicode(form.price);
                                   // A blank price leaves the clipboard as it was, and `copied`
                                   // stays false.
                                   if (!price.empty()) out.copied = copy_to_clipboard(price);
                                   out.opened = open_market_details(form.character, form.type_id);
                                   return out;
                                 },
                                 OpenReply{{"Couldn't open the market window.", false, false}, false});
                             auto reply = action_reply(r.opened.opened, r.opened.message, r.opened.needs_access);
                             // The window alone decides whether the reply is a success; the copy
                             // is reported beside it, so a price that was copied still shows when
                             // the window failed.
                             reply["copied"] = r.copied;
                             send_json(res, reply);
                           });
  mark_route(routes, "/flips/placed", "buy");
  mark_route(routes, "/flips/listed", "sell");
  mark_route(routes, "/flips/repriced", "modify");
  post_form<CopyForm>(routes, "/copy", [](const httplib::Request&, httplib::Response& res, CopyForm form) {
    // The limit counts bytes, not characters: 500 ASCII letters pass, 300 two-byte letters (600
    // bytes) are refused. A refused text leaves the clipboard untouched and reads as a failed
    // copy.
    const bool copied = run_blocking<bool>(
        [&] { return !form.text.empty() && form.text.size() <= COPY_MAX_BYTES && copy_to_clipboard(form.text); },
        false);
    send_json(res, action_reply(copied, copied ? "Copied." : "Copy failed.", false));
  });
  post_hotkey(routes, "/hotkey", [](const httplib::Request&, httplib::Response& res, HotkeyBody body) {
    const TicketReply r =
        run_blocking<TicketReply>([&] { return run_ticket_hotkey(body.command); }, {false, "Hotkey failed."});
    send_json(res, action_reply(r.ok, r.message, false));
  });
  // `env` is captured by value, so the handler's own share keeps the environment alive as long as
  // the route exists.
  routes.get("/ticket", [env](const httplib::Request&, httplib::Response& res) {
    const std::string panel =
        run_blocking<std::string>([] { return render_ticket_panel(); }, "<p>The trade ticket failed.</p>");
    send_ticket_page(res, *env, panel);
  });
  post_form<TicketActionForm>(
      routes, "/ticket/action", [env](const httplib::Request&, httplib::Response& res, TicketActionForm form) {
        // The action must finish before the panel is drawn below; the other way round the page
        // would show the queue as it was before the click.
        const std::string message =
            run_blocking<std::string>([&] { return ticket_page_action(form.action).message; }, "Ticket action failed.");
        // An empty fallback still lets the page carry the action's message when the panel can't be
        // drawn.
        const std::string panel = run_blocking<std::string>([] { return render_ticket_panel(); }, "");
        send_ticket_page(res, *env, note_paragraph(message, panel));
      });
}

}  // namespace kestrin::app
