#pragma once
// The market screens' own actions: the type search list, staple edits, switching the market
// hub and the rescan button.
#include <memory>
#include <string>
#include <string_view>

namespace kestrin::app {

class RouteTable;
struct ShellEnv;

inline constexpr std::size_t MARKET_TYPES_LIMIT = 15;

// The tab a hub change returns to: "deals", "staples" or "orders" as given, else "flips".
std::string_view hub_return_tab(std::string_view tab);
// The tab a rescan shows: "haul", "deals" or "orders" as given, else "flips".
std::string_view rescan_page_tab(std::string_view tab);

void add_market_routes(RouteTable& routes, const std::shared_ptr<const ShellEnv>& env);

}  // namespace kestrin::app
