#pragma once
// How dangerous a stargate route is: each system with the ganks recorded there, the route's
// rating ("good", "warn" or "bad") and the ganks along it.
#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "domain/routes.hpp"

namespace kestrin::domain {

struct RouteSystem {
  std::string name;
  std::int64_t system_id = 0;
  double security = 0.0;
  std::int32_t gank_count = 0;
  bool known_gank_system = false;  // "Uedama" or "Sivala"
  bool operator==(const RouteSystem&) const = default;
};

// A remark on a route: its level ("good", "warn" or "bad") and its text.
struct RouteNote {
  std::string level;
  std::string text;
  bool operator==(const RouteNote&) const = default;
};

// One entry per route stop, with its recorded ganks from `counts` (0 when absent).
std::vector<RouteSystem> route_heat_notes(const std::vector<RouteStop>& route,
                                          const std::unordered_map<std::int64_t, std::int64_t>& counts);
// The remarks on a route built by route_heat_notes: systems outside high-sec, busy systems
// along the way (ends left out, five at most), quiet known gank systems; else a quiet route.
std::vector<RouteNote> route_notes(const std::vector<RouteSystem>& systems);
// "bad" when a system is below 0.45 or has more than 7 ganks, else "warn" when one has 3 or
// more or is a known gank system, else "good".
std::string route_heat_rating(const std::vector<RouteSystem>& systems);
// The ganks of every system, both ends included (wrapping 32-bit sum).
std::uint32_t route_kills_total(const std::vector<RouteSystem>& systems);

}  // namespace kestrin::domain
