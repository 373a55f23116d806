#pragma once
// Pure steps of the probe-scanner paste: the links whose hole vanished from a full paste or
// came back in one, the newly identified wormholes, and which side of a hole is its exit.
#include <cstdint>
#include <string>
#include <vector>

#include "domain/chain_cuts.hpp"
#include "domain/chain_model.hpp"
#include "domain/chain_sigs.hpp"

namespace kestrin::domain {

// Links at the system whose signature there is a gone one with a code; "wh-gone" links left
// out; ascending by (a, b), once each.
LinkPairs links_missing_from_paste(std::int64_t system_id, const std::vector<Signature>& gone, const LinkMap& links);
// Links noted "probably-collapsed" at the system whose signature there is among the pasted.
LinkPairs links_back_in_paste(std::int64_t system_id, const std::vector<Signature>& merged, const LinkMap& links);
// In merged order: pasted "Wormhole" signatures that were unknown or stored under another group.
std::vector<std::string> new_wormhole_signatures(const std::vector<Signature>& stored,
                                                 const std::vector<Signature>& merged);
// Whether the system holds the exit (K162) side of its hole to `other`, from whether each is
// wormhole space and their depths in their chain.
bool is_exit_side(bool here_wormhole, bool there_wormhole, std::uint32_t depth_here, std::uint32_t depth_there);

}  // namespace kestrin::domain
