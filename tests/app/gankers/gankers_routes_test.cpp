// The gank watch's JSON actions through the dashboard: the settings form, the never list and
// the task failure description.
#include "app/gankers/gankers_routes.hpp"

#include <gtest/gtest.h>

#include <mutex>
#include <regex>
#include <stdexcept>

#include "app/gankers/gank_contacts_writer.hpp"
#include "app/gankers/gank_forms.hpp"
#include "app/gankers/gank_sweep.hpp"
#include "gank_test_kit.hpp"
#include "support/pilots.hpp"

namespace kestrin::app {
namespace {

namespace gank = test::gank;

// Posts go through a real dashboard, but the start hook only records the thread bodies it is
// handed, so no sweep or contacts run begins and a test can check which would have. The mutex and
// the list come before the hook and the dashboard because members are destroyed in reverse, and
// both must outlive whatever still records into them.
class GankersRoutes : public ::testing::Test {
 protected:
  void SetUp() override {
    gank::reset_gank_watch();
    // Three pilots, so that ticking 1 and 3 is a real choice while ticking all three is everyone.
    test::store_pilots({test::pilot(1, "Ann", {}, "", true), test::pilot(2, "Bo"), test::pilot(3, "Cy")});
  }
  std::vector<void (*)()> started() {
    std::lock_guard lock(mutex);
    return bodies;
  }
  // Gives nothing both when the read fails and when no record is stored.
  std::optional<nlohmann::json> stored() {
    auto value = core::get_setting(core::user_db_path(), GANK_CFG_KEY);
    return value && *value ? std::optional(**value) : std::nullopt;
  }

  std::mutex mutex;
  std::vector<void (*)()> bodies;
  ScopedGankThreadStart start{[this](void (*body)()) {
    std::lock_guard lock(mutex);
    bodies.push_back(body);
  }};
  test::TestDashboard dash;
};

TEST_F(GankersRoutes, SettingsSaveOrRefuseWithoutSaving) {
  auto refused = test::post_action(dash, "/gankers/settings", "center=Nowhere&jumps=4");
  EXPECT_EQ(refused.reply, (nlohmann::json{{"ok", false}, {"message", "No system called Nowhere."}}));
  EXPECT_FALSE(stored());
  EXPECT_TRUE(started().empty());

  // Each field tests a rule: the pluses decode to spaces and are trimmed, days is cut from 1000 to
  // 365, alert_hours from 48 to 24, and the repeated pilot 3 is kept once. The centre is stored as
  // typed, while the message uses the map's spelling. Two jumps reach Alpha, Bravo and Charlie,
  // hence 3 systems.
  auto saved = test::post_action(dash, "/gankers/settings",
                                 "center=+alpha+&jumps=2&days=1000&enabled=1&alert_hours=48&char=1&char=3&char=3");
  EXPECT_EQ(saved.reply,
            (nlohmann::json{{"ok", true}, {"message", "Saved. Watching 3 high-sec systems within 2 jumps of Alpha."}}));
  Cfg want;
  want.enabled = true;
  want.center = "alpha";
  want.jumps = 2;
  want.days = 365;
  want.alert_hours = 24;
  want.characters = {1, 3};
  EXPECT_EQ(load_gank_cfg(), want);
  EXPECT_EQ(started(), (std::vector<void (*)()>{gank_sweep_thread}));

  // Every pilot ticked stores the empty list; the never list stays as it was.
  ASSERT_TRUE(toggle_gank_never(9, true));
  (void)test::post_action(dash, "/gankers/settings", "center=Alpha&char=2&char=1&char=3");
  EXPECT_TRUE(load_gank_cfg().characters.empty());
  EXPECT_EQ(load_gank_cfg().never, (std::vector<std::int64_t>{9}));
}

TEST_F(GankersRoutes, NeverListOnceOnAndOffOnlyForExactlyOne) {
  const std::string on = "Kept off the list. Its contact is being removed.";
  for (int i = 0; i < 2; ++i) {
    auto r = test::post_action(dash, "/gankers/never", "id=42&on=1");
    EXPECT_EQ(r.reply, (nlohmann::json{{"ok", true}, {"message", on}}));
  }
  (void)test::post_action(dash, "/gankers/never", "id=43&on=1");
  EXPECT_EQ(load_gank_cfg().never, (std::vector<std::int64_t>{42, 43}));

  // The plus decodes to a space, so the value is "1 " and not exactly "1", which counts as off.
  // Leaving the field out does too.
  auto off = test::post_action(dash, "/gankers/never", "id=42&on=1+");
  EXPECT_EQ(off.reply, (nlohmann::json{{"ok", true}, {"message", "Back on the list."}}));
  EXPECT_EQ(load_gank_cfg().never, (std::vector<std::int64_t>{43}));
  (void)test::post_action(dash, "/gankers/never", "id=42");
  EXPECT_EQ(load_gank_cfg().never, (std::vector<std::int64_t>{43}));
  // Two posts for 42, one for 43 and two turning 42 off make five: a post that changes nothing
  // still starts a contacts run. The refused id below adds none.
  EXPECT_EQ(started().size(), 5u);
  EXPECT_EQ(started().front(), gank_contacts_thread);

  auto refused = test::post_action(dash, "/gankers/never", "id=4x&on=1");
  EXPECT_EQ(refused.status, 422);
  EXPECT_EQ(started().size(), 5u);
  EXPECT_EQ(load_gank_cfg().never, (std::vector<std::int64_t>{43}));
}

TEST_F(GankersRoutes, AnUnreadableRecordIsNeverSavedOver) {
  auto db = core::open_user_db(core::user_db_path());
  ASSERT_TRUE(db);
  // Stores the value as a blob, not text. That typeof still says "blob" after each post shows that
  // the record wasn't replaced.
  ASSERT_TRUE(db->run("INSERT OR REPLACE INTO settings VALUES (?1, X'7B7D')", std::string(GANK_CFG_KEY)));
  for (const auto& [path, form] : {std::pair{"/gankers/settings", "center=Alpha"}, {"/gankers/never", "id=42&on=1"}}) {
    SCOPED_TRACE(path);
    auto r = test::post_action(dash, path, form);
    // The default is true, so a reply without "ok" fails here too.
    EXPECT_EQ(r.reply.value("ok", true), false) << r.body;
    EXPECT_EQ(db->query_text("SELECT typeof(value) FROM settings WHERE key = ?1", std::string(GANK_CFG_KEY)).value(),
              std::optional<std::string>("blob"));
  }
  EXPECT_TRUE(started().empty());
}

TEST(GankersTaskFailure, DescribesThePanic) {
  const std::regex with_text(R"re(task \d+ panicked with message "say \\"hi\\"\\n\\\\ \\u\{1\}")re");
  EXPECT_TRUE(std::regex_match(task_failure_text([] { throw std::runtime_error("say \"hi\"\n\\ \x01"); }), with_text));
  // A thrown int carries no message, so the text ends after "panicked".
  EXPECT_TRUE(std::regex_match(task_failure_text([] { throw 5; }), std::regex(R"(task \d+ panicked)")));
}

}  // namespace
}  // namespace kestrin::app
