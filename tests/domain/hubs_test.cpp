/*
 * Checks the fixed table of trade hubs and the fees computed from a pilot's skills and standings
 * at one of them. The lookups by station, the full hub list and the region map are compared with
 * the same table, so a changed entry must stay consistent in all of them.
 */
#include <gtest/gtest.h>

#include "domain/hubs.hpp"

namespace kestrin::domain {
namespace {

TEST(TradeHubs, LookupsAndNames) {
  auto dodixie = hub_by_station(60011866);
  EXPECT_EQ(dodixie.name, "Dodixie");
  EXPECT_EQ(dodixie.region_id, 10000032);
  EXPECT_EQ(dodixie.corporation_id, 1000120);
  EXPECT_EQ(dodixie.faction_id, 500004);
  // An unknown, zero or negative station falls back to Jita instead of failing, so the result
  // alone does not show that the lookup missed.
  for (std::int64_t other : {0LL, -1LL, 60003761LL, 1022734985679LL}) EXPECT_EQ(hub_by_station(other).name, "Jita");

  auto hubs = trade_hubs();
  ASSERT_EQ(hubs.size(), 5u);
  const char* names[] = {"Jita", "Amarr", "Dodixie", "Rens", "Hek"};
  for (std::size_t i = 0; i < hubs.size(); ++i) {
    EXPECT_EQ(hubs[i].short_name, names[i]);
    EXPECT_EQ(hubs[i].short_name, TRADE_HUBS[i].name);
    EXPECT_EQ(hubs[i].station_id, TRADE_HUBS[i].station_id);
    EXPECT_EQ(hubs[i].system_id, TRADE_HUBS[i].system_id);
  }
  EXPECT_EQ(hubs[1].station_name, "Amarr VIII (Oris) - Emperor Family Academy");

  auto regions = hub_regions();
  EXPECT_EQ(regions.size(), 5u);
  EXPECT_EQ(regions.at(60005686), 10000042);
  for (const auto& hub : TRADE_HUBS) EXPECT_EQ(regions.at(hub.station_id), hub.region_id);

  // Leading white space is skipped even when it is a Unicode em space, and a tab ends the first
  // word.
  EXPECT_EQ(station_short_name("\xE2\x80\x83 Rens\tVI"), "Rens");
  EXPECT_EQ(station_short_name("   "), "   ");
  EXPECT_EQ(station_short_name("Solo"), "Solo");
}

TEST(TradeFeeModel, SkillsAndStandings) {
  const auto jita = TRADE_HUBS[0];
  struct Case {
    SkillLevels skills;
    Standings standings;
    FeeModel want;
  };
  // Five broker levels take 1.5 off 3.0, and standings of 10 take 0.3 and 0.2 more, giving 1.0.
  // Negative standings add nothing. Level 12 reaches 0 because levels are not cut to 5 here.
  const Case cases[] = {
      {{}, {}, {3.0, 7.5, 5}},
      {{{"Broker Relations", 5}, {"Accounting", 5}}, {}, {1.5, 3.375, 5}},
      {{{"Broker Relations", 5}}, {{500001, 10.0}, {1000035, 10.0}}, {1.0, 7.5, 5}},
      {{{"Broker Relations", 5}}, {{500001, -5.0}, {1000035, -5.0}}, {1.5, 7.5, 5}},
      {{}, {{500001, 10.0}}, {2.7, 7.5, 5}},  // standings apply without skills
      {{{"Trade", 5}, {"Retail", 5}, {"Wholesale", 5}, {"Tycoon", 5}}, {}, {3.0, 7.5, 305}},
      {{{"Broker Relations", 12}}, {}, {0.0, 7.5, 5}},  // clamped at 0
  };
  for (const auto& c : cases) {
    auto got = trade_fee_model(c.skills, c.standings, jita);
    EXPECT_NEAR(got.broker_pct, c.want.broker_pct, 1e-9);
    EXPECT_NEAR(got.sales_tax_pct, c.want.sales_tax_pct, 1e-9);
    EXPECT_EQ(got.order_slots, c.want.order_slots);
  }
}

}  // namespace
}  // namespace kestrin::domain
