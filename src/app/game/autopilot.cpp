/*
 * Turns a location id and a mode into one ESI waypoint call for one of the user's pilots.
 * set_route_to checks the mode before it reads anything, picks a pilot from the stored list,
 * checks that pilot's login and scope, and only then makes a client and posts. A step that fails
 * ends the work with its own message, so nothing is sent until the checks have passed.
 */
#include "app/game/autopilot.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "app/universe/chain_live.hpp"
#include "app/web/html.hpp"
#include "core/store.hpp"
#include "domain/text.hpp"

namespace kestrin::app {

// The modes differ only in clear_other_waypoints: "destination" replaces the route, "waypoint"
// keeps it and adds to its end.
std::expected<core::QueryPairs, std::string> waypoint_query(std::int64_t location_id, std::string_view mode) {
  std::string clear;
  if (mode == "destination") {
    clear = "true";
  } else if (mode == "waypoint") {
    clear = "false";
  } else {
    return std::unexpected("unknown mode " + domain::quoted_text(mode));
  }
  return core::QueryPairs{
      {"add_to_beginning", "false"}, {"clear_other_waypoints", clear}, {"destination_id", std::to_string(location_id)}};
}

// Being tracked outranks being main: with an untracked main A and a tracked B the answer is B. The
// main flag decides only within the pool, then list order does. No candidates give an empty name.
std::string pick_route_pilot(const std::vector<RouteCandidate>& candidates) {
  std::vector<const RouteCandidate*> pool;
  for (const auto& c : candidates) {
    if (c.tracked) pool.push_back(&c);
  }
  if (pool.empty()) {
    for (const auto& c : candidates) pool.push_back(&c);
  }
  if (pool.empty()) return {};
  for (const auto* c : pool) {
    if (c->main) return c->name;
  }
  return pool.front()->name;
}

ActionOutcome set_route_to(std::int64_t location_id, std::string_view mode) {
  auto query = waypoint_query(location_id, mode);
  if (!query) return {query.error(), false, false};
  auto pilots = core::stored_pilots();
  if (!pilots) return {"Couldn't open the character file.", false, false};
  const core::PilotList& characters = **pilots;
  const auto tracked = tracked_locations();
  std::vector<RouteCandidate> candidates;
  for (const auto& c : characters) candidates.push_back({c.name, tracked.contains(c.character_id), c.main});
  const std::string name = pick_route_pilot(candidates);

  auto chosen = std::find_if(characters.begin(), characters.end(), [&](const auto& c) { return c.name == name; });
  // Also reached with an empty character list, where the picked name is empty.
  if (chosen == characters.end()) return {"No character to set the route on.", false, false};
  // Checked before a client is made, so a missing grant is answered with the access flag set.
  if (chosen->needs_relogin ||
      std::find(chosen->scopes.begin(), chosen->scopes.end(), WAYPOINT_SCOPE) == chosen->scopes.end()) {
    return {fmt::format("{} can set a destination after you grant it on EVE access.", chosen->name), false, true};
  }
  auto client = pilot_esi_client(chosen->character_id);
  if (!client) {
    return {unusable_login_text(chosen->name, client.error()), false, tells_of_lapsed_login(client.error())};
  }
  auto sent = core::esi_post(*client, "/ui/autopilot/waypoint", nlohmann::json::object(), *query);
  if (!sent) return {fmt::format("Couldn't set the route: {}", sent.error().text()), false, false};
  return {fmt::format("{} in {}'s client.", mode == "destination" ? "Destination set" : "Waypoint added", chosen->name),
          true, false};
}

}  // namespace kestrin::app
