/*
 * Checks how the industry inputs are gathered: what each pilot's login gives from ESI, hub prices
 * from Fuzzwork, cost indices, cached ESI answers and blueprints from the universe database. Fake
 * servers hold the answers and log the requests, so a test can also prove that a call was not
 * made. The pilots are stored first, then one read merges skills, jobs, assets, orders and
 * couriers. A read that fails becomes a line in that pilot's problems and leaves the other reads
 * and pilots as they are.
 */
#include "app/industry/industry_inputs.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "core/sso_jwt.hpp"
#include "industry_test_kit.hpp"
#include "support/answer_bombs.hpp"
#include "support/esi_pages.hpp"
#include "support/pilots.hpp"

namespace kestrin::app {
namespace {

using nlohmann::json;
using test::FakeReply;

// One scope for each kind of read. Taking one out of a pilot's list makes that read be skipped,
// which isn't reported as a problem.
const std::vector<std::string> ALL_SCOPES = {"esi-skills.read_skills.v1",
                                             "esi-characters.read_standings.v1",
                                             "esi-characters.read_blueprints.v1",
                                             "esi-assets.read_assets.v1",
                                             "esi-industry.read_character_jobs.v1",
                                             "esi-markets.read_character_orders.v1",
                                             "esi-contracts.read_character_contracts.v1"};

// One asset row as ESI sends it. The location is either a station or the item_id of another row,
// and that is how the tests put things into ships and containers.
json asset(std::int64_t item, std::int64_t location, std::int64_t type, std::int64_t quantity = 1) {
  return {{"item_id", item}, {"location_id", location}, {"type_id", type}, {"quantity", quantity}};
}

class IndustryPilotsTest : public test::IndustryTest {};

TEST_F(IndustryPilotsTest, ThreePilotsEachReadAsFarAsTheirLoginAllows) {
  auto ann = test::pilot(7, "Ann", ALL_SCOPES, "a", true);
  ann.role = "trader";
  auto bo = test::pilot(8, "Bo", ALL_SCOPES, "b");
  bo.role = "trader";
  // Bo has every scope, but a login that must be renewed. That alone has to stop all his requests.
  bo.needs_relogin = true;
  auto cy_scopes = ALL_SCOPES;
  // Cy lacks only the asset scope, so the remaining reads must still take place.
  std::erase(cy_scopes, "esi-assets.read_assets.v1");
  auto cy = test::pilot(9, "Cy", cy_scopes, "c");
  test::store_pilots({ann, bo, cy});

  esi.on("GET", "/characters/7/skills",
         FakeReply::json(json{{"skills", {{{"skill_id", 3380}, {"trained_skill_level", 5}}}}}.dump()));
  esi.on("GET", "/characters/7/standings", FakeReply::json(R"([{"from_id":1000035,"standing":2.5}])"));
  // One failing read among Ann's: it must cost her the blueprints only.
  esi.on("GET", "/characters/7/blueprints", FakeReply::json(R"({"error":"boom"})", 500));
  // A ship at the station holds a container, which holds 100 of type 34, so those count at the
  // station, two levels up. Type 35 has quantity 0 and is counted as 1.
  json assets = json::array(
      {asset(1001, 60003760, 587), asset(1002, 1001, 3465), asset(1003, 1002, 34, 100), asset(1004, 60003760, 35, 0)});
  // Eleven nested containers: the item inside the last one stops after nine steps up.
  assets.push_back(asset(2001, 60008494, 3465));
  // Items 2002 to 2011 each lie in the one before. Going up from 2011, nine steps end at 2002, so
  // the 7 units of type 36 are booked under that container and not under the station. The limit
  // also ends the walk if rows should ever point at each other in a circle.
  for (int i = 2; i <= 11; ++i) assets.push_back(asset(2000 + i, 2000 + i - 1, 3465));
  assets.push_back(asset(3000, 2011, 36, 7));
  esi.on("GET", "/characters/7/assets", FakeReply::json(assets.dump()));
  // A paused job still holds its slot and counts, with its 4 runs on the way. The delivered one
  // adds neither a slot nor its 9 runs. Activity 3 is counted among the other jobs.
  esi.on("GET", "/characters/7/industry/jobs",
         FakeReply::json(json::array({
                                         {{"facility_id", 60003760},
                                          {"activity_id", 1},
                                          {"status", "paused"},
                                          {"runs", 4},
                                          {"product_type_id", 587},
                                          {"end_date", "2026-01-01T00:00:00Z"}},
                                         {{"facility_id", 60003760},
                                          {"activity_id", 1},
                                          {"status", "delivered"},
                                          {"runs", 9},
                                          {"product_type_id", 587}},
                                         {{"facility_id", 1}, {"activity_id", 3}, {"status", "active"}},
                                     })
                             .dump()));
  // Only what is for sale at 60003760 counts. The buy order and the order at the other station are
  // left out, and a row without is_buy_order is taken as a sell order, which gives 5 of type 34
  // and 2 of type 35.
  esi.on(
      "GET", "/characters/7/orders",
      FakeReply::json(
          json::array({
                          {{"type_id", 34}, {"is_buy_order", false}, {"location_id", 60003760}, {"volume_remain", 5}},
                          {{"type_id", 34}, {"is_buy_order", true}, {"location_id", 60003760}, {"volume_remain", 50}},
                          {{"type_id", 34}, {"location_id", 60008494}, {"volume_remain", 70}},
                          {{"type_id", 35}, {"location_id", 60003760}, {"volume_remain", 2}},
                      })
              .dump()));
  // A courier contract counts when its issuer is one of the stored pilots, even if it shows up in
  // another one's list: issuer 9 is Cy, read through Ann. The unknown issuer and the item exchange
  // are dropped.
  esi.on("GET", "/characters/7/contracts",
         FakeReply::json(json::array({{{"type", "courier"},
                                       {"issuer_id", 9},
                                       {"date_issued", "2026-03-04T05:06:07Z"},
                                       {"status", "outstanding"},
                                       {"start_location_id", 60008494},
                                       {"end_location_id", 60003760},
                                       {"volume", 1200.5},
                                       {"collateral", 1e8},
                                       {"reward", 3e6}},
                                      {{"type", "courier"}, {"issuer_id", 12345}},
                                      {{"type", "item_exchange"}, {"issuer_id", 7}}})
                             .dump()));
  esi.on("GET", "/characters/9/blueprints",
         FakeReply::json(R"([{"type_id":688,"item_id":5,"runs":-1,"material_efficiency":10,"time_efficiency":20}])"));
  // Orders get an answer here too, although no request for them is expected. The log then shows by
  // itself whether one was made.
  for (const char* path : {"/characters/9/skills", "/characters/9/standings", "/characters/9/industry/jobs",
                           "/characters/9/orders", "/characters/9/contracts"}) {
    esi.on("GET", path, FakeReply::json("[]"));
  }

  const auto reads = read_industry_pilots();

  ASSERT_EQ(reads.pilots.size(), 3u);
  EXPECT_EQ(reads.trader, "Ann");
  const auto& a = reads.pilots[0];
  EXPECT_EQ(a.name, "Ann");
  EXPECT_EQ(a.skills.at(3380), 5);
  EXPECT_EQ(a.standings.at(1000035), 2.5);
  ASSERT_EQ(a.problems.size(), 1u);
  EXPECT_TRUE(a.problems[0].starts_with("Ann blueprints: ESI 500 on /characters/7/blueprints")) << a.problems[0];
  EXPECT_EQ(a.manufacturing_jobs, 1u);
  EXPECT_EQ(a.other_jobs, 1u);
  EXPECT_EQ(a.in_production.at(587), 4);
  // The full list keeps all three jobs, the delivered one included; only the counters above leave
  // it out.
  EXPECT_EQ(reads.jobs.size(), 3u);

  // Ship and container are not counted; what sits in them counts at the station.
  const auto& station = reads.assets.at(60003760);
  EXPECT_EQ(station, (std::map<std::int64_t, std::int64_t>{{34, 100}, {35, 1}}));
  EXPECT_EQ(reads.assets.at(2002), (std::map<std::int64_t, std::int64_t>{{36, 7}}));
  EXPECT_EQ(reads.hub_sell_volume, (std::map<std::int64_t, std::int64_t>{{34, 5}, {35, 2}}));
  ASSERT_EQ(reads.couriers.size(), 1u);
  // The time of day is cut off, and the number of jumps is still empty after this read.
  EXPECT_EQ(reads.couriers[0].date_issued, "2026-03-04");
  EXPECT_EQ(reads.couriers[0].volume, 1200.5);
  EXPECT_FALSE(reads.couriers[0].route_jumps);

  EXPECT_EQ(reads.pilots[1].problems, (std::vector<std::string>{"Bo needs a new login."}));
  // Looks through the whole log, so a request for Bo of any kind would show.
  for (const auto& r : esi.requests()) EXPECT_FALSE(r.path.starts_with("/characters/8/")) << r.path;

  const auto& c = reads.pilots[2];
  EXPECT_TRUE(c.problems.empty());
  ASSERT_EQ(c.blueprints.size(), 1u);
  EXPECT_EQ(c.blueprints[0], (OwnedBlueprint{688, "Cy", 5, -1, 10, 20}));
  EXPECT_EQ(esi.count("GET", "/characters/9/assets"), 0);
  EXPECT_EQ(esi.count("GET", "/characters/9/orders"), 0);  // not a trader
}

TEST_F(IndustryPilotsTest, AssetsAcrossPagesAndAnUnreadableAnswer) {
  test::store_pilots({test::pilot(7, "Ann", {"esi-assets.read_assets.v1"}, "a", true),
                      test::pilot(8, "Bo", {"esi-assets.read_assets.v1"}, "b")});
  // The contents can only be traced to the station once both pages are joined. If each page were
  // worked out alone, type 34 would be booked under ship 10.
  esi.handle("GET", "/characters/7/assets", [](const test::LoggedRequest& r) {
    // The ship is on page 1, what sits in it on page 2.
    const bool second = r.param("page") == std::optional<std::string>("2");
    return FakeReply::json(json::array({second ? asset(11, 10, 34, 5) : asset(10, 60003760, 587)}).dump())
        .header("X-Pages", "2");
  });
  // The status is fine but the body isn't JSON. Bo gets the problem, and Ann's assets must be
  // there all the same.
  esi.on("GET", "/characters/8/assets", FakeReply::text("<html>busy</html>"));
  const auto reads = read_industry_pilots();
  EXPECT_EQ(reads.assets, (domain::LocationAssets{{60003760, {{34, 5}}}}));
  ASSERT_EQ(reads.pilots.size(), 2u);
  EXPECT_TRUE(reads.pilots[0].problems.empty());
  ASSERT_EQ(reads.pilots[1].problems.size(), 1u);
  EXPECT_TRUE(reads.pilots[1].problems[0].starts_with("Bo assets: ESI")) << reads.pilots[1].problems[0];
  // Each page has to carry the token of the pilot it is read for, not only the first.
  for (const auto& r : esi.requests("GET", "/characters/7/assets")) {
    EXPECT_EQ(r.header("Authorization"), std::optional<std::string>("Bearer at-7"));
  }
}

TEST_F(IndustryPilotsTest, AnAssetsPageOfMoreElementsThanRowsMayCostIsRefused) {
  // Every element becomes a row: 8 MiB of "{}" (8 KB compressed) made 2.8 million of them.
  test::store_pilots({test::pilot(7, "Ann", {"esi-assets.read_assets.v1"}, "a", true)});
  // Both the compressed and the unpacked size look modest, so the bound has to be on the memory
  // the values take once parsed. At three bytes for "{}" and a comma, 8 MiB hold about 2.8 million
  // values, and anything above 12 bytes for each of them passes 32 MiB.
  esi.on("GET", "/characters/7/assets", test::gzip_reply(test::gzip_text(test::empty_objects(8 << 20))));
  const auto reads = read_industry_pilots();
  EXPECT_TRUE(reads.assets.empty());
  ASSERT_EQ(reads.pilots.size(), 1u);
  EXPECT_EQ(reads.pilots[0].problems,
            (std::vector<std::string>{"Ann assets: ESI 200 on /characters/7/assets: the answer holds too many values "
                                      "(more than 32 MiB once read)"}));
}

TEST_F(IndustryPilotsTest, AssetPagesPastTheBoundOfTheWholeSetAreRefused) {
  // 16 pages of 500,000 empty objects, a few KB each compressed: each page passes on its own,
  // the set doesn't. 150 real pages of 1,000 are read whole.
  std::string empty_objects = "[";
  // The comma goes before every element but the first, which keeps the array valid JSON. A syntax
  // error would be refused for another reason than the one tested.
  for (int i = 0; i < 500'000; ++i) empty_objects += i == 0 ? "{}" : ",{}";
  empty_objects += "]";
  struct Case {
    int pages;
    std::string page;
    int asked;
    // The first set breaks the bound with page one (500,000 against 250,000), so the other 15
    // pages must not be asked for. The second holds 150 × 1,000 = 150,000 rows and is read to its
    // end.
    bool refused;
  } cases[] = {{16, empty_objects, 1, true}, {150, test::assets_page(1000), 150, false}};
  test::store_pilots({test::pilot(7, "Ann", {"esi-assets.read_assets.v1"}, "a", true)});
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.pages) + " pages");
    // Empties the log, so the count below covers this case only.
    esi.clear_log();
    // The same body answers every page number, so the second case repeats its rows 150 times. The
    // check at the end therefore counts types, which stay the same, and not quantities.
    esi.on("GET", "/characters/7/assets",
           test::gzip_reply(test::gzip_text(c.page)).header("X-Pages", std::to_string(c.pages)));
    const auto reads = read_industry_pilots();
    ASSERT_EQ(reads.pilots.size(), 1u);
    EXPECT_EQ(esi.count("GET", "/characters/7/assets"), c.asked);
    if (c.refused) {
      EXPECT_TRUE(reads.assets.empty());
      EXPECT_EQ(reads.pilots[0].problems,
                (std::vector<std::string>{"Ann assets: ESI 200 on /characters/7/assets: the pages hold more than "
                                          "250,000 assets (ESI sends 1,000 a page)"}));
    } else {
      EXPECT_TRUE(reads.pilots[0].problems.empty());
      // Every type of the page but the containers' (one item in ten sits in the item before it).
      EXPECT_EQ(reads.assets.at(60003760).size(), 900u);
    }
  }
}

