#include "app/lp/lp_plan.hpp"

#include <gtest/gtest.h>

#include <string>

namespace kestrin::app {
namespace {

// A row of corporation 1000035 whose one redemption makes `profit` (no hand-in, no courier).
LpRow plan_row(std::int64_t offer_id, std::int64_t type_id, std::int64_t lp_cost, double profit, double daily) {
  LpRow row;
  row.offer.offer_id = offer_id;
  row.offer.corporation_id = 1000035;
  row.offer.type_id = type_id;
  row.offer.lp_cost = lp_cost;
  row.name = "Item " + std::to_string(type_id);
  row.value.sell_value = profit;
  row.daily_volume = daily;
  return row;
}

// Bo is read first but Ana holds more. The best item sells 10 a day: a 10% share takes 7 a week.
LpScan two_pilot_scan() {
  LpScan scan;
  scan.share = 0.1;
  scan.balances = {{"Bo", 1000035, 3000}, {"Ana", 1000035, 5000}};
  scan.corporations[1000035] = {"Caldari Navy", "Caldari State", LpStore{"Perimeter Plant", 60000010, 2, 1}};
  scan.rows = {plan_row(1, 100, 1000, 10000, 10), plan_row(2, 200, 1000, 5000, 100), plan_row(3, 300, 10, 1e6, 0)};
  return scan;
}

std::vector<std::tuple<std::string, std::int64_t, std::int64_t>> flat(const std::vector<LpPlanEntry>& plan) {
  std::vector<std::tuple<std::string, std::int64_t, std::int64_t>> out;  // pilot, offer id, redemptions
  for (const auto& e : plan)
    for (const auto& [row, r] : e.purchases) out.emplace_back(e.balance.pilot, row->offer.offer_id, r);
  return out;
}

bool has(const std::string& page, const std::string& text) { return page.find(text) != std::string::npos; }

TEST(LpPlanTest, TheRicherPilotPlansFirstAndTheWeeklyCapIsShared) {
  const auto scan = two_pilot_scan();
  const auto plan = build_lp_plan(scan);
  ASSERT_EQ(plan.size(), 2u);
  EXPECT_EQ(plan[0].balance.pilot, "Ana");
  EXPECT_EQ(plan[1].balance.pilot, "Bo");
  // Ana takes 5 of the best item; Bo the 2 left of its cap, then the next offer. The item that
  // doesn't sell is never planned, however good its rate.
  using P = std::tuple<std::string, std::int64_t, std::int64_t>;
  EXPECT_EQ(flat(plan), (std::vector<P>{{"Ana", 1, 5}, {"Bo", 1, 2}, {"Bo", 2, 1}}));
}

TEST(LpPlanTest, TheSameItemAtTwoCorporationsSharesOneCap) {
  auto scan = two_pilot_scan();
  scan.balances = {{"Ana", 1000035, 5000}, {"Bo", 1000999, 3000}};
  auto other = plan_row(9, 100, 1000, 10000, 10);
  other.offer.corporation_id = 1000999;
  scan.rows.push_back(other);
  using P = std::tuple<std::string, std::int64_t, std::int64_t>;
  EXPECT_EQ(flat(build_lp_plan(scan)), (std::vector<P>{{"Ana", 1, 5}, {"Bo", 9, 2}}));
}

TEST(LpPlanTest, TwoOffersOfOneItemShareItsCap) {
  auto scan = two_pilot_scan();
  scan.balances = {{"Ana", 1000035, 50000}};
  auto pair = plan_row(4, 100, 1500, 13500, 10);  // 2 of the best item a redemption, a little worse per LP
  pair.offer.quantity = 2;
  scan.rows.insert(scan.rows.begin() + 1, pair);
  // All 7 units of the week go to the better offer; the points left go to the next item.
  using P = std::tuple<std::string, std::int64_t, std::int64_t>;
  EXPECT_EQ(flat(build_lp_plan(scan)), (std::vector<P>{{"Ana", 1, 7}, {"Ana", 2, 43}}));
}

TEST(LpPlanTest, WhatToBuyListsPurchasesBiggestProfitFirst) {
  const auto scan = two_pilot_scan();
  const std::string tab = render_lp_buy_tab(scan);
  const auto ana = tab.find(
      "data-best=\"Ana: redeem 5 × Item 100 from Caldari Navy at Perimeter Plant (5,000 LP), "
      "courier to Jita and list for about 50.00K profit (10 ISK/LP), selling over about 5 days.\"");
  const auto bo = tab.find("data-best=\"Bo: redeem 2 × Item 100");
  const auto bo_next = tab.find("data-best=\"Bo: redeem 1 × Item 200");
  ASSERT_NE(ana, std::string::npos) << tab;
  ASSERT_NE(bo, std::string::npos);
  ASSERT_NE(bo_next, std::string::npos);
  EXPECT_LT(ana, bo);
  EXPECT_LT(bo, bo_next);
  // Bo's 2 sell after Ana's 5: 7 units at 1 a day.
  EXPECT_TRUE(has(tab.substr(bo, bo_next - bo), "<td class=\"num\">7 d</td>"));
  EXPECT_TRUE(has(tab.substr(ana, bo - ana), "<td class=\"num\">5 d</td>"));
  // 1 of item 200 sells in a tenth of a day: shown as 1 day, without a plural.
  EXPECT_TRUE(has(tab, "selling over about 1 day.\""));
  EXPECT_TRUE(has(tab, "<b data-lp-count>3</b> purchases · <b class=\"good\">75.00K</b> profit in all."));
  EXPECT_TRUE(has(tab, "<p data-lp-best></p>"));
}

TEST(LpPlanTest, NothingToBuy) {
  auto scan = two_pilot_scan();
  scan.balances = {{"Ana", 1000035, 5}};  // below every LP cost but the unsold item's
  const std::string buy = render_lp_buy_tab(scan);
  EXPECT_TRUE(has(buy,
                  "<tr><td colspan=\"9\" class=\"muted\">None of your balances buys anything profitable that "
                  "Jita will take this week.</td></tr>"));
  EXPECT_TRUE(has(buy, "<p data-lp-best>Nothing to buy right now.</p>"));
  EXPECT_TRUE(has(buy, "<b data-lp-count>0</b> purchases"));

  const std::string points = render_lp_points_tab(scan);
  EXPECT_TRUE(has(points,
                  "<tr data-faction=\"Caldari State\" data-has=\"|Ana|\" data-afford=\"|Ana|\" "
                  "data-can=\"1\"><td><b>Ana</b></td><td>Caldari Navy<div class=\"muted small\">Caldari "
                  "State</div></td><td class=\"num\">5</td><td class=\"num\">10</td><td><span "
                  "class=\"muted\">Nothing profitable you can afford yet.</span></td><td "
                  "class=\"num\">0</td><td class=\"num\"><b class=\"good\">0</b></td>"))
      << points;
}

TEST(LpPlanTest, YourPointsListsEveryBalanceWithItsSpending) {
  auto scan = two_pilot_scan();
  scan.balances.push_back({"Cy", 1000777, 40});  // a corporation without rows or details
  const std::string tab = render_lp_points_tab(scan);
  EXPECT_TRUE(has(tab,
                  "<b>8,040</b> LP across 3 balances · worth <b class=\"good\">75.00K</b> if you spend them "
                  "this way and list in Jita."));
  EXPECT_TRUE(has(tab,
                  "<td><div class=\"muted small\">2 × <a href=\"/lp?tab=offers&amp;offer=1000035000001\">Item "
                  "100</a> · 2,000 LP · 20.00K</div><div class=\"muted small\">1 × <a "
                  "href=\"/lp?tab=offers&amp;offer=1000035000002\">Item 200</a> · 1,000 LP · 5.00K</div></td><td "
                  "class=\"num\">3,000</td><td class=\"num\"><b class=\"good\">25.00K</b></td>"));
  EXPECT_TRUE(has(tab,
                  "<td><b>Cy</b></td><td>1000777<div class=\"muted small\"></div></td><td "
                  "class=\"num\">40</td><td class=\"num\">-</td>"));
  EXPECT_TRUE(has(tab, "<td><span class=\"muted\">no high-sec store</span></td></tr>"));
}

}  // namespace
}  // namespace kestrin::app
