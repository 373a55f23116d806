/*
 * Drives the update panel through a test dashboard, with a fake server answering for the release
 * address. A POST changes the shared `UPDATE_STATE` or the "updates" preference, and the tests
 * then compare the HTML that comes back and count the requests the fake server got. Both outlast a
 * test, so the fixture resets them before each one. The running version is 0.6.8, so a manifest
 * tagged 0.6.9 is an update and one tagged 0.6.8 is not.
 */
#include "app/update/update_page.hpp"

#include <gtest/gtest.h>

#include "app/readmodel/prefs.hpp"
#include "app/update/update.hpp"
#include "core/clock.hpp"
#include "fakes/fake_server.hpp"
#include "support/dashboard.hpp"
#include "support/test_env.hpp"

namespace kestrin::app {
namespace {

using nlohmann::json;
using test::FakeReply;
using test::FakeServer;

// The asset names stay at 0.6.9 whatever the tag says, so the tag alone decides whether the
// release is newer. The download addresses start with `base`, which keeps them on the fake server.
json manifest(const std::string& base, const std::string& tag, const std::string& notes) {
  const std::string zip = "Varnholt-0.6.9.zip";
  return {{"tag_name", tag},
          {"body", notes},
          {"draft", false},
          {"prerelease", false},
          {"assets",
           json::array({{{"name", zip}, {"browser_download_url", base + "/dl/" + zip}},
                        {{"name", zip + ".sha256"}, {"browser_download_url", base + "/dl/" + zip + ".sha256"}}})}};
}

// An empty value is the state before the first check, shown as "Not checked yet."
void clear_update_state() {
  std::lock_guard lock(UPDATE_STATE.mutex);
  UPDATE_STATE.value.reset();
}

struct UpdatePage : ::testing::Test {
  FakeServer fake;
  // Has to come after `fake`, whose address it needs, and before `dash`. Members are destroyed in
  // reverse, so the dashboard goes first, while the server, the endpoints and the clock still
  // exist.
  test::ScopedEndpoints endpoints{{{"update", fake.url()}}};
  // A fixed time makes the "Checked" text exact: 1787036709.5 is shown as 2026-08-18T07:05:09Z,
  // with the half second dropped.
  core::ScopedClock clock{[] { return 1787036709.5; }};
  test::TestDashboard dash;

  void SetUp() override {
    clear_update_state();
    // Null stands for no choice made. Checks are then on, which is why the first page offers to
    // turn them off.
    ASSERT_TRUE(save_pref("updates", nullptr));
  }
  void TearDown() override { clear_update_state(); }