TEST_F(IndustryPilotsTest, AnUnusableLoginIsNamedWithItsCause) {
  auto dee = test::pilot(10, "Dee", ALL_SCOPES);
  // Without a token and with an expiry of 0 the login has to be renewed before anything can be
  // read.
  dee.access_token.clear();
  dee.expires_at = 0;  // the token must be refreshed, and the login service is not there
  test::store_pilots({dee});
  // Signing keys kept from an earlier test could hide the failure that this message must name.
  core::forget_sso_keys();
  const auto reads = read_industry_pilots();
  ASSERT_EQ(reads.pilots.size(), 1u);
  EXPECT_EQ(reads.pilots[0].problems,
            (std::vector<std::string>{
                "Couldn't use Dee's login. EVE SSO refused the connection, so its signing keys couldn't be read."}));
  // Without a usable token not a single ESI request may go out.
  EXPECT_TRUE(esi.requests().empty());
}

// Having no pilots is a normal state: the read returns empty collections and an empty trader name,
// and it doesn't fail.
TEST_F(IndustryPilotsTest, NoStoredPilotsGiveAnEmptyResult) {
  const auto reads = read_industry_pilots();
  EXPECT_TRUE(reads.pilots.empty());
  EXPECT_TRUE(reads.assets.empty());
  EXPECT_TRUE(reads.trader.empty());
}

