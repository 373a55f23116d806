#pragma once
// The flip finder page: the frame every tab shares (scan note, links, rescan and hub forms,
// the item chart), the flips and deals tabs, and the price and quantity copy buttons the market
// tabs share.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "domain/hubs.hpp"

namespace kestrin::app {

// The page body for a tab ("flips", "deals", "staples", "haul", "orders"; anything else is
// "flips"), with the chart of `type_id` when one is given. Never fails.
std::string render_flips_page(std::string_view tab, std::optional<std::int64_t> type_id);

// Two decimals, no separators: the text a price button copies (1234.5 -> "1234.50").
std::string price_text(double price);
// The price shown with separators, copying its price_text.
std::string price_copy_button(double price, std::string_view tooltip);
// The number shown with separators, copying its digits ("Copy quantity").
std::string quantity_copy_button(std::int64_t quantity);
// One <option> per trade hub, the current one selected.
std::string hub_options(const domain::TradeHub& current);
// The 30-day chart panel of the type at the user's hub; empty when ESI can't be reached.
std::string render_type_chart(std::int64_t type_id);

}  // namespace kestrin::app
