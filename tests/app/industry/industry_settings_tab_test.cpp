#include "app/industry/industry_settings_tab.hpp"

#include <gtest/gtest.h>

#include "app/industry/industry_page.hpp"
#include "app/readmodel/prefs.hpp"
#include "industry_test_kit.hpp"

namespace kestrin::app {
namespace {

using nlohmann::json;

class IndustrySettingsTabTest : public test::IndustryTest {};

bool has(const std::string& html, std::string_view part) { return html.find(part) != std::string::npos; }

TEST_F(IndustrySettingsTabTest, DefaultsWithoutAScan) {
  auto tab = render_industry_settings_tab(nullptr);
  EXPECT_TRUE(has(tab, R"(<input type="text" name="home" placeholder="from your jobs" value="">)"));
  EXPECT_TRUE(has(tab, R"(<option value="60008494" selected>Amarr VIII (Oris) - Emperor Family Academy</option>)"));
  EXPECT_TRUE(has(tab, R"(name="share_pct" min="1" max="100" value="10")"));
  EXPECT_TRUE(has(tab, R"(name="structure_tax_pct" min="0" max="50" step="0.1" value="0")"));
  EXPECT_TRUE(has(tab, R"(<option value="npc" selected>None (NPC station)</option>)"));
  EXPECT_TRUE(has(tab, "Share of Jita volume (%) "));
  // No scan says where you built: the note names no station, and leaves no empty brackets.
  EXPECT_TRUE(has(tab, "newest manufacturing job, or the Jita trade hub"));
  EXPECT_TRUE(has(tab, "null-sec or wormholes.</p></div></section>"));
  // The settings tab is shown before any scan.
  EXPECT_TRUE(has(render_industry_page("settings", std::nullopt, ""), "<h2>Industry settings</h2>"));
}

TEST_F(IndustrySettingsTabTest, StoredValuesAndTheLastScansBonus) {
  ASSERT_TRUE(save_pref("industry", json{{"home", 1035466617946},
                                         {"buy_hub", 60000001},
                                         {"facility", "Sotiyo"},
                                         {"me_rig", "t2"},
                                         {"own_per_m3", 2.5},
                                         {"structure_tax_pct", 1.5}}));
  IndustryScan scan;
  scan.home_station = 1035466617946;
  scan.names[1035466617946] = "Fort <Knox>";
  scan.bonus = {0.99 * 0.976, 0.7, 0.95};
  auto tab = render_industry_settings_tab(&scan);
  EXPECT_TRUE(has(tab, R"(value="1035466617946")"));
  EXPECT_FALSE(has(tab, " selected>Jita") || has(tab, "\" selected>Amarr"));
  EXPECT_FALSE(has(tab, R"(<option value="sotiyo" selected>)"));  // stored text outside the table
  EXPECT_TRUE(has(tab, R"(<option value="t2" selected>T2</option>)"));
  EXPECT_TRUE(has(tab, R"(name="own_per_m3" step="10" value="2.5")"));
  EXPECT_TRUE(has(tab, R"(step="0.1" value="1.5")"));
  // The scan built at the station set, not where the jobs ran: the note doesn't call it theirs.
  EXPECT_TRUE(has(tab, "newest manufacturing job, or the Jita trade hub"));
  EXPECT_TRUE(has(tab, " The last scan used: materials x0.9662, job time x0.700, job fee x0.95.</p>"));
  scan.bonus = {};
  EXPECT_TRUE(has(render_industry_settings_tab(&scan), " The last scan built at NPC-station rates.</p>"));
}

// The note names the station an empty field stands for only when the last scan took it from
// the jobs.
TEST_F(IndustrySettingsTabTest, TheJobsStationIsNamedWhenTheScanTookIt) {
  struct Case {
    std::int64_t home_set, scan_home;
    const char* want;
  } cases[] = {
      {0, 60001234, "newest manufacturing job (Perimeter &lt;II&gt; - Factory), or the Jita trade hub"},
      {0, 60008494, "newest manufacturing job (Amarr VIII), or the Jita trade hub"},
      {0, domain::TRADE_HUBS[0].station_id, "newest manufacturing job, or the Jita trade hub"},  // the hub: no jobs
      {60008494, 60008494, "newest manufacturing job, or the Jita trade hub"},                   // the station set
      {0, 60015001, "newest manufacturing job, or the Jita trade hub"},                          // no name known
  };
  for (const auto& c : cases) {
    ASSERT_TRUE(save_pref("industry", json{{"home", c.home_set}}));
    IndustryScan scan;
    scan.home_station = c.scan_home;
    scan.names[60001234] = "Perimeter <II> - Factory";
    scan.names[60008494] = "Amarr VIII";
    scan.names[domain::TRADE_HUBS[0].station_id] = domain::TRADE_HUBS[0].station_name;
    const auto tab = render_industry_settings_tab(&scan);
    EXPECT_TRUE(has(tab, c.want)) << c.home_set << " " << c.scan_home << ": " << tab;
  }
}

}  // namespace
}  // namespace kestrin::app