TEST(HubPrices, SellMinimumCountsOnlyWithSellOrders) {
  // Numbers may come as text or as JSON numbers, so 34 and 37 both count. The others each fail one
  // condition: 35 has no orders, 36 has no count, 38 has a count that isn't whole, 39 has a
  // minimum that is no number, and 40 has a list where an object is expected. A bad entry is left
  // out and doesn't spoil the rest.
  const std::unordered_map<std::int64_t, json> aggregates = {
      {34, {{"sell", {{"orderCount", "3"}, {"min", "12.5"}}}}},
      {35, {{"sell", {{"orderCount", "0"}, {"min", "0"}}}}},
      {36, {{"sell", {{"min", 9.0}}}}},
      {37, {{"sell", {{"orderCount", 2}, {"min", 4}}}}},
      {38, {{"sell", {{"orderCount", "1.5"}, {"min", 4}}}}},
      {39, {{"sell", {{"orderCount", 1}, {"min", "x"}}}}},
      {40, {{"sell", json::array({1, 2})}}},
  };
  EXPECT_EQ(hub_prices_from(aggregates), (HubPrices{{34, 12.5}, {37, 4.0}}));
}

TEST(CostIndexOf, TheFirstEntryOfTheActivityWithANumber) {
  // System 2 has an entry without a value and one with text before the first real number, 0.05.
  // Those two are passed over, 0.07 comes too late, and the 0.8 of the second system 2 is not
  // looked at.
  const json answer = json::parse(R"([
      {"solar_system_id": 1, "cost_indices": [{"activity": "invention", "cost_index": 0.9}]},
      {"solar_system_id": 2, "cost_indices": [
          {"activity": "manufacturing", "cost_index": 0.02},
          {"activity": "invention"},
          {"activity": "invention", "cost_index": "0.5"},
          {"activity": "invention", "cost_index": 0.05},
          {"activity": "invention", "cost_index": 0.07}]},
      {"solar_system_id": 2, "cost_indices": [{"activity": "invention", "cost_index": 0.8}]},
      {"solar_system_id": 3, "cost_indices": [{"activity": "invention", "cost_index": null}]}])");
  EXPECT_EQ(cost_index_of(answer, 2, "invention"), 0.05);
  EXPECT_EQ(cost_index_of(answer, 2, "manufacturing"), 0.02);
  EXPECT_EQ(cost_index_of(answer, 2, "copying"), std::nullopt);
  EXPECT_EQ(cost_index_of(answer, 3, "invention"), std::nullopt);  // the first system of the id only
  EXPECT_EQ(cost_index_of(answer, 4, "invention"), std::nullopt);
  // An answer that never came is treated like a system that isn't listed, so callers need no check
  // of their own.
  EXPECT_EQ(cost_index_of(std::nullopt, 2, "invention"), std::nullopt);
}

