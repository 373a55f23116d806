// The autopilot route: the query, the pilot choice, and the action through a fake ESI.
#include <gtest/gtest.h>

#include "app/game/autopilot.hpp"
#include "app/universe/chain_live.hpp"
#include "core/clock.hpp"
#include "core/config.hpp"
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

// waypoint_query gives back either the query pairs or an error text. The pairs come sorted by key,
// and the route test further down matches the same order in the raw query string.
TEST(Autopilot, QueryByMode) {
  auto dest = waypoint_query(60003760, "destination");
  ASSERT_TRUE(dest);
  EXPECT_EQ(*dest, (core::QueryPairs{{"add_to_beginning", "false"},
                                     {"clear_other_waypoints", "true"},
                                     {"destination_id", "60003760"}}));
  // A waypoint differs from a destination in clear_other_waypoints: false keeps the stops already
  // set. The check below reads it at index 1, its place in key order, so a new key that sorts
  // before it would break the index.
  auto way = waypoint_query(30000142, "waypoint");
  ASSERT_TRUE(way);
  EXPECT_EQ((*way)[1], (std::pair<std::string, std::string>{"clear_other_waypoints", "false"}));
  EXPECT_EQ(waypoint_query(1, "route").error(), "unknown mode \"route\"");
  EXPECT_EQ(waypoint_query(1, "").error(), "unknown mode \"\"");
  EXPECT_EQ(waypoint_query(1, "a\"b\\c\nd\x01").error(), "unknown mode \"a\\\"b\\\\c\\nd\\u{1}\"");
}

// The order of preference runs: a tracked main, another tracked pilot, an untracked main, the
// first candidate. The two flags of a candidate are tracked and then main, so {"T", true, false}
// beats {"M", false, true}.
TEST(Autopilot, PilotChoice) {
  struct Case {
    const char* what;
    std::vector<RouteCandidate> candidates;
    std::string chosen;
  };
  const std::vector<Case> cases = {
      {"nobody", {}, ""},
      {"the tracked one over an untracked main", {{"M", false, true}, {"T", true, false}}, "T"},
      {"nobody tracked: the main", {{"A", false, false}, {"M", false, true}}, "M"},
      {"nobody tracked, no main: the first", {{"A", false, false}, {"B", false, false}}, "A"},
      {"several tracked: the tracked main", {{"A", true, false}, {"M", true, true}, {"N", false, true}}, "M"},
  };
  // The case's text is printed on failure, since every row fails on this same line.
  for (const auto& c : cases) EXPECT_EQ(pick_route_pilot(c.candidates), c.chosen) << c.what;
}

class RouteAction : public ::testing::Test {
 protected:
  void SetUp() override {
    // Both stores outlive a single test; a reply or a failed token refresh left by an earlier one
    // could change which requests are made here.
    core::clear_esi_response_cache();
    core::clear_refresh_failures();
  }
  void TearDown() override {
    // LIVE_CHAIN is shared by the whole process. Tracked pilots left in it would decide the pilot
    // choice of the next test, which expects to start with nobody tracked.
    std::lock_guard lock(LIVE_CHAIN.mutex);
    LIVE_CHAIN.state.reset();
  }

  // The order of the members matters: the server must be up before its URL is handed to the
  // endpoints, and it is destroyed after the dashboard that sends to it.
  test::FakeServer esi;
  test::ScopedEndpoints endpoints{{{"esi", esi.url()}}};
  core::ScopedSleeper sleeper{[](std::chrono::milliseconds) {}};
  test::TestDashboard dash;
};

TEST_F(RouteAction, SetsTheWaypointOnTheTrackedPilot) {
  test::store_pilots({test::pilot(1, "Ann", {WAYPOINT_SCOPE}, "", true), test::pilot(2, "Bo", {WAYPOINT_SCOPE})});
  esi.on("POST", "/ui/autopilot/waypoint", FakeReply::text("", 204));

  // Nobody tracked yet; the empty mode is a destination.
  auto r = test::post_action(dash, "/bookmarks/go", "location_id=60003760&mode=");
  EXPECT_EQ(r.reply, nlohmann::json({{"ok", true}, {"message", "Destination set in Ann's client."}})) << r.body;
  ASSERT_EQ(esi.count("POST", "/ui/autopilot/waypoint"), 1);
  auto sent = esi.requests("POST", "/ui/autopilot/waypoint").at(0);
  // The empty mode gives the same three pairs that "destination" gives in QueryByMode.
  EXPECT_EQ(sent.query, "add_to_beginning=false&clear_other_waypoints=true&destination_id=60003760");
  // The parameters travel in the query; the body is still a JSON object, with nothing in it.
  EXPECT_EQ(sent.body, "{}");
  // The token shows whose client was addressed: at-1 belongs to pilot 1, Ann, the main.
  EXPECT_EQ(sent.header("Authorization"), "Bearer at-1");

  {
    // Bo online in the tracker, Ann tracked but offline.
    std::lock_guard lock(LIVE_CHAIN.mutex);
    // The lock ends with this block, before the post, because the action reads the same state to
    // choose its pilot.
    auto& state = LIVE_CHAIN.state.emplace();
    state.pilots[1] = TrackedPilot{"Ann", "", TrackedLocation{1.0, 30000142, 0, false}, false};
    // The last flag is what separates the two: Bo is online and is chosen, although Ann is the
    // main and has a tracker entry too.
    state.pilots[2] = TrackedPilot{"Bo", "", TrackedLocation{1.0, 30000142, 0, false}, true};
  }
  auto w = test::post_action(dash, "/bookmarks/go", "location_id=30000142&mode=waypoint");
  EXPECT_EQ(w.reply["message"], "Waypoint added in Bo's client.");
  auto second = esi.requests("POST", "/ui/autopilot/waypoint").at(1);
  EXPECT_EQ(second.query, "add_to_beginning=false&clear_other_waypoints=false&destination_id=30000142");
  EXPECT_EQ(second.header("Authorization"), "Bearer at-2");
}

