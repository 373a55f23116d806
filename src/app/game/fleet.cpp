/*
 * Invites the user's other pilots into the fleet one of them leads. It reads each stored pilot's
 * online and fleet state from ESI, hands the list to domain::plan_fleet_invite, and sends the
 * planned invites one after another with the boss's client. A failed read doesn't stop the
 * gathering, and a refused invite doesn't stop the rest; both only affect the final message.
 */
#include "app/game/fleet.hpp"

#include <algorithm>
#include <optional>
#include <utility>

#include <fmt/format.h>

#include "app/web/html.hpp"
#include "core/store.hpp"
#include "domain/fleet_invite.hpp"
#include "domain/json_read.hpp"

namespace kestrin::app {

namespace {

bool has_scope(const core::Character& c, const char* scope) {
  return std::find(c.scopes.begin(), c.scopes.end(), scope) != c.scopes.end();
}

// The invites can't be sent as the pilot, whose client couldn't be made for the reason given.
ActionOutcome cannot_invite(const std::string& name, const std::string& why) {
  // The third value tells the caller whether access has to be granted again, judged from the
  // reason text.
  return {with_cause(fmt::format("Couldn't send invites as {}.", name), why, name), false, tells_of_lapsed_login(why)};
}

}  // namespace

std::expected<core::EsiClient, std::string> pilot_esi_client(std::int64_t character_id) {
  return core::character_esi(character_id);
}

ActionOutcome invite_all_to_fleet() {
  auto pilots = core::stored_pilots();
  if (!pilots) return {"Couldn't open the character file.", false, false};
  const core::PilotList& characters = **pilots;

  std::vector<domain::FleetMemberState> members;
  // The first pilot, in list order, whose fleet couldn't be read for want of a client, and why:
  // it may be the boss the plan finds none of.
  std::optional<std::pair<std::string, std::string>> unread;
  for (const auto& c : characters) {
    domain::FleetMemberState m;
    m.name = c.name;
    m.character_id = c.character_id;
    m.main = c.main;
    // A pilot who needs a new login is not asked about, but still joins the list below with the
    // state a new FleetMemberState starts with.
    if (!c.needs_relogin) {
      auto client = pilot_esi_client(c.character_id);
      if (!client && !unread) unread.emplace(c.name, client.error());
      if (client) {
        auto online = core::esi_get(*client, fmt::format("/characters/{}/online", c.character_id));
        if (online && (*online)->is_object()) {
          auto it = (*online)->find("online");
          // A missing or non-boolean "online" counts as offline.
          m.online = it != (*online)->end() && it->is_boolean() && it->get<bool>();
        }
        // The fleet is asked for only when the pilot is online, which saves a call for the others.
        if (m.online) {
          auto fleet = core::esi_get(*client, fmt::format("/characters/{}/fleet", c.character_id));
          if (fleet && (*fleet)->is_object()) {
            m.fleet = domain::json_member_i64(**fleet, "fleet_id");
            m.fleet_boss = domain::json_member_i64(**fleet, "fleet_boss_id");
          }
        }
      }
    }
    members.push_back(std::move(m));
  }

  const domain::FleetInvitePlan plan = domain::plan_fleet_invite(members);
  if (!plan.error.empty()) {
    // The client's failure is told in place of the plan's error, since it may be the real cause of
    // that error.
    if (unread) return cannot_invite(unread->first, unread->second);
    return {plan.error, false, false};
  }

  // The plan knows the boss only as a member state; scopes and login state are in the stored list,
  // so the pilot is looked up there by id.
  auto stored = std::find_if(characters.begin(), characters.end(),
                             [&](const auto& c) { return c.character_id == plan.boss->character_id; });
  const std::string boss_name = stored != characters.end() ? stored->name : plan.boss->name;
  // The stored list is tested for end() first, because the later conditions read through the
  // iterator.
  if (stored == characters.end() || stored->needs_relogin || !has_scope(*stored, FLEET_WRITE_SCOPE)) {
    return {fmt::format("{} can send fleet invites after you grant it on EVE access.", boss_name), false, true};
  }
  // The clients made while gathering were not kept, so the boss gets a new one here.
  auto boss_client = pilot_esi_client(stored->character_id);
  if (!boss_client) return cannot_invite(boss_name, boss_client.error());

  std::vector<std::string> invited;
  std::vector<std::pair<std::string, std::string>> failed;
  // Reading plan.fleet relies on the plan having one whenever its error is empty, as the boss
  // lookup above does for plan.boss.
  const std::string path = fmt::format("/fleets/{}/members", *plan.fleet);
  // Each pilot ends up in exactly one of the two lists. With three invites and one refusal, two
  // are in invited, one is in failed, and the outcome is not ok.
  for (const auto& m : plan.invite) {
    auto sent = core::esi_post(*boss_client, path, domain::fleet_member_body(m.character_id));
    if (sent) {
      invited.push_back(m.name);
    } else {
      // An error status has its meaning for an invite; anything else says what happened.
      const core::EsiError& e = sent.error();
      failed.emplace_back(m.name, e.cause.kind == domain::FailureKind::Status ? domain::invite_error_text(e.status)
                                                                              : e.cause_text());
    }
  }
  return {domain::fleet_invite_message(plan, invited, failed), failed.empty(), false};
}

}  // namespace kestrin::app
