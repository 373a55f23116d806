#pragma once
// The routes screen ("Places"): the five trade-hub stations and the stored bookmarks, grouped,
// each with the route heat from the main pilot's tracked system and its buttons.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/readmodel/prefs.hpp"
#include "app/readmodel/readmodel_routes.hpp"
#include "domain/hubs.hpp"

namespace kestrin::app {

// The trade hubs the screen lists first: the hub table, in its order.
inline constexpr const auto& HUB_PLACES = domain::TRADE_HUBS;

struct PlaceGroup {
  std::string name;
  std::vector<Place> places;
};

std::vector<Place> hub_places();
// One place per usable stored bookmark, in stored order.
std::vector<Place> bookmark_places(const std::vector<nlohmann::json>& bookmarks);
// Whether group a comes before group b: "Trade hubs", "Home", "Jump clones", then the others by
// ASCII-lower-cased bytes.
bool place_group_order(std::string_view a, std::string_view b);
std::vector<PlaceGroup> group_places(const std::vector<Place>& places);

// The heat of one route: "good", "warn" or "bad", and the recorded ganks along it.
struct RouteHeat {
  std::string rating;
  std::int64_t ganks = 0;
};

// The heat of a route from the gank kills recorded along it (domain/route_heat).
RouteHeat route_heat(const std::vector<RouteStop>& route, const std::unordered_map<std::int64_t, std::int64_t>& kills);

// What the screen reads from the live tracker and the gank watch; those features install
// their functions. Without an origin there are no route notes; without a heat source the
// notes take route_heat.
struct RoutesSources {
  std::function<std::optional<std::int64_t>()> origin;  // the main pilot's tracked system
  std::function<RouteHeat(const std::vector<RouteStop>& route,
                          const std::unordered_map<std::int64_t, std::int64_t>& kills)>
      heat;
};
// Replaces the non-empty members.
void set_routes_sources(RoutesSources sources);
void reset_routes_sources();

// The body of the routes screen. Never fails; reads only.
std::string render_routes_screen();

}  // namespace kestrin::app
