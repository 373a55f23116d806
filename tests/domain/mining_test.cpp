#include "domain/mining.hpp"

#include <gtest/gtest.h>

namespace kestrin::domain {
namespace {

constexpr const char* TODAY = "2026-03-31";
constexpr double NOW = 1775000000.0;  // 2026-03-31T23:33:20Z

TEST(MiningLedger, SumsAndIncreases) {
  auto rows = parse_mining_ledger(nlohmann::json::parse(R"([
      {"date":"2026-03-30T00:00:00Z","type_id":1230,"solar_system_id":30000142,"quantity":600},
      {"date":"2026-03-30","type_id":1230,"solar_system_id":30000142,"quantity":400},
      {"date":"2026-03-30","type_id":1228,"solar_system_id":30000142,"quantity":2.5},
      {"type_id":1228,"solar_system_id":30000142,"quantity":5}])"));
  ASSERT_EQ(rows.size(), 4u);
  EXPECT_EQ(rows[2].quantity, 0);  // not a whole number
  EXPECT_EQ(rows[3].date, "");
  const MiningLedgerTotals stored = sum_mining_ledger(rows);
  const MiningKey veld{"2026-03-30", 1230, 30000142};
  EXPECT_EQ(stored.at(veld), 1000);  // the two rows of one key added up
  EXPECT_TRUE(parse_mining_ledger(nlohmann::json::object()).empty());

  MiningLedgerTotals fresh = stored;
  fresh[veld] = 1500;                                    // grew by 500
  fresh[MiningKey{"2026-03-31", 1228, 30000142}] = 200;  // new: 200
  fresh[MiningKey{"", 1228, 30000142}] = 1;              // shrank from 5: nothing
  EXPECT_EQ(mining_ledger_increases(stored, fresh),
            (std::vector<MiningIncrease>{{"2026-03-30", 1230, 30000142, 500}, {"2026-03-31", 1228, 30000142, 200}}));
}

TEST(MiningSummary, WindowsPilotsAndOres) {
  const std::vector<MiningPilot> pilots = {
      {"bo", "", {std::string(MINING_SCOPE)}, 2}, {"Ann", "Main", {}, 1}, {"Cy", "", {}, 3}};
  const std::vector<MiningLedgerRow> ledger = {
      {1, TODAY, 34, 1},           {1, "2026-03-25", 34, 10},  // today - 6
      {1, "2026-03-24", 34, 100},                              // today - 7
      {1, "2026-03-01", 34, 1000},                             // today - 30
      {2, "2026-03-02", 35, 111},                              // today - 29, another pilot
      {9, TODAY, 36, 5},                                       // no stored pilot
      {3, TODAY, 37, 1000},                                    // no price
  };
  const PriceMap prices = {{34, 1.0}, {35, 1.0}, {36, 100.0}};
  const MiningSummary s = mining_summary(ledger, {}, pilots, prices, {{34, "Veldspar"}}, TODAY, NOW);
  EXPECT_EQ(s.today_isk, 501);
  EXPECT_EQ(s.week_isk, 511);
  EXPECT_EQ(s.month_isk, 722);
  ASSERT_EQ(s.series.size(), 30u);
  EXPECT_EQ(s.series.front(), (std::pair<std::string, double>{"2026-03-02", 111}));
  EXPECT_EQ(s.series.back(), (std::pair<std::string, double>{TODAY, 501}));

  // Equal 30-day ISK (Ann and bo at 111): by name without regard to case.
  ASSERT_EQ(s.pilots.size(), 3u);
  EXPECT_EQ(s.pilots[0].name, "Ann");
  EXPECT_EQ(s.pilots[0].week_isk, 11);
  EXPECT_EQ(s.pilots[0].today_isk, 1);
  EXPECT_EQ(s.pilots[1].name, "bo");
  EXPECT_EQ(s.pilots[1].account, "Unassigned");
  EXPECT_TRUE(s.pilots[1].has_scope);
  EXPECT_FALSE(s.pilots[0].has_scope);
  EXPECT_EQ(s.pilots[2].name, "Cy");

  ASSERT_EQ(s.ores.size(), 4u);
  EXPECT_EQ(s.ores[0].name, "Type 36");
  EXPECT_EQ(s.ores[0].isk, 500);
  EXPECT_EQ(s.ores[1].name, "Veldspar");
  EXPECT_EQ(s.ores[1].quantity, 111);
  EXPECT_EQ(s.ores[2].type_id, 35);  // the same ISK as Veldspar: by type id
  EXPECT_EQ(s.ores[3].type_id, 37);  // no price: ISK 0, last
  EXPECT_EQ(s.ores[3].isk, 0);
  // Each of them has ledger rows (Ann's oldest beyond the 30 days): all were read.
  EXPECT_TRUE(s.read);
  for (const auto& p : s.pilots) EXPECT_TRUE(p.read) << p.name;

  // A pilot checked with an empty ledger was read; one never checked was not, and alone leaves
  // the totals unknown.
  const MiningSummary empty =
      mining_summary({}, {}, {{"Dee", "", {}, 4, true}, {"Eve", "", {}, 5}}, prices, {}, TODAY, NOW);
  ASSERT_EQ(empty.pilots.size(), 2u);
  EXPECT_TRUE(empty.read);
  EXPECT_TRUE(empty.pilots[0].read);
  EXPECT_FALSE(empty.pilots[1].read);
  EXPECT_FALSE(mining_summary({}, {}, {{"Eve", "", {}, 5}}, prices, {}, TODAY, NOW).read);
}

TEST(MiningSessions, TimedMining) {
  const PriceMap prices = {{34, 10.0}};
  // Two pilots' ticks 20 minutes apart: one session for everybody, one each per pilot.
  const std::vector<MiningTick> ticks = {{NOW - 3600, 1, 34, 100, 300}, {NOW - 2400, 2, 34, 50, 3000}};
  auto all = mining_sessions(ticks, prices);
  ASSERT_EQ(all.size(), 1u);
  EXPECT_EQ(all[0].start, NOW - 3600 - 300);
  EXPECT_EQ(all[0].end, NOW - 2400);
  EXPECT_EQ(all[0].isk, 1500);

  const std::vector<MiningPilot> pilots = {{"Ann", "", {}, 1}, {"Bo", "", {}, 2}};
  const MiningSummary s = mining_summary({}, ticks, pilots, prices, {}, TODAY, NOW);
  EXPECT_EQ(s.timed_isk, 1500);
  EXPECT_DOUBLE_EQ(s.timed_hours, 1500.0 / 3600.0);
  const auto& bo = s.pilots[0].name == "Bo" ? s.pilots[0] : s.pilots[1];
  EXPECT_DOUBLE_EQ(bo.timed_hours, 600.0 / 3600.0);  // a span of 3000 counts 10 minutes
  EXPECT_EQ(bo.timed_isk, 500);

  // A tick with span 0: its ISK counts, its hours are 0; ticks older than 7 days are left out.
  const MiningSummary z =
      mining_summary({}, {{NOW - 60, 1, 34, 1, 0}, {NOW - 700000, 1, 34, 1000, 600}}, pilots, prices, {}, TODAY, NOW);
  EXPECT_EQ(z.timed_isk, 10);
  EXPECT_EQ(z.timed_hours, 0);
  EXPECT_EQ(z.pilots[0].timed_isk, 10);
}

}  // namespace
}  // namespace kestrin::domain
