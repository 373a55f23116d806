/*
 * Posts the Industry forms through a test dashboard and checks two things: the page that comes
 * back, with its tab and note, and the preference that was stored. One test calls the form handler
 * directly, so that it can pass in a save that throws.
 */
#include "app/industry/industry_routes.hpp"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <chrono>
#include <thread>

#include "app/readmodel/prefs.hpp"
#include "app/web/shell.hpp"
#include "industry_test_kit.hpp"
#include "support/dashboard.hpp"

namespace kestrin::app {
namespace {

using nlohmann::json;

class IndustryRoutesTest : public test::IndustryTest {
 protected:
  test::TestDashboard dash;
  // Sends the form with the dashboard's own origin and cookie; the content type can be changed to
  // try a body that isn't a form.
  test::RawReply post(const std::string& path, const std::string& form,
                      const std::string& type = "application/x-www-form-urlencoded") {
    return dash.send("POST", path, {"Origin: http://" + dash.host(), dash.cookie(), "Content-Type: " + type}, form);
  }
  static bool on_tab(const std::string& page, std::string_view tab) {
    return page.find(fmt::format("<a class=\"tab on\" href=\"/industry?tab={}\">", tab)) != std::string::npos;
  }
};

TEST_F(IndustryRoutesTest, SavesShowThePageOnTheirTabWithTheNote) {
  auto target = post("/industry/target", "type_id=34&qty=20");
  EXPECT_EQ(target.status, 200);
  EXPECT_TRUE(on_tab(target.body, "supply"));
  EXPECT_NE(target.body.find("<p class=\"alert\">Target saved.</p>"), std::string::npos);
  // Preferences are JSON, so the type id becomes a text key while the quantity stays a number.
  EXPECT_EQ(pref_json("industry_targets"), (json{{"34", 20}}));

  // A refused input still gives the whole page, with the reason as its note.
  auto bad = post("/industry/plan", "action=add&type_id=x");
  EXPECT_NE(bad.body.find("<p class=\"alert\">Bad item.</p>"), std::string::npos);

  auto make = post("/industry/make", "shown=1000");
  EXPECT_TRUE(on_tab(make.body, "make"));
  // 1000 is over the limit and is stored as 250.
  EXPECT_EQ(pref_json("industry_make")["shown"], 250.0);
}

TEST_F(IndustryRoutesTest, KindsReturnToTheFirstPostedTabWhenKnown) {
  // The first value decides. "supply" isn't accepted here, and the "build" after it is not tried:
  // the answer is "make".
  EXPECT_EQ(kinds_tab({{"tab", "slots"}, {"tab", "build"}}), "slots");
  EXPECT_EQ(kinds_tab({{"tab", "supply"}, {"tab", "build"}}), "make");
  EXPECT_EQ(kinds_tab({}), "make");
  // "all" names the kinds the form listed and "show" the ticked ones. Rigs is listed but not
  // ticked, so it is hidden.
  auto page = post("/industry/kinds", "tab=build&all=Rigs&all=Ships&show=Ships");
  EXPECT_TRUE(on_tab(page.body, "build"));
  EXPECT_EQ(page.body.find("<p class=\"alert\">"), std::string::npos);
  EXPECT_EQ(pref_json("industry_hidden_kinds"), json::array({"Rigs"}));
}

TEST_F(IndustryRoutesTest, SaveThatThrowsAndBodyThatIsNotAFormStoreNothing) {
  auto env = make_shell_env();
  ASSERT_TRUE(env) << env.error();
  httplib::Response res;
  // The tab comes from the argument "settings", not from the posted "x", and the exception becomes
  // a note on a normal page.
  industry_form_action(res, **env, {{"tab", "x"}}, "settings",
                       [](const FormPairs&) -> std::string { throw std::runtime_error("disk gone"); });
  EXPECT_EQ(res.status, 200);
  EXPECT_NE(res.body.find("<p class=\"alert\">Couldn't save that.</p>"), std::string::npos) << res.body;
  EXPECT_NE(res.body.find("<a class=\"tab on\" href=\"/industry?tab=settings\">"), std::string::npos);

  auto refused = post("/industry/target", "{\"type_id\":34,\"qty\":1}", "application/json");
  EXPECT_GE(refused.status, 400);
  // Null means the preference was never written, not that it was written empty.
  EXPECT_TRUE(pref_json("industry_targets").is_null());
}

}  // namespace
}  // namespace kestrin::app
