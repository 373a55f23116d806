/*
 * Renders the way out of a wormhole chain and the routes from it to the trade hubs as HTML, with
 * the small texts and badges for a link's life, mass and ship fit. The way-out line takes the
 * first step out, matches it to a stored link and hangs the badges and buttons on that link. The
 * hub table hands the chain, the ship's mass and the known jump limits to the route search. Both
 * work from what the caller passes in and give an empty string without a star map. Only the ship
 * lookup reads shared state, under the live chain's mutex.
 */
#include "app/chain/chain_exits.hpp"

#include <algorithm>
#include <mutex>

#include <fmt/format.h>

#include "app/universe/chain_live.hpp"
#include "app/web/html.hpp"
#include "core/cache.hpp"
#include "core/esi/esi.hpp"
#include "domain/hubs.hpp"
#include "domain/json_read.hpp"

namespace kestrin::app {

namespace {

using domain::StarMap;
using domain::WhLink;

// Compared with the ship type in side_panel_ship, so that a pilot in a capsule is picked only when
// nobody in the system flies anything else.
constexpr std::int64_t CAPSULE_TYPE = 670;

// An id the map doesn't hold is shown as its number. The text is not escaped here; callers do that
// before it goes into markup.
std::string system_name(const StarMap& map, std::int64_t id) {
  const domain::SolarSystem* s = domain::system_by_id(map, id);
  return s ? s->name : std::to_string(id);
}

// False for a system the map doesn't hold, so an unknown system never counts as an exit.
bool known_kspace(const StarMap& map, std::int64_t id) {
  const domain::SolarSystem* s = domain::system_by_id(map, id);
  return s && !domain::is_wormhole_space(*s);
}

// Takes kilograms: 62,000,000 becomes 62M.
std::string millions(double kg) { return fmt_number(kg / 1'000'000.0, 0) + "M"; }

// The first chain of the live links that holds the system.
std::optional<domain::Chain> chain_of(std::int64_t system, const std::vector<WhLink>& links, double now) {
  // The list is built for this call, so the matching chain can be moved out of it. No anchors are
  // passed, so the chains come from the links alone.
  for (auto& chain : domain::build_chains(links, now, {})) {
    if (domain::chain_has_system(chain, system)) return std::move(chain);
  }
  return std::nullopt;
}

// The button of the present state is drawn solid and the others as ghosts. Critical is tested
// first, so a link with both marks shows as critical.
std::string mass_buttons(const WhLink& l) {
  if (l.mass_critical) {
    return "<button class=\"mini\" name=\"action\" value=\"crit\" title=\"Show Info: critically "
           "disrupted\">Crit</button><button class=\"mini ghost\" name=\"action\" value=\"reduced\">Reduced</button>"
           "<button class=\"mini ghost\" name=\"action\" value=\"fresh\">Fresh</button>";
  }
  if (l.mass_reduced) {
    return "<button class=\"mini ghost\" name=\"action\" value=\"crit\">Crit</button><button class=\"mini\" "
           "name=\"action\" value=\"reduced\" title=\"Show Info: stability reduced\">Reduced</button><button "
           "class=\"mini ghost\" name=\"action\" value=\"fresh\">Fresh</button>";
  }
  // A link with neither mark gets no Fresh button, as there is no mark to take back.
  return "<button class=\"mini ghost\" name=\"action\" value=\"crit\" title=\"Show Info: critically "
         "disrupted\">Crit</button><button class=\"mini ghost\" name=\"action\" value=\"reduced\" title=\"Show Info: "
         "stability reduced\">Reduced</button>";
}

// Every button has the name "action", so the value of the one pressed tells the handler what to do
// with the pair a and b. Confirm is offered only while the link's kind is "unconfirmed".
std::string link_form(const WhLink& l, std::int64_t system) {
  return fmt::format(
      "<form method=\"post\" action=\"/map/link\"><input type=\"hidden\" name=\"a\" value=\"{}\"><input "
      "type=\"hidden\" name=\"b\" value=\"{}\"><input type=\"hidden\" name=\"system\" value=\"{}\">{}<button "
      "class=\"mini ghost\" name=\"action\" value=\"eol\">EOL</button>{}<button class=\"mini ghost\" name=\"action\" "
      "value=\"delete\" data-confirm=\"Delete this link?\">Delete</button></form>",
      l.a, l.b, system,
      l.kind == "unconfirmed" ? "<button class=\"mini ghost\" name=\"action\" value=\"confirm\">Confirm</button>" : "",
      mass_buttons(l));
}

}  // namespace

std::vector<domain::RouteTarget> route_targets() {
  std::vector<domain::RouteTarget> out;
  for (const auto& hub : domain::trade_hubs()) out.push_back({hub.short_name, hub.system_id, hub.station_id});
  return out;
}

std::optional<SidePanelShip> side_panel_ship(std::int64_t system) {
  std::pair<std::int64_t, std::string> pick;
  {
    // Only a type id and a pilot name leave this block. The lock is released before the cache and
    // ESI are asked, so a slow answer doesn't hold up other users of the live chain.
    std::lock_guard lock(LIVE_CHAIN.mutex);
    if (!LIVE_CHAIN.state) return std::nullopt;
    std::vector<std::pair<std::int64_t, std::string>> candidates;
    for (const auto& [id, p] : LIVE_CHAIN.state->pilots) {
      // A pilot with no location or with ship type 0 is passed over, since there would be no type
      // to look up.
      if (p.location && p.location->system_id == system && p.location->ship_type_id != 0) {
        candidates.emplace_back(p.location->ship_type_id, p.name);
      }
    }
    if (candidates.empty()) return std::nullopt;
    // Returning yc puts x first exactly when y is the capsule; names decide only between two
    // capsules or two other ships. So pilot B in a frigate is picked before pilot A in a capsule.
    // The list must not be empty here, because the result is dereferenced.
    pick = *std::min_element(candidates.begin(), candidates.end(), [](const auto& x, const auto& y) {
      const bool xc = x.first == CAPSULE_TYPE, yc = y.first == CAPSULE_TYPE;
      if (xc != yc) return yc;
      return x.second < y.second;
    });
  }
  auto client = core::public_esi();
  if (!client) return std::nullopt;
  auto type =
      core::cached_static_get(core::open_static_cache(), *client, fmt::format("/universe/types/{}", pick.first));
  if (!type || !type->is_object()) return std::nullopt;
  auto name = type->find("name");
  if (name == type->end() || !name->is_string()) return std::nullopt;
  // A missing name gives up the whole answer, but a missing mass stays 0, which ship_fit_badge and
  // render_hub_routes take as not known.
  double mass = 0.0;
  if (auto m = type->find("mass"); m != type->end() && m->is_number()) mass = m->get<double>();
  return SidePanelShip{pick.second, name->get<std::string>(), mass};
}

// Nothing comes back in four cases: no map, no live chain with the system, no way out, or a way
// out without steps. render_way_out_line tells them apart afterwards.
std::optional<FirstHole> way_out_first_hole(std::int64_t system, const std::vector<WhLink>& links, const StarMap* map,
                                            double now) {
  if (!map) return std::nullopt;
  const auto chain = chain_of(system, links, now);
  if (!chain) return std::nullopt;
  const auto way = domain::way_out(*chain, system, *map);
  if (!way || way->steps.empty()) return std::nullopt;
  // The step is returned even if no link matches it; the line then still shows the bookmark name,
  // but without life, badges or buttons.
  FirstHole hole{way->steps.front(), std::nullopt};
  const auto& s = hole.step;
  for (const auto& l : links) {
    // A link's ends are stored in an order that needn't be the direction of travel, so both orders
    // match.
    if ((l.a == s.from && l.b == s.to) || (l.a == s.to && l.b == s.from)) {
      hole.link = l;
      break;
    }
  }
  return hole;
}

std::optional<std::pair<std::string, std::string>> way_out_signature(const std::optional<FirstHole>& hole,
                                                                     std::int64_t) {
  if (!hole || !hole->link) return std::nullopt;
  const WhLink& l = *hole->link;
  // Each end of a hole has its own signature id. The one wanted is at the end the step leaves
  // from: for a link 1-2 and a step from 2 to 1 that is sig_b.
  const std::string& id = l.a == hole->step.from ? l.sig_a : l.sig_b;
  if (id.empty()) return std::nullopt;
  return std::pair{id, hole->step.tag};
}

std::pair<std::string, std::string> link_life(const WhLink& l, double now) {
  // Hours left, negative once the link has expired. 12,600 seconds left are 3.5 hours: the text is
  // "3.5h" and, being under 4, the class is "warn".
  const double h = (domain::link_expiry(l) - now) / 3600.0;
  std::string text = h >= 10 ? fmt::format("{:.0f}h", h) : h > 0 ? fmt::format("{:.1f}h", h) : std::string("0h");
  std::string cls;
  // The worst state is tested first: a link marked end of life with half an hour left is "bad",
  // not "warn".
  if (l.mass_critical || l.note == domain::NOTE_PROBABLY_COLLAPSED || h < 1) {
    cls = "bad";
  } else if (l.eol_at || l.mass_reduced || h < 4) {
    cls = "warn";
  }
  return {std::move(text), std::move(cls)};
}

std::string link_mass_span(const domain::LinkMassUse& u) {
  if (u.jumps == 0) return {};
  // A total of 0 counts as not known, so no share of it is worked out.
  const bool total = u.total_mass && *u.total_mass > 0;
  if (u.used_mass <= 0 && !total) {
    return fmt::format(" <span class=\"muted\" title=\"Hull mass isn't loaded yet\">{} jump(s)</span>", u.jumps);
  }
  const std::string used = millions(u.used_mass);
  if (total) {
    std::string cls;
    // The share is of the listed total: with 2,000M, a use of 1,000M gives a warning and 1,900M a
    // bad badge. Below half, cls stays empty and the span has no class attribute.
    if (u.used_mass >= 0.9 * *u.total_mass) {
      cls = " class=\"badge bad\"";
    } else if (u.used_mass >= 0.5 * *u.total_mass) {
      cls = " class=\"badge warn\"";
    }
    const std::string max = u.jump_mass ? millions(*u.jump_mass) : std::string("—");
    const std::string title =
        fmt::format("{} jump(s) by your ships, hull mass only. Holes vary by 10%. Max ship: {} kg.", u.jumps, max);
    return fmt::format(" <span{} title=\"{}\">{} / {} kg</span>", cls, html_escape(title), used,
                       millions(*u.total_mass));
  }
  return fmt::format(
      " <span class=\"muted\" title=\"{} jump(s). Type the hole's code to see its total mass\">{} kg</span>", u.jumps,
      used);
}

std::string ship_fit_badge(const std::optional<SidePanelShip>& ship, const domain::LinkMassUse& u) {
  // No badge unless both the hole's limit and the ship's mass are known and above 0; a mass of 0
  // would otherwise seem to fit every hole.
  if (!ship || !u.jump_mass) return {};
  const double jm = *u.jump_mass;
  if (jm <= 0 || ship->mass <= 0) return {};
  // A ship exactly at the limit fits.
  if (ship->mass <= jm) {
    return fmt::format(" <span class=\"badge good\">{}'s {} fits</span>", html_escape(ship->pilot),
                       html_escape(ship->ship));
  }
  return fmt::format(" <span class=\"badge bad\">{}'s {} is over this hole (max {})</span>", html_escape(ship->pilot),
                     html_escape(ship->ship), millions(jm));
}

std::string render_way_out_line(std::int64_t system, const std::vector<WhLink>& links, const StarMap* map, double now,
                                const LinkMasses& masses, const std::optional<SidePanelShip>& ship) {
  if (!map) return {};
  const auto hole = way_out_first_hole(system, links, map, now);
  // No first hole: find out why. Only a k-space system at the top of its chain gets a text; the
  // other cases stay empty.
  if (!hole) {
    const auto chain = chain_of(system, links, now);
    if (!chain) return {};
    const auto way = domain::way_out(*chain, system, *map);
    if (way) return {};  // a way out without steps
    for (const auto& node : domain::chain_tree(domain::reroot_at_kspace(*chain, *map))) {
      if (node.system != system) continue;
      // A node without a link was reached through no hole, so it is where the tree starts. A
      // k-space system further down the chain gets no text.
      if (!node.link && known_kspace(*map, system)) {
        return "<p class=\"home\">Out. This is k-space. Bookmark holes here with the <b>.</b> name.</p>";
      }
      break;
    }
    return {};
  }
  const std::string tag = html_escape(hole->step.tag);
  const std::string dest = html_escape(system_name(*map, hole->step.to));
  // These values stand when no stored link matches the step: a dash for the life and nothing for
  // the rest.
  std::string life_cls, life_text = "—", badges, span, fit, form;
  if (hole->link) {
    const WhLink& l = *hole->link;
    std::tie(life_text, life_cls) = link_life(l, now);
    if (l.mass_critical) {
      badges += " <span class=\"badge bad\">critical</span>";
    } else if (l.mass_reduced) {
      badges += " <span class=\"badge warn\">reduced</span>";
    }
    if (l.note == domain::NOTE_PROBABLY_COLLAPSED) badges += " <span class=\"badge bad\">probably collapsed</span>";
    // The key has the ends in the link's own order, the same way mass_use_by_link writes it.
    if (auto it = masses.find({l.a, l.b}); it != masses.end()) {
      span = link_mass_span(it->second);
      fit = ship_fit_badge(ship, it->second);
    }
    form = link_form(l, system);
  }
  // The tag and the system name were escaped above. Badges, mass, fit and form are finished markup
  // and must not be escaped again.
  return fmt::format(
      "<p class=\"home\">Out <button type=\"button\" class=\"mini\" data-copy=\"{0}\" title=\"Copy this onto the hole "
      "to {1}\">{0}</button> <span class=\"muted\">hole to {1}</span> <span class=\"{2}\">{3}</span>{4}{5}{6} "
      "{7}</p><p class=\"muted small\">Copy that name onto the hole to {1}. Warp to the * bookmark and jump. The "
      "number is how many jumps are left.</p>",
      tag, dest, life_cls, life_text, badges, span, fit, form);
}

std::string render_hub_routes(std::int64_t system, const std::vector<WhLink>& links, const StarMap* map, double now,
                              const LinkMasses& masses, const std::optional<SidePanelShip>& ship) {
  if (!map) return {};
  // Built from the system itself, where chain_of looks for a chain that already holds it, so there
  // is always a chain to test for an exit.
  const domain::Chain chain = domain::build_chain(system, links, now);
  if (std::none_of(chain.systems.begin(), chain.systems.end(),
                   [&](const domain::ChainSystem& s) { return known_kspace(*map, s.id); })) {
    return "<p class=\"routes muted\">No k-space exit on this chain yet.</p>";
  }
  domain::JumpMassByLink jump_mass;
  // A link whose limit is unknown is left out, not entered as 0, which would read as a hole that
  // takes no ship.
  for (const auto& [key, use] : masses) {
    if (use.jump_mass) jump_mass.emplace(key, *use.jump_mass);
  }
  // The flag goes along with the mass so that 0.0 isn't taken for the weight of a real ship.
  const bool known = ship && ship->mass > 0;
  const auto routes =
      domain::routes_through_chain(chain, system, *map, route_targets(), known, ship ? ship->mass : 0.0, jump_mass);
  if (routes.empty()) return "<p class=\"routes muted\">No route to a hub from this chain.</p>";
  std::string rows;
  for (const auto& r : routes) {
    // A route with 0 holes starts in this system, so Via reads "here". The button sends the
    // station id if the route has one, otherwise the system id.
    rows += fmt::format(
        "<tr><td>{}</td><td>{}</td><td class=\"num\">{}</td><td class=\"num\">{}</td><td>{}<form method=\"post\" "
        "action=\"/bookmarks/go\" class=\"inline\"><input type=\"hidden\" name=\"location_id\" value=\"{}\"><input "
        "type=\"hidden\" name=\"mode\" value=\"destination\"><button class=\"btn sm\">Set "
        "destination</button></form></td></tr>",
        html_escape(r.to), r.holes != 0 ? html_escape(system_name(*map, r.via)) : std::string("here"), r.holes, r.gates,
        r.note.empty() ? std::string() : "<span class=\"muted\">" + html_escape(r.note) + "</span> ",
        r.station >= 1 ? r.station : r.system);
  }
  return "<table class=\"routes\"><thead><tr><th>To</th><th>Via</th><th>Holes</th><th>Gates</th><th></th></tr>"
         "</thead><tbody>" +
         rows +
         "</tbody></table><p class=\"muted small\">A clean path skips end of life, critical, collapsed, and a hole the "
         "ship in this system cannot take. Jump the chain yourself. Set destination is the main character's client, "
         "so the gates are ready after you come out.</p>";
}

}  // namespace kestrin::app
