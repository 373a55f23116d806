#pragma once
// The live gank alert panel: whether ganking goes on near the centre now, a row per alert
// system with its killmails, ESI's own ship-kill count of the last hour, the last background
// error and the feed's state; and the small texts it is made of.
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/gankers/gank_settings.hpp"
#include "app/gankers/gank_store.hpp"
#include "domain/chain_map.hpp"
#include "domain/gank_alerts.hpp"

namespace kestrin::app {

inline constexpr const char* SYSTEM_KILLS_CACHE_KEY = "gankwatch:system_kills";
inline constexpr double SYSTEM_KILLS_TTL_SECS = 600.0;

// The zKillboard web site (the zkb_site endpoint), without a final slash.
std::string zkb_site_base();

// "just now", "{m}m ago" or "{h}h {m}m ago" (minutes rounded); a text that isn't a time,
// escaped.
std::string ago_text(std::string_view time, double now);
// "{name} ({jumps} jump[s] out)"; the name escaped, empty without the map or the system.
std::string alert_where_text(const domain::StarMap* map, const domain::GankAlert& alert);
// ESI's "/universe/system_kills" answer as system id -> ship kills (an item without an
// integer system id is skipped; a ship count that isn't an integer is 0).
using ShipKills = std::map<std::int64_t, std::int32_t>;
ShipKills system_kills_map(const nlohmann::json& items);

// Everything one panel is built from.
struct AlertPanelInput {
  Cfg cfg;
  Area area;
  State state;
  double now = 0.0;
  std::vector<domain::GankAlert> alerts;
  const domain::StarMap* map = nullptr;
  std::unordered_map<std::int64_t, std::string> names;
  std::shared_ptr<const ShipKills> ship_kills;  // nothing or empty: no data
};
// The panel of an area that could be worked out (pure), with `in`'s own state or another.
std::string gank_alerts_html(const AlertPanelInput& in);
std::string gank_alerts_html(const AlertPanelInput& in, const State& state);

// Reads the settings, area, state, alerts, names and ESI's count and builds the panel. Never
// fails: the live alert turned off and an area error give a paragraph of their own.
std::string render_gank_alerts();
// The same from settings and a State already read (the gankers page's own).
std::string render_gank_alerts(const Cfg& cfg, const std::shared_ptr<const State>& state);

}  // namespace kestrin::app
