/*
 * Runs the Industry scan against a small universe database and fake ESI and Fuzzwork answers, then
 * checks the figures in its result. The fixture writes the database, forgets what was cached from
 * an earlier one, and registers the answers; three_pilots adds the pilots' own. Some tests start
 * the scan on its thread and read INDUSTRY_SCAN under its mutex once it is idle, others call
 * run_industry_scan and get the result back directly. The later tests cover what ends a scan, what
 * merely adds a note, how the shortlist is cut, and what injected faults leave behind.
 */
#include "app/industry/industry_scan.hpp"

#include <gtest/gtest.h>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <mutex>
#include <regex>
#include <set>
#include <sstream>

#include "app/industry/industry.hpp"
#include "app/readmodel/prefs.hpp"
#include "app/readmodel/readmodel_routes.hpp"
#include "app/readmodel/readmodel_types.hpp"
#include "app/universe/star_map.hpp"
#include "core/clock.hpp"
#include "core/sde/sde_schema.hpp"
#include "domain/dates.hpp"
#include "domain/industry_rank.hpp"
#include "domain/text.hpp"
#include "fixtures/universe_fixture.hpp"
#include "industry_test_kit.hpp"
#include "support/fault_walk.hpp"
#include "support/pilots.hpp"

namespace kestrin::app {
namespace {

using nlohmann::json;
using test::FakeReply;

constexpr std::int64_t JITA_STATION = 60003760;
constexpr std::int64_t AMARR_STATION = 60008494;
// The ids from here on are player structures, which the station table doesn't hold, so the scan
// has to ask ESI for them. LAB gets an answer from three_pilots, HIDDEN_LAB gets none.
constexpr std::int64_t LAB = 1000000000123;
constexpr std::int64_t HIDDEN_LAB = 1000000000456;
constexpr std::int64_t CITADEL = 1000000000001;

// A full set of grants for Ann and Cy. Other pilots get a shorter list or none, which leaves their
// blueprints, assets or jobs out of the scan.
const std::vector<std::string> ALL_SCOPES = {"esi-skills.read_skills.v1",
                                             "esi-characters.read_standings.v1",
                                             "esi-characters.read_blueprints.v1",
                                             "esi-assets.read_assets.v1",
                                             "esi-industry.read_character_jobs.v1",
                                             "esi-markets.read_character_orders.v1",
                                             "esi-contracts.read_character_contracts.v1"};

// Two hubs two jumps apart, the skills the scan reads by name, two minerals and two ores, and
// blueprints: A and B bought, C and E owned, D bought with an unpriced material (E owned with
// the same gap), T a Tech II item.
constexpr const char* UNIVERSE_SQL = R"sql(
INSERT OR REPLACE INTO meta VALUES ('schema', '9'), ('build', '3100000');
INSERT INTO regions VALUES (10000002, 'The Forge'), (10000043, 'Domain');
INSERT INTO systems VALUES
  (30000142, 'Jita', 20000020, 10000002, 0.95, NULL),
  (30000144, 'Perimeter', 20000020, 10000002, 0.95, NULL),
  (30002187, 'Amarr', 20000322, 10000043, 1.0, NULL);
INSERT INTO gates VALUES (30000142, 30000144), (30000144, 30002187);
INSERT INTO npc_stations VALUES
  (60003760, 30000142, 1000035, 'Assembly Plant', 0.5, 0.05, 1, 1),
  (60008494, 30002187, 1000086, 'Assembly Plant', 0.5, 0.05, 1, 1);
INSERT INTO type_info VALUES
  (3380, 'Industry', 268, 'Production', 16, 'Skill', NULL, 1, 0.01, 1),
  (3388, 'Advanced Industry', 268, 'Production', 16, 'Skill', NULL, 1, 0.01, 1),
  (3387, 'Mass Production', 268, 'Production', 16, 'Skill', NULL, 1, 0.01, 1),
  (3385, 'Reprocessing', 1218, 'Resource Processing', 16, 'Skill', NULL, 1, 0.01, 1),
  (3389, 'Reprocessing Efficiency', 1218, 'Resource Processing', 16, 'Skill', NULL, 1, 0.01, 1),
  (60377, 'Simple Ore Processing', 1218, 'Resource Processing', 16, 'Skill', NULL, 1, 0.01, 1),
  (3359, 'Connections', 278, 'Social', 16, 'Skill', NULL, 1, 0.01, 1),
  (3357, 'Diplomacy', 278, 'Social', 16, 'Skill', NULL, 1, 0.01, 1),
  (34, 'Tritanium', 18, 'Mineral', 4, 'Material', NULL, 1, 0.01, 1),
  (35, 'Pyerite', 18, 'Mineral', 4, 'Material', NULL, 1, 0.01, 1),
  (99, 'Unobtainium', 18, 'Mineral', 4, 'Material', NULL, 1, 0.01, 1),
  (1228, 'Scordite', 460, 'Scordite', 25, 'Asteroid', NULL, 100, 0.15, 1),
  (1230, 'Veldspar', 462, 'Veldspar', 25, 'Asteroid', NULL, 100, 0.1, 1),
  (2001, 'Widget A', 53, 'Energy Weapon', 7, 'Module', 1, 1, 1.0, 1),
  (2002, 'Widget B', 53, 'Energy Weapon', 7, 'Module', NULL, 1, 1.0, 1),
  (2003, 'Widget C', 53, 'Energy Weapon', 7, 'Module', NULL, 1, 1.0, 1),
  (2004, 'Widget D', 53, 'Energy Weapon', 7, 'Module', NULL, 1, 1.0, 1),
  (2005, 'Widget E', 53, 'Energy Weapon', 7, 'Module', NULL, 1, 1.0, 1),
  (2006, 'Widget T', 53, 'Energy Weapon', 7, 'Module', 2, 1, 1.0, 1),
  (2101, 'Widget A Blueprint', 105, 'Weapon Blueprint', 9, 'Blueprint', NULL, 1, 0.01, 1),
  (2102, 'Widget B Blueprint', 105, 'Weapon Blueprint', 9, 'Blueprint', NULL, 1, 0.01, 1),
  (2103, 'Widget C Blueprint', 105, 'Weapon Blueprint', 9, 'Blueprint', NULL, 1, 0.01, 1),
  (2104, 'Widget D Blueprint', 105, 'Weapon Blueprint', 9, 'Blueprint', NULL, 1, 0.01, 1),
  (2105, 'Widget E Blueprint', 105, 'Weapon Blueprint', 9, 'Blueprint', NULL, 1, 0.01, 1),
  (2106, 'Widget T Blueprint', 105, 'Weapon Blueprint', 9, 'Blueprint', NULL, 1, 0.01, 1);
INSERT INTO bp_activity VALUES
  (2101, 'manufacturing', 600, 2001, 1), (2101, 'research_material', 210, NULL, NULL),
  (2101, 'research_time', 420, NULL, NULL), (2102, 'manufacturing', 1200, 2002, 1),
  (2103, 'manufacturing', 600, 2003, 2), (2103, 'research_time', 300, NULL, NULL),
  (2104, 'manufacturing', 600, 2004, 1), (2105, 'manufacturing', 600, 2005, 1),
  (2106, 'manufacturing', 600, 2006, 1);
INSERT INTO bp_materials VALUES
  (2101, 34, 10), (2102, 34, 10), (2103, 34, 10), (2103, 35, 5), (2104, 34, 10), (2104, 99, 1),
  (2105, 34, 10), (2105, 99, 1), (2106, 34, 10);
INSERT INTO bp_skills VALUES (2101, 3380, 1), (2102, 3388, 5);
INSERT INTO reprocess VALUES (1230, 34, 400), (1228, 34, 150), (1228, 35, 90);
)sql";

// Sell prices at the two hubs (Fuzzwork answers with the types asked for that it knows).
const std::map<std::int64_t, std::map<std::int64_t, double>> HUB_PRICES = {
    {JITA_STATION,
     {{34, 5},
      {35, 8},
      {2001, 10000},
      {2002, 20000},
      {2003, 5000},
      {2004, 5000},
      {2005, 3000},
      {2006, 9000},
      {2101, 1e6},
      {2102, 2e6},
      {2104, 1e6}}},
    {AMARR_STATION, {{34, 4}, {2102, 1.5e6}}},
};

// Answers like Fuzzwork's aggregates. A station that isn't in stations_up gives an empty object
// with status 200, and an unknown type is left out instead of priced at 0: a missing price must
// look missing.
FakeReply fuzzwork_answer(const test::LoggedRequest& r, const std::set<std::int64_t>& stations_up) {
  const std::int64_t station = std::stoll(r.param("station").value_or("0"));
  json out = json::object();
  if (!stations_up.contains(station)) return FakeReply::json(out.dump());
  auto prices = HUB_PRICES.find(station);
  std::stringstream types(r.param("types").value_or(""));
  // Splits the comma-separated ids of the request and answers just those, so a type the scan
  // forgets to ask for has no price.
  for (std::string id; std::getline(types, id, ',');) {
    if (prices == HUB_PRICES.end()) break;
    if (auto p = prices->second.find(std::stoll(id)); p != prices->second.end()) {
      // Numbers are sent as text here. The shortlist test sends real numbers, so the scan has to
      // read both.
      out[id] = {{"sell", {{"orderCount", "3"}, {"min", fmt::format("{}", p->second)}}}, {"buy", json::object()}};
    }
  }
  return FakeReply::json(out.dump());
}

// 30 days of trade at one average price.
std::string history(double average, int volume) {
  // The dates hang on today's date, because fixed ones would drift out of whatever recent window
  // the scan averages over.
  const std::string today = core::today_utc();
  json days = json::array();
  // Runs from 30 days ago to yesterday, oldest first, without today. The volume is the same each
  // day, so the average sold a day equals it.
  for (int i = 30; i >= 1; --i) {
    days.push_back({{"date", domain::date_minus_days(today, i)},
                    {"average", average},
                    {"volume", volume},
                    {"highest", average},
                    {"lowest", average},
                    {"order_count", 10}});
  }
  return days.dump();
}

json skills(const std::map<int, int>& levels) {
  json list = json::array();
  for (const auto& [id, level] : levels) list.push_back({{"skill_id", id}, {"trained_skill_level", level}});
  return {{"skills", list}};
}

// The issuer is fixed to pilot 7, so two pilots who list the same contract really describe one and
// the same.
json courier(const char* issued, std::int64_t from, std::int64_t to, double reward) {
  return {{"type", "courier"},         {"issuer_id", 7},        {"date_issued", issued}, {"status", "outstanding"},
          {"start_location_id", from}, {"end_location_id", to}, {"volume", 100.0},       {"collateral", 1e6},
          {"reward", reward}};
}

class IndustryScanTest : public test::IndustryTest {
 protected:
  void SetUp() override {
    test::IndustryTest::SetUp();
    // The database has to be written before the caches are forgotten and before a scan runs: the
    // star map, the gate graph and the market type index are kept in memory across tests.
    test::write_universe_sql(core::universe_db_path(), UNIVERSE_SQL);
    forget_caches();
    fuzz.handle("GET", "/aggregates/", [](const test::LoggedRequest& r) {
      return fuzzwork_answer(r, {JITA_STATION, AMARR_STATION});
    });
    esi.on("GET", "/markets/prices", FakeReply::json(R"([{"type_id":34,"adjusted_price":4.0}])"));
    // Just Amarr has a cost index. A scan with its home in Jita therefore has to do without one
    // and say so.
    esi.on("GET", "/industry/systems",
           FakeReply::json(R"([{"solar_system_id":30002187,"cost_indices":[{"activity":"manufacturing",)"
                           R"("cost_index":0.02}]}])"));
    // Widgets A, C and E trade. Widget B gets an empty list, which stands for an item nobody buys,
    // not for a failed request.
    esi.handle("GET", "/markets/10000002/history", [](const test::LoggedRequest& r) {
      const auto type = r.param("type_id").value_or("");
      if (type == "2001") return FakeReply::json(history(9000, 300));
      if (type == "2003") return FakeReply::json(history(5000, 30));
      if (type == "2005") return FakeReply::json(history(3000, 100));
      return FakeReply::json("[]");
    });
  }
  // The caches are forgotten here as well, so that a test in another fixture doesn't start with
  // these systems and types.
  void TearDown() override {
    test::IndustryTest::TearDown();
    forget_caches();
  }
  static void forget_caches() {
    forget_star_map();
    forget_gate_graph();
    forget_market_type_index();
  }

