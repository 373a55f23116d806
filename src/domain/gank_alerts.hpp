#pragma once
// The live gank alert: per system near the centre, the ganks, CONCORD kills and fights of
// the last hours with who took part, and whether the fights look like a gate camp.
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "domain/gank_state.hpp"

namespace kestrin::domain {

enum class EventKind { GankEvent, ConcordEvent, FightEvent };

struct AlertEvent {
  std::string time;
  std::int64_t killmail_id = 0;
  EventKind kind = EventKind::GankEvent;
  bool operator==(const AlertEvent&) const = default;
};

enum class GroupKind { ByAlliance, ByCorporation, ByCharacter };

struct AttackerGroup {
  GroupKind kind = GroupKind::ByCharacter;
  std::int64_t id = 0;
  bool operator==(const AttackerGroup&) const = default;
  auto operator<=>(const AttackerGroup&) const = default;
};

struct GankAlert {
  std::string latest;
  std::vector<AttackerGroup> groups;  // most involved first, ties by smaller id
  std::vector<AlertEvent> events;     // newest first, ties by larger killmail id
  std::int64_t system_id = 0;
  std::uint64_t ganks = 0;
  double isk_lost = 0.0;
  std::uint64_t concord_kills = 0;
  std::uint64_t fights = 0;
  std::int32_t jumps = 0;
  bool camp = false;
  bool operator==(const GankAlert&) const = default;
};

// One alert per alert system with events at or after cutoff; a killmail counts once, a gank
// before a CONCORD kill before a fight. Ordered by latest (newest first), then fewer jumps.
std::vector<GankAlert> build_gank_alerts(const std::vector<Killmail>& kills, const std::vector<Concorded>& concord,
                                         const std::vector<Fight>& fights,
                                         const std::map<std::int64_t, std::int32_t>& alert_systems,
                                         const std::string& cutoff);

// The same pilot on 3 or more of the fights within 30 minutes (fights whose time does not
// read are left out).
bool detect_camp(const std::vector<Fight>& fights);

}  // namespace kestrin::domain
