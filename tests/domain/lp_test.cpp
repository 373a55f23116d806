/*
 * Follows an LP offer from JSON to a spending plan: it is parsed with fallbacks for bad fields,
 * valued from price maps and a courier rate, reduced to one ISK-per-LP figure, and chosen against
 * an LP budget. The valuation and ranking tests build on prices() and offer(), which return fresh
 * objects, so a test can alter its copy without affecting another. Their numbers are linked:
 * changing a price, fee or cost in either builder shifts the expected figures written out by hand
 * further down.
 */
#include "domain/lp.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace kestrin::domain {
namespace {

constexpr double NaN = std::numeric_limits<double>::quiet_NaN();
constexpr std::int64_t RECEIVED = 100, TAG = 200, ORE = 201;

// Received item listed at 1,000 with a 900 bid, 10 m3 a unit; two hand-in types priced at the hub.
LpPrices prices() {
  LpPrices p;
  p.list_price = {{RECEIVED, 1000.0}, {TAG, 50.0}};
  p.buy_price = {{RECEIVED, 900.0}};
  p.hand_in_price = {{TAG, 50.0}, {ORE, 2.0}};
  p.volume = {{RECEIVED, 10.0}, {TAG, 0.1}};
  // Fees are fractions taken off the gross: a listing at 1,000 brings 1000 x 0.95 = 950, and
  // selling to the 900 bid brings 900 x 0.97 = 873.
  p.sell_fee = 0.05;
  p.buy_fee = 0.03;
  return p;
}

// With the defaults there is nothing to hand in, so before courier cost a listing earns 950 - 200
// = 750 ISK on 100 LP, or 7.5 per LP.
LpOffer offer(std::int64_t quantity = 1, std::vector<LpRequiredItem> items = {}) {
  LpOffer o;
  o.offer_id = 7;
  o.corporation_id = 1000;
  o.type_id = RECEIVED;
  o.quantity = quantity;
  o.lp_cost = 100;
  o.isk_cost = 200;
  o.required_items = std::move(items);
  return o;
}

TEST(LpOfferParse, FieldRules) {
  auto j = nlohmann::json::parse(R"({"offer_id": 12, "type_id": 3.0, "quantity": 0, "lp_cost": "5",
                                     "isk_cost": 1500, "required_items": [{"type_id": 34, "quantity": 10}, {}]})");
  auto o = parse_lp_offer(j, 1000123);
  EXPECT_EQ(o.offer_id, 12);
  EXPECT_EQ(o.type_id, 0);   // a float is not an integer
  EXPECT_EQ(o.quantity, 1);  // below 1 stored as 1
  EXPECT_EQ(o.lp_cost, 0);   // text is not an integer
  EXPECT_DOUBLE_EQ(o.isk_cost, 1500.0);
  // The empty object is kept as an item with both fields 0 rather than dropped, so the list keeps
  // its length.
  EXPECT_EQ(o.required_items, (std::vector<LpRequiredItem>{{34, 10}, {0, 0}}));
  // The corporation id is scaled by a million before the offer id is added, so equal offer ids at
  // two corporations give different keys.
  EXPECT_EQ(lp_offer_key(o), 1000123LL * 1'000'000 + 12);
  // An offer id at the top of the 64-bit range makes a key that wraps rather than overflows.
  auto top = parse_lp_offer(nlohmann::json::parse(R"({"offer_id": 9223372036854775807})"), 1000123);
  // The offer id is 2^63 - 1. Adding 1 wraps to the minimum, and the rest of the corporation part,
  // less that 1, is added from there. Written this way, the expected value itself stays inside the
  // signed range.
  EXPECT_EQ(lp_offer_key(top), std::numeric_limits<std::int64_t>::min() + 1000123LL * 1'000'000 - 1);
  EXPECT_EQ(parse_lp_offer(nlohmann::json::parse(R"({"isk_cost": "x"})"), 1).isk_cost, 0.0);
}

TEST(LpOfferValue, NoValueWithoutPositivePrices) {
  struct Case {
    const char* name;
    PriceMap list, hand_in;
  };
  const Case cases[] = {
      {"no list price", {}, {{TAG, 50.0}}},
      {"list price 0", {{RECEIVED, 0.0}}, {{TAG, 50.0}}},
      {"hand-in without a price", {{RECEIVED, 1000.0}}, {}},
      {"hand-in price 0", {{RECEIVED, 1000.0}}, {{TAG, 0.0}}},
  };
  // The offer asks for one TAG so that the hand-in map matters too. The 900 bid from prices()
  // stays in place in each case, which shows that a bid does not make up for a missing list price.
  for (const auto& c : cases) {
    auto p = prices();
    p.list_price = c.list;
    p.hand_in_price = c.hand_in;
    EXPECT_FALSE(value_lp_offer(offer(1, {{TAG, 1}}), p, {}).has_value()) << c.name;
  }
}