  // Ann: main, trader, all scopes; Bo: the better builder; Cy: logged out.
  void three_pilots() {
    auto ann = test::pilot(7, "Ann", ALL_SCOPES, "a", true);
    ann.role = "trader";
    auto bo = test::pilot(8, "Bo", {"esi-skills.read_skills.v1", "esi-contracts.read_character_contracts.v1"}, "b");
    auto cy = test::pilot(9, "Cy", ALL_SCOPES, "c");
    // Cy keeps all his scopes, so the login flag is the one reason he adds nothing but a note.
    cy.needs_relogin = true;
    test::store_pilots({ann, bo, cy});
    esi.on("GET", "/characters/7/skills", FakeReply::json(skills({{3380, 5}, {3385, 5}, {3389, 5}, {3359, 5}}).dump()));
    esi.on("GET", "/characters/7/standings", FakeReply::json(R"([{"from_id":1000035,"standing":4.0}])"));
    // Two copies of Widget C's blueprint with different efficiency, then an original of Widget E's
    // (runs -1). The blueprints of A, B and D are left to be bought.
    esi.on("GET", "/characters/7/blueprints",
           FakeReply::json(json::array({
                                           {{"type_id", 2103},
                                            {"item_id", 1},
                                            {"runs", 3},
                                            {"material_efficiency", 10},
                                            {"time_efficiency", 20}},
                                           {{"type_id", 2103},
                                            {"item_id", 2},
                                            {"runs", 5},
                                            {"material_efficiency", 8},
                                            {"time_efficiency", 20}},
                                           {{"type_id", 2105},
                                            {"item_id", 3},
                                            {"runs", -1},
                                            {"material_efficiency", 0},
                                            {"time_efficiency", 0}},
                                       })
                               .dump()));
    // Scordite lies in two stacks, which the scan has to add up. Tritanium is stored too, but is a
    // mineral and not ore.
    esi.on("GET", "/characters/7/assets",
           FakeReply::json(
               json::array({{{"item_id", 11}, {"location_id", JITA_STATION}, {"type_id", 1230}, {"quantity", 500}},
                            {{"item_id", 12}, {"location_id", JITA_STATION}, {"type_id", 1228}, {"quantity", 500}},
                            {{"item_id", 13}, {"location_id", JITA_STATION}, {"type_id", 34}, {"quantity", 9000}},
                            {{"item_id", 14}, {"location_id", JITA_STATION}, {"type_id", 1228}, {"quantity", 100}}})
                   .dump()));
    // LAB appears in two jobs, one active and one delivered, and must still be looked up once.
    // HIDDEN_LAB appears in an active job but has no answer.
    esi.on("GET", "/characters/7/industry/jobs",
           FakeReply::json(json::array({{{"facility_id", LAB}, {"activity_id", 3}, {"status", "active"}},
                                        {{"facility_id", HIDDEN_LAB}, {"activity_id", 4}, {"status", "active"}},
                                        {{"facility_id", LAB}, {"activity_id", 5}, {"status", "delivered"}}})
                               .dump()));
    esi.on("GET", "/characters/7/orders", FakeReply::json("[]"));
    // The second contract ends at a structure, whose system isn't known, so no route can be worked
    // out for it.
    const json contracts = json::array({courier("2026-03-01T10:00:00Z", AMARR_STATION, JITA_STATION, 3e6),
                                        courier("2026-03-05T10:00:00Z", JITA_STATION, CITADEL, 1e6)});
    esi.on("GET", "/characters/7/contracts", FakeReply::json(contracts.dump()));
    esi.on("GET", "/characters/8/skills", FakeReply::json(skills({{3380, 5}, {3388, 5}, {3387, 5}}).dump()));
    // Bo sees the first contract too, its reward a fraction higher.
    esi.on(
        "GET", "/characters/8/contracts",
        FakeReply::json(json::array({courier("2026-03-01T10:00:00Z", AMARR_STATION, JITA_STATION, 3e6 + 0.4)}).dump()));
    esi.on("GET", fmt::format("/universe/structures/{}", LAB), FakeReply::json(R"({"name":"Lab One"})"));
  }

