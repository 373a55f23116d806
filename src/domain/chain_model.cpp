/*
 * Derives chains of connected systems from a flat list of wormhole links, and keeps the rules for
 * a link's expiry, notes and code. build_chains groups the live links into components, picks a
 * root for each and has build_chain walk it breadth first. chain_tree turns a finished chain into
 * rows for a tree, and reroot_at_kspace builds it again from a better root. Links are held by
 * pointer during these walks, so the source list must not change meanwhile; the results hold
 * copies.
 */
#include "domain/chain_model.hpp"

#include <algorithm>
#include <deque>
#include <set>
#include <unordered_map>
#include <unordered_set>

#include "domain/chain_labels.hpp"

namespace kestrin::domain {

double link_expiry(const WhLink& link) {
  const double end = link.first_seen + link.life;
  if (!link.eol_at) return end;
  // An end-of-life mark can only bring the expiry forward, never push it back.
  return std::min(end, *link.eol_at + EOL_LIFE_SECS);
}

std::string system_class_label(const SolarSystem& system) {
  if (const auto c = system.wh_class) {
    // These classes all have a label in the table, which is why the result is dereferenced
    // unchecked. The others, such as 7 to 11, fall through and are named by security.
    if ((*c >= 1 && *c <= 6) || (*c >= 12 && *c <= 18) || *c == 25) return std::string(*wh_class_label(*c));
  }
  if (system.security >= 0.45) return "High-sec";
  if (system.security >= 0.05) return "Low-sec";
  return "Null-sec";
}

bool is_wormhole_space(const SolarSystem& system) {
  if (!system.wh_class) return false;
  const auto c = *system.wh_class;
  // Class 25 has its own label above but is not wormhole space, so it can serve as a k-space root.
  return (c >= 1 && c <= 6) || (c >= 12 && c <= 18);
}

// Lower is better as a root for reroot_at_kspace: class 25 comes last, whatever its security.
int kspace_rank(const SolarSystem& system) {
  if (system.wh_class == 25) return 3;
  if (system.security >= 0.45) return 0;
  if (system.security >= 0.05) return 1;
  return 2;
}

void mark_wh_gone(WhLink& link) { link.note = std::string(NOTE_WH_GONE); }

void mark_probably_collapsed(WhLink& link) {
  // "wh-gone" is the stronger note and is never replaced by this one.
  if (link.note == NOTE_WH_GONE) return;
  link.note = std::string(NOTE_PROBABLY_COLLAPSED);
}

void set_link_code(WhLink& link, std::string_view code, const WormholeTypes& types) {
  auto it = types.find(std::string(code));
  if (it == types.end()) return;
  const WormholeType& type = it->second;
  // A type without a target class is the exit side and says less than a code already set, so it
  // only fills an empty one. An unknown code changes nothing either.
  if (!type.target_class && !link.code.empty()) return;
  link.code = std::string(code);
  // Minutes to seconds: 1440 becomes 86400. Without a lifetime, or with 0, the link keeps the life
  // it had.
  if (type.lifetime_min && *type.lifetime_min != 0.0) link.life = *type.lifetime_min * 60.0;
}

LinkMassUse link_mass_use(const std::vector<double>& masses, std::optional<double> total_mass,
                          std::optional<double> jump_mass) {
  LinkMassUse use{total_mass, jump_mass, 0.0, masses.size()};
  for (double m : masses) use.used_mass += m;
  return use;
}

// Walks breadth first, so each system's depth is the fewest links from the root. The root is in
// the chain even when no live link touches it.
Chain build_chain(std::int64_t root, const std::vector<WhLink>& links, double now) {
  std::vector<const WhLink*> live;
  for (const auto& l : links) {
    if (link_live_at(l, now)) live.push_back(&l);
  }
  std::unordered_map<std::int64_t, std::vector<const WhLink*>> adjacent;
  for (const WhLink* l : live) {
    adjacent[l->a].push_back(l);
    adjacent[l->b].push_back(l);
  }
  Chain chain;
  chain.root = root;
  chain.systems.push_back({root, 0});
  std::unordered_map<std::int64_t, std::uint32_t> depth{{root, 0}};
  std::set<LinkKey> met;
  std::deque<std::int64_t> queue{root};
  while (!queue.empty()) {
    const std::int64_t x = queue.front();
    queue.pop_front();
    const std::uint32_t child_depth = depth[x] + 1;
    auto it = adjacent.find(x);
    if (it == adjacent.end()) continue;
    for (const WhLink* l : it->second) {
      // Each link is listed under both its ends and would be met twice. The key is the ordered
      // pair (a, b), so a second link with the same pair is left out too.
      if (!met.insert({l->a, l->b}).second) continue;
      chain.links.push_back(*l);
      const std::int64_t y = x == l->a ? l->b : l->a;
      // A link that closes a loop has already been kept above; only its far system is not added
      // again.
      if (depth.contains(y)) continue;
      depth[y] = child_depth;
      chain.systems.push_back({y, child_depth});
      queue.push_back(y);
    }
  }
  return chain;
}

std::vector<Chain> build_chains(const std::vector<WhLink>& links, double now,
                                const std::vector<std::int64_t>& anchors) {
  std::vector<const WhLink*> live;
  for (const auto& l : links) {
    if (link_live_at(l, now)) live.push_back(&l);
  }
  std::unordered_map<std::int64_t, std::vector<std::size_t>> at;
  for (std::size_t i = 0; i < live.size(); ++i) {
    at[live[i]->a].push_back(i);
    at[live[i]->b].push_back(i);
  }
  std::vector<std::int64_t> ids;
  for (const WhLink* l : live) {
    ids.push_back(l->a);
    ids.push_back(l->b);
  }
  // Anchors join the ids so that one without live links still gets a chain of its own.
  ids.insert(ids.end(), anchors.begin(), anchors.end());
  std::sort(ids.begin(), ids.end());
  ids.erase(std::unique(ids.begin(), ids.end()), ids.end());

  // Components, each as the positions of its live links; anchors tell where they lie.
  std::unordered_map<std::int64_t, std::size_t> component_of;
  struct Component {
    std::int64_t first_system = 0;
    std::vector<std::size_t> links;
  };
  std::vector<Component> components;
  for (std::int64_t start : ids) {
    if (component_of.contains(start)) continue;
    const std::size_t c = components.size();
    components.push_back({start, {}});
    component_of[start] = c;
    std::deque<std::int64_t> queue{start};
    std::unordered_set<std::size_t> taken;
    while (!queue.empty()) {
      const std::int64_t x = queue.front();
      queue.pop_front();
      auto it = at.find(x);
      if (it == at.end()) continue;
      for (std::size_t i : it->second) {
        // A link is seen from both its ends but recorded once, and try_emplace queues a system
        // only when it is first reached.
        if (taken.insert(i).second) components[c].links.push_back(i);
        const std::int64_t y = live[i]->a == x ? live[i]->b : live[i]->a;
        if (component_of.try_emplace(y, c).second) queue.push_back(y);
      }
    }
  }

  struct Built {
    Chain chain;
    bool anchored = false;
  };
  std::vector<Built> built;
  for (std::size_t c = 0; c < components.size(); ++c) {
    std::optional<std::int64_t> root;
    // When several anchors lie in one component, the first in the caller's order becomes the root.
    for (std::int64_t anchor : anchors) {
      if (auto it = component_of.find(anchor); it != component_of.end() && it->second == c) {
        root = anchor;
        break;
      }
    }
    const bool anchored = root.has_value();
    // A component without an anchor was started from an end of a live link, so it holds at least
    // one link and front() is valid.
    if (!root) {
      // The latest seen link decides; among equals the one later in the list.
      std::size_t best = components[c].links.front();
      for (std::size_t i : components[c].links) {
        if (live[i]->last_seen > live[best]->last_seen || (live[i]->last_seen == live[best]->last_seen && i > best)) {
          best = i;
        }
      }
      root = live[best]->a;
    }
    // The full list goes in again; with the same now, the walk from this root finds just the links
    // of its component.
    built.push_back({build_chain(*root, links, now), anchored});
  }
  const bool by_anchor = !anchors.empty();
  std::sort(built.begin(), built.end(), [&](const Built& x, const Built& y) {
    if (by_anchor && x.anchored != y.anchored) return x.anchored;
    if (x.chain.systems.size() != y.chain.systems.size()) return x.chain.systems.size() > y.chain.systems.size();
    // Components share no system, so roots differ and this last test settles every tie.
    return x.chain.root < y.chain.root;
  });
  std::vector<Chain> out;
  out.reserve(built.size());
  for (auto& b : built) out.push_back(std::move(b.chain));
  return out;
}

bool chain_has_system(const Chain& chain, std::int64_t id) {
  return std::any_of(chain.systems.begin(), chain.systems.end(), [&](const ChainSystem& s) { return s.id == id; });
}

// Walks depth first and lists each system once, parents before children. With links 1-2, 1-3 and
// 2-3 and root 1, the rows are 1, 2, 3 at depths 0, 1, 2, and link 1-3 becomes an extra of 3.
// Depths here can therefore exceed those in chain.systems.
std::vector<ChainTreeNode> chain_tree(const Chain& chain) {
  std::unordered_map<std::int64_t, std::vector<const WhLink*>> adjacent;
  for (const auto& l : chain.links) {
    adjacent[l.a].push_back(&l);
    adjacent[l.b].push_back(&l);
  }
  struct Entry {
    std::int64_t system;
    std::uint32_t depth;
    const WhLink* link;
  };
  std::vector<Entry> stack{{chain.root, 0, nullptr}};
  std::unordered_set<std::int64_t> visited;
  std::set<LinkKey> tree_pairs;
  std::vector<ChainTreeNode> nodes;
  std::unordered_map<std::int64_t, std::size_t> node_of;
  while (!stack.empty()) {
    const Entry e = stack.back();
    stack.pop_back();
    // A system can be pushed from several parents before it is visited; the entry popped first
    // wins and the rest are dropped here.
    if (!visited.insert(e.system).second) continue;
    ChainTreeNode node;
    if (e.link) {
      tree_pairs.insert({e.link->a, e.link->b});
      node.link = *e.link;
    }
    node.system = e.system;
    node.depth = e.depth;
    node_of[e.system] = nodes.size();
    nodes.push_back(std::move(node));
    auto it = adjacent.find(e.system);
    if (it == adjacent.end()) continue;
    std::vector<const WhLink*> next = it->second;
    auto other = [&](const WhLink* l) { return l->a == e.system ? l->b : l->a; };
    // Descending, because the stack reverses the order: neighbours 7, 5, 3 are pushed so that 3
    // and its branch come out first.
    std::stable_sort(next.begin(), next.end(), [&](const WhLink* x, const WhLink* y) { return other(x) > other(y); });
    for (const WhLink* l : next) {
      if (tree_pairs.contains({l->a, l->b}) || visited.contains(other(l))) continue;
      stack.push_back({other(l), e.depth + 1, l});
    }
  }
  for (const auto& l : chain.links) {
    if (tree_pairs.contains({l.a, l.b})) continue;
    auto na = node_of.find(l.a);
    auto nb = node_of.find(l.b);
    if (na == node_of.end() || nb == node_of.end()) continue;
    // A link outside the tree is shown at its deeper end, or at b when both are equally deep.
    const std::size_t to = nodes[na->second].depth > nodes[nb->second].depth ? na->second : nb->second;
    nodes[to].extra.push_back(l);
  }
  return nodes;
}

Chain reroot_at_kspace(const Chain& chain, const StarMap& map) {
  if (chain.systems.empty() || map.systems.empty()) return chain;
  const SolarSystem* best = nullptr;
  for (const auto& s : chain.systems) {
    const SolarSystem* sys = system_by_id(map, s.id);
    // A system the map doesn't know can't be ranked, so it is passed over.
    if (!sys || is_wormhole_space(*sys)) continue;
    // Rank decides before id: a high-sec system with id 9 beats a low-sec one with id 4.
    if (!best || std::pair(kspace_rank(*sys), sys->id) < std::pair(kspace_rank(*best), best->id)) best = sys;
  }
  if (!best || best->id == chain.root) return chain;
  // Building again recounts every depth from the new root. The links are judged at time 0 here,
  // not at the present.
  return build_chain(best->id, chain.links, 0.0);
}

}  // namespace kestrin::domain
