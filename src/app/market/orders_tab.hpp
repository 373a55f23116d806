#pragma once
// The My orders tab: every pilot's open orders at the user's hub, each said to be the best
// price, undercut or outbid (with the price to beat, ready to copy), or re-priced by the user.
#include <string>

namespace kestrin::app {

// The tab body; reads ESI on every call. Never fails.
std::string render_orders_tab();

}  // namespace kestrin::app
