#pragma once
// A chain drawn as nested branches of system boxes: the pre-order tree of the chain model
// turned into branches, a branch with its descendants, and one system's box (a link to the
// chain page with that system selected).
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "domain/chain_map.hpp"
#include "domain/chain_model.hpp"

namespace kestrin::app {

// Tracked pilots' names (sorted) by the system they were last seen in.
using PilotsBySystem = std::map<std::int64_t, std::vector<std::string>>;

struct ChainBranch {
  domain::ChainTreeNode node;
  std::vector<ChainBranch> kids;
};

// The depth-0 items of the pre-order list with their subtrees.
std::vector<ChainBranch> build_chain_tree(const std::vector<domain::ChainTreeNode>& nodes);
std::string render_chain_tree(const ChainBranch& branch, const domain::StarMap* map, const PilotsBySystem& pilots,
                              bool selected, std::int64_t selected_id);
std::string render_chain_node(std::int64_t system, const domain::StarMap* map, const PilotsBySystem& pilots,
                              bool selected, std::int64_t selected_id);

}  // namespace kestrin::app
