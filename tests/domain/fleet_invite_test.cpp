// The fleet invite plan and its message (who is boss, who is invited, already in or offline).
#include "domain/fleet_invite.hpp"

#include <gtest/gtest.h>

namespace kestrin::domain {
namespace {

// By default a pilot is online, in no fleet and not the main one. A pilot whose boss id is its own
// id is the boss of its fleet.
FleetMemberState member(std::int64_t id, std::string name, std::optional<std::int64_t> fleet = {},
                        std::optional<std::int64_t> boss = {}, bool online = true, bool main = false) {
  return FleetMemberState{fleet, boss, std::move(name), id, online, main};
}

// Keeps the order of the list, so the expectations below also fix the order within each group.
std::vector<std::string> names(const std::vector<FleetMemberState>& ms) {
  std::vector<std::string> out;
  for (const auto& m : ms) out.push_back(m.name);
  return out;
}

// A pilot in another fleet is still invited: C leads fleet 8 but is on the list for A's fleet 7,
// where more of the user's pilots are. Being the main pilot outweighs that count.
TEST(FleetPlan, ChoosesTheBossAndSortsTheOthers) {
  struct Case {
    const char* what;
    std::vector<FleetMemberState> members;
    std::string boss;
    std::vector<std::string> invite, already_in, offline;
  };
  const std::vector<Case> cases = {
      {"main boss, one free, one in",
       {member(1, "A", 7, 1, true, true), member(2, "B"), member(3, "C", 7, 1)},
       "A",
       {"B"},
       {"C"},
       {}},
      {"the boss with more of the user's pilots wins",
       {member(1, "A", 7, 1), member(2, "B", 7, 1), member(3, "C", 8, 3), member(4, "D", std::nullopt, {}, false)},
       "A",
       {"C"},
       {"B"},
       {"D"}},
      {"equal counts: the later boss wins", {member(1, "A", 7, 1), member(3, "C", 8, 3)}, "C", {"A"}, {}, {}},
      {"main outranks a bigger fleet",
       {member(1, "A", 7, 1), member(2, "B", 7, 1), member(3, "C", 8, 3, true, true)},
       "C",
       {"A", "B"},
       {},
       {}},
  };
  for (const auto& c : cases) {
    auto plan = plan_fleet_invite(c.members);
    ASSERT_TRUE(plan.error.empty()) << c.what << ": " << plan.error;
    // Has to hold before the boss is read on the next lines.
    ASSERT_TRUE(plan.boss) << c.what;
    EXPECT_EQ(plan.boss->name, c.boss) << c.what;
    // The fleet to invite into is the boss's own, not that of whoever is first in the list.
    EXPECT_EQ(plan.fleet, plan.boss->fleet) << c.what;
    EXPECT_EQ(names(plan.invite), c.invite) << c.what;
    EXPECT_EQ(names(plan.already_in), c.already_in) << c.what;
    EXPECT_EQ(names(plan.offline), c.offline) << c.what;
  }
}

TEST(FleetPlan, WithoutABossOfTheUsersTheErrorSaysWhy) {
  // Nobody is in a fleet, so the error tells how to form one. There is no boss, and A is not
  // offered for invitation although online and free.
  auto none = plan_fleet_invite({member(1, "A"), member(2, "B", std::nullopt, {}, false)});
  EXPECT_EQ(none.error,
            "None of your pilots is in a fleet yet. Form one in game (right-click your pilot > Fleet > Form Fleet), "
            "then click again. ESI can take up to a minute to see a new fleet.");
  EXPECT_FALSE(none.boss);
  EXPECT_TRUE(none.invite.empty());
  // Boss 555 is not among the pilots given, so B's fleet can't be used and the error names B.
  auto foreign = plan_fleet_invite({member(1, "A"), member(2, "B", 9, 555)});
  EXPECT_EQ(foreign.error,
            "B is in a fleet someone else is boss of. Invite all needs one of your pilots as fleet boss.");
}

TEST(FleetPlan, MessagesAndReasons) {
  // A leads, B is in and C is offline, which leaves nobody to invite. The messages below share
  // this plan; who was invited and who failed comes from the other two arguments.
  auto plan = plan_fleet_invite({member(1, "A", 7, 1), member(2, "B", 7, 1), member(3, "C", std::nullopt, {}, false)});
  EXPECT_EQ(fleet_invite_message(plan, {}, {}), "Nobody to invite to A's fleet. Already in: B. Offline: C.");
  // Successes come first, then each failure with its reason, then those who needed no invitation.
  EXPECT_EQ(fleet_invite_message(plan, {"X", "Y"}, {{"Z", invite_error_text(422)}}),
            "Invited X, Y to A's fleet: accept in each client. "
            "Z: couldn't be invited (in a fleet already, or a CSPA charge is set). Already in: B. Offline: C.");
  // With failures but no success, neither the "Invited" nor the "Nobody to invite" sentence
  // appears. Status 0 stands for no answer at all.
  EXPECT_EQ(fleet_invite_message(plan, {}, {{"Z", invite_error_text(0)}}),
            "Z: ESI didn't answer. Already in: B. Offline: C.");
  // A reason that is a sentence of its own (ESI's error text) keeps its one full stop.
  EXPECT_EQ(fleet_invite_message(plan, {}, {{"Z", "ESI 520 on /fleets/7/members: Character is not in a fleet."}}),
            "Z: ESI 520 on /fleets/7/members: Character is not in a fleet. Already in: B. Offline: C.");
  EXPECT_EQ(invite_error_text(401), "not allowed (the boss must log in again)");
  EXPECT_EQ(invite_error_text(403), "not allowed (the boss must log in again)");
  EXPECT_EQ(invite_error_text(404), "fleet not found (was it closed, or is the boss no longer boss?)");
  // Statuses without words of their own fall back to the bare number.
  EXPECT_EQ(invite_error_text(500), "ESI error 500");
  // Compared as text, so the id must go out as a number and not as a string.
  EXPECT_EQ(fleet_member_body(42).dump(), R"({"character_id":42,"role":"squad_member"})");
}

}  // namespace
}  // namespace kestrin::domain
