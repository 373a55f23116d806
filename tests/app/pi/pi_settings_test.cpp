#include "app/pi/pi_settings.hpp"

#include <gtest/gtest.h>

#include "app/readmodel/prefs.hpp"
#include "core/user_db.hpp"

namespace kestrin::app {
namespace {

TEST(LoadPiSettings, ReadsTheStoredPreference) {
  if (auto db = core::open_user_db(core::user_db_path())) (void)db->exec("DELETE FROM settings");
  EXPECT_EQ(load_pi_settings(), PiSettings{});
  ASSERT_TRUE(save_pref("pi", nlohmann::json{{"systems", {"Amarr"}}, {"max_jumps", 900}}));
  auto s = load_pi_settings();
  EXPECT_EQ(s.systems, std::vector<std::string>{"Amarr"});
  EXPECT_EQ(s.max_jumps, 200u);
}

}  // namespace
}  // namespace kestrin::app
