// Fleet invites: the whole action through the dashboard against a fake ESI.
#include <gtest/gtest.h>

#include "app/game/fleet.hpp"
#include "core/clock.hpp"
#include "core/esi/esi.hpp"
#include "core/esi/esi_deadline.hpp"
#include "core/token.hpp"
#include "fakes/fake_server.hpp"
#include "support/dashboard.hpp"
#include "support/pilots.hpp"
#include "support/test_env.hpp"

namespace kestrin::app {
namespace {
using test::FakeReply;

// The button on the dashboard, with ESI faked.
class FleetInviteAction : public ::testing::Test {
 protected:
  void SetUp() override {
    // The online and fleet replies are GETs for the same few pilot ids in each test here; a cached
    // one would bring another test's fleet into this one.
    core::clear_esi_response_cache();
    core::clear_refresh_failures();
  }
  void TearDown() override { core::clear_esi_response_cache(); }
  // Sets what ESI says about one pilot being online. The three helpers must run before the post,
  // as the action asks for these paths while it runs.
  void online(std::int64_t id, bool on) {
    esi.on("GET", "/characters/" + std::to_string(id) + "/online",
           FakeReply::json(on ? R"({"online":true})" : R"({"online":false})"));
  }
  // The pilot is the boss when id and boss are equal: in_fleet(1, 777, 1) makes pilot 1 the boss,
  // in_fleet(3, 777, 1) makes pilot 3 a member of the same fleet.
  void in_fleet(std::int64_t id, std::int64_t fleet, std::int64_t boss) {
    esi.on("GET", "/characters/" + std::to_string(id) + "/fleet",
           FakeReply::json(R"({"fleet_id":)" + std::to_string(fleet) + R"(,"fleet_boss_id":)" + std::to_string(boss) +
                           R"(,"role":"squad_member"})"));
  }
  // ESI reports "in no fleet" as a 404. The action has to take it as an answer, a pilot free to be
  // invited, and not as a failed request.
  void no_fleet(std::int64_t id) {
    esi.on("GET", "/characters/" + std::to_string(id) + "/fleet",
           FakeReply::json(R"({"error":"Character is not in a fleet"})", 404));
  }

