/*
 * Builds the HTML for the selected system's panels and appends it to the caller's string. The main
 * renderer works out the way out first, because the signature rows need its signature and label
 * for their bookmarks. It then prices the gas sites, renders the rows and fits the finished
 * fragments into one section, with the residents and D-scans after it. Helpers return ready
 * markup, so text is escaped where it enters a fragment and not again when the fragments are
 * joined.
 */
#include "app/chain/chain_panels.hpp"

#include <fmt/format.h>

#include "app/chain/chain_sources.hpp"
#include "app/chain/chain_types.hpp"
#include "app/chain/dscans.hpp"
#include "app/chain/wh_statics.hpp"
#include "app/chain/who_lives_here.hpp"
#include "app/readmodel/prefs.hpp"
#include "app/readmodel/readmodel_prices.hpp"
#include "app/web/html.hpp"
#include "core/clock.hpp"
#include "core/sde/sde_schema.hpp"
#include "core/user_db.hpp"
#include "domain/chain_labels.hpp"
#include "domain/text.hpp"
#include "domain/wording.hpp"

namespace kestrin::app {

namespace {

using domain::Signature;
using domain::StarMap;
using domain::WhLink;

std::string system_name_of(const StarMap* map, std::int64_t id) {
  // A null map or an unknown id falls back to the number as text, so a button or label still has
  // something to show.
  const domain::SolarSystem* s = map ? domain::system_by_id(*map, id) : nullptr;
  return s ? s->name : std::to_string(id);
}

// The target label of the signature's code in the star map's wormhole types; empty otherwise.
std::string code_target_label(const Signature& sig, const StarMap* map) {
  if (!map) return {};
  auto it = map->wh_types.find(sig.code);
  return it != map->wh_types.end() ? domain::wh_target_label(it->second) : std::string();
}

// The first link with this signature on the system's side, and its other end.
std::optional<std::pair<const WhLink*, std::int64_t>> linked_link(std::int64_t system, const Signature& sig,
                                                                  const std::vector<WhLink>& links) {
  // Signature ids are compared only on the side that belongs to this system, since the far side
  // stores its own id. The returned pointer points into `links`, so it holds only while that
  // vector is unchanged.
  for (const auto& l : links) {
    if (l.a == system && l.sig_a == sig.sig_id) return std::pair{&l, l.b};
    if (l.b == system && l.sig_b == sig.sig_id) return std::pair{&l, l.a};
  }
  return std::nullopt;
}

// Clamped at zero so a clock set before 1970 can't give a negative time.
double now_secs() { return std::max(0.0, core::now_unix_secs()); }

}  // namespace

std::string statics_facts_line(std::int64_t system, const StarMap* map) {
  if (!map) return {};
  const domain::SolarSystem* s = domain::system_by_id(*map, system);
  // Systems outside wormhole space get no line at all, which the panel shows as nothing.
  if (!s || !domain::is_wormhole_space(*s)) return {};
  const std::string label = domain::system_class_label(*s);
  const domain::WormholeStatics* row = wh_statics_of(system);
  // A system without a row is told apart from a row with an empty statics list: the first says the
  // data is lacking, the second says "no statics".
  if (!row) return "<p class=\"facts\">" + html_escape(label) + " · statics aren't in the local list</p>";
  std::vector<std::string> pieces{label};
  if (!row->effect.empty()) pieces.push_back(row->effect == "Wolf-Rayet Star" ? "Wolf-Rayet" : row->effect);
  if (row->statics.empty()) {
    pieces.emplace_back("no statics");
  } else {
    std::vector<std::string> shown;
    for (const auto& code : row->statics) {
      std::string word;
      // A code that the star map doesn't know, or whose target has no security word, is shown bare
      // instead of being dropped.
      if (auto it = map->wh_types.find(code); it != map->wh_types.end()) {
        word = domain::security_word(domain::wh_target_label(it->second));
      }
      shown.push_back(word.empty() ? code : code + " " + word);
    }
    pieces.push_back("statics " + domain::join(shown, ", "));
  }
  // The pieces stay plain text until here and are escaped once, after joining. Escaping a piece
  // earlier would escape it twice.
  return "<p class=\"facts\">" + html_escape(domain::join(pieces, " · ")) + "</p>";
}

// Works in three passes: collect the wiki rows of named gas signatures, fetch the prices of all
// their items in one request, then total each site. The key is the site name, so two signatures of
// the same site share one entry and the value isn't doubled.
GasSiteValues gas_site_values(const std::vector<Signature>& signatures) {
  std::vector<std::pair<std::string, WikiSiteRows>> sites;
  for (const auto& s : signatures) {
    if (s.grp.find("Gas") == std::string::npos || s.name.empty()) continue;
    if (auto rows = wiki_site_rows(s.name); rows && !rows->empty()) sites.emplace_back(s.name, *rows);
  }
  // Leaves before the database is opened or prices are requested when no signature has wiki rows.
  if (sites.empty()) return {};
  auto udb = core::open_universe_plain();
  if (!udb) return {};
  std::vector<std::string> names;
  for (const auto& [site, rows] : sites) {
    for (const auto& [qty, item] : rows) names.push_back(item);
  }
  const auto ids = type_ids_by_names(*udb, names);
  const TradeHub hub = load_market_hub(core::user_db_path());
  std::map<std::int64_t, double> prices;
  // If the fetch fails, `prices` stays empty, every total is 0 and the result is an empty map, so
  // the rows simply show no gas chip.
  if (auto aggregates = fetch_fuzzwork_aggregates(hub.station_id, ids)) {
    for (const auto& [id, record] : *aggregates) {
      // A missing or zero ask is not stored, so the item counts as unpriced.
      if (const double p = aggregate_number(record, "/sell/min"); p > 0) prices[id] = p;
    }
  }
  // The same lookup row by row, each name read once.
  std::map<std::string, std::optional<std::int64_t>> id_of;
  // The batch lookup returns bare ids with no names attached, so each name is looked up alone to
  // tie it to its id. Names that aren't found are cached as nullopt too and aren't queried again.
  auto type_id = [&](const std::string& name) {
    auto it = id_of.find(name);
    if (it == id_of.end()) {
      const auto found = type_ids_by_names(*udb, {name});
      it = id_of.emplace(name, found.empty() ? std::nullopt : std::optional(found.front())).first;
    }
    return it->second;
  };
  GasSiteValues out;
  for (const auto& [site, rows] : sites) {
    double value = 0.0;
    std::vector<std::string> items;
    for (const auto& [qty, item] : rows) {
      if (const auto id = type_id(item)) {
        // Unpriced items add nothing but are still listed in the title. With 3000 units at 20 ISK
        // and 500 of an unpriced item, the value is 60,000 and both items are named.
        if (auto p = prices.find(*id); p != prices.end()) value += static_cast<double>(qty) * p->second;
      }
      items.push_back(fmt_number(static_cast<double>(qty), 0) + " " + item);
    }
    // A site with no priced item is left out, so no chip claims it is worth 0.
    if (value > 0) {
      out[site] = {value,
                   fmt::format("{} at {}'s lowest ask (EVE University wiki)", domain::join(items, ", "), hub.name)};
    }
  }
  return out;
}

// Each row combines the signature with its link, if it has one. `way_out_sig` holds a signature id
// and the label that replaces that row's usual bookmark.
std::string render_signature_rows(std::int64_t system, const std::vector<Signature>& signatures, const StarMap* map,
                                  const std::vector<WhLink>& links,
                                  const std::optional<std::pair<std::string, std::string>>& way_out_sig,
                                  const GasSiteValues& gas) {
  if (signatures.empty())
    return "<tr><td colspan=\"6\" class=\"muted\">None stored. Paste the probe scanner.</td></tr>";
  std::string out;
  for (const auto& sig : signatures) {
    const auto linked = linked_link(system, sig, links);
    const std::string code_label = code_target_label(sig, map);
    // Stays null without a link, without a map or when the map lacks the far system. The cells
    // below then fall back to the code's target label.
    const domain::SolarSystem* other = linked && map ? domain::system_by_id(*map, linked->second) : nullptr;

    std::string name_cell;
    // A signature marked missing gets no gas chip, even when its site has a value.
    if (sig.missing) {
      name_cell = html_escape(sig.name) + " · not in last paste";
    } else {
      name_cell = html_escape(sig.name);
      if (auto g = gas.find(sig.name); g != gas.end()) {
        name_cell += fmt::format(" <span class=\"chip\" title=\"{}\">≈ {} gas</span>", html_escape(g->second.title),
                                 fmt_isk_short(g->second.value));
      }
    }
    std::string code_cell;
    // The code form is offered for ungrouped signatures and wormholes, and for any signature that
    // already has a code, so a stored code can still be changed.
    if (sig.grp.empty() || sig.grp == "Wormhole" || !sig.code.empty()) {
      code_cell = fmt::format(
          "<form method=\"post\" action=\"/map/sigs\" class=\"inline\"><input type=\"hidden\" name=\"system\" "
          "value=\"{}\"><input type=\"hidden\" name=\"action\" value=\"code\"><input type=\"hidden\" name=\"sig_id\" "
          "value=\"{}\"><input name=\"code\" value=\"{}\" size=\"6\" maxlength=\"16\" placeholder=\"B274\" "
          "title=\"Wormhole code from Show Info\"><button class=\"mini\">Save</button></form>",
          system, html_escape(sig.sig_id), html_escape(sig.code));
    }
    const std::string leads_to =
        other ? fmt::format("{} ({})", other->name, domain::system_class_label(*other)) : code_label;
    std::string hole_buttons;
    // An unlinked wormhole gets one button for each link of this system whose near side has no
    // signature yet. Links already tied to a signature are skipped, so a button can't offer to
    // replace one.
    if (!linked && sig.grp == "Wormhole") {
      for (const auto& l : links) {
        std::int64_t far = 0;
        if (l.a == system && l.sig_a.empty()) {
          far = l.b;
        } else if (l.b == system && l.sig_b.empty()) {
          far = l.a;
        } else {
          continue;
        }
        // `a` and `b` are posted in the link's stored order, and `system` tells which side the
        // signature is on. For a link 10–20 viewed from 20, the form sends a=10, b=20, system=20
        // and the button names 10.
        hole_buttons += fmt::format(
            " <form method=\"post\" action=\"/map/link\" class=\"inline\"><input type=\"hidden\" name=\"a\" "
            "value=\"{0}\"><input type=\"hidden\" name=\"b\" value=\"{1}\"><input type=\"hidden\" name=\"action\" "
            "value=\"sig\"><input type=\"hidden\" name=\"system\" value=\"{2}\"><input type=\"hidden\" "
            "name=\"sig_id\" value=\"{3}\"><button class=\"mini ghost\" title=\"This signature is the hole to "
            "{4}\">Hole to {4}</button></form>",
            l.a, l.b, system, html_escape(sig.sig_id), html_escape(system_name_of(map, far)));
      }
    }
    std::string bookmark;
    if (way_out_sig && way_out_sig->first == sig.sig_id) {
      bookmark = way_out_sig->second;
    } else {
      bookmark = domain::signature_label(sig, other ? domain::system_class_label(*other) : code_label);
    }
    // The name, code and button cells are already markup and go in as they are, while the rest is
    // escaped here. The bookmark fills both the visible text and `data-copy`, so what is copied
    // matches what is shown.
    out += fmt::format(
        "<tr{0}><td>{1}</td><td>{2}</td><td>{3}</td><td>{4}</td><td>{5}{6}</td><td><code>{7}</code> <button "
        "type=\"button\" class=\"mini ghost\" data-copy=\"{7}\" title=\"Copy, then paste it as the bookmark's name in "
        "game\">Copy</button></td></tr>",
        sig.missing ? " class=\"muted\"" : "", html_escape(sig.sig_id), html_escape(sig.grp), name_cell, code_cell,
        html_escape(leads_to), hole_buttons, html_escape(bookmark));
  }
  return out;
}

void render_chain_panels(std::string& out, std::int64_t system, const std::string& system_name,
                         const std::vector<Signature>& signatures, const StarMap* map, const std::vector<WhLink>& links,
                         double now, const LinkMasses& masses) {
  const auto hole = way_out_first_hole(system, links, map, now);
  const auto way_sig = way_out_signature(hole, system);
  const auto ship = side_panel_ship(system);
  const std::string facts = statics_facts_line(system, map);
  const std::string routes = render_hub_routes(system, links, map, now, masses, ship);
  std::size_t unscanned = 0;
  for (const auto& s : signatures) {
    // Missing rows don't count as unscanned.
    if (s.grp.empty() && !s.missing) ++unscanned;
  }
  const std::string unscanned_line = unscanned == 0 ? std::string()
                                     : unscanned == 1
                                         ? std::string("<p class=\"muted small\">1 signature still unscanned</p>")
                                         : fmt::format("<p class=\"muted small\">{} still unscanned</p>",
                                                       domain::count_of(unscanned, "signature", "signatures"));
  const std::string way_line = render_way_out_line(system, links, map, now, masses, ship);
  const GasSiteValues gas = gas_site_values(signatures);
  const std::string rows = render_signature_rows(system, signatures, map, links, way_sig, gas);
  const bool any_missing =
      std::any_of(signatures.begin(), signatures.end(), [](const Signature& s) { return s.missing; });
  const std::string remove_missing =
      any_missing
          ? fmt::format(
                "<form method=\"post\" action=\"/map/sigs\" class=\"inline\"><input type=\"hidden\" "
                "name=\"system\" value=\"{}\"><input type=\"hidden\" name=\"action\" "
                "value=\"remove_missing\"><button class=\"btn sm\" title=\"Forget the signatures your last full "
                "paste didn't include\">Remove missing</button></form>",
                system)
          : std::string();
  const std::string residents = render_who_lives_here(system, now_secs());
  auto udb = core::open_universe_plain();
  // The panel gets a null pointer when the database can't be opened. `udb` must outlive this call
  // because only its address is passed.
  const std::string dscans = render_dscan_panel(system, udb ? &*udb : nullptr, now_secs());

  out += fmt::format(
      "<section class=\"panel\"><header><h2>Signatures</h2><span class=\"sub\">{0}</span></header><div "
      "class=\"scroll\">{1}{2}{3}{4}<table><thead><tr><th>ID</th><th>Group</th><th>Name</th><th>Code</th><th>Leads "
      "to</th><th>Bookmark</th></tr></thead><tbody>{5}</tbody></table>\n        {6}\n        <form method=\"post\" "
      "action=\"/map/sigs\" class=\"body\"><input type=\"hidden\" name=\"system\" value=\"{7}\"><textarea "
      "name=\"text\" rows=\"18\" placeholder=\"Paste the probe scanner for this system\"></textarea><button "
      "class=\"btn sm\">Save signatures</button></form>\n        <p class=\"muted small\">Copy *1 LS onto the hole "
      "named next to it. Warp to that bookmark and jump. The number counts down until you are out. A name that starts "
      "with . is a different hole. A full paste marks rows it left out. A coded wormhole that a full paste drops is "
      "marked probably collapsed.</p></div></section>{8}",
      html_escape(system_name), facts, unscanned_line, way_line, routes, rows, remove_missing, system,
      residents + dscans);
}

}  // namespace kestrin::app
