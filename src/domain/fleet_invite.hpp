#pragma once
// The fleet invite plan: which of the user's pilots is boss, who is invited, who is already in
// or offline; and the message that reports the invites. Pure: the ESI calls are app/game/fleet.
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

namespace kestrin::domain {

struct FleetMemberState {
  std::optional<std::int64_t> fleet;       // absent: in no fleet, offline, or not looked up
  std::optional<std::int64_t> fleet_boss;  // character id of that fleet's boss
  std::string name;
  std::int64_t character_id = 0;
  bool online = false;
  bool main = false;
  bool operator==(const FleetMemberState&) const = default;
};

struct FleetInvitePlan {
  std::optional<std::int64_t> fleet;
  std::optional<FleetMemberState> boss;
  std::string error;  // empty when a boss was found
  std::vector<FleetMemberState> invite;
  std::vector<FleetMemberState> already_in;
  std::vector<FleetMemberState> offline;
};

FleetInvitePlan plan_fleet_invite(const std::vector<FleetMemberState>& members);
std::string fleet_invite_message(const FleetInvitePlan& plan, const std::vector<std::string>& invited,
                                 const std::vector<std::pair<std::string, std::string>>& failed);
// {"character_id": id, "role": "squad_member"}
nlohmann::json fleet_member_body(std::int64_t character_id);
// The reason shown for a failed invite; status 0 when ESI gave no answer.
std::string invite_error_text(std::uint16_t status);

}  // namespace kestrin::domain
