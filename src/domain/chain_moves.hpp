#pragma once
// What the location tracker decides from two location reads of a pilot: the kind of the move,
// the chain link it went through and the signature of that link on the departure side.
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "domain/chain_map.hpp"
#include "domain/chain_model.hpp"
#include "domain/chain_sigs.hpp"

namespace kestrin::domain {

inline constexpr std::string_view MOVE_GATE = "gate";
inline constexpr std::string_view MOVE_WORMHOLE = "wormhole";
inline constexpr std::string_view MOVE_UNCONFIRMED = "unconfirmed";
inline constexpr std::string_view MOVE_SKIP = "skip";
// Reads further apart than this say nothing about how the pilot moved.
inline constexpr double MOVE_MAX_GAP_SECS = 30.0;

// Where the tracker saw a pilot.
struct TrackedLocation {
  double at = 0.0;  // Unix seconds of the read
  std::int64_t system_id = 0;
  std::int64_t ship_type_id = 0;  // 0 when not read
  bool docked = false;
  bool operator==(const TrackedLocation&) const = default;
};

// Nothing for the same system; else "gate", "wormhole", "unconfirmed" or "skip".
std::optional<std::string> classify_move(const TrackedLocation& previous, const TrackedLocation& current,
                                         const StarMap& map);

// The live link of the move in `links` (refreshed), or a new one put there; returns a copy.
WhLink upsert_tracked_link(LinkMap& links, const TrackedLocation& previous, const TrackedLocation& current,
                           std::string_view kind, std::int64_t character_id);

// The one untaken "Wormhole" signature, else the one among them whose code leads into the
// arrival's class label; nothing when that does not decide.
std::optional<std::string> pick_link_signature(const std::vector<Signature>& signatures,
                                               const std::set<std::string>& taken, std::string_view arrival_label,
                                               const WormholeTypes& types);

// sig_a when the system is the link's a, else sig_b.
void set_side_signature(WhLink& link, std::int64_t system_id, std::string_view sig_id);
// The signature on the system's side (sig_a when it is a, else sig_b).
const std::string& side_signature(const WhLink& link, std::int64_t system_id);

}  // namespace kestrin::domain