TEST_F(IndustryPilotsTest, HubPricesComeFromTheAggregatesOfTheStation) {
  fuzz.on("GET", "/aggregates/",
          FakeReply::json(json{{"34", {{"sell", {{"orderCount", "3"}, {"min", "12.5"}}}}}}.dump()));
  EXPECT_EQ(parse_hub_prices(60003760, {34}), (HubPrices{{34, 12.5}}));
  // The second call gets the error, so the prices of the first one are neither kept nor handed out
  // again. The status is part of the message.
  fuzz.on("GET", "/aggregates/", FakeReply::text("down", 503));
  const auto down = parse_hub_prices(60003760, {34});
  ASSERT_FALSE(down);
  EXPECT_EQ(down.error(), "Fuzzwork answered 503");
}

TEST_F(IndustryPilotsTest, CachedEsiJsonAsksOnceAnHour) {
  esi.on("GET", "/markets/prices", FakeReply::json(R"([{"type_id":34,"adjusted_price":4.5}])"));
  auto first = cached_esi_json(ADJUSTED_PRICES_KEY, 3600, "/markets/prices");
  // Clears the response cache of the ESI client. The second answer must then come from what
  // cached_esi_json stored under its own key, or the request count would be 2.
  core::clear_esi_response_cache();
  auto second = cached_esi_json(ADJUSTED_PRICES_KEY, 3600, "/markets/prices");
  ASSERT_TRUE(first);
  EXPECT_EQ(first, second);
  EXPECT_EQ(esi.count("GET", "/markets/prices"), 1);

  // A failed fetch stores nothing: the next call asks again.
  esi.on("GET", "/industry/systems", FakeReply::json("{}", 500));
  EXPECT_FALSE(cached_esi_json(COST_INDICES_KEY, 3600, "/industry/systems"));
  esi.on("GET", "/industry/systems", FakeReply::json("[]"));
  EXPECT_TRUE(cached_esi_json(COST_INDICES_KEY, 3600, "/industry/systems"));
  EXPECT_EQ(esi.count("GET", "/industry/systems"), 2);
}

