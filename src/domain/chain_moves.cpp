/*
 * Two consecutive reads of a pilot are judged by position, gates, docking and elapsed time to name
 * the kind of move. The move is then recorded in the caller's link map under one key for both
 * directions, refreshing a live link or replacing an expired one. Signature picking is separate
 * and answers only when a single candidate remains. Nothing is kept between calls.
 */
#include "domain/chain_moves.hpp"

#include <algorithm>

#include "domain/chain_labels.hpp"

namespace kestrin::domain {

namespace {

bool abyssal(const SolarSystem& s) { return s.wh_class && *s.wh_class >= 19 && *s.wh_class <= 23; }

}  // namespace

std::optional<std::string> classify_move(const TrackedLocation& previous, const TrackedLocation& current,
                                         const StarMap& map) {
  if (previous.system_id == current.system_id) return std::nullopt;
  const SolarSystem* from = system_by_id(map, previous.system_id);
  const SolarSystem* to = system_by_id(map, current.system_id);
  if (map.systems.empty() || !from || !to) return std::string(MOVE_SKIP);
  if (abyssal(*from) || abyssal(*to)) return std::string(MOVE_SKIP);
  // Tested before docking and elapsed time, so a hop between gate neighbours counts as a gate move
  // even when the pilot is docked or the reads are far apart.
  if (gate_neighbours(map, from->id, to->id)) return std::string(MOVE_GATE);
  if (current.docked) return std::string(MOVE_SKIP);
  // A gap of exactly 30 seconds still passes; 30.5 is skipped.
  if (current.at - previous.at > MOVE_MAX_GAP_SECS) return std::string(MOVE_SKIP);
  if (is_wormhole_space(*from) || is_wormhole_space(*to)) return std::string(MOVE_WORMHOLE);
  // Two gate jumps can fit between two reads, so a k-space pair that close is not taken for a
  // hole.
  const GateJumps two = gate_jumps_within(map, from->id, to->id, 2);
  if (two.found && two.jumps == 2) return std::string(MOVE_GATE);
  return std::string(MOVE_UNCONFIRMED);
}

WhLink upsert_tracked_link(LinkMap& links, const TrackedLocation& previous, const TrackedLocation& current,
                           std::string_view kind, std::int64_t character_id) {
  const LinkKey key{std::min(previous.system_id, current.system_id), std::max(previous.system_id, current.system_id)};
  const double now = current.at;
  // An expired link counts as absent: the new record below replaces it whole, dropping its
  // signatures, code and end-of-life time.
  if (auto it = links.find(key); it != links.end() && link_live_at(it->second, now)) {
    WhLink& link = it->second;
    link.last_seen = now;
    // A jump through the hole disproves both notes; other notes stay.
    if (link.note == NOTE_PROBABLY_COLLAPSED || link.note == NOTE_WH_GONE) link.note.clear();
    // The kind is only raised here: "unconfirmed" can become "wormhole", but a later unconfirmed
    // move does not lower it.
    if (kind == MOVE_WORMHOLE) link.kind = std::string(MOVE_WORMHOLE);
    return link;
  }
  WhLink link;
  link.a = key.first;
  link.b = key.second;
  link.kind = std::string(kind);
  link.first_seen = now;
  link.last_seen = now;
  link.character_id = character_id;
  link.life = LINK_LIFE_SECS;
  links.insert_or_assign(key, link);
  return link;
}

std::optional<std::string> pick_link_signature(const std::vector<Signature>& signatures,
                                               const std::set<std::string>& taken, std::string_view arrival_label,
                                               const WormholeTypes& types) {
  std::vector<const Signature*> candidates;
  for (const auto& s : signatures) {
    if (s.grp == "Wormhole" && !taken.contains(s.sig_id)) candidates.push_back(&s);
  }
  // A sole candidate is taken without comparing its code to the arrival label.
  if (candidates.size() == 1) return candidates.front()->sig_id;
  std::vector<const Signature*> matching;
  for (const Signature* s : candidates) {
    auto it = types.find(s->code);
    if (it != types.end() && wh_target_label(it->second) == arrival_label) matching.push_back(s);
  }
  if (matching.size() == 1) return matching.front()->sig_id;
  return std::nullopt;
}

void set_side_signature(WhLink& link, std::int64_t system_id, std::string_view sig_id) {
  (system_id == link.a ? link.sig_a : link.sig_b) = std::string(sig_id);
}

const std::string& side_signature(const WhLink& link, std::int64_t system_id) {
  return system_id == link.a ? link.sig_a : link.sig_b;
}

}  // namespace kestrin::domain
