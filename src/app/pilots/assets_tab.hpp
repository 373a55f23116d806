#pragma once
// The Character page's Assets and Alerts tabs: the pilot's items by where they sit, valued at
// the market hub, with a sell-here-or-haul verdict at the other trade hubs; and the pilot's
// latest game notifications.
#include <nlohmann/json.hpp>

#include <string>

#include "core/esi/esi.hpp"

namespace kestrin::app {

inline constexpr std::size_t ASSET_ROWS_SHOWN = 25;
inline constexpr std::size_t ALERTS_SHOWN = 15;

// The body of the Assets tab from ESI's asset list (all pages); never fails.
std::string render_assets_tab(const core::EsiClient& client, const nlohmann::json& assets);
// The body of the Alerts tab from ESI's notifications: the first 15 as received.
std::string render_alerts_tab(const core::EsiClient& client, const nlohmann::json& notifications);

}  // namespace kestrin::app
