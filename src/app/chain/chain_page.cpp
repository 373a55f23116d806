/*
 * Renders the chain page: the list of wormhole chains on the left, the selected system's panels on
 * the right. Stored links and the tracked pilots' systems are built into chains, one system is
 * selected, and each chain is drawn in segments with its tools, its way out and its tree. Pilot
 * positions are copied from the live chain under its mutex once, at the start, so the rest runs
 * without the lock. Drawing the page also purges old signatures, before those of the selected
 * system are loaded.
 */
#include "app/chain/chain_page.hpp"

#include <algorithm>
#include <cmath>
#include <set>
#include <unordered_map>

#include <fmt/format.h>

#include "app/chain/chain_panels.hpp"
#include "app/chain/chain_tree.hpp"
#include "app/chain/evescout_panel.hpp"
#include "app/chain/signatures.hpp"
#include "app/chain/tracker.hpp"
#include "app/universe/chain_links.hpp"
#include "app/universe/chain_live.hpp"
#include "app/universe/star_map.hpp"
#include "app/web/html.hpp"
#include "core/cache.hpp"
#include "core/clock.hpp"
#include "core/esi/esi.hpp"
#include "core/user_db.hpp"
#include "domain/chain_text.hpp"
#include "domain/chain_travel.hpp"

namespace kestrin::app {

namespace {

using domain::Chain;
using domain::StarMap;
using domain::WhLink;

constexpr std::string_view NO_CHAIN =
    "<p class=\"muted\">No wormhole chain yet. With the app open, jump a hole and it is added here.</p>";
constexpr std::string_view PLACEHOLDER =
    "<section class=\"panel\"><header><h2>Signatures</h2></header><div class=\"scroll\"><p class=\"muted\">Select a "
    "system in the list.</p></div></section>";

// Pilots without a location are left out, so every system in the result has at least one name.
// Without live state the result is empty, and the page is drawn from the stored links alone.
PilotsBySystem pilots_by_system() {
  PilotsBySystem out;
  {
    std::lock_guard lock(LIVE_CHAIN.mutex);
    if (!LIVE_CHAIN.state) return out;
    for (const auto& [id, p] : LIVE_CHAIN.state->pilots) {
      if (p.location) out[p.location->system_id].push_back(p.name);
    }
  }
  // Sorted after the lock is released, so the names keep a steady order from one page load to the
  // next.
  for (auto& [system, names] : out) std::sort(names.begin(), names.end());
  return out;
}

// Null both without a map and for a system it doesn't hold, so callers need one test for the two
// cases.
const domain::SolarSystem* known(const StarMap* map, std::int64_t id) {
  return map ? domain::system_by_id(*map, id) : nullptr;
}

// Also false for an unknown system, so false doesn't prove k-space. Code that needs k-space asks
// known() first, as segments_of does.
bool wormhole_space(const StarMap* map, std::int64_t id) {
  const auto* s = known(map, id);
  return s && domain::is_wormhole_space(*s);
}

// Ship masses of every link by its pair, from the recorded jumps and the ship types' masses.
LinkMasses mass_use_by_link(const std::filesystem::path& db, const std::vector<WhLink>& links, const StarMap* map) {
  std::vector<std::int64_t> ids;
  // per_link runs parallel to links, and ids collects the ship types of all of them.
  const auto per_link = link_ship_types(db, links, ids);
  // Ids of 0 or less name no type and are dropped. The sort is needed because unique removes only
  // neighbours: 30, 0, 20, 30 becomes 20, 30, and each type is looked up once.
  std::erase_if(ids, [](std::int64_t id) { return id <= 0; });
  std::sort(ids.begin(), ids.end());
  ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
  std::unordered_map<std::int64_t, double> mass_by_type;
  if (!ids.empty()) {
    if (auto client = core::public_esi()) {
      const auto cache = core::open_static_cache();
      // The stored answers in one read; only the types not yet cached go to ESI.
      std::vector<std::string> keys;
      for (std::int64_t id : ids) keys.push_back(fmt::format("/universe/types/{}", id));
      const auto stored = core::static_get_many(cache, keys);
      for (std::size_t i = 0; i < ids.size(); ++i) {
        auto hit = stored.find(keys[i]);
        auto type = hit != stored.end() ? core::EsiResult<nlohmann::json>(hit->second)
                                        : core::cached_static_get(cache, *client, keys[i]);
        // A failed answer, or a type without a mass, counts as 0, so one bad lookup doesn't stop
        // the page.
        double mass = 0.0;
        if (type && type->is_object()) {
          if (auto m = type->find("mass"); m != type->end() && m->is_number()) mass = m->get<double>();
        }
        mass_by_type[ids[i]] = mass;
      }
    }
  }
  LinkMasses out;
  for (std::size_t i = 0; i < links.size() && i < per_link.size(); ++i) {
    const WhLink& l = links[i];
    std::vector<double> masses;
    // A type without a known mass still adds an entry of 0.0, so the list is as long as the list
    // of recorded ships.
    for (std::int64_t t : per_link[i].ship_types) {
      auto it = mass_by_type.find(t);
      masses.push_back(it != mass_by_type.end() ? it->second : 0.0);
    }
    // Both limits stay unset when there is no map or the link's code isn't among its hole types;
    // the page can then show used mass, but no share of a total.
    std::optional<double> total, jump;
    if (map) {
      if (auto t = map->wh_types.find(l.code); t != map->wh_types.end()) {
        total = t->second.total_mass;
        jump = t->second.jump_mass;
      }
    }
    out[{l.a, l.b}] = domain::link_mass_use(masses, total, jump);
  }
  return out;
}

// "12h", "2.0h", "45m".
std::string duration_text(double d) {
  if (d >= 3600.0) {
    const double h = d / 3600.0;
    return h < 10.0 ? fmt::format("{:.1f}h", h) : fmt::format("{:.0f}h", h);
  }
  // Minutes are rounded, not cut: 100 seconds give "2m".
  return fmt::format("{}m", static_cast<std::int64_t>(std::round(d / 60.0)));
}

// Links noted as gone stay in the chain they came from. They are left out only where the result is
// used: the copied text, the WH gone test and the cut into segments.
std::vector<WhLink> kept_links(const std::vector<WhLink>& links) {
  std::vector<WhLink> out;
  for (const auto& l : links) {
    if (l.note != domain::NOTE_WH_GONE) out.push_back(l);
  }
  return out;
}

std::string tools_line(const Chain& chain, const StarMap* map, double now, std::int64_t selected) {
  // The chain must have at least one link, because front() is read here; render_chain_page checks
  // that before the call. Despite its name, age holds a point in time, the earliest first_seen,
  // until it is taken from now below.
  double age = chain.links.front().first_seen;
  double expiry = domain::link_expiry(chain.links.front());
  bool any_eol = false;
  for (const auto& l : chain.links) {
    age = std::min(age, l.first_seen);
    // The chain's time left is that of the link that ends first.
    expiry = std::min(expiry, domain::link_expiry(l));
    any_eol = any_eol || l.eol_at.has_value();
  }
  const double left = expiry - now;
  // 1,800 seconds left is "bad" and 7,200 is "warnc". Five hours left is "warnc" too if one link
  // is marked end of life.
  const std::string cls = left < 3600.0 ? "muted bad" : (left < 14400.0 || any_eol) ? "muted warnc" : "muted";
  const std::string age_text = now - age < 60.0 ? std::string("just now") : duration_text(now - age) + " old";
  // Time left is held at 0, so an expired link doesn't show a negative time.
  const std::string time_text = fmt::format("{}, {} left", age_text, duration_text(std::max(left, 0.0)));
  const auto kept = kept_links(chain.links);
  const std::string copy =
      domain::chain_to_text(kept, [&](std::int64_t id) { return domain::chain_system_name(map, id); });
  bool outside = false, inside = false;
  if (map) {
    for (const auto& l : kept) {
      for (std::int64_t end : {l.a, l.b}) {
        // The conditional picks which of the two flags is set. An end the map doesn't hold sets
        // neither.
        if (const auto* s = known(map, end)) (domain::is_wormhole_space(*s) ? inside : outside) = true;
      }
    }
  }
  // Offered only when the kept links touch both k-space and wormhole space, as the action keeps
  // one side and drops the other. Without a map it never shows.
  const std::string wh_gone = outside && inside ? "<button class=\"mini ghost\" name=\"action\" value=\"wh-gone\" "
                                                  "data-confirm=\"Keep the k-space side and drop the wormhole?\">WH "
                                                  "gone</button> "
                                                : "";
  return fmt::format(
      "<p class=\"chain-tools\"><span class=\"{}\">{}</span> <button class=\"mini ghost\" type=\"button\" "
      "data-copy=\"{}\" title=\"Copy this chain as text: paste it into Import on another Varnholt\">Copy</button> "
      "<form method=\"post\" action=\"/map/chain\" class=\"inline\"><input type=\"hidden\" name=\"root\" "
      "value=\"{}\"><input type=\"hidden\" name=\"system\" value=\"{}\">{}<button class=\"mini ghost\" "
      "name=\"action\" value=\"delete\" data-confirm=\"Remove this chain?\">Remove</button></form></p>",
      cls, html_escape(time_text), html_escape(copy), chain.root, selected, wh_gone);
}

// The chain cut at its dropped wormholes; the chain itself when there is nothing to cut.
std::vector<Chain> segments_of(const Chain& chain, const StarMap* map) {
  const bool any_gone = std::any_of(chain.links.begin(), chain.links.end(),
                                    [](const WhLink& l) { return l.note == domain::NOTE_WH_GONE; });
  // Without a map the k-space ends can't be told, so the chain stays whole.
  if (!map || chain.links.empty() || !any_gone) return {chain};
  // Cuts the chain by rebuilding it from the kept links. A time of 0.0 lies before their expiry,
  // so the cut depends on the notes and not on the clock.
  std::vector<Chain> out = domain::build_chains(kept_links(chain.links), 0.0, {});
  std::set<std::int64_t> kspace_ends;
  for (const auto& l : chain.links) {
    if (l.note != domain::NOTE_WH_GONE) continue;
    for (std::int64_t end : {l.a, l.b}) {
      if (const auto* s = known(map, end); s && !domain::is_wormhole_space(*s)) kspace_ends.insert(end);
    }
  }
  // A k-space system whose only hole was dropped is in none of the rebuilt chains, so it gets a
  // chain of its own. With 1 in k-space, link 1-2 gone and link 2-3 kept, the result is the chain
  // 2-3 and then 1 alone. The set makes sure that an end shared by two dropped links is added
  // once.
  for (std::int64_t end : kspace_ends) {
    const bool placed =
        std::any_of(out.begin(), out.end(), [&](const Chain& c) { return domain::chain_has_system(c, end); });
    if (!placed) out.push_back(domain::build_chain(end, {}, 0.0));
  }
  // Nothing kept and no known k-space end would make the chain vanish from the page, so it is
  // shown uncut.
  if (out.empty()) return {chain};
  return out;
}

// Picks where the way out starts, in this order: the selected system, the first system with a
// pilot, the root, the deepest system. Each must be in wormhole space; a segment with none gets no
// way-out line.
std::optional<std::int64_t> way_out_start(const Chain& seg, const StarMap* map, const PilotsBySystem& pilots,
                                          bool selected, std::int64_t selected_id) {
  // The page asks this for every segment, so the selected system counts only in the one that holds
  // it.
  if (selected && domain::chain_has_system(seg, selected_id) && wormhole_space(map, selected_id)) return selected_id;
  for (const auto& s : seg.systems) {
    if (pilots.contains(s.id) && wormhole_space(map, s.id)) return s.id;
  }
  if (wormhole_space(map, seg.root)) return seg.root;
  std::optional<domain::ChainSystem> deepest;
  for (const auto& s : seg.systems) {
    // With >= the last of equally deep systems wins: of depths 1, 2, 2 the third is taken.
    if (wormhole_space(map, s.id) && (!deepest || s.depth >= deepest->depth)) deepest = s;
  }
  if (deepest) return deepest->id;
  return std::nullopt;
}

std::string way_out_line(const Chain& seg, const StarMap& map, std::int64_t start) {
  const auto way = domain::way_out(seg, start, map);
  if (!way) {
    return "<p class=\"way muted\">No exit mapped yet. Jump out to k-space and the way back is listed here.</p>";
  }
  std::string steps;
  for (const auto& step : way->steps) {
    if (!steps.empty()) steps += " <span class=\"muted\">→</span> ";
    // The button shows the step's label but copies its tag, the name to put on the bookmark.
    steps += fmt::format(
        "<button type=\"button\" class=\"mini\" data-copy=\"{}\" title=\"Copy this bookmark name\">{}</button>",
        html_escape(step.tag), html_escape(domain::step_label(step)));
  }
  return fmt::format(
      "<p class=\"way\"><span class=\"muted\">Way out</span> {} <button type=\"button\" class=\"mini ghost\" "
      "data-copy=\"{}\" title=\"Copy the whole path\">Copy path</button></p>",
      steps, html_escape(domain::way_out_text(*way)));
}

std::string segment_tree(const Chain& seg, const StarMap* map, const PilotsBySystem& pilots, bool selected,
                         std::int64_t selected_id) {
  // Without links there is no tree to walk, so the root is drawn alone.
  if (seg.links.empty()) {
    return "<div class=\"branch\">" + render_chain_node(seg.root, map, pilots, selected, selected_id) +
           " <span class=\"muted\">hole gone</span></div>";
  }
  // Puts a k-space entrance at the top of the tree. Without a map the chain keeps the root it was
  // built with.
  const Chain rooted = map ? domain::reroot_at_kspace(seg, *map) : seg;
  std::string out;
  for (const auto& branch : build_chain_tree(domain::chain_tree(rooted))) {
    out += render_chain_tree(branch, map, pilots, selected, selected_id);
  }
  return out;
}

}  // namespace

std::string render_chain_page(std::optional<std::int64_t> sys) {
  const double now = std::max(0.0, core::now_unix_secs());
  const auto db = core::user_db_path();
  std::vector<WhLink> links;
  // The loaded links belong to this loop alone, so they can be moved out; the key is not needed,
  // as each link carries its own ends.
  for (auto& [key, link] : load_wh_links(db, now)) links.push_back(std::move(link));
  const PilotsBySystem pilots = pilots_by_system();
  // The systems with pilots go to build_chains as anchors. They are keys of a map, so none appears
  // twice.
  std::vector<std::int64_t> anchors;
  for (const auto& [system, names] : pilots) anchors.push_back(system);
  // map_ptr has to live to the end of the function: the helpers get the bare pointer, and what
  // known() returns depends on it.
  const StarMapPtr map_ptr = star_map();
  const StarMap* map = map_ptr.get();
  // A missing, zero or negative system counts as no choice.
  const bool sys_given = sys && *sys > 0;

  std::vector<Chain> chains;
  for (auto& c : domain::build_chains(links, now, anchors)) {
    const auto* root = known(map, c.root);
    // A chain without links is kept only if its root was asked for, is in wormhole space or has
    // class 25. A pilot elsewhere in k-space with no hole adds no chain. Without a map only the
    // first two tests can let a chain through.
    if (!c.links.empty() || (sys_given && c.root == *sys) ||
        (root && (domain::is_wormhole_space(*root) || root->wh_class == 25))) {
      chains.push_back(std::move(c));
    }
  }
  bool selected = false;
  std::int64_t selected_id = 0;
  if (sys_given) {
    selected = true;
    selected_id = *sys;
  } else {
    // No system was asked for: the first one with a pilot is taken, in the order the chains are
    // listed. The flag keeps later pilots from replacing it. With no pilot in a chain nothing is
    // selected and the right side shows the placeholder.
    for (const auto& c : chains) {
      for (const auto& s : c.systems) {
        if (!selected && pilots.contains(s.id)) {
          selected = true;
          selected_id = s.id;
        }
      }
    }
  }
  // Can only happen to a system that was asked for, since the other choice comes from the chains
  // themselves. It gets a chain at the top, so the list always holds the system whose panels are
  // shown.
  if (selected && std::none_of(chains.begin(), chains.end(),
                               [&](const Chain& c) { return domain::chain_has_system(c, selected_id); })) {
    chains.insert(chains.begin(), domain::build_chain(selected_id, links, now));
  }
  const LinkMasses masses = mass_use_by_link(db, links, map);
  (void)purge_old_signatures(db, now);

  std::size_t n = 0;
  // Counted before the chains are cut, so a dropped wormhole doesn't raise the number of chains in
  // the heading.
  for (const auto& c : chains) n += c.systems.size();
  const std::size_t m = chains.size();

  std::string area;
  for (const auto& chain : chains) {
    bool first = true;
    for (const auto& seg : segments_of(chain, map)) {
      // The tools act on the whole chain, so they appear once, above its first segment. The test
      // for links also protects tools_line, which reads the first link.
      std::string tools = first && !chain.links.empty() ? tools_line(chain, map, now, selected_id) : std::string();
      first = false;
      std::string way;
      if (map) {
        // Each segment gets its own way out, as a path can't lead across a dropped hole.
        if (const auto start = way_out_start(seg, map, pilots, selected, selected_id)) {
          way = way_out_line(seg, *map, *start);
        }
      }
      area += fmt::format("<div class=\"one-chain\">{}{}<div class=\"roots\">{}</div></div>", tools, way,
                          segment_tree(seg, map, pilots, selected, selected_id));
    }
  }
  area = chains.empty() ? std::string(NO_CHAIN) : "<div class=\"whtree\">" + area + "</div>";

  std::string right;
  if (selected) {
    const auto* s = known(map, selected_id);
    // render_chain_panels writes its markup into right. A system the map doesn't hold is titled by
    // its id.
    render_chain_panels(right, selected_id, s ? s->name : std::to_string(selected_id),
                        load_signatures(db, selected_id, std::max(0.0, core::now_unix_secs())), map, links, now,
                        masses);
  } else {
    right = PLACEHOLDER;
  }
  // Refresh carries the selection along: a system picked from a pilot's position goes into the
  // link as sys, so the next load stays on it even after the pilot has moved. The area, the right
  // side and the last panel are finished markup and go in unescaped.
  return fmt::format(
      "<div class=\"chain-page\"><section class=\"panel\"><header><h2>Chains</h2><span class=\"sub\">{} {} in {} "
      "{}</span><a class=\"btn sm\" href=\"{}\">Refresh</a></header><div class=\"scroll\">{}{}<p class=\"muted "
      "small\">Entrances sit at the top. The chain grows downward. Click a system for its signatures, its statics, "
      "and a route to each trade hub. The bookmark *2 LS means jump that hole: 2 jumps left, and you come out in "
      "low-sec. The number counts down. A bookmark that starts with . is not the way out. WH gone keeps the k-space "
      "system and drops the wormhole. Remove drops the whole chain. Signatures stay. Copy puts a chain on the "
      "clipboard as text; paste one below to add it here.</p>\n        <form method=\"post\" action=\"/map/import\" "
      "class=\"chain-import\"><textarea name=\"text\" rows=\"2\" placeholder=\"Paste a chain from Copy (Varnholt "
      "chain v1)\"></textarea> <button class=\"btn sm\">Import chain</button></form></div></section>{}</div>{}",
      n, n == 1 ? "system" : "systems", m, m == 1 ? "chain" : "chains",
      selected ? fmt::format("/map?sys={}", selected_id) : std::string("/map"),
      map ? std::string()
          : std::string("<p class=\"muted small\">The local starmap isn't loaded, so systems are "
                        "shown by id.</p>"),
      area, right, render_evescout_panel());
}

}  // namespace kestrin::app
