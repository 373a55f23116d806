/*
 * Sorts a user's pilots around one fleet boss and words the outcome. The planner either fills
 * `error` and returns without a boss, or picks a boss and puts the other pilots into three lists.
 * The caller sends the invites with the body built here, turns a failed status into a reason, and
 * passes the names back with the plan for the final message. No state is kept between calls.
 */
#include "domain/fleet_invite.hpp"

#include "domain/wording.hpp"

#include <algorithm>
#include <set>
#include <tuple>

#include <fmt/format.h>

namespace kestrin::domain {

namespace {

std::string join_names(const std::vector<FleetMemberState>& members) {
  std::string out;
  for (const auto& m : members) {
    if (!out.empty()) out += ", ";
    out += m.name;
  }
  return out;
}

}  // namespace

FleetInvitePlan plan_fleet_invite(const std::vector<FleetMemberState>& members) {
  FleetInvitePlan plan;
  std::set<std::int64_t> ids;
  // Collected in full before the boss checks, since a pilot's boss may stand later in the list.
  for (const auto& m : members) ids.insert(m.character_id);

  std::vector<const FleetMemberState*> bosses;
  for (const auto& m : members) {
    if (m.fleet && m.fleet_boss && *m.fleet_boss == m.character_id) bosses.push_back(&m);
  }
  if (bosses.empty()) {
    for (const auto& m : members) {
      // Reached only when no pilot leads its own fleet. The first pilot whose boss is not in the
      // list gives the more exact reason; the general one below is the fallback.
      if (m.fleet && m.fleet_boss && !ids.contains(*m.fleet_boss)) {
        plan.error = fmt::format(
            "{} is in a fleet someone else is boss of. Invite all needs one of your pilots as fleet boss.", m.name);
        return plan;
      }
    }
    plan.error =
        "None of your pilots is in a fleet yet. Form one in game (right-click your pilot > Fleet > Form Fleet), "
        "then click again. ESI can take up to a minute to see a new fleet.";
    return plan;
  }

  // A main ranks first, then the number of listed pilots in the boss's fleet, the boss included.
  // So a main alone in its fleet, (true, 1), beats another boss with four pilots, (false, 4).
  auto key = [&](const FleetMemberState* b) {
    auto count = std::count_if(members.begin(), members.end(), [&](const auto& m) { return m.fleet == b->fleet; });
    return std::make_tuple(b->main, count);
  };
  const FleetMemberState* boss = bosses.front();
  for (const auto* b : bosses) {
    if (key(b) >= key(boss)) boss = b;  // on equal keys the later one wins
  }

  plan.fleet = boss->fleet;
  plan.boss = *boss;
  for (const auto& m : members) {
    if (m.character_id == boss->character_id) continue;
    // Membership is tested before `online`, so a pilot in this fleet is not listed as offline. An
    // online pilot in some other fleet still goes to `invite`.
    if (m.fleet == boss->fleet) {
      plan.already_in.push_back(m);
    } else if (m.online) {
      plan.invite.push_back(m);
    } else {
      plan.offline.push_back(m);
    }
  }
  return plan;
}

std::string fleet_invite_message(const FleetInvitePlan& plan, const std::vector<std::string>& invited,
                                 const std::vector<std::pair<std::string, std::string>>& failed) {
  const std::string boss = plan.boss ? plan.boss->name : std::string();
  std::vector<std::string> parts;
  if (!invited.empty()) {
    std::string names;
    for (const auto& n : invited) names += (names.empty() ? "" : ", ") + n;
    // The boss's name is blank here if the plan carries an error instead of a boss.
    parts.push_back(fmt::format("Invited {} to {}'s fleet: accept in each client.", names, boss));
  } else if (failed.empty()) {
    // Needs both lists empty; when there are only failures, their reasons speak alone.
    parts.push_back(fmt::format("Nobody to invite to {}'s fleet.", boss));
  }
  // A reason that is a sentence of its own keeps its one full stop.
  for (const auto& [name, reason] : failed) parts.push_back(with_full_stop(fmt::format("{}: {}", name, reason)));
  if (!plan.already_in.empty()) parts.push_back(fmt::format("Already in: {}.", join_names(plan.already_in)));
  if (!plan.offline.empty()) parts.push_back(fmt::format("Offline: {}.", join_names(plan.offline)));
  std::string out;
  for (const auto& p : parts) out += (out.empty() ? "" : " ") + p;
  return out;
}

nlohmann::json fleet_member_body(std::int64_t character_id) {
  // Written in key order, which is the order ESI documents: character_id, role.
  return nlohmann::json{{"character_id", character_id}, {"role", "squad_member"}};
}

std::string invite_error_text(std::uint16_t status) {
  switch (status) {
    case 0: return "ESI didn't answer";
    case 401:
    case 403: return "not allowed (the boss must log in again)";
    case 404: return "fleet not found (was it closed, or is the boss no longer boss?)";
    case 422: return "couldn't be invited (in a fleet already, or a CSPA charge is set)";
    default: return fmt::format("ESI error {}", status);
  }
}

}  // namespace kestrin::domain
