#pragma once
// Who lives in a wormhole system, from its recent kills on zKillboard: the alliances and
// corporations that killed or died there, ranked so that those who lost structures (the
// residents) and those who fight there most come first. Pure: the structure test comes in as
// a callable.
#include <nlohmann/json.hpp>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace kestrin::domain {

inline constexpr double KILLS_LOOK_BACK_SECS = 2592000.0;
inline constexpr std::size_t KILL_GROUPS_SHOWN = 6;

enum class ActivityKind { Alliance, Corporation };

struct GroupActivity {
  ActivityKind kind = ActivityKind::Corporation;
  std::int64_t id = 0;
  std::uint32_t kills = 0;
  std::uint32_t losses = 0;
  std::uint32_t structures_lost = 0;
  std::string last_seen;  // the latest killmail_time counted (text order)
  bool operator==(const GroupActivity&) const = default;
};

using StructureTest = std::function<bool(std::int64_t type_id)>;

// The groups of the records dated at or after the cutoff text, most active first (10 per
// structure lost, 1 per kill or loss; ties by the later last_seen).
std::vector<GroupActivity> aggregate_system_kills(const std::vector<nlohmann::json>& records, const std::string& cutoff,
                                                  const StructureTest& is_structure);
// The greatest killmail_time text among all records, or nothing.
std::optional<std::string> latest_kill_time(const std::vector<nlohmann::json>& records);

// "YYYY-MM-DDT00:00:00Z" of the UTC day 30 days before now.
std::string kill_cutoff_text(double now);
// "{}h ago", or "{} days ago" from 48 hours; empty for a time that doesn't read.
std::string kill_age_text(const std::string& time, double now);

}  // namespace kestrin::domain
