/*
 * Looks up chains and signatures and sorts links by how many of their ends lie in wormhole space.
 * Both lookups scan in order and return a pointer into the caller's vector, valid only while that
 * vector is unchanged, or nullptr without a match. The split copies ids, so its result stands on
 * its own.
 */
#include "domain/chain_cuts.hpp"

#include <algorithm>

namespace kestrin::domain {

const Chain* find_chain_holding(const std::vector<Chain>& chains, std::int64_t system_id) {
  for (const auto& chain : chains) {
    if (!chain.links.empty() && chain_has_system(chain, system_id)) return &chain;
  }
  return nullptr;
}

WhGoneSplit split_wh_gone_links(const std::vector<WhLink>& links, const StarMap& map) {
  const auto in_wormhole_space = [&](std::int64_t id) {
    const SolarSystem* s = system_by_id(map, id);
    return s != nullptr && is_wormhole_space(*s);
  };
  WhGoneSplit out;
  for (const auto& link : links) {
    if (link.note == "wh-gone") continue;
    const bool a = in_wormhole_space(link.a);
    const bool b = in_wormhole_space(link.b);
    if (a && b) {
      out.interior.emplace_back(link.a, link.b);
    } else if (a != b) {
      // A link with both ends outside wormhole space lands in neither list.
      out.edge.emplace_back(link.a, link.b);
    }
  }
  std::sort(out.edge.begin(), out.edge.end());
  std::sort(out.interior.begin(), out.interior.end());
  return out;
}

const Signature* find_signature_by_id(const std::vector<Signature>& signatures, std::string_view sig_id) {
  for (const auto& s : signatures) {
    if (s.sig_id == sig_id) return &s;
  }
  return nullptr;
}

}  // namespace kestrin::domain
