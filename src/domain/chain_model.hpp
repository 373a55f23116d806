#pragma once
// Wormhole chains: the stored link record and when it stops being live, the rules on space
// (a system's label, wormhole space, how k-space systems rank as exits), the link marks and
// code, and the chains built from the live links with their tree and their k-space root.
// Pure: links, the star map and the time come in as values.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "domain/chain_map.hpp"

namespace kestrin::domain {

inline constexpr double LINK_LIFE_SECS = 86400.0;
inline constexpr double EOL_LIFE_SECS = 14400.0;
inline constexpr std::string_view NOTE_WH_GONE = "wh-gone";
inline constexpr std::string_view NOTE_PROBABLY_COLLAPSED = "probably-collapsed";

// One connection between two solar systems as the table wh_links stores it.
struct WhLink {
  std::int64_t a = 0;
  std::int64_t b = 0;
  std::string kind;
  double first_seen = 0.0;
  double last_seen = 0.0;
  std::int64_t character_id = 0;
  std::optional<double> eol_at;
  bool mass_critical = false;
  bool mass_reduced = false;
  std::string note;
  std::string code;
  std::string sig_a;
  std::string sig_b;
  double life = LINK_LIFE_SECS;
  bool operator==(const WhLink&) const = default;
};

using LinkKey = std::pair<std::int64_t, std::int64_t>;
// Links by (a, b) exactly as stored.
using LinkMap = std::map<LinkKey, WhLink>;

// first_seen + life, or eol_at + 4 hours when that is earlier. Live while now is below it.
double link_expiry(const WhLink& link);
inline bool link_live_at(const WhLink& link, double now) { return now < link_expiry(link); }

// "C1".."C6", "Thera", "C13", "Drifter", "Pochven" by class, else the security band.
std::string system_class_label(const SolarSystem& system);
// Class 1 to 6 or 12 to 18.
bool is_wormhole_space(const SolarSystem& system);
// Exit preference of a k-space system, lower is better: 3 for Pochven, else 0 high-sec,
// 1 low-sec, 2 null-sec.
int kspace_rank(const SolarSystem& system);

void mark_wh_gone(WhLink& link);
// Leaves "wh-gone" as it is.
void mark_probably_collapsed(WhLink& link);
// Sets the code (and the life from the type's lifetime) when the table holds the code; a type
// without a target class never replaces a code already set.
void set_link_code(WhLink& link, std::string_view code, const WormholeTypes& types);

struct LinkMassUse {
  std::optional<double> total_mass;
  std::optional<double> jump_mass;
  double used_mass = 0.0;
  std::size_t jumps = 0;
  bool operator==(const LinkMassUse&) const = default;
};
LinkMassUse link_mass_use(const std::vector<double>& masses, std::optional<double> total_mass,
                          std::optional<double> jump_mass);

struct ChainSystem {
  std::int64_t id = 0;
  std::uint32_t depth = 0;
  bool operator==(const ChainSystem&) const = default;
};

struct Chain {
  std::vector<ChainSystem> systems;  // the root first, then in discovery order
  std::vector<WhLink> links;         // each live link once, in the order first met
  std::int64_t root = 0;
};

struct ChainTreeNode {
  std::optional<WhLink> link;  // the link the node was reached through; none for the root
  std::vector<WhLink> extra;   // links closing a loop, shown at this node
  std::int64_t system = 0;
  std::uint32_t depth = 0;
};

// The connected part of the root over the links live at `now`, breadth first.
Chain build_chain(std::int64_t root, const std::vector<WhLink>& links, double now);
// Every chain of the live links and the anchors, rooted at the first anchor inside it (else at
// the `a` of its latest seen link), anchored chains first, then larger, then lower root.
std::vector<Chain> build_chains(const std::vector<WhLink>& links, double now, const std::vector<std::int64_t>& anchors);
bool chain_has_system(const Chain& chain, std::int64_t id);
// The chain as a depth-first tree in pre-order, lower system ids first.
std::vector<ChainTreeNode> chain_tree(const Chain& chain);
// The chain rooted at its best known k-space system (rank, then id); unchanged without one.
Chain reroot_at_kspace(const Chain& chain, const StarMap& map);

}  // namespace kestrin::domain
