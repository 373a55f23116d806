#include "domain/route_heat.hpp"

#include <limits>

namespace kestrin::domain {

std::vector<RouteSystem> route_heat_notes(const std::vector<RouteStop>& route,
                                          const std::unordered_map<std::int64_t, std::int64_t>& counts) {
  std::vector<RouteSystem> out;
  out.reserve(route.size());
  for (const auto& stop : route) {
    RouteSystem s{stop.name, stop.id, stop.security, 0, stop.name == "Uedama" || stop.name == "Sivala"};
    if (auto it = counts.find(stop.id); it != counts.end()) {
      constexpr auto lo = std::numeric_limits<std::int32_t>::min(), hi = std::numeric_limits<std::int32_t>::max();
      s.gank_count = static_cast<std::int32_t>(it->second < lo ? lo : it->second > hi ? hi : it->second);
    }
    out.push_back(std::move(s));
  }
  return out;
}

std::string route_heat_rating(const std::vector<RouteSystem>& systems) {
  bool warn = false;
  for (const auto& s : systems) {
    if (s.security < 0.45 || s.gank_count > 7) return "bad";
    if (s.gank_count >= 3 || s.known_gank_system) warn = true;
  }
  return warn ? "warn" : "good";
}

std::uint32_t route_kills_total(const std::vector<RouteSystem>& systems) {
  std::uint32_t total = 0;
  for (const auto& s : systems) total += static_cast<std::uint32_t>(s.gank_count);
  return total;
}

}  // namespace kestrin::domain
