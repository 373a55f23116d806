#include "app/pilots/assets_tab.hpp"

#include <fmt/format.h>

#include "../market/market_test_kit.hpp"
#include "app/readmodel/prefs.hpp"
#include "app/readmodel/readmodel_routes.hpp"
#include "app/readmodel/readmodel_types.hpp"
#include "core/sde/sde_schema.hpp"
#include "domain/asset_locations.hpp"
#include "fixtures/universe_fixture.hpp"

namespace kestrin::app {
namespace {

using nlohmann::json;
using test::FakeReply;

constexpr std::int64_t JITA = 60003760, AMARR = 60008494, HEK = 60005686, STRUCTURE = 1'035'466'617'946;

// Amarr two high-sec jumps from Jita, Hek one; types 1 .. 30 of 1 m³ each.
std::string universe_sql() {
  std::string sql = R"(
INSERT INTO regions VALUES (10000002, 'The Forge');
INSERT INTO systems VALUES
  (30000142, 'Jita', 1, 10000002, 0.9, NULL), (30002187, 'Amarr', 1, 10000002, 1.0, NULL),
  (30002053, 'Hek', 1, 10000002, 0.5, NULL), (30000001, 'Mid', 1, 10000002, 0.8, NULL);
INSERT INTO gates VALUES (30000142, 30000001), (30000001, 30002187), (30000142, 30002053);
INSERT INTO market_types VALUES (34, 'Tritanium', 18, 0.01), (587, 'Rifter', 25, 27289.0), (3467, 'Small Container', 12, 100.0);
)";
  for (int t = 1; t <= 30; ++t) {
    sql += fmt::format("INSERT INTO market_types VALUES ({0}, 'T<{0}>', 1, 1.0);\n", t);
    sql += fmt::format("INSERT INTO type_info VALUES ({0}, 'T<{0}>', 1, 'G', 1, 'Material', NULL, 1, 1.0, 1);\n", t);
  }
  return sql;
}

json asset(std::int64_t item, std::int64_t type, std::int64_t location, json quantity = 1) {
  return {{"item_id", item},
          {"type_id", type},
          {"location_id", location},
          {"quantity", quantity},
          {"location_flag", "Hangar"}};
}

json aggregate(double buy_max, double sell_min) {
  return {{"buy", {{"max", fmt::format("{}", buy_max)}, {"orderCount", buy_max > 0 ? 3 : 0}}},
          {"sell", {{"min", sell_min}, {"orderCount", sell_min > 0 ? 3 : 0}}}};
}

class AssetsTabTest : public test::MarketTest {
 protected:
  void SetUp() override {
    test::MarketTest::SetUp();
    test::write_universe_sql(core::universe_db_path(), universe_sql());
    forget_gate_graph();
    forget_market_type_index();
    ASSERT_TRUE(save_pref("trader_fees", json{{"broker_pct", 0.0}, {"sales_tax_pct", 0.0}}));
    ASSERT_TRUE(save_pref("industry", json{{"per_jump", 0.0}}));
    esi.on("POST", "/universe/names",
           FakeReply::json(R"([{"id":60003760,"name":"Jita IV - 4","category":"station"}])"));
    esi.on("GET", "/markets/prices", FakeReply::json("[]"));
    esi.on("GET", fmt::format("/universe/structures/{}", STRUCTURE), FakeReply::json(R"({"error":"forbidden"})", 403));
  }
  void TearDown() override {
    std::filesystem::remove(core::universe_db_path());
    forget_gate_graph();
    forget_market_type_index();
    test::MarketTest::TearDown();
  }
  core::EsiClient client() {
    auto c = core::public_esi();
    EXPECT_TRUE(c);
    return *c;
  }
};

TEST_F(AssetsTabTest, ItemsCountWhereTheirShipSitsAndOtherHubsGetAVerdict) {
  json assets = json::array({
      asset(1000, 587, JITA),                          // a ship in Jita
      asset(1001, 3467, 1000),                         // a container in the ship
      asset(1, 34, 1000, 100), asset(2, 34, 1001, 5),  // 105 Tritanium in Jita
      asset(3, 34, 2004, 7),                           // asset safety
      asset(4, 34, STRUCTURE, 1),                      // a structure without docking access
      asset(5, 34, HEK, 2),                            // Hek's prices don't come
  });
  // 30 types in Amarr: type t is worth t ISK at Jita; Amarr bids 2t for the even ones.
  json jita_prices = json{{"34", aggregate(0, 10)}, {"587", aggregate(0, 1'000'000)}};
  json amarr_prices = json::object();
  for (int t = 1; t <= 30; ++t) {
    assets.push_back(asset(100 + t, t, AMARR, 1));
    if (t != 1) jita_prices[std::to_string(t)] = aggregate(0, t);
    amarr_prices[std::to_string(t)] = aggregate(t % 2 == 0 ? 2.0 * t : (t == 29 ? 29 : 0), 0);
  }
  fuzz.handle("GET", "/aggregates/", [&](const test::LoggedRequest& r) {
    const auto station = r.param("station").value_or("");
    if (station == std::to_string(JITA)) return FakeReply::json(jita_prices.dump());
    if (station == std::to_string(AMARR)) return FakeReply::json(amarr_prices.dump());
    return FakeReply::text("down", 502);
  });

  const auto tab = render_assets_tab(client(), assets);
  // Jita: ship 1,000,000 + container (no price) + 105 x 10; Amarr: 2 .. 30.
  EXPECT_TRUE(
      tab.starts_with("<p class=\"summary\"><b>1.00M</b> in 5 places, valued at Jita's lowest sell price.<span "
                      "class=\"muted\">At another trade hub"))
      << tab.substr(0, 400);
  const auto jita = tab.find(
      "<h3>Jita IV - 4 <span class=\"num\">1.00M</span></h3><table><thead><tr><th>Item</th>"
      "<th class=\"num\">Quantity</th><th class=\"num\">Unit</th><th class=\"num\">Value</th>"
      "</tr></thead><tbody><tr><td>Rifter</td>");
  EXPECT_NE(jita, std::string::npos) << tab;
  EXPECT_NE(tab.find("<tr><td>Tritanium</td><td class=\"num\">105</td><td class=\"num\">10</td><td "
                     "class=\"num\">1.05K</td></tr><tr><td>Small Container</td><td class=\"num\">1</td><td "
                     "class=\"num\">-</td><td class=\"num\">-</td></tr></tbody>"),
            std::string::npos);

  // Amarr: the 25 most valuable (30 .. 6), then the other 5 summed (5 + 4 + 3 + 2 + 0).
  const auto amarr = tab.find(
      "<h3>Location 60008494 <span class=\"num\">464</span> <span class=\"muted small\">Amarr "
      "hub, 2 high-sec jumps to Jita: 11 worth hauling, 14 better sold here</span></h3>");
  EXPECT_NE(amarr, std::string::npos) << tab;
  EXPECT_LT(jita, amarr);
  EXPECT_NE(tab.find("<th>Sell here or haul</th></tr></thead><tbody><tr><td>T&lt;30&gt;</td><td class=\"num\">1</td>"
                     "<td class=\"num\">30</td><td class=\"num\">30</td><td class=\"small\"><b>sell here</b> 60 vs "
                     "30 hauled</td></tr><tr><td>T&lt;29&gt;</td><td class=\"num\">1</td><td class=\"num\">29</td><td "
                     "class=\"num\">29</td><td class=\"small\"><b>sell here</b> 29 vs 29 hauled</td></tr><tr><td>"
                     "T&lt;28&gt;"),
            std::string::npos)
      << tab;
  EXPECT_NE(tab.find("<td class=\"small\"><b class=\"good\">haul</b> 27 vs 0 here</td>"), std::string::npos);
  EXPECT_NE(tab.find("<tr><td class=\"muted\">5 more items</td><td></td><td></td><td class=\"num muted\">14</td>"
                     "<td></td></tr>"),
            std::string::npos);
  EXPECT_EQ(tab.find("T&lt;5&gt;"), std::string::npos);

  EXPECT_NE(tab.find("<h3>Asset safety <span class=\"num\">70</span></h3>"), std::string::npos);
  EXPECT_NE(tab.find("<h3>Structure (no docking access) <span class=\"num\">10</span></h3>"), std::string::npos);
  EXPECT_NE(tab.find("<h3>Location 60005686 <span class=\"num\">20</span> <span class=\"warnc small\">Hek hub: "
                     "couldn't price it there right now</span></h3><table><thead><tr><th>Item</th><th "
                     "class=\"num\">Quantity</th><th class=\"num\">Unit</th><th class=\"num\">Value</th></tr>"),
            std::string::npos);
}

TEST_F(AssetsTabTest, NothingToShow) {
  // Only a blueprint copy, or no list: no assets, and no request.
  EXPECT_EQ(render_assets_tab(
                client(),
                json::array({{{"item_id", 1}, {"type_id", 34}, {"location_id", JITA}, {"is_blueprint_copy", true}}})),
            "<p class=\"muted\">No assets.</p>");
  EXPECT_EQ(render_assets_tab(client(), json::object()), "<p class=\"muted\">No assets.</p>");
  EXPECT_EQ(esi.total() + fuzz.total(), 0);
}

}  // namespace
}  // namespace kestrin::app