  test::FakeServer esi;
  test::ScopedEndpoints endpoints{{{"esi", esi.url()}}};
  core::ScopedSleeper sleeper{[](std::chrono::milliseconds) {}};
  test::TestDashboard dash;
};

TEST_F(FleetInviteAction, TheBossInvitesThePilotInNoFleet) {
  // Ann alone holds the write scope. The invite goes out with the boss's token, so Cid can be
  // invited without it.
  test::store_pilots(
      {test::pilot(1, "Ann Bee", {FLEET_WRITE_SCOPE}, "Main", true), test::pilot(2, "Cid"), test::pilot(3, "Dee")});
  for (int id : {1, 2, 3}) online(id, true);
  in_fleet(1, 777, 1);
  no_fleet(2);
  in_fleet(3, 777, 1);
  esi.on("POST", "/fleets/777/members", FakeReply::text("", 204));

  auto r = test::post_action(dash, "/fleet/invite", "", false);
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(r.reply,
            nlohmann::json({{"ok", true},
                            {"message", "Invited Cid to Ann Bee's fleet: accept in each client. Already in: Dee."}}));
  ASSERT_EQ(esi.count("POST", "/fleets/777/members"), 1);
  auto post = esi.requests("POST", "/fleets/777/members").at(0);
  // The body is compared as parsed JSON, so the order of its keys doesn't matter.
  EXPECT_EQ(nlohmann::json::parse(post.body), nlohmann::json({{"character_id", 2}, {"role", "squad_member"}}));
  EXPECT_EQ(post.header("Authorization"), "Bearer at-1");
  // Three online checks, three fleet checks and one invite. A repeated look-up or a second invite
  // would raise the total.
  EXPECT_EQ(esi.total(), 3 + 3 + 1);
}

TEST_F(FleetInviteAction, FailedInvitesAndMissingRightsAreReported) {
  // One invite refused with 422, the other still sent; a pilot needing a new login is never asked.
  auto stale = test::pilot(4, "Eve");
  // The pilot counts as offline in the message, with no request made to find out.
  stale.needs_relogin = true;
  test::store_pilots(
      {test::pilot(1, "Ann", {FLEET_WRITE_SCOPE}, "", true), test::pilot(2, "Bo"), test::pilot(3, "Cy"), stale});
  for (int id : {1, 2, 3}) online(id, true);
  in_fleet(1, 5, 1);
  no_fleet(2);
  no_fleet(3);
  // The handler tells the invites apart by the text of the body, so it needs compact JSON without
  // a space after the colon. It would match an id such as 20 as well, but the pilots here are 1 to
  // 4.
  esi.handle("POST", "/fleets/5/members", [](const test::LoggedRequest& req) {
    return req.body.find("\"character_id\":2") != std::string::npos ? FakeReply::json(R"({"error":"no"})", 422)
                                                                    : FakeReply::text("", 204);
  });
  auto r = test::post_action(dash, "/fleet/invite", "", false);
  // One failed invite makes the whole reply not ok, even though Cy's went through; the message
  // lists both.
  EXPECT_EQ(r.reply["ok"], false);
  EXPECT_EQ(r.reply["message"],
            "Invited Cy to Ann's fleet: accept in each client. "
            "Bo: couldn't be invited (in a fleet already, or a CSPA charge is set). Offline: Eve.");
  // Two posts for two pilots: Bo's 422 neither stops Cy's invite nor is tried again.
  EXPECT_EQ(esi.count("POST", "/fleets/5/members"), 2);
  EXPECT_EQ(esi.count("GET", "/characters/4/online"), 0);
  EXPECT_FALSE(r.reply.contains("href"));

  // The same boss without the fleet scope: the grant message and the access link, nothing posted.
  esi.clear_log();
  // With the cache emptied, the second action has to ask ESI afresh. The request log was cleared
  // too, so the count at the end covers this action alone.
  core::clear_esi_response_cache();
  test::store_pilots({test::pilot(1, "Ann", {}, "", true), test::pilot(2, "Bo")});
  auto grant = test::post_action(dash, "/fleet/invite", "", false);
  EXPECT_EQ(grant.reply, nlohmann::json({{"ok", false},
                                         {"message", "Ann can send fleet invites after you grant it on EVE access."},
                                         {"href", "/access"},
                                         {"label", "EVE access"}}));
  EXPECT_EQ(esi.count("POST", "/fleets/5/members"), 0);
}

TEST_F(FleetInviteAction, AnInviteAnsweredLateCountsAndOneTheTimeLeftOutWasNotSent) {
  // The first invite is answered after the page's budget has run out: it went through. The
  // second can't go out any more, and says so rather than that ESI couldn't be reached.
  core::ScopedPageEsiBudget budget(std::chrono::milliseconds(600));
  test::store_pilots(
      {test::pilot(1, "Ann", {FLEET_WRITE_SCOPE}, "", true), test::pilot(2, "Bo"), test::pilot(3, "Cy")});
  for (int id : {1, 2, 3}) online(id, true);
  in_fleet(1, 5, 1);
  no_fleet(2);
  no_fleet(3);
  auto late = FakeReply::text("", 204);
  // 900 ms outlasts the budget by 300. Bo's invite is already under way and is waited for; by the
  // time Cy's turn comes, no time is left to start another.
  late.delay = std::chrono::milliseconds(900);
  esi.on("POST", "/fleets/5/members", late);
  auto r = test::post_action(dash, "/fleet/invite", "", false);
  // The 0.6 s in the text is the 600 ms budget set above. The reply isn't ok because Cy is still
  // without an invite.
  EXPECT_EQ(r.reply, nlohmann::json({{"ok", false},
                                     {"message",
                                      "Invited Bo to Ann's fleet: accept in each client. Cy: not sent to ESI: the "
                                      "0.6 s this request may wait had run out."}}));
  // Bo's invite alone reached ESI, and it wasn't repeated while the answer was outstanding.
  EXPECT_EQ(esi.count("POST", "/fleets/5/members"), 1);
}

}  // namespace
}  // namespace kestrin::app