TEST_F(RouteAction, Refusals) {
  // The main pilot without the scope: the grant message, though Bo holds it.
  test::store_pilots({test::pilot(1, "Ann", {}, "", true), test::pilot(2, "Bo", {WAYPOINT_SCOPE})});
  auto grant = test::post_action(dash, "/bookmarks/go", "location_id=1");
  EXPECT_EQ(grant.reply, nlohmann::json({{"ok", false},
                                         {"message", "Ann can set a destination after you grant it on EVE access."},
                                         {"href", "/access"},
                                         {"label", "EVE access"}}));
  // Ann still lacks the scope here, yet the answer names the mode: a bad mode is refused before
  // the scope is looked at.
  auto mode = test::post_action(dash, "/bookmarks/go", "location_id=1&mode=route");
  EXPECT_EQ(mode.reply, nlohmann::json({{"ok", false}, {"message", "unknown mode \"route\""}}));

  test::store_pilots({test::pilot(1, "Ann", {WAYPOINT_SCOPE}, "", true)});
  esi.on("POST", "/ui/autopilot/waypoint", FakeReply::json(R"({"error":"forbidden"})", 403));
  // No mode is sent, and the request still gets as far as ESI, so the field may be left out.
  auto denied = test::post_action(dash, "/bookmarks/go", "location_id=1");
  EXPECT_EQ(denied.reply["ok"], false);
  // The ESI error's own display text, whatever message it carries.
  const std::string message = denied.reply["message"];
  EXPECT_TRUE(message.starts_with("Couldn't set the route: ESI 403 on /ui/autopilot/waypoint: ")) << message;
  // One request for the whole test so far: the two refusals above were settled without ESI, and
  // the 403 wasn't tried again.
  EXPECT_EQ(esi.total(), 1);

  // No contact saved: the login is fine, and the button says what is missing.
  const auto cfg = core::config();
  // The client id and the callback are handed back unchanged, so the missing contact is the one
  // thing that differs from the call before.
  core::apply_access_settings(cfg.client_id, "", cfg.callback_url);
  auto no_contact = test::post_action(dash, "/bookmarks/go", "location_id=1");
  EXPECT_EQ(no_contact.reply,
            nlohmann::json({{"ok", false},
                            {"message",
                             "Couldn't use Ann's login. ESI: EVE_CONTACT is unset. Open /access and save a contact "
                             "email or URL."}}));
  // The count hasn't moved: without a contact the action stops before anything is sent.
  EXPECT_EQ(esi.total(), 1);

  test::store_pilots({});
  auto nobody = test::post_action(dash, "/bookmarks/go", "location_id=1");
  EXPECT_EQ(nobody.reply, nlohmann::json({{"ok", false}, {"message", "No character to set the route on."}}));
  // A missing location_id is an error of the form, answered with status 422, while the refusals
  // above come as a reply with ok false and a message.
  auto bad = test::post_action(dash, "/bookmarks/go", "mode=waypoint");
  EXPECT_EQ(bad.status, 422);
}

TEST_F(RouteAction, AWaypointAnsweredAfterThePageBudgetIsSet) {
  // ESI takes the waypoint and answers only after the page's budget has run out (14 s against
  // 12, scaled down): the button says it is set, and it is sent once.
  core::ScopedPageEsiBudget budget(std::chrono::milliseconds(300));
  test::store_pilots({test::pilot(1, "Ann", {WAYPOINT_SCOPE}, "", true)});
  auto late = FakeReply::text("", 204);
  // 700 ms is 400 ms past the budget. Giving up at 300 ms would report a failure for a waypoint
  // that ESI did set.
  late.delay = std::chrono::milliseconds(700);
  esi.on("POST", "/ui/autopilot/waypoint", late);
  auto w = test::post_action(dash, "/bookmarks/go", "location_id=30000142&mode=waypoint");
  EXPECT_EQ(w.reply, nlohmann::json({{"ok", true}, {"message", "Waypoint added in Ann's client."}})) << w.body;
  // A second send would set the waypoint twice, so a late answer must not lead to a retry.
  EXPECT_EQ(esi.count("POST", "/ui/autopilot/waypoint"), 1);
}

}  // namespace
}  // namespace kestrin::app
