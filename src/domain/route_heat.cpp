/*
 * Rates how dangerous a route is from the ship losses counted along it. route_heat_notes joins the
 * stops with the counts into one list of systems, and that list feeds the written notes, the
 * overall rating and the total. Notes and rating share their limits (security below 0.45, 3
 * losses, 8 losses) only by repeating the numbers, so a change to one needs the same change in the
 * other.
 */
#include "domain/route_heat.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <limits>

namespace kestrin::domain {

std::vector<RouteSystem> route_heat_notes(const std::vector<RouteStop>& route,
                                          const std::unordered_map<std::int64_t, std::int64_t>& counts) {
  std::vector<RouteSystem> out;
  out.reserve(route.size());
  for (const auto& stop : route) {
    RouteSystem s{std::string(stop.name), stop.id, stop.security, 0, stop.name == "Uedama" || stop.name == "Sivala"};
    // A system without an entry keeps the count of 0 set above.
    if (auto it = counts.find(stop.id); it != counts.end()) {
      constexpr auto lo = std::numeric_limits<std::int32_t>::min(), hi = std::numeric_limits<std::int32_t>::max();
      // Limits the 64-bit count to the 32-bit range before the cast, which would otherwise change
      // an oversized value.
      s.gank_count = static_cast<std::int32_t>(it->second < lo ? lo : it->second > hi ? hi : it->second);
    }
    out.push_back(std::move(s));
  }
  return out;
}

std::vector<RouteNote> route_notes(const std::vector<RouteSystem>& systems) {
  std::vector<RouteNote> notes;
  auto names = [](const std::vector<const RouteSystem*>& list) {
    std::string out;
    for (const auto* s : list) out += (out.empty() ? "" : ", ") + s->name;
    return out;
  };
  // These hold pointers into `systems`, which stays unchanged for the length of the call.
  std::vector<const RouteSystem*> lowsec, busy, known_quiet;
  for (std::size_t i = 0; i < systems.size(); ++i) {
    const auto& s = systems[i];
    if (s.security < 0.45) lowsec.push_back(&s);
    // Leaves out the first and last system for the losses note, so a route of two systems has none
    // to name there.
    bool inner = i > 0 && i + 1 < systems.size();
    if (inner && !(s.security < 0.45) && s.gank_count >= 3) busy.push_back(&s);
    // Below 3 losses a known system gets its own warning; from 3 on it is left to the losses note.
    if (s.known_gank_system && s.gank_count < 3) known_quiet.push_back(&s);
  }
  if (!lowsec.empty()) notes.push_back({"bad", fmt::format("Leaves high-sec: {}.", names(lowsec))});
  if (!busy.empty()) {
    // The worst come first, and equal counts stay in route order. Sorting has to precede the cut
    // to five names below.
    std::stable_sort(busy.begin(), busy.end(),
                     [](const auto* a, const auto* b) { return a->gank_count > b->gank_count; });
    std::string listed;
    for (std::size_t i = 0; i < busy.size() && i < 5; ++i) {
      listed += fmt::format("{}{} ({} ships)", i ? ", " : "", busy[i]->name, busy[i]->gank_count);
    }
    // After the sort the front holds the highest count, which alone sets the level: 8 or more is
    // "bad", 3 to 7 is "warn".
    notes.push_back(
        {busy.front()->gank_count >= 8 ? "bad" : "warn", fmt::format("Ships dying in the last hour: {}.", listed)});
  }
  if (!known_quiet.empty()) {
    notes.push_back(
        {"warn", fmt::format("Known gank system on the way: {}. Quiet now; don't autopilot.", names(known_quiet))});
  }
  if (notes.empty()) notes.push_back({"good", "Quiet route: no recent ship kills along the way."});
  return notes;
}

std::string route_heat_rating(const std::vector<RouteSystem>& systems) {
  bool warn = false;
  for (const auto& s : systems) {
    // One such system settles the rating, so the rest needn't be looked at. Above 7 is the same
    // limit as the 8 in route_notes, but here the two ends of the route count as well.
    if (s.security < 0.45 || s.gank_count > 7) return "bad";
    if (s.gank_count >= 3 || s.known_gank_system) warn = true;
  }
  // An empty route ends up here as "good".
  return warn ? "warn" : "good";
}

std::uint32_t route_kills_total(const std::vector<RouteSystem>& systems) {
  std::uint32_t total = 0;
  for (const auto& s : systems) total += static_cast<std::uint32_t>(s.gank_count);
  return total;
}

}  // namespace kestrin::domain
