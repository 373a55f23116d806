/*
 * Turns a flat pre-order list of chain nodes into nested branches and renders them as HTML.
 * build_chain_tree feeds collect, which rebuilds the nesting from the depths alone;
 * render_chain_tree then walks a branch recursively and asks render_chain_node for the box of each
 * system. Map, pilots and selection are passed unchanged down the recursion, so no state is kept
 * between calls.
 */
#include "app/chain/chain_tree.hpp"

#include <cmath>

#include <fmt/format.h>

#include "app/web/html.hpp"
#include "domain/text.hpp"

namespace kestrin::app {

namespace {

// Each call takes the run of nodes at its own level, and the recursive call takes the deeper ones
// that follow. The shared position makes this one pass: depths 0, 1, 2, 1, 0 give two top
// branches, the first with two kids. Depth may rise by only one per node; after 0, 2 no level
// matches and reading ends there.
void collect(const std::vector<domain::ChainTreeNode>& nodes, std::size_t& at, std::uint32_t level,
             std::vector<ChainBranch>& out) {
  while (at < nodes.size() && nodes[at].depth == level) {
    ChainBranch branch{nodes[at], {}};
    ++at;
    collect(nodes, at, level + 1, branch.kids);
    out.push_back(std::move(branch));
  }
}

// The leading space lets the result be appended to "branch". The worse state wins: a link that is
// both critical and at end of life gets " bad". A node without a link gets no mark.
std::string branch_class(const domain::ChainTreeNode& node) {
  if (!node.link) return {};
  const auto& l = *node.link;
  if (l.mass_critical || l.note == domain::NOTE_PROBABLY_COLLAPSED) return " bad";
  if (l.eol_at || l.mass_reduced) return " warn";
  return {};
}

// One decimal, halves away from zero (-0.04 gives "-0.0").
std::string security_text(double security) { return fmt::format("{:.1f}", std::round(security * 10.0) / 10.0); }

}  // namespace

std::vector<ChainBranch> build_chain_tree(const std::vector<domain::ChainTreeNode>& nodes) {
  std::vector<ChainBranch> out;
  std::size_t at = 0;
  collect(nodes, at, 0, out);
  return out;
}

std::string render_chain_tree(const ChainBranch& branch, const domain::StarMap* map, const PilotsBySystem& pilots,
                              bool selected, std::int64_t selected_id) {
  std::string out = fmt::format("<div class=\"branch{}\">{} ", branch_class(branch.node),
                                render_chain_node(branch.node.system, map, pilots, selected, selected_id));
  if (!branch.kids.empty()) {
    out += "<div class=\"kids\">";
    for (const auto& kid : branch.kids) out += render_chain_tree(kid, map, pilots, selected, selected_id);
    out += "</div>";
  }
  return out + "</div>";
}

std::string render_chain_node(std::int64_t system, const domain::StarMap* map, const PilotsBySystem& pilots,
                              bool selected, std::int64_t selected_id) {
  const domain::SolarSystem* s = map ? domain::system_by_id(*map, system) : nullptr;
  // These defaults stand when there is no map or the system isn't on it: a dash, the "wh" box, an
  // empty title, and the id as the name.
  std::string label, small = "—", box = "wh";
  if (s) {
    label = domain::system_class_label(*s);
    small = domain::is_wormhole_space(*s) || s->wh_class == 25 ? label : security_text(s->security);
    box = label == "High-sec" ? "hs" : label == "Low-sec" ? "ls" : label == "Null-sec" ? "ns" : "wh";
  }
  std::string names;
  if (auto it = pilots.find(system); it != pilots.end() && !it->second.empty()) {
    std::vector<std::string> escaped;
    // Names are escaped one by one because the joined text goes into the box as markup.
    for (const auto& n : it->second) escaped.push_back(html_escape(n));
    names = "<i>" + domain::join(escaped, " ") + "</i>";
  }
  return fmt::format("<a class=\"node {}{}\" href=\"/map?sys={}\" title=\"{}\"><b>{}</b><span>{}</span>{}</a>", box,
                     selected && system == selected_id ? " on" : "", system, html_escape(label),
                     html_escape(s ? s->name : std::to_string(system)), html_escape(small), names);
}

}  // namespace kestrin::app
