/*
 * Checks how stored preference JSON becomes industry and slot settings. The fixture tests go
 * through the database: save_pref writes a value under "industry" or "industry_slots", and the
 * load functions read it back. The rule tests need no database, because they hand JSON straight to
 * industry_settings_from and slot_settings_from and compare one member at a time. Together they
 * fix which bad values fall back to a default and which are pulled to the nearest limit.
 */
#include "app/readmodel/industry_settings.hpp"

#include <gtest/gtest.h>

#include "app/readmodel/prefs.hpp"
#include "core/user_db.hpp"

namespace kestrin::app {
namespace {

using nlohmann::json;

class IndustrySettingsTest : public ::testing::Test {
 protected:
  // The defaults test depends on both keys being absent at the start, so rows left by earlier
  // tests are deleted first.
  void SetUp() override {
    if (auto db = core::open_user_db(core::user_db_path())) (void)db->exec("DELETE FROM settings");
  }
};

TEST_F(IndustrySettingsTest, DefaultsWithoutKeysOrWithAnotherKind) {
  EXPECT_EQ(load_industry_settings(), IndustrySettings{});
  EXPECT_EQ(load_slot_settings(), SlotSettings{});
  const IndustrySettings d;
  EXPECT_EQ(d.buy_hub, 60008494);
  EXPECT_EQ(d.facility, "npc");
  EXPECT_EQ(d.share, 0.1);
  // A value of the wrong kind, here an array and a bare number, must give the same result as an
  // absent key.
  ASSERT_TRUE(save_pref("industry", json::array({1, 2})));
  ASSERT_TRUE(save_pref("industry_slots", 7));
  EXPECT_EQ(load_industry_settings(), IndustrySettings{});
  EXPECT_EQ(load_slot_settings(), SlotSettings{});
}

TEST_F(IndustrySettingsTest, StoredValuesAreReadThroughThePreference) {
  ASSERT_TRUE(save_pref("industry", json{{"home", 60003760}, {"facility", "Azbel"}, {"share_pct", 25}}));
  // The number 5 is dropped from the skip list while the names around it stay in order, and 1000
  // hours comes back as the upper limit of 720.
  ASSERT_TRUE(save_pref("industry_slots", json{{"skip", json::array({"Ann", 5, "Bo"})}, {"away_hours", 1000}}));
  const auto s = load_industry_settings();
  EXPECT_EQ(s.home, 60003760);
  EXPECT_EQ(s.facility, "Azbel");  // unchanged, no case folding
  EXPECT_DOUBLE_EQ(s.share, 0.25);
  const auto slots = load_slot_settings();
  EXPECT_EQ(slots.skip, (std::vector<std::string>{"Ann", "Bo"}));
  EXPECT_EQ(slots.away_hours, 720.0);
}

// Percentages are stored as whole numbers and read as fractions. For share_pct, 250 is capped to
// 1.0 and 0 is raised to 0.001, but a negative number or a text such as "20" gives the default
// 0.1. A load_m3 of 0.5 is raised to 1, while -1 gives the default 18000.
TEST(IndustrySettingsRules, MembersAreClampedOrDefaulted) {
  struct Case {
    json stored;
    // A pointer to member lets one table cover different fields; the loop applies it to the
    // freshly parsed settings.
    double IndustrySettings::*member;
    double want;
  };
  const Case cases[] = {
      {{{"share_pct", 0}}, &IndustrySettings::share, 0.001},
      {{{"share_pct", 250}}, &IndustrySettings::share, 1.0},
      {{{"share_pct", -5}}, &IndustrySettings::share, 0.1},
      {{{"share_pct", "20"}}, &IndustrySettings::share, 0.1},
      {{{"structure_tax_pct", 80}}, &IndustrySettings::structure_tax, 0.5},
      {{{"structure_tax_pct", -1}}, &IndustrySettings::structure_tax, 0.0},
      {{{"load_m3", 0.5}}, &IndustrySettings::load_m3, 1.0},
      {{{"load_m3", -1}}, &IndustrySettings::load_m3, 18000.0},
      {{{"collateral_cap", 0}}, &IndustrySettings::collateral_cap, 1.0},
      {{{"own_per_m3", -3}}, &IndustrySettings::own_per_m3, 0.0},
      {{{"per_jump", 2.5}}, &IndustrySettings::per_jump, 2.5},
  };
  for (const auto& c : cases) {
    EXPECT_DOUBLE_EQ(industry_settings_from(c.stored).*c.member, c.want) << c.stored.dump();
  }

  struct HubCase {
    json stored;
    std::int64_t want;
  };
  // A hub id has to be a positive integer. A fraction or a text of digits gives the default
  // station, even if the digits name a real one.
  const HubCase hubs[] = {
      {{{"buy_hub", 0}}, 60008494},          {{{"buy_hub", -7}}, 60008494},       {{{"buy_hub", 60003760.5}}, 60008494},
      {{{"buy_hub", "60003760"}}, 60008494}, {{{"buy_hub", 60003760}}, 60003760},
  };
  for (const auto& c : hubs) EXPECT_EQ(industry_settings_from(c.stored).buy_hub, c.want) << c.stored.dump();
  EXPECT_EQ(industry_settings_from({{"home", 1.5}}).home, 0);
  EXPECT_EQ(industry_settings_from({{"facility", ""}}).facility, "npc");
  EXPECT_EQ(industry_settings_from({{"me_rig", 2}}).me_rig, "none");
}

TEST(SlotSettingsRules, MembersAreClampedOrDefaulted) {
  struct Case {
    json stored;
    double SlotSettings::*member;
    double want;
  };
  // Units differ between members: ore_pct stays a percentage, so 150 becomes 100, whereas
  // min_margin_pct becomes a fraction, so 250 becomes 1.0. Negative input differs too: ore_pct
  // goes to 0, min_margin to its default 0.1.
  const Case cases[] = {
      {{{"away_hours", 0}}, &SlotSettings::away_hours, 1.0},
      {{{"away_hours", 1000}}, &SlotSettings::away_hours, 720.0},
      {{{"away_hours", -3}}, &SlotSettings::away_hours, 24.0},
      {{{"ore_pct", 150}}, &SlotSettings::ore_pct, 100.0},
      {{{"ore_pct", -1}}, &SlotSettings::ore_pct, 0.0},
      {{{"min_margin_pct", 250}}, &SlotSettings::min_margin, 1.0},
      {{{"min_margin_pct", -2}}, &SlotSettings::min_margin, 0.1},
      {{{"bp_max", -1}}, &SlotSettings::bp_max, 50000000.0},
      {{{"min_daily", 0}}, &SlotSettings::min_daily, 0.0},
  };
  for (const auto& c : cases) EXPECT_DOUBLE_EQ(slot_settings_from(c.stored).*c.member, c.want) << c.stored.dump();
  EXPECT_TRUE(slot_settings_from({{"skip", "Ann"}}).skip.empty());
}

}  // namespace
}  // namespace kestrin::app
