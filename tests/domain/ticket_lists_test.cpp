/*
 * Checks the three work lists a ticket can walk: flips to buy, stock to sell and own orders that
 * were beaten. Flips, asset JSON or order JSON go in together with hub prices and the marks of
 * items already dealt with, and ticket items come out. The keys carry the identity of an item, so
 * most checks compare only keys and their order. Malformed JSON is expected to give an empty or
 * shorter list, not an error.
 */
#include "domain/ticket_lists.hpp"

#include <gtest/gtest.h>

#include <cmath>

namespace kestrin::domain {
namespace {

using nlohmann::json;

// Only the type and the ISK per day vary, so the order of a list can come from nothing else.
Flip flip(std::int64_t type_id, double isk_per_day) {
  Flip f;
  f.name = "T" + std::to_string(type_id);
  f.type_id = type_id;
  f.buy_price = 10.0;
  f.units_per_day = 10;
  f.daily_volume = 1000;
  f.isk_per_day = isk_per_day;
  return f;
}

std::vector<std::string> keys(const std::vector<TicketItem>& items) {
  std::vector<std::string> out;
  for (const auto& i : items) out.push_back(i.key);
  return out;
}

TEST(TicketLists, StapleKeysThatReadAsIntegers) {
  // Each inner pair starts with a string, so the JSON library builds an object from this list, not
  // an array. The last key is all digits but too large for 64 bits, so it is dropped like the
  // malformed ones.
  const json staples = {{"34", json::object()},
                        {"+35", json::object()},
                        {"-7", json::object()},
                        {"3x", json::object()},
                        {"", json::object()},
                        {"+-1", json::object()},
                        {"99999999999999999999", json::object()}};
  EXPECT_EQ(staple_type_ids(staples), (std::set<std::int64_t>{-7, 34, 35}));
  // Only an object has keys to read; an array or null gives an empty set.
  EXPECT_TRUE(staple_type_ids(json::array({"34"})).empty());
  EXPECT_TRUE(staple_type_ids(nullptr).empty());
}

TEST(TicketLists, BuyListPutsStaplesFirstThenIskPerDay) {
  const std::vector<Flip> flips = {flip(36, 100), flip(34, 10), flip(35, 5)};
  auto items = buy_items(flips, {34, 35}, {}, "Trader");
  // 36 earns the most but is no staple, so it comes after 34 and 35, which are sorted between
  // themselves by 10 and 5.
  EXPECT_EQ(keys(items), (std::vector<std::string>{"34", "35", "36"}));
  EXPECT_EQ(items[0].pilot, "Trader");
  EXPECT_EQ(items[0].price, 10.0);
  // The expected value comes from the shared helper, so this pins the arguments passed to it, not
  // a figure.
  EXPECT_EQ(items[0].quantity, suggested_buy_quantity(10, 0, 1000, 3));
  EXPECT_EQ(items[0].name, "T34");
  EXPECT_EQ(items[0].type_id, 34u);

  // Placed marks hide a flip; a NaN keeps the scan's order and the sort stays stable.
  const std::vector<Flip> odd = {flip(1, 5), flip(2, std::nan("")), flip(3, 5), flip(4, 9)};
  EXPECT_EQ(keys(buy_items(odd, {}, {"4"}, "")), (std::vector<std::string>{"1", "2", "3"}));
}

TEST(TicketLists, Caps) {
  std::vector<Flip> flips;
  // Income falls as the type id rises, so the best 40 flips are types 1 to 40.
  for (int i = 1; i <= 60; ++i) flips.push_back(flip(i, 1000 - i));
  auto buys = buy_items(flips, {}, {}, "");
  ASSERT_EQ(buys.size(), 40u);
  EXPECT_EQ(buys.back().key, "40");

  std::map<std::int64_t, std::int64_t> totals;
  HubPrices prices;
  // Filled from the highest id down, so the ascending order checked below can't come from the
  // order of insertion.
  for (int i = 45; i >= 1; --i) {
    totals[i] = 2;
    prices[i] = {1.0, 2.0};
  }
  prices.erase(1);  // no price: dropped before the cut
  // A sell mark is written as pilot and type, "Ann:2", unlike the item's own key "sell:2". With 1
  // and 2 gone, 43 types remain, and the first 30 are 3 to 32.
  auto sells = sell_items(totals, prices, {}, {"Ann:2"}, "Ann");
  ASSERT_EQ(sells.size(), 30u);
  EXPECT_EQ(sells.front().key, "sell:3");  // in type id order, filtered before the cut
  EXPECT_EQ(sells.back().key, "sell:32");
}

TEST(TicketLists, SellItemsCountOnlyWhatIsDirectlyInTheStation) {
  const json assets = json::array({
      {{"type_id", 34}, {"quantity", 12}, {"location_id", 60003760}, {"item_id", 1}},
      {{"type_id", 90}, {"quantity", 1}, {"location_id", 60003760}, {"item_id", 500}},  // a container
      {{"type_id", 34}, {"quantity", 5}, {"location_id", 500}, {"item_id", 2}},         // inside it
      {{"type_id", 35}, {"quantity", 0}, {"location_id", 60003760}, {"item_id", 3}},    // counts as 1
      {{"type_id", 36}, {"quantity", 9}, {"location_id", 60008494}, {"item_id", 4}},    // elsewhere
      {{"type_id", 37}, {"quantity", 9}, {"location_id", "60003760"}, {"item_id", 5}},  // not an integer
  });
  // Items in the container carry its item id, 500, as their location, so they don't count. The
  // container itself does.
  const auto totals = station_asset_totals(assets, 60003760);
  EXPECT_EQ(totals, (std::map<std::int64_t, std::int64_t>{{34, 12}, {35, 1}, {90, 1}}));

  // Each pair is the best buy, then the lowest sell.
  const HubPrices prices = {{34, {4.0, 5.0}}, {35, {1.0, 0.0}}, {90, {1.0, 1234.5}}};
  auto items = sell_items(totals, prices, {{34, "Tritanium"}}, {}, "Ann");
  ASSERT_EQ(items.size(), 2u);  // 35 has no lowest sell above 0
  EXPECT_EQ(items[0], (TicketItem{tick_down(5.0), 12, "sell:34", "Tritanium", "Ann", "", 34}));
  // A type with no known name is shown by its id.
  EXPECT_EQ(items[1].name, "90");
  EXPECT_EQ(items[1].price, tick_down(1234.5));
}

TEST(TicketLists, UndercutAndOutbidOrders) {
  // The buy flag is taken as JSON so that a case can pass something other than a boolean.
  auto order = [](std::int64_t id, std::int64_t type, double price, json buy, std::int64_t location = 60003760) {
    return json{
        {"order_id", id}, {"type_id", type}, {"price", price}, {"is_buy_order", buy}, {"location_id", location}};
  };
  struct Case {
    const char* what;
    json order;
    std::pair<double, double> quote;  // best buy, lowest sell
    std::optional<double> new_price;
  };
  // A rival counts only from half a cent: 99.996 is 0.004 below 100.00 and is ignored, while 99.99
  // leads to 99.98. Buys mirror this, 50.01 leading to 50.02.
  const Case cases[] = {
      {"sell beaten by less than half a cent", order(1, 34, 100.00, false), {0, 99.996}, std::nullopt},
      {"sell undercut", order(1, 34, 100.00, false), {0, 99.99}, 99.98},
      {"sell with no rival sell", order(1, 34, 100.00, false), {0, 0}, std::nullopt},
      {"buy outbid", order(1, 34, 50.00, true), {50.01, 60}, 50.02},
      {"buy still best", order(1, 34, 50.00, true), {50.004, 60}, std::nullopt},
      {"is_buy_order not a boolean: a sell", order(1, 34, 50.00, 1), {50.01, 49.0}, tick_down(49.0)},
      {"another station", order(1, 34, 100.00, false, 60008494), {0, 90}, std::nullopt},
  };
  for (const auto& c : cases) {
    const HubPrices prices = {{34, c.quote}};
    auto items = undercut_items(json::array({c.order}), 60003760, prices, {}, {}, "Ann");
    if (!c.new_price) {
      EXPECT_TRUE(items.empty()) << c.what;
      continue;
    }
    ASSERT_EQ(items.size(), 1u) << c.what;
    EXPECT_NEAR(*items[0].price, *c.new_price, 1e-9) << c.what;
    EXPECT_EQ(items[0].key, "1");
    EXPECT_EQ(items[0].name, "34");
    // Re-pricing leaves the order's quantity alone, so none is offered.
    EXPECT_FALSE(items[0].quantity);
  }
  // Marked orders and types without hub prices are left out; the answer's order is kept.
  const json orders =
      json::array({order(3, 35, 10, false), order(2, 34, 10, false), order(1, 34, 10, false), order(4, 36, 10, false)});
  // Type 36 has no price here, which drops order 4, and the mark drops order 2 by its order id.
  const HubPrices prices = {{34, {0, 9}}, {35, {0, 9}}};
  EXPECT_EQ(keys(undercut_items(orders, 60003760, prices, {}, {"2"}, "Ann")), (std::vector<std::string>{"3", "1"}));
  EXPECT_TRUE(undercut_items(json::object(), 60003760, prices, {}, {}, "Ann").empty());
}

}  // namespace
}  // namespace kestrin::domain