// The courier fee is the share of a full load used, times the rate per jump, times the jumps. The
// share is the larger of volume over load and value over collateral, worked out separately for
// goods going out and items going in. It is not rounded up to whole trips, and a limit of 0 drops
// its term instead of dividing by zero.
TEST(LpOfferValue, FiguresOfOneRedemption) {
  struct Case {
    const char* name;
    std::int64_t quantity;
    CourierRate rate;
    double courier;
  };
  // Hand-in: 4 tags (200 ISK, 0.4 m3) and 10 ore (20 ISK, no volume): items 220 ISK, 0.4 m3.
  const Case cases[] = {
      {"quantity 0 is one unit, no jumps", 0, {1000, 100, 10'000, 0}, 0},
      {"quantity 1, negative jumps", 1, {1000, 100, 10'000, -3}, 0},
      // out: max(10/100, 1000/10000) = 0.1; in: max(0.4/100, 220/10000) = 0.022; 2 jumps x 1000.
      {"volume and collateral", 1, {1000, 100, 10'000, 2}, (0.1 + 0.022) * 2000},
      // load 0: only collateral counts. out 1000/500 = 2, in 220/500 = 0.44.
      {"load 0", 1, {1000, 0, 500, 1}, (2 + 0.44) * 1000},
      {"both limits 0", 1, {1000, 0, 0, 5}, 0},
      // 3 units: out max(30/100, 3000/10000) = 0.3.
      {"quantity 3", 3, {1000, 100, 10'000, 1}, (0.3 + 0.022) * 1000},
  };
  for (const auto& c : cases) {
    auto v = value_lp_offer(offer(c.quantity, {{TAG, 4}, {ORE, 10}}), prices(), c.rate);
    ASSERT_TRUE(v.has_value()) << c.name;
    // Repeats the rule that a quantity below 1 counts as one unit, so the first case expects the
    // same sale values as quantity 1.
    double n = c.quantity >= 2 ? static_cast<double>(c.quantity) : 1.0;
    EXPECT_DOUBLE_EQ(v->isk_cost, 200) << c.name;
    EXPECT_DOUBLE_EQ(v->items_cost, 220) << c.name;
    EXPECT_NEAR(v->courier_cost, c.courier, 1e-9) << c.name;
    EXPECT_DOUBLE_EQ(v->sell_value, 1000 * n * 0.95) << c.name;
    EXPECT_DOUBLE_EQ(v->buy_value, 900 * n * 0.97) << c.name;
    // 420 is the 200 ISK price plus 220 of hand-ins. For the two-jump case the courier takes 0.122
    // x 2000 = 244, which leaves 950 - 420 - 244 = 286.
    EXPECT_NEAR(v->listing_profit(), v->sell_value - 420 - c.courier, 1e-9) << c.name;
    EXPECT_NEAR(v->instant_isk_per_lp(100), (v->buy_value - 420 - c.courier) / 100, 1e-9) << c.name;
  }
}

TEST(LpOfferValue, PerLpIsZeroWithoutLpCost) {
  // Fields not named here stay 0, so the listing profit is 110 - 10 = 100 and the instant profit
  // 60 - 10 = 50.
  LpOfferValue v{.isk_cost = 10, .sell_value = 110, .buy_value = 60};
  EXPECT_DOUBLE_EQ(v.listing_isk_per_lp(50), 2.0);
  EXPECT_DOUBLE_EQ(v.instant_isk_per_lp(50), 1.0);
  // An LP cost of 0 or less gives 0 instead of a division by zero or a rate with its sign turned.
  EXPECT_EQ(v.listing_isk_per_lp(0), 0.0);
  EXPECT_EQ(v.instant_isk_per_lp(-1), 0.0);
}

// The rank value is the better of the listing and the bid side per LP, after the courier trip from
// the corporation's store. The index passed in comes back unchanged, so a caller can sort results
// and still find the offer.
TEST(LpOfferRank, SidesStoresAndCosts) {
  LpCorporations corps;
  corps[1000] = {"Far Corp", "Caldari State", LpStore{"Far IV", 60000001, 3, 10}};
  corps[2000] = {"Low Corp", "Caldari State", std::nullopt};  // no high-sec store
  corps[3000] = {"Lost Corp", "", LpStore{"Lost", 60000002, std::nullopt, std::nullopt}};
  auto p = prices();

  // Far store: 10 jumps x 100 ISK, out max(10/1000, 1000/1e6) = 0.01 -> courier 10.
  auto far = lp_offer_isk_per_lp(offer(), 4, p, 100, 1000, 1e6, corps);
  ASSERT_TRUE(far.has_value());
  EXPECT_EQ(far->index, 4);
  // The bid side would give only (873 - 200 - 10) / 100 = 6.63, so the listing's 7.4 is the one
  // returned.
  EXPECT_NEAR(far->isk_per_lp, (950.0 - 200 - 10) / 100, 1e-9);

  for (std::int64_t corp : {2000, 3000, 9999}) {  // no store, no route, not in the table: no courier
    auto o = offer();
    o.corporation_id = corp;
    auto r = lp_offer_isk_per_lp(o, 0, p, 100, 1000, 1e6, corps);
    ASSERT_TRUE(r.has_value()) << corp;
    EXPECT_NEAR(r->isk_per_lp, (950.0 - 200) / 100, 1e-9) << corp;
  }

  // No bid but a profitable listing: ranked on the listing side.
  p.buy_price.clear();
  auto listed = lp_offer_isk_per_lp(offer(), 1, p, 0, 0, 0, corps);
  ASSERT_TRUE(listed.has_value());
  EXPECT_NEAR(listed->isk_per_lp, 7.5, 1e-9);

  // Bid better than the listing: the bid side ranks.
  p = prices();
  // Halving the listing income leaves 500 - 200 = 300 ISK, below the bid side's 673.
  p.sell_fee = 0.5;
  auto bid = lp_offer_isk_per_lp(offer(), 1, p, 0, 0, 0, corps);
  ASSERT_TRUE(bid.has_value());
  EXPECT_NEAR(bid->isk_per_lp, (873.0 - 200) / 100, 1e-9);

  // Unprofitable, unpriced, or without an LP price: nothing.
  auto dear = offer();
  dear.isk_cost = 5000;
  EXPECT_FALSE(lp_offer_isk_per_lp(dear, 0, prices(), 0, 0, 0, corps).has_value());
  auto unpriced = offer();
  unpriced.type_id = 999;
  EXPECT_FALSE(lp_offer_isk_per_lp(unpriced, 0, prices(), 0, 0, 0, corps).has_value());
  auto free = offer();
  free.lp_cost = 0;
  EXPECT_FALSE(lp_offer_isk_per_lp(free, 0, prices(), 0, 0, 0, corps).has_value());
}

// The three doubles are multiplied, divided by the quantity and rounded down: 10 x 0.1 x 7 = 7,
// and 7 / 3 gives 2. A quantity of 0 divides by 1. Results beyond the 64-bit range stop at its
// ends, and NaN becomes 0, since converting such doubles directly to an integer is undefined in
// C++.
TEST(LpRedemptions, FloorAndSaturation) {
  struct Case {
    double a, b, c;
    std::int64_t quantity, want;
  };
  constexpr auto MAX = std::numeric_limits<std::int64_t>::max();
  constexpr auto MIN = std::numeric_limits<std::int64_t>::min();
  const Case cases[] = {
      {10, 0.1, 7, 3, 2},        {10, 0.1, 7, 0, 7}, {10, 0.1, 7, 1, 7}, {NaN, 1, 1, 1, 0}, {1e300, 1e10, 1, 1, MAX},
      {-1e300, 1e10, 1, 1, MIN}, {5, 1, 1, 2, 2},    {0, 0.5, 7, 4, 0},  {-1, 1, 1, 1, -1},
  };
  for (const auto& c : cases)
    EXPECT_EQ(floor_redemptions(c.a, c.b, c.c, c.quantity), c.want) << c.a << " " << c.b << " " << c.c;
  EXPECT_EQ(floor_redemptions(std::numeric_limits<double>::infinity(), 0, 1, 1), 0);  // inf x 0 is NaN
}

// Each option is LP cost, profit and the most redemptions allowed; the plan lists option index and
// count in the order bought. In the first case the rates are 2 and 1.5: two redemptions at 400
// leave 200 LP, too little for the 300 option. In the last, the cap of 1 leaves 400 LP, which buys
// four of the second option.
TEST(LpPlan, GreedyByProfitPerLp) {
  using Plan = std::vector<std::pair<std::size_t, std::int64_t>>;
  struct Case {
    const char* name;
    std::int64_t budget;
    std::vector<LpSpendOption> options;
    Plan want;
  };
  const Case cases[] = {
      {"best rate first, the rest too dear", 1000, {{400, 800, 5}, {300, 450, 5}}, {{0, 2}}},
      {"budget below every cost", 99, {{100, 500, 3}, {200, 900, 3}}, {}},
      {"max_redemptions 0 never chosen", 1000, {{100, 900, 0}, {100, 100, 2}}, {{1, 2}}},
      {"unprofitable and free skipped", 1000, {{100, 0, 5}, {0, 100, 5}, {100, -5, 5}}, {}},
      {"ratio order, then list order on ties",
       1000,
       {{100, 100, 1}, {100, 300, 2}, {200, 200, 1}},
       {{1, 2}, {0, 1}, {2, 1}}},
      {"capped by the market, budget carries on", 500, {{100, 500, 1}, {100, 200, 10}}, {{0, 1}, {1, 4}}},
  };
  for (const auto& c : cases) EXPECT_EQ(plan_lp_purchases(c.budget, c.options), c.want) << c.name;
}

}  // namespace
}  // namespace kestrin::domain
