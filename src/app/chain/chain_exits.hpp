#pragma once
// The two blocks at the top of a system's Signatures panel: the way-out line (the bookmark
// name of the next hole out, its life, mass marks, mass put through it and whether the pilot's
// ship fits, with the link's buttons) and the routes to the five trade hubs.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "domain/chain_model.hpp"
#include "domain/chain_travel.hpp"

namespace kestrin::app {

using LinkMasses = std::map<domain::LinkKey, domain::LinkMassUse>;

struct SidePanelShip {
  std::string pilot;
  std::string ship;
  double mass = 0.0;  // kg; 0 when ESI gives none
  bool operator==(const SidePanelShip&) const = default;
};

// The ship of a tracked pilot in the system (capsules last, then by name), read through the
// static cache; nothing without one.
std::optional<SidePanelShip> side_panel_ship(std::int64_t system);

struct FirstHole {
  domain::WayOutStep step;
  std::optional<domain::WhLink> link;  // the first given link joining the step's ends
};
std::optional<FirstHole> way_out_first_hole(std::int64_t system, const std::vector<domain::WhLink>& links,
                                            const domain::StarMap* map, double now);
// (the signature id on the system's side of the hole, the step's tag).
std::optional<std::pair<std::string, std::string>> way_out_signature(const std::optional<FirstHole>& hole,
                                                                     std::int64_t system);

std::string render_way_out_line(std::int64_t system, const std::vector<domain::WhLink>& links,
                                const domain::StarMap* map, double now, const LinkMasses& masses,
                                const std::optional<SidePanelShip>& ship);
std::string link_mass_span(const domain::LinkMassUse& use);
std::string ship_fit_badge(const std::optional<SidePanelShip>& ship, const domain::LinkMassUse& use);
std::string render_hub_routes(std::int64_t system, const std::vector<domain::WhLink>& links, const domain::StarMap* map,
                              double now, const LinkMasses& masses, const std::optional<SidePanelShip>& ship);

// The five trade hubs as route targets, named by the first word of the station name.
std::vector<domain::RouteTarget> route_targets();
// The life text and class of a link at `now`: "10h", "9.9h", "0h"; "bad", "warn" or "".
std::pair<std::string, std::string> link_life(const domain::WhLink& link, double now);

}  // namespace kestrin::app