  // Sends what a form on the dashboard's own page would: an Origin with its host, its cookie and
  // the form content type.
  test::RawReply post(const std::string& path, const std::string& body = "") {
    return dash.send(
        "POST", path,
        {"Origin: http://" + dash.host(), dash.cookie(), "Content-Type: application/x-www-form-urlencoded"}, body);
  }
  // Cuts the Updates panel out of the page, so text in other panels can't satisfy a search. It
  // ends at the first closing section tag, and a page without the panel gives an empty string.
  static std::string panel(const std::string& page) {
    const auto at = page.find("<section class=\"panel\"><header><h2>Updates</h2>");
    return at == std::string::npos ? std::string() : page.substr(at, page.find("</section>", at) - at);
  }
};

TEST_F(UpdatePage, CheckFindsTheReleaseAndTheNoteFollows) {
  // The tag has a leading "v" that the page must drop, and the notes contain angle brackets that
  // must come out escaped.
  fake.on("GET", "/releases/latest.json", FakeReply::json(manifest(fake.url(), "v0.6.9", "Faster <scans>").dump()));
  auto before = dash.send("GET", "/update", {dash.cookie()});
  ASSERT_EQ(before.status, 200) << before.body;
  EXPECT_NE(before.body.find("<title>Updates — Varnholt</title>"), std::string::npos);
  EXPECT_NE(panel(before.body).find("<p>Not checked yet.</p>"), std::string::npos) << panel(before.body);
  EXPECT_NE(panel(before.body).find("name=\"on\" value=\"0\"><button class=\"btn sm\">Turn checks off</button>"),
            std::string::npos);

  auto checked = post("/update/check");
  ASSERT_EQ(checked.status, 200);
  // One request in total: showing the page before didn't start a check, the button did.
  EXPECT_EQ(fake.count("GET", "/releases/latest.json"), 1);
  const std::string p = panel(checked.body);
  EXPECT_NE(p.find("<b class=\"good\">Version 0.6.9 is available.</b> You have 0.6.8. <span class=\"muted small\">"
                   "Checked <span data-ago=\"2026-08-18T07:05:09Z\">2026-08-18T07:05:09Z</span>.</span>"),
            std::string::npos)
      << p;
  EXPECT_NE(p.find("<h3>What's new in 0.6.9</h3><pre class=\"report\">Faster &lt;scans&gt;</pre>"), std::string::npos);
  EXPECT_NE(p.find("<button class=\"btn sm primary\">Install 0.6.9 now</button>"), std::string::npos);

  auto status = dash.send("GET", "/ui/status", {dash.cookie()});
  ASSERT_EQ(status.status, 200);
  // The status answer is a separate request, so it can know of the update only through the state
  // the check left behind.
  EXPECT_EQ(json::parse(status.body).at("update"), "Update 0.6.9 available");
}

TEST_F(UpdatePage, SwitchingChecksOffStopsTheCheck) {
  fake.on("GET", "/releases/latest.json", FakeReply::json(manifest(fake.url(), "0.6.9", "").dump()));
  // Only "on=1" turns checks on. Other values, and a missing field, turn them off.
  for (const char* body : {"on=true", "on=on", ""}) {
    auto r = post("/update/checking", body);
    ASSERT_EQ(r.status, 200) << body;
    // The text appears twice because the first paragraph answers the click and the second gives
    // the lasting state. After switching on, the two differ.
    EXPECT_NE(panel(r.body).find("<p>Update checks are off.</p><p>Update checks are off.</p>"), std::string::npos)
        << panel(r.body);
  }
  EXPECT_EQ(pref_json("updates"), (json{{"check", false}}));
  auto checked = post("/update/check");
  // Switched off, even the button sends no request, and no check time is shown.
  EXPECT_EQ(fake.count("GET", "/releases/latest.json"), 0);
  EXPECT_EQ(panel(checked.body).find("Checked "), std::string::npos);
  EXPECT_NE(panel(checked.body).find("value=\"1\"><button class=\"btn sm\">Turn checks on</button>"),
            std::string::npos);

  auto on = post("/update/checking", "on=1");
  EXPECT_NE(panel(on.body).find("<p>Update checks are on.</p><p>Not checked yet.</p>"), std::string::npos);
  EXPECT_EQ(pref_json("updates"), (json{{"check", true}}));
  post("/update/check");
  EXPECT_EQ(fake.count("GET", "/releases/latest.json"), 1);
}

TEST_F(UpdatePage, InstallWithoutAReleaseAndFailedChecks) {
  auto r = post("/update/install");
  EXPECT_NE(panel(r.body).find("<p>No update is waiting. Check again first.</p>"), std::string::npos) << panel(r.body);

  // The address answers, but with status 503, which has to count as a failed check and not as
  // having no update.
  fake.on("GET", "/releases/latest.json", FakeReply::text("nope", 503));
  auto failed = post("/update/check");
  EXPECT_NE(panel(failed.body).find("<span class=\"warnc\">The last check failed: "), std::string::npos);

  // A new reply for the same path takes the place of the 503, and a good check replaces the
  // failure on the page.
  fake.on("GET", "/releases/latest.json", FakeReply::json(manifest(fake.url(), "0.6.8", "").dump()));
  auto newest = post("/update/check");
  EXPECT_NE(panel(newest.body).find("<p>You have the newest version (0.6.8). <span"), std::string::npos);
  EXPECT_EQ(panel(newest.body).find("What's new"), std::string::npos);
}

TEST(UpdatePanel, WithoutAnUpdateAddress) {
  // An address of nothing but spaces counts as no address at all.
  test::ScopedEnv url("KESTRIN_UPDATE_URL", "   ");
  // This test doesn't use the fixture, so it has to clear the shared state itself.
  clear_update_state();
  const std::string p = render_update_panel("");
  // The whole panel is compared, white space included, which also proves that no check or install
  // button is offered.
  EXPECT_EQ(
      p,
      "<section class=\"panel\"><header><h2>Updates</h2><span class=\"sub\">Varnholt 0.6.8</span></header><div "
      "class=\"scroll body\">\n        <p>This copy of Varnholt has no update address built in: updates come as a "
      "new zip from whoever gave it to you.</p><p></p>\n        <p class=\"muted small\">A check reads one small "
      "file from the release page once a day. Nothing about you or your characters is sent.</p>\n        "
      "</div></section>");
}

}  // namespace
}  // namespace kestrin::app