TEST(LoadBlueprints, MaterialsSkillsAndQuantities) {
  test::TempDir dir;
  auto db = core::Db::open(dir / "universe.db");
  ASSERT_TRUE(db);
  ASSERT_TRUE(db->exec(core::UNIVERSE_SCHEMA_SQL));
  // Blueprint 1 states a product quantity of 0 and blueprint 2 states none; both are read as 1, so
  // later code can divide by it. Blueprint 2 has no skill rows and is kept with an empty list,
  // while one without materials is left out. The materials of 9 belong to no activity and add no
  // entry.
  ASSERT_TRUE(db->exec(
      "INSERT INTO bp_activity VALUES (1, 'manufacturing', 600, 10, 0), (2, 'manufacturing', 60, 20, NULL),"
      " (3, 'manufacturing', 60, 30, 5), (4, 'research_time', 60, NULL, NULL), (5, 'manufacturing', 60, NULL, 1);"
      "INSERT INTO bp_materials VALUES (1, 34, 100), (1, 35, 2), (2, 34, 1), (4, 34, 1), (9, 34, 1);"
      "INSERT INTO bp_skills VALUES (1, 3380, 1), (3, 3380, 2);"));
  auto map = load_blueprints(*db);
  ASSERT_TRUE(map) << map.error();
  ASSERT_EQ(map->size(), 2u);  // 3 has no materials, 4 is research, 5 has no product
  const auto& one = map->at(1);
  EXPECT_EQ(one.product_qty, 1);
  EXPECT_EQ(one.time, 600);
  EXPECT_EQ(one.materials, (std::vector<domain::BlueprintMaterial>{{34, 100}, {35, 2}}));
  EXPECT_EQ(one.skills, (std::vector<domain::BlueprintSkill>{{3380, 1}}));
  EXPECT_EQ(map->at(2).product_qty, 1);
  EXPECT_TRUE(map->at(2).skills.empty());

  auto empty = core::Db::open(dir / "empty.db");
  ASSERT_TRUE(empty);
  // A database without the tables gives an error and not an empty map, so a missing universe file
  // can't pass for one that has no blueprints.
  EXPECT_FALSE(load_blueprints(*empty));
}

}  // namespace
}  // namespace kestrin::app