  std::vector<std::string> watched;
  std::mutex watched_mutex;
  // Runs on the scan's thread, hence the mutex. It is declared after the list and the mutex it
  // uses, so it is destroyed before them.
  ScopedIndustryStatusWatch watch{[this](const std::string& line) {
    std::lock_guard lock(watched_mutex);
    watched.push_back(line);
  }};
};

// The pointer leads into scan.rows and is good for as long as that scan lives. Null means the
// product has no row, which some tests check for.
const BuildOption* row_of(const IndustryScan& scan, std::int64_t product) {
  for (const auto& row : scan.rows) {
    if (row.product_id == product) return &row;
  }
  return nullptr;
}

// Waits up to 10 seconds (1000 times 10 ms) and gives false when the scan is still running. The
// lock is dropped before each sleep, or the scan could never report that it has finished.
bool wait_idle() {
  for (int i = 0; i < 1000; ++i) {
    {
      std::lock_guard lock(INDUSTRY_SCAN.mutex);
      if (!INDUSTRY_SCAN.running) return true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

TEST_F(IndustryScanTest, AWholeScanAtTheMarketHub) {
  three_pilots();
  start_industry_scan();
  ASSERT_TRUE(wait_idle());
  // Held to the end of the test, since the references below lead into the slot's result.
  std::lock_guard lock(INDUSTRY_SCAN.mutex);
  ASSERT_TRUE(INDUSTRY_SCAN.error.empty()) << INDUSTRY_SCAN.error;
  EXPECT_TRUE(std::regex_match(INDUSTRY_SCAN.status, std::regex("Finished in [0-9]+s\\."))) << INDUSTRY_SCAN.status;
  // The steps in order. Cy is announced even though he can't be read, and the 4 are Widgets A, B,
  // C and E, the ones left after pricing. The closing "Finished" line reaches the slot but not the
  // watch.
  EXPECT_EQ(watched, (std::vector<std::string>{"Reading Ann…", "Reading Bo…", "Reading Cy…", "Reading prices…",
                                               "Reading materials-hub prices…", "Reading Jita prices…",
                                               "Checking how fast items sell in Jita… 0 / 4"}));
  ASSERT_TRUE(INDUSTRY_SCAN.result);
  const IndustryScan& scan = *INDUSTRY_SCAN.result;

  // Home is the market hub's station: no bonus, the NPC tax, its system's cost index missing.
  EXPECT_EQ(scan.home_station, JITA_STATION);
  EXPECT_EQ(scan.home_system, 30000142);
  EXPECT_TRUE(scan.home_is_npc_station);
  // An NPC station gives no structure bonus, so the neutral default is expected.
  EXPECT_EQ(scan.bonus, StructureBonus{});
  EXPECT_EQ(scan.facility_tax, 0.0025);
  EXPECT_EQ(scan.cost_index, 0.0);
  // Jita to Perimeter to Amarr is two jumps. Home is in Jita too, so the way from the materials
  // hub to home is just as long.
  EXPECT_EQ(scan.hub_jumps, 2);
  EXPECT_EQ(scan.buy_hub_route, 2);
  EXPECT_EQ(scan.notes,
            (std::vector<std::string>{"Cy needs a new login.",
                                      "No manufacturing cost index for the home system; job fees leave it out."}));
  EXPECT_EQ(scan.trader, "Ann");

  // By ISK a day; B has no trade, so it makes nothing a day and comes last; D's material has
  // no price anywhere and T is Tech II.
  std::vector<std::string> names;
  for (const auto& row : scan.rows) names.push_back(row.name);
  EXPECT_EQ(names, (std::vector<std::string>{"Widget A", "Widget E", "Widget C", "Widget B"}));
  // Checked apart from the names, because the exact order above could be right by accident while
  // the sort key is wrong.
  for (std::size_t i = 1; i < scan.rows.size(); ++i) EXPECT_GE(scan.rows[i - 1].isk_per_day, scan.rows[i].isk_per_day);

  const BuildOption& a = *row_of(scan, 2001);
  // The lower of the two prices counts, so one dear sell order doesn't inflate the profit.
  EXPECT_EQ(a.sell_price, 9000.0);  // hub 10,000, market average 9,000
  EXPECT_EQ(a.sold_per_day, 300.0);
  EXPECT_TRUE(a.market_limited);
  // A tenth of the 300 sold a day. The pilots could build more, which is why the row is marked as
  // limited by the market.
  EXPECT_DOUBLE_EQ(a.units_per_day, 30.0);
  // Ann owns no blueprint for Widget A, so it is costed as a fully researched one bought at the
  // hub, at 10 and 20.
  EXPECT_EQ(a.me, 10);
  EXPECT_EQ(a.te, 20);
  EXPECT_EQ(a.bp_price, 1e6);
  EXPECT_EQ(a.builders, (std::vector<std::string>{"Bo", "Ann"}));  // Bo has more slots
  EXPECT_EQ(a.skill_names, (std::vector<std::pair<std::string, std::int64_t>>{{"Industry", 1}}));
  // Tritanium is its only material, and the ore in the hangar yields it.
  EXPECT_TRUE(a.all_own_ore);
  // Uses the first builder's skills: Bo has both Industry and Advanced Industry at 5, while Ann
  // has no Advanced Industry.
  EXPECT_DOUBLE_EQ(a.build_secs, domain::manufacturing_time(600, 20, 5, 5));

  const BuildOption& b = *row_of(scan, 2002);
  // Needs Advanced Industry at level 5, which Bo alone has.
  EXPECT_EQ(b.builders, (std::vector<std::string>{"Bo"}));
  EXPECT_EQ(b.sold_per_day, 0.0);
  // Profit a day is profit times units sold, so an item without trade earns 0 but keeps its row.
  EXPECT_EQ(b.isk_per_day, 0.0);
  EXPECT_EQ(b.bp_price, 1.5e6);  // the cheaper hub

  const BuildOption& c = *row_of(scan, 2003);
  EXPECT_EQ(c.copy_units, 16);  // 3 + 5 runs at 2 units
  // The better of the two copies, at 10 and 8, sets the efficiency.
  EXPECT_EQ(c.me, 10);
  EXPECT_EQ(c.copies.size(), 2u);
  // Neither hub sells this blueprint, and an absent price must stay empty rather than become 0.
  EXPECT_FALSE(c.bp_price);

  const BuildOption& e = *row_of(scan, 2005);  // owned: costed with the unpriced material at 0
  EXPECT_EQ(e.cost.missing, (std::vector<std::int64_t>{99}));
  // Copy units are a limit set by the runs left. An original has none, so the value is empty and
  // not 0.
  EXPECT_FALSE(e.copy_units);  // an original
  EXPECT_EQ(e.me, 0);
  // Widget D lacks a price for one material and isn't owned, so its cost can't be trusted and it
  // is dropped. Widget E has the same gap but stays because Ann owns it.
  EXPECT_FALSE(row_of(scan, 2004));
  EXPECT_FALSE(row_of(scan, 2006));
  std::set<std::string> asked;
  for (const auto& r : esi.requests("GET", "/markets/10000002/history")) asked.insert(r.param("type_id").value_or(""));
  // Histories are asked for after the candidates are chosen, so D and T cost no request.
  EXPECT_EQ(asked, (std::set<std::string>{"2001", "2002", "2003", "2005"}));

  // Reprocessing at an NPC station: Ann pays the standing-reduced tax, Bo the full one.
  ASSERT_EQ(scan.reprocessors.size(), 2u);
  EXPECT_EQ(scan.reprocessors[0].pilot, "Ann");
  // The base of 0.5 times 1.15 for Reprocessing 5 times 1.10 for Reprocessing Efficiency 5 gives
  // 0.6325.
  EXPECT_DOUBLE_EQ(scan.reprocessors[0].yield, 0.6325);
  // Connections 5 lifts the standing of 4.0 to 4 + (10 - 4) x 0.2 = 5.2. Each point takes 0.75 %
  // off the 5 % tax: 0.05 - 0.039 = 0.011.
  EXPECT_NEAR(scan.reprocessors[0].tax, 0.011, 1e-12);
  EXPECT_EQ(scan.reprocessors[0].reprocessing, 5);
  EXPECT_EQ(scan.reprocessors[1].pilot, "Bo");
  // Bo has no standings to read, so nothing comes off the 5 %.
  EXPECT_DOUBLE_EQ(scan.reprocessors[1].tax, 0.05);

  // The two 600-unit stacks by ascending type id; Tritanium has no reprocessing rows.
  ASSERT_EQ(scan.hangar_ore.size(), 2u);
  EXPECT_EQ(scan.hangar_ore[0].type_id, 1228);
  // The stacks of 500 and 100 Scordite together.
  EXPECT_EQ(scan.hangar_ore[0].quantity, 600);
  EXPECT_EQ(scan.hangar_ore[0].yields, (std::vector<std::pair<std::int64_t, std::int64_t>>{{34, 150}, {35, 90}}));
  EXPECT_EQ(scan.hangar_ore[0].best_pilot, "Ann");
  // What is left after the tax is taken from the yield, about 0.6255. Ann wins on both yield and
  // tax.
  EXPECT_NEAR(scan.hangar_ore[0].net_yield, 0.6325 * (1 - 0.011), 1e-12);
  EXPECT_EQ(scan.hangar_ore[0].portion, 100);
  EXPECT_EQ(scan.hangar_ore[1].type_id, 1230);
  // Counts what is stored at home by type, minerals included, although they were left out of the
  // ore above.
  EXPECT_EQ(scan.home_assets.at(34), 9000);

  // The contract both pilots see once, newest first; the route only between two stations.
  ASSERT_EQ(scan.couriers.size(), 2u);
  // Three contracts were read and two remain: rewards 0.4 ISK apart don't make two contracts of
  // one. The time of day is cut off.
  EXPECT_EQ(scan.couriers[0].date_issued, "2026-03-05");
  EXPECT_FALSE(scan.couriers[0].route_jumps);
  EXPECT_EQ(scan.couriers[1].route_jumps, 2u);

  // The hidden lab has no name to show, so it is left out instead of being listed as a bare
  // number.
  EXPECT_EQ(scan.lab_names, (std::vector<std::pair<std::int64_t, std::string>>{{LAB, "Lab One"}}));
  EXPECT_EQ(esi.count("GET", fmt::format("/universe/structures/{}", LAB)), 1);

  EXPECT_EQ(scan.names.at(2101), "Widget A Blueprint");
  EXPECT_EQ(scan.names.at(35), "Pyerite");
  EXPECT_EQ(scan.names.at(1228), "Scordite");
  // Names are gathered for what the result mentions, which is why Widget T is missing here.
  EXPECT_FALSE(scan.names.contains(2006));  // not a candidate
  EXPECT_EQ(scan.research_times.at(2101), (std::pair<std::int64_t, std::int64_t>{210, 420}));
  // Widget C's blueprint has no material research in the database. That side is 0 while the time
  // side keeps its 300.
  EXPECT_EQ(scan.research_times.at(2103), (std::pair<std::int64_t, std::int64_t>{0, 300}));
  // Tritanium comes from Amarr at 4, cheaper than Jita's 5. Pyerite is sold just in Jita and takes
  // that price. Unobtainium has no price and no entry.
  EXPECT_EQ(scan.material_prices, (std::map<std::int64_t, double>{{34, 4.0}, {35, 8.0}}));
  EXPECT_EQ(scan.volumes.at(2001), 1.0);
  EXPECT_EQ(scan.skill_ids.at("Industry"), 3380);
  EXPECT_GT(scan.scanned_at, 0.0);
}

TEST_F(IndustryScanTest, AHomeStructureSeenThroughAPilot) {
  three_pilots();
  // The tax is set in percent, so 1.0 becomes a rate of 0.01 below.
  ASSERT_TRUE(save_pref(
      "industry", json{{"home", CITADEL}, {"facility", "raitaru"}, {"te_rig", "t2"}, {"structure_tax_pct", 1.0}}));
  esi.on("GET", fmt::format("/universe/structures/{}", CITADEL),
         FakeReply::json(R"({"name":"Home Fort","solar_system_id":30000142})"));
  // Invention is listed first with a much higher index, so taking the first entry instead of
  // looking for manufacturing would give 0.5.
  esi.on("GET", "/industry/systems",
         FakeReply::json(R"([{"solar_system_id":30000142,"cost_indices":[{"activity":"invention","cost_index":0.5},)"
                         R"({"activity":"manufacturing","cost_index":0.03}]}])"));
  // Runs on this thread and hands the result back, so neither the slot nor its mutex is involved.
  auto first = run_industry_scan();
  ASSERT_TRUE(first) << first.error();
  EXPECT_EQ(first->home_station, CITADEL);
  EXPECT_EQ(first->home_system, 30000142);
  EXPECT_FALSE(first->home_is_npc_station);
  EXPECT_EQ(first->cost_index, 0.03);
  EXPECT_DOUBLE_EQ(first->facility_tax, 0.01);
  // The expected bonus is worked out from the same settings and Jita's security, because the
  // strength of a rig depends on the security of its system.
  const auto bonus = domain::structure_bonus("raitaru", "none", "t2", 0.95);
  EXPECT_EQ(first->bonus, bonus);
  // Makes sure the bonus changes something; at 1.0 the scaled time below would be right even if
  // the scan ignored it.
  ASSERT_LT(bonus.time, 1.0);
  const BuildOption* a = row_of(*first, 2001);
  ASSERT_TRUE(a);
  EXPECT_EQ(a->base_time, domain::scaled_blueprint_time(600, bonus.time));
  EXPECT_EQ(first->notes, (std::vector<std::string>{"Cy needs a new login."}));
  // A structure does not tax: Ann's yield is the skills on the 0.5 base.
  ASSERT_FALSE(first->reprocessors.empty());
  EXPECT_DOUBLE_EQ(first->reprocessors[0].yield, 0.6325);
  for (const auto& r : first->reprocessors) EXPECT_EQ(r.tax, 0.0);
  EXPECT_TRUE(first->hangar_ore.empty());  // nothing is stored in the structure

  // The answer is kept for a day: a second scan does not ask again.
  core::clear_esi_response_cache();
  // The response cache has just been emptied, so the unchanged request count can come only from
  // the copy kept in the static cache.
  ASSERT_TRUE(run_industry_scan());
  EXPECT_EQ(esi.count("GET", fmt::format("/universe/structures/{}", CITADEL)), 1);
  auto kept = core::ttl_get(core::open_static_cache(), fmt::format("structure:{}", CITADEL));
  // The outer check says the cache could be read, the inner one that the key was found.
  ASSERT_TRUE(kept && *kept);
  EXPECT_EQ((**kept)["name"], "Home Fort");

  // A structure nobody can see: system 0 at high-sec rates, no cost index.
  ASSERT_TRUE(save_pref("industry", json{{"home", CITADEL + 1}, {"facility", "raitaru"}, {"te_rig", "t2"}}));
  auto unseen = run_industry_scan();
  ASSERT_TRUE(unseen) << unseen.error();
  EXPECT_EQ(unseen->home_system, 0);
  // With no known system there is no security to look up, so the rigs are rated as in high-sec, at
  // 1.0.
  EXPECT_EQ(unseen->bonus, domain::structure_bonus("raitaru", "none", "t2", 1.0));
  EXPECT_EQ(unseen->cost_index, 0.0);
  EXPECT_EQ(unseen->notes.back(), "No manufacturing cost index for the home system; job fees leave it out.");
}

TEST_F(IndustryScanTest, HomeIsWhereTheNewestStationJobRan) {
  // No home is set, so it has to come from the jobs. The job at LAB ended later but ran in a
  // structure, and the latest one of all is not manufacturing (activity 3). Of the two left,
  // Amarr's ended two days after Jita's.
  test::store_pilots({test::pilot(7, "Ann", {"esi-industry.read_character_jobs.v1"}, "a", true)});
  esi.on("GET", "/characters/7/industry/jobs",
         FakeReply::json(
             json::array({{{"facility_id", JITA_STATION}, {"activity_id", 1}, {"end_date", "2026-02-01T00:00:00Z"}},
                          {{"facility_id", AMARR_STATION}, {"activity_id", 1}, {"end_date", "2026-02-03T00:00:00Z"}},
                          {{"facility_id", LAB}, {"activity_id", 1}, {"end_date", "2026-03-01T00:00:00Z"}},
                          {{"facility_id", JITA_STATION}, {"activity_id", 3}, {"end_date", "2026-04-01T00:00:00Z"}}})
                 .dump()));
  auto scan = run_industry_scan();
  ASSERT_TRUE(scan) << scan.error();
  EXPECT_EQ(scan->home_station, AMARR_STATION);
  EXPECT_EQ(scan->home_system, 30002187);
  // Home is now in Amarr, the one system that has a cost index, so the note about a missing index
  // isn't needed.
  EXPECT_EQ(scan->cost_index, 0.02);
  EXPECT_EQ(scan->buy_hub_route, 0);  // home is the materials hub
  // Nobody has Industry: nothing has a builder, and times use no skills.
  const BuildOption* a = row_of(*scan, 2001);
  ASSERT_TRUE(a);
  EXPECT_TRUE(a->builders.empty());
  // Without a builder the scan still gives a time, for a pilot with both skills at 0.
  EXPECT_DOUBLE_EQ(a->build_secs, domain::manufacturing_time(600, 20, 0, 0));
}

TEST_F(IndustryScanTest, OnlyTheFourFailuresEndAScanAndTheLastResultStays) {
  test::store_pilots({test::pilot(7, "Ann", {}, "a", true)});
  struct Case {
    const char* what;
    std::function<void()> arrange;
    std::string expected;
  };
  // The message for an answer that arrives but holds no prices for a hub. A refused request gets a
  // different one that names the status, as the first case shows.
  const std::string fuzzwork = "Couldn't read hub prices from Fuzzwork. Try Rescan in a minute.";
  const Case cases[] = {
      {"Fuzzwork down", [&] { fuzz.on("GET", "/aggregates/", FakeReply::text("down", 503)); },
       "Couldn't read hub prices: Fuzzwork answered 503. Try Rescan in a minute."},
      {"one hub without prices",
       [&] {
         fuzz.handle("GET", "/aggregates/",
                     [](const test::LoggedRequest& r) { return fuzzwork_answer(r, {JITA_STATION}); });
       },
       fuzzwork},
      {"no static data", [&] { std::filesystem::remove(core::universe_db_path()); },
       "The SDE isn't loaded with industry data yet. It downloads on start (status bar), or from EVE access."},
      {"an unreadable type table",
       [&] {
         // The view has the table's name but lacks its columns, so the database opens as usual and
         // fails when the types are read.
         test::run_universe_sql(core::universe_db_path(),
                                "DROP TABLE type_info; CREATE VIEW type_info AS SELECT 1 AS id");
       },
       "no such column: name"},
      {"an unreadable blueprint table",
       [&] { test::run_universe_sql(core::universe_db_path(), "ALTER TABLE bp_skills RENAME COLUMN level TO lvl"); },
       "no such column: level"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case breaks the database or the price answer, so both are restored at the start of the
    // round and not at its end.
    test::write_universe_sql(core::universe_db_path(), UNIVERSE_SQL);
    fuzz.handle("GET", "/aggregates/", [](const test::LoggedRequest& r) {
      return fuzzwork_answer(r, {JITA_STATION, AMARR_STATION});
    });
    {
      std::lock_guard lock(INDUSTRY_SCAN.mutex);
      IndustryScan old;
      // A row that no scan could produce, which proves below that the old result was kept and not
      // rebuilt.
      old.rows.emplace_back().name = "Old row";
      INDUSTRY_SCAN.result = std::make_shared<const IndustryScan>(std::move(old));
    }
    c.arrange();
    // Calls the thread's body directly on this thread. It has ended when the call returns, so
    // there is nothing to wait for.
    industry_scan_thread();
    std::lock_guard lock(INDUSTRY_SCAN.mutex);
    EXPECT_NE(INDUSTRY_SCAN.error.find(c.expected), std::string::npos) << INDUSTRY_SCAN.error;
    // A failed scan must clear its progress line, or the page would go on showing a step that has
    // stopped.
    EXPECT_TRUE(INDUSTRY_SCAN.status.empty());
    ASSERT_TRUE(INDUSTRY_SCAN.result);
    ASSERT_EQ(INDUSTRY_SCAN.result->rows.size(), 1u);
    EXPECT_EQ(INDUSTRY_SCAN.result->rows[0].name, "Old row");
  }

  // Public ESI answering nothing and no route between the hubs degrade the scan, not end it.
  test::write_universe_sql(core::universe_db_path(), UNIVERSE_SQL);
  // The last round left both hubs answering, so prices are fine from here on. The graph must be
  // forgotten after the delete, since a cached one would still find the route.
  test::run_universe_sql(core::universe_db_path(), "DELETE FROM gates");
  forget_gate_graph();
  esi.on("GET", "/markets/prices", FakeReply::json("{}", 404));
  esi.on("GET", "/industry/systems", FakeReply::json("{}", 404));
  esi.on("GET", "/markets/10000002/history", FakeReply::json("{}", 404));
  auto degraded = run_industry_scan();
  ASSERT_TRUE(degraded) << degraded.error();
  EXPECT_EQ(degraded->cost_index, 0.0);
  // 0 here means that no route was found, not that the hubs share a system; the second note tells
  // the two apart.
  EXPECT_EQ(degraded->hub_jumps, 0);
  EXPECT_EQ(degraded->notes,
            (std::vector<std::string>{"No manufacturing cost index for the home system; job fees leave it out.",
                                      "No high-sec route from the materials hub to Jita; courier cost left out."}));
  EXPECT_FALSE(degraded->rows.empty());
}

// 1,000 profitable bought blueprints and 3 owned ones: the owned ones and the 600 that earn the
// most a second of building are checked, owned first.
TEST_F(IndustryScanTest, TheShortlistHoldsTheOwnedAndThe600Best) {
  std::string sql = UNIVERSE_SQL;
  std::map<std::int64_t, double> jita;
  json blueprints = json::array();
  // The 1,003 items share one recipe and build time, so the price of 1000 + i alone decides which
  // earns more a second.
  for (int i = 0; i < 1003; ++i) {
    const std::int64_t product = 500000 + i;
    const std::int64_t bp = 600000 + i;
    sql += fmt::format(
        "INSERT INTO type_info VALUES ({0}, 'Item {2}', 53, 'Energy Weapon', 7, 'Module', NULL, 1, 1.0, 1),"
        " ({1}, 'Item {2} Blueprint', 105, 'Weapon Blueprint', 9, 'Blueprint', NULL, 1, 0.01, 1);"
        "INSERT INTO bp_activity VALUES ({1}, 'manufacturing', 600, {0}, 1);"
        "INSERT INTO bp_materials VALUES ({1}, 34, 10);",
        product, bp, i);
    jita[product] = 1000.0 + i;  // the later, the more profitable
    // Items 0 to 999 have a blueprint for sale. The last three have none, so they can be built
    // only from the originals Ann is given.
    if (i < 1000) {
      jita[bp] = 1e6;
    } else {
      blueprints.push_back(
          {{"type_id", bp}, {"item_id", i}, {"runs", -1}, {"material_efficiency", 10}, {"time_efficiency", 20}});
    }
  }
  test::write_universe_sql(core::universe_db_path(), sql);
  jita[34] = 5;
  // The map is copied into the handler because the handler outlives this statement and can be
  // called from the scan's requests.
  fuzz.handle("GET", "/aggregates/", [jita](const test::LoggedRequest& r) {
    json out = json::object();
    std::stringstream types(r.param("types").value_or(""));
    const bool at_jita = r.param("station") == std::optional<std::string>(std::to_string(JITA_STATION));
    for (std::string id; std::getline(types, id, ',');) {
      auto p = jita.find(std::stoll(id));
      // Other stations sell just Tritanium. They have to sell something, since a hub without
      // prices ends the scan.
      if (p != jita.end() && (at_jita || p->first == 34)) {
        out[id] = {{"sell", {{"orderCount", 1}, {"min", p->second}}}};
      }
    }
    return FakeReply::json(out.dump());
  });
  test::store_pilots({test::pilot(7, "Ann", {"esi-characters.read_blueprints.v1"}, "a", true)});
  esi.on("GET", "/characters/7/blueprints", FakeReply::json(blueprints.dump()));

  auto scan = run_industry_scan();
  ASSERT_TRUE(scan) << scan.error();
  {
    std::lock_guard lock(watched_mutex);
    // 600 bought plus 3 owned. The owned ones don't use up places in the 600.
    EXPECT_NE(std::find(watched.begin(), watched.end(), "Checking how fast items sell in Jita… 0 / 603"),
              watched.end());
  }
  std::set<std::int64_t> asked;
  for (const auto& r : esi.requests("GET", "/markets/10000002/history")) {
    asked.insert(std::stoll(r.param("type_id").value_or("0")));
  }
  EXPECT_EQ(asked.size(), 603u);
  EXPECT_EQ(*asked.begin(), 500400);  // the 400 least profitable are left out
  // Nothing has traded, so every row makes 0 a day and the rows keep the shortlist's order.
  ASSERT_EQ(scan->rows.size(), 603u);
  // The owned ones stand first, in rising id order, although 501002 earns the most. The bought
  // ones follow by falling profit, from 500999 down to 500400. The final sort must keep equal rows
  // in place for this to hold.
  EXPECT_EQ(scan->rows[0].product_id, 501000);
  EXPECT_EQ(scan->rows[2].product_id, 501002);
  EXPECT_EQ(scan->rows[3].product_id, 500999);
  EXPECT_EQ(scan->rows.back().product_id, 500400);
}

// Repeats the scan with faults put into its requests and database calls. After each one the slot
// must hold the last result or a complete new one, and a loss must show up in the notes.
TEST_F(IndustryScanTest, EveryFaultKeepsTheLastResultOrGivesANewOneWithItsNotes) {
  // Waits between retries return at once; otherwise the many failing runs would take minutes.
  core::ScopedSleeper no_sleep{[](std::chrono::milliseconds) {}};
  // The clock stands still at the time of the start, so cached answers don't age between one run
  // and the next.
  core::ScopedClock clock{[now = core::now_unix_secs()] { return now; }};
  three_pilots();
  // A run without faults gives the notes and figures to compare with. It also fills the cache, so
  // the keys can be listed only after it.
  auto baseline = run_industry_scan();
  ASSERT_TRUE(baseline) << baseline.error();
  const auto cache = core::config().static_cache_path;
  const auto keys = test::cache_keys(cache);
  test::FaultWalk walk;
  // Puts the same start before each run: no cached answers, so each request is made again and can
  // fail, and a last result in the slot.
  walk.reset = [&] {
    test::forget_cached_answers(cache);
    forget_caches();
    std::lock_guard lock(INDUSTRY_SCAN.mutex);
    IndustryScan last = *baseline;
    // The mark by which a kept result can be told from a new one, as their other figures may be
    // equal.
    last.trader = "the last scan";
    INDUSTRY_SCAN.result = std::make_shared<const IndustryScan>(std::move(last));
  };
  walk.run = [&] {
    // The baseline's own notes, such as the one about Cy's login, are passed along so that they
    // don't count as signs of a fault.
    return test::slot_scan_outcome(
        INDUSTRY_SCAN, start_industry_scan, [](const auto& r) -> const auto& { return r.notes; }, baseline->notes);
  };
  // Describes what a run left behind as a list of texts: the built items, whether the result is
  // old or new, then one part for each kept cache key.
  walk.snapshot = [&] {
    std::vector<std::string> parts(2);
    {
      std::lock_guard lock(INDUSTRY_SCAN.mutex);
      const auto& r = *INDUSTRY_SCAN.result;
      // Which items can be built, at which home; their figures rest on histories and public
      // answers the scan does without when they can't be read.
      parts[0] = fmt::format("home {} pilots {}", r.home_station, r.pilots.size());
      for (const auto& row : r.rows) parts[0] += ";" + row.name;
      parts[1] = r.trader == "the last scan" ? r.trader : "a new scan";
    }
    for (auto& part : test::cache_parts(cache, keys)) parts.push_back(std::move(part));
    return parts;
  };
  walk.noted_parts = 1;
  walk.db_reads_fall_back = true;
  walk.claimed_parts = 2;
  walk.shows_db_text = false;
  const auto tally = test::walk_faults(walk);
  // Lower bounds on how many faults were tried. Without them the walk would also pass if it had
  // reached no request or no database call.
  EXPECT_GT(tally.http, 20);
  EXPECT_GT(tally.db, 20);
}

}  // namespace
}  // namespace kestrin::app
