#pragma once
// Pure helpers of the chain edits: which chain holds a system, which links a wormhole drop
// cuts or keeps, and a signature by its id.
#include <cstdint>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "domain/chain_map.hpp"
#include "domain/chain_model.hpp"
#include "domain/chain_sigs.hpp"

namespace kestrin::domain {

using LinkPairs = std::vector<std::pair<std::int64_t, std::int64_t>>;

struct WhGoneSplit {
  LinkPairs edge;      // exactly one end in wormhole space: kept, noted "wh-gone"
  LinkPairs interior;  // both ends in wormhole space: deleted
};

// The first chain holding the system with at least one link.
const Chain* find_chain_holding(const std::vector<Chain>& chains, std::int64_t system_id);
// Links already noted "wh-gone" are skipped; a system the map doesn't know is k-space. Each
// list ascending by (a, b).
WhGoneSplit split_wh_gone_links(const std::vector<WhLink>& links, const StarMap& map);
const Signature* find_signature_by_id(const std::vector<Signature>& signatures, std::string_view sig_id);

}  // namespace kestrin::domain
