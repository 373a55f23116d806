/*
 * Runs the invention scan against a small universe database, faked Fuzzwork and ESI answers and
 * cached price histories, then checks its counts, rows, price requests and error texts. The
 * fixture first publishes a result in INDUSTRY_SCAN, because run_invention_scan takes pilots, hubs
 * and fees from there and fails without it. Expected outcomes come from domain::best_invention on
 * hand-written inputs, so the tests pin what the scan feeds into the calculation, not the formula.
 * The tests of starting a scan swap in short bodies and poll INVENTION_SCAN, under its mutex,
 * until the background work has ended.
 */
#include "app/industry/industry_invention.hpp"

#include <gtest/gtest.h>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <future>
#include <mutex>
#include <set>
#include <sstream>
#include <thread>

#include "app/industry/industry.hpp"
#include "app/industry/industry_invention_tab.hpp"
#include "app/readmodel/industry_settings.hpp"
#include "core/cache.hpp"
#include "core/clock.hpp"
#include "core/sde/sde_schema.hpp"
#include "fixtures/universe_fixture.hpp"
#include "industry_test_kit.hpp"
#include "support/fault_walk.hpp"

namespace kestrin::app {
namespace {

using nlohmann::json;
using test::FakeReply;

constexpr std::int64_t JITA_STATION = 60003760;
constexpr std::int64_t AMARR_STATION = 60008494;
// Must match the solar_system_id in the faked /industry/systems answer, or the scan would find no
// invention index of 0.05 for the home system.
constexpr std::int64_t HOME = 30002187;

// Five traded inventions and one without trade. A (100 -> 200 -> 300) is a plain Tech II with a
// datacore sold only at Jita; R (400 -> 500 -> 600) a relic; N's product (302) has no sell
// order; L's product (303) sells too low; K (104 -> 304) needs a skill nobody has; U (105 -> 305)
// has no market history. Two decryptors exist, one priced.
constexpr const char* UNIVERSE_SQL = R"sql(
INSERT OR REPLACE INTO meta VALUES ('schema', '9'), ('build', '3100000');
INSERT INTO type_info VALUES
  (11, 'Mechanical Engineering', 270, 'Science', 16, 'Skill', NULL, 1, 0.01, 1),
  (12, 'Electronic Engineering', 270, 'Science', 16, 'Skill', NULL, 1, 0.01, 1),
  (13, 'Amarr Encryption Methods', 270, 'Science', 16, 'Skill', NULL, 1, 0.01, 1),
  (14, 'Sleeper Encryption Methods', 270, 'Science', 16, 'Skill', NULL, 1, 0.01, 1),
  (15, 'Rare Science', 270, 'Science', 16, 'Skill', NULL, 1, 0.01, 1),
  (20, 'Datacore - Mechanics', 333, 'Datacores', 17, 'Commodity', NULL, 1, 0.1, 1),
  (21, 'Datacore - Rare', 333, 'Datacores', 17, 'Commodity', NULL, 1, 0.1, 1),
  (34, 'Tritanium', 18, 'Mineral', 4, 'Material', NULL, 1, 0.01, 1),
  (40, 'Parity Decryptor', 1304, 'Decryptors', 17, 'Commodity', NULL, 1, 0.1, 1),
  (41, 'Symmetry Decryptor', 1304, 'Decryptors', 17, 'Commodity', NULL, 1, 0.1, 1),
  (100, 'A Blueprint', 105, 'Bp', 9, 'Blueprint', NULL, 1, 0.01, 1),
  (400, 'Intact Hull Section', 971, 'Hull Sections', 34, 'Ancient Relics', NULL, 1, 10, 1),
  (300, 'Widget A II', 53, 'Weapon', 7, 'Module', 2, 1, 1.0, 1),
  (600, 'Strategic Hull', 963, 'Strategic Cruiser', 6, 'Ship', 14, 1, 1.0, 1),
  (302, 'Widget N II', 53, 'Weapon', 7, 'Module', 2, 1, 1.0, 1),
  (303, 'Widget L II', 53, 'Weapon', 7, 'Module', 2, 1, 1.0, 1),
  (304, 'Widget K II', 53, 'Weapon', 7, 'Module', 2, 1, 1.0, 1),
  (305, 'Widget U II', 53, 'Weapon', 7, 'Module', 2, 1, 1.0, 1);
INSERT INTO inv_activity VALUES
  (100, 200, 10, 0.34, 60), (400, 500, 20, 0.14, 60), (102, 202, 10, 0.34, 60), (103, 203, 10, 0.34, 60),
  (104, 204, 10, 0.34, 60), (105, 205, 10, 0.34, 60), (106, 206, 10, 0.34, 60);
INSERT INTO inv_materials VALUES (100, 20, 2), (400, 20, 3), (102, 20, 1), (103, 20, 1), (104, 21, 1), (105, 20, 1);
INSERT INTO inv_skills VALUES (100, 11, 1), (100, 12, 1), (100, 13, 1), (400, 11, 1), (400, 14, 1), (104, 15, 3),
  (104, 11, 1);
INSERT INTO bp_activity VALUES
  (200, 'manufacturing', 600, 300, 1), (500, 'manufacturing', 600, 600, 1), (202, 'manufacturing', 600, 302, 1),
  (203, 'manufacturing', 600, 303, 1), (204, 'manufacturing', 600, 304, 1), (205, 'manufacturing', 600, 305, 1);
INSERT INTO bp_materials VALUES (200, 34, 100), (500, 34, 1000), (202, 34, 100), (203, 34, 100), (204, 34, 100),
  (205, 34, 100);
)sql";

// Sell prices at the two hubs.
const std::map<std::int64_t, std::map<std::int64_t, double>> HUB_PRICES = {
    {JITA_STATION, {{20, 1000}, {21, 500}, {34, 5}, {400, 2e6}, {300, 1e6}, {600, 3e8}, {303, 10}, {304, 1e6}}},
    {AMARR_STATION, {{34, 4}, {40, 10000}, {400, 1.5e6}}},
};

// Answers a price request from HUB_PRICES, with counts and prices as text. An id the hub doesn't
// sell is left out of the object, and an unknown station gives an empty object, so "no seller"
// reaches the scan as a missing key.
FakeReply fuzzwork_answer(const test::LoggedRequest& r) {
  const std::int64_t station = std::stoll(r.param("station").value_or("0"));
  json out = json::object();
  auto prices = HUB_PRICES.find(station);
  std::stringstream types(r.param("types").value_or(""));
  for (std::string id; std::getline(types, id, ',');) {
    if (prices == HUB_PRICES.end()) break;
    if (auto p = prices->second.find(std::stoll(id)); p != prices->second.end()) {
      out[id] = {{"sell", {{"orderCount", "3"}, {"min", fmt::format("{}", p->second)}}}, {"buy", json::object()}};
    }
  }
  return FakeReply::json(out.dump());
}

// Thirty identical days, so a mean over them equals the argument: 9e5 for type 300 stays 9e5.
json days(double average, double volume) {
  json list = json::array();
  for (int i = 0; i < 30; ++i) list.push_back({{"date", "2026-01-01"}, {"average", average}, {"volume", volume}});
  return list;
}

IndustryPilot pilot(std::string name, domain::TrainedSkills skills) {
  IndustryPilot p;
  p.name = std::move(name);
  p.skills = std::move(skills);
  return p;
}

class InventionScanTest : public test::IndustryTest {
 protected:
  void SetUp() override {
    test::IndustryTest::SetUp();
    test::write_universe_sql(core::universe_db_path(), UNIVERSE_SQL);
    fuzz.handle("GET", "/aggregates/", fuzzwork_answer);
    esi.on("GET", "/markets/prices", FakeReply::json(R"([{"type_id":34,"adjusted_price":4.0}])"));
    esi.on("GET", "/industry/systems",
           FakeReply::json(R"([{"solar_system_id":30002187,"cost_indices":[{"activity":"manufacturing",)"
                           R"("cost_index":0.02},{"activity":"invention","cost_index":0.05}]}])"));
    const auto cache = core::open_static_cache();
    // Type, mean price, units a day. 305 at half a unit counts as untraded. 302 has a history but
    // no sell order, so it is traded without a seller. 303 sells at 10, far below the 400 that its
    // 100 Tritanium cost at Amarr before the material bonus, so it loses money.
    for (auto [type, avg, volume] : std::vector<std::tuple<int, double, double>>{
             {300, 9e5, 20}, {600, 3.5e8, 2}, {302, 1e6, 5}, {303, 10, 50}, {304, 1e6, 3}, {305, 1e6, 0.5}}) {
      ASSERT_TRUE(core::ttl_put(cache, fmt::format("history:{}", type), days(avg, volume), 3600));
    }
    set_industry({pilot("Ann", {{11, 4}, {12, 3}, {13, 2}, {14, 1}}), pilot("Bo", {{15, 5}})}, AMARR_STATION);
  }

  // Publishes a finished industry scan for the invention scan to read. The fee rate of 0.05 leaves
  // 95% of a sale, and the bonuses are factors, so 0.99 means 1% less material. `buy_hub` is where
  // inputs are bought; the market hub stays the first trade hub, Jita.
  static void set_industry(std::vector<IndustryPilot> pilots, std::int64_t buy_hub) {
    IndustryScan scan;
    scan.pilots = std::move(pilots);
    scan.market_hub = domain::TRADE_HUBS[0];
    scan.home_system = HOME;
    scan.buy_hub = buy_hub;
    scan.cost_index = 0.02;
    scan.facility_tax = 0.001;
    scan.sales_fee_rate = 0.05;
    scan.bonus.material = 0.99;
    scan.bonus.cost = 0.97;
    std::lock_guard lock(INDUSTRY_SCAN.mutex);
    // The scan is filled in before the lock is taken and shared as const, so a reader that holds
    // the pointer keeps a consistent scan even after a later call replaces it.
    INDUSTRY_SCAN.result = std::make_shared<const IndustryScan>(std::move(scan));
  }

  // The input the scan should have built for A (Ann's levels 4, 3, 2).
  static domain::InventionInput input_a() {
    domain::InventionInput in;
    in.inputs = {{2, 1000.0}};  // Jita: Amarr has no seller
    in.materials = {{100, 4.0}};
    in.base_chance = 0.34;
    in.base_runs = 10;
    in.units_per_run = 1;
    // 100 Tritanium at ESI's adjusted price of 4.0, a separate figure from Amarr's ask, which is
    // also 4 here.
    in.item_value = 400.0;
    in.invention_index = 0.05;
    in.material_factor = 0.99;
    in.cost_factor = 0.97;
    in.manufacturing_index = 0.02;
    in.facility_tax = 0.001;
    in.net_price = 0.95 * 9e5;  // the ask of 1e6 is above the 30-day mean
    in.science1 = 4;
    in.science2 = 3;
    in.encryption = 2;
    return in;
  }
};

// Returns a pointer into scan.rows, valid while that scan lives and its rows stay unchanged, or
// nullptr when the product has no row. Callers assert on it before reading.
const InventionRow* row_named(const InventionScan& scan, std::string_view name) {
  for (const auto& row : scan.rows)
    if (row.product_name == name) return &row;
  return nullptr;
}

// Efficiency levels, units and per-unit figures are not compared. The amounts use gtest's
// tolerance of a few last-place units, since sums taken in another order may differ in the last
// bits.
void expect_same(const InventionOutcome& got, const InventionOutcome& want) {
  EXPECT_EQ(got.decryptor, want.decryptor);
  EXPECT_DOUBLE_EQ(got.chance, want.chance);
  EXPECT_EQ(got.runs, want.runs);
  EXPECT_DOUBLE_EQ(got.invention_cost, want.invention_cost);
  EXPECT_DOUBLE_EQ(got.build_materials, want.build_materials);
  EXPECT_DOUBLE_EQ(got.profit, want.profit);
}

TEST_F(InventionScanTest, CostsEveryTradedInventionAndCountsWhatIsLeftOut) {
  const auto scan = run_invention_scan();
  ASSERT_TRUE(scan) << scan.error();
  // The five are A, R, N, L and K. N is then the one without a seller, L the one that loses money
  // and K the one without an inventor. K still gets a row, while N and L don't.
  EXPECT_EQ(scan->traded, 5);  // U trades half a unit a day
  EXPECT_EQ(scan->no_seller, 1);
  EXPECT_EQ(scan->lose_money, 1);
  EXPECT_EQ(scan->no_inventor, 1);
  EXPECT_EQ(scan->hub_name, "Jita");
  EXPECT_EQ(scan->materials_hub_name, "Amarr");
  EXPECT_GT(scan->scanned_at, 0.0);

  const auto* a = row_named(*scan, "Widget A II");
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(a->inventor, "Ann");
  EXPECT_TRUE(a->train.empty());
  EXPECT_EQ(a->tier, "T2");
  EXPECT_EQ(a->sell_price, 9e5);
  EXPECT_EQ(a->daily_volume, 20.0);
  // The price 0.0 stands for no seller: neither hub sells Symmetry.
  const auto want = domain::best_invention(input_a(), {{"Parity Decryptor", 10000.0}, {"Symmetry Decryptor", 0.0}});
  ASSERT_TRUE(want);
  expect_same(a->outcome, *want);
  EXPECT_DOUBLE_EQ(a->isk_per_day, want->profit_per_unit * 20 * load_industry_settings().share);

  // The relic is used up by every attempt, at the materials hub's price; Ann's Sleeper skill
  // is the encryption one.
  const auto* r = row_named(*scan, "Strategic Hull");
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(r->tier, "T3");
  domain::InventionInput relic = input_a();
  // The datacores come from Jita at 1000, as Amarr has none; the relic is at Amarr's 1.5e6, not
  // Jita's 2e6.
  relic.inputs = {{3, 1000.0}, {1, 1.5e6}};
  relic.materials = {{1000, 4.0}};
  relic.base_chance = 0.14;
  relic.base_runs = 20;
  relic.item_value = 4000.0;
  relic.net_price = 0.95 * 3e8;
  relic.science1 = 4;
  relic.science2 = 0;
  relic.encryption = 1;
  const auto want_relic = domain::best_invention(relic, {{"Parity Decryptor", 10000.0}, {"Symmetry Decryptor", 0.0}});
  ASSERT_TRUE(want_relic);
  expect_same(r->outcome, *want_relic);

  // K: nobody holds both skills; costed at the required levels and listed for training.
  const auto* k = row_named(*scan, "Widget K II");
  ASSERT_NE(k, nullptr);
  EXPECT_EQ(k->inventor, "");
  EXPECT_EQ(k->train, (std::vector<std::string>{}));  // Bo has Rare Science 5, Ann Mechanical 4
  EXPECT_EQ(row_named(*scan, "Widget L II"), nullptr);

  // Highest ISK a day first.
  for (std::size_t i = 1; i < scan->rows.size(); ++i)
    EXPECT_GE(scan->rows[i - 1].isk_per_day, scan->rows[i].isk_per_day);
}

TEST_F(InventionScanTest, MissingSkillsAreListedForTraining) {
  set_industry({pilot("Ann", {{11, 4}, {12, 3}, {13, 2}, {14, 1}}), pilot("Bo", {{15, 2}})}, AMARR_STATION);
  const auto scan = run_invention_scan();
  ASSERT_TRUE(scan);
  const auto* k = row_named(*scan, "Widget K II");
  ASSERT_NE(k, nullptr);
  // Bo's level 2 falls short of 3. Mechanical Engineering isn't listed because Ann's level covers
  // it, although no single pilot has both skills.
  EXPECT_EQ(k->train, (std::vector<std::string>{"Rare Science 3"}));
  EXPECT_EQ(scan->no_inventor, 1);

  // Without pilots every priced candidate lacks an inventor, L (no skills required) included.
  set_industry({}, AMARR_STATION);
  const auto none = run_invention_scan();
  ASSERT_TRUE(none);
  // The four are A, R, K and L; N has no seller and isn't counted here. L appears under lose_money
  // as well, so the counts can overlap and needn't add up to `traded`.
  EXPECT_EQ(none->no_inventor, 4);
  EXPECT_EQ(none->lose_money, 1);
  const auto* a = row_named(*none, "Widget A II");
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(a->train, (std::vector<std::string>{"Mechanical Engineering 1", "Electronic Engineering 1",
                                                "Amarr Encryption Methods 1"}));
  // With nobody to take levels from, the chance is worked out at the required ones, here 1 in each
  // skill.
  EXPECT_EQ(a->outcome.chance, domain::best_invention(
                                   [] {
                                     auto in = input_a();
                                     in.science1 = in.science2 = in.encryption = 1;
                                     return in;
                                   }(),
                                   {{"Parity Decryptor", 10000.0}})
                                   ->chance);
}

TEST_F(InventionScanTest, TheMarketHubIsAskedOnlyForWhatTheMaterialsHubLacks) {
  ASSERT_TRUE(run_invention_scan());
  // Inputs at Amarr, the missing ones at Jita, products at Jita (beside the inputs).
  std::set<std::pair<std::string, std::string>> asked;
  for (const auto& r : fuzz.requests("GET", "/aggregates/"))
    asked.emplace(r.param("station").value_or(""), r.param("types").value_or(""));
  const std::string amarr = std::to_string(AMARR_STATION), jita = std::to_string(JITA_STATION);
  // Amarr sells 34, 40 and 400, which leaves 20, 21 and 41 to ask for at Jita. 305 is missing from
  // the products because an untraded item is dropped before its price is asked for.
  EXPECT_EQ(asked, (std::set<std::pair<std::string, std::string>>{
                       {amarr, "20,21,34,40,41,400"}, {jita, "20,21,41"}, {jita, "300,302,303,304,600"}}));
  // The set ignores the order of requests but would also hide repeats, hence this separate count.
  EXPECT_EQ(fuzz.count("GET", "/aggregates/"), 3);

  // One station for both: no second input request; the relic is then priced at Jita.
  fuzz.clear_log();
  set_industry({pilot("Ann", {{11, 4}, {12, 3}, {13, 2}, {14, 1}}), pilot("Bo", {{15, 5}})}, JITA_STATION);
  const auto scan = run_invention_scan();
  ASSERT_TRUE(scan);
  // One request for inputs and one for products. The decryptors 40 and 41 stay without a price,
  // since there is no other hub to ask.
  EXPECT_EQ(fuzz.count("GET", "/aggregates/"), 2);
  EXPECT_EQ(scan->materials_hub_name, "Jita");
  // Parity has no seller at Jita: only the plain outcome and no decryptor remains.
  const auto* r = row_named(*scan, "Strategic Hull");
  ASSERT_NE(r, nullptr);
  EXPECT_FALSE(r->outcome.decryptor);
}

// A's blueprint takes 450 more materials (ids 2000-2449, one each), sold at both hubs, so each
// read of the materials hub takes three requests of 200 ids.
class InventionManyInputsTest : public InventionScanTest {
 protected:
  // With the six inputs and decryptors of the base data this makes 456 ids, so batches of 200, 200
  // and 56. The first holds those six and 2000 to 2193, the second 2194 to 2393, the third the
  // rest.
  static constexpr std::int64_t BULK_FIRST = 2000, BULK_LAST = 2449;
  // The prices differ so that an outcome shows which hub its materials were priced at.
  static constexpr double BULK_AMARR = 4.0, BULK_JITA = 6.0;

  void SetUp() override {
    // Goes first because it writes the database that the extra rows are added to.
    InventionScanTest::SetUp();
    std::string sql = "INSERT INTO bp_materials VALUES ";
    for (auto id = BULK_FIRST; id <= BULK_LAST; ++id)
      sql += fmt::format("{}(200, {}, 1)", id > BULK_FIRST ? "," : "", id);
    test::run_universe_sql(core::universe_db_path(), sql);
  }

  // The aggregates answer; `fail` picks requests that get a 500 instead.
  void answer(std::function<bool(const test::LoggedRequest&)> fail) {
    // The handler outlives this call, so `fail` is captured by value. Anything `fail` itself holds
    // by reference must live until the last request is answered.
    fuzz.handle("GET", "/aggregates/", [this, fail](const test::LoggedRequest& r) {
      const int now = ++in_flight;
      // Raises the peak without overwriting a larger one from another thread: when the exchange
      // fails, `seen` is reloaded with the current peak, and the loop ends once that is at least
      // `now`. If requests counted 1 and 2 race, the peak ends at 2 whichever writes first.
      for (int seen = most.load(); now > seen && !most.compare_exchange_weak(seen, now);) {
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));  // so requests can overlap
      FakeReply reply = fuzzwork_answer(r);
      if (fail && fail(r)) {
        reply = FakeReply::json(R"({"error":"down"})", 500);
      } else {
        // HUB_PRICES has none of the extra ids, so they are added to the finished answer; ids
        // below 2000 keep what they got there.
        json body = json::parse(reply.body);
        const bool amarr = r.param("station") == std::to_string(AMARR_STATION);
        std::stringstream types(r.param("types").value_or(""));
        for (std::string id; std::getline(types, id, ',');) {
          if (std::stoll(id) < BULK_FIRST) continue;
          body[id] = {{"sell", {{"orderCount", "3"}, {"min", fmt::format("{}", amarr ? BULK_AMARR : BULK_JITA)}}}};
        }
        reply.body = body.dump();
      }
      --in_flight;
      return reply;
    });
  }

  // The input ids in requests of 200, ascending.
  static std::vector<std::string> input_batches(std::vector<std::int64_t> ids) {
    // `ids` has to be ascending and below 2000, because the batches are compared as whole strings
    // with what the scan sent.
    for (auto id = BULK_FIRST; id <= BULK_LAST; ++id) ids.push_back(id);
    std::vector<std::string> out;
    for (std::size_t i = 0; i < ids.size(); ++i) {
      if (i % 200 == 0) out.emplace_back();
      out.back() += (i % 200 ? "," : "") + std::to_string(ids[i]);
    }
    return out;
  }

  // A multiset keeps repeats, so a batch asked for twice wouldn't compare equal to the expected
  // list.
  std::multiset<std::string> asked(std::int64_t station) const {
    std::multiset<std::string> out;
    for (const auto& r : fuzz.requests("GET", "/aggregates/"))
      if (r.param("station") == std::to_string(station)) out.insert(r.param("types").value_or(""));
    return out;
  }

  // A's outcome with its materials and the Parity decryptor at those prices.
  static domain::InventionOutcome outcome_a(double tritanium, double bulk, double parity) {
    auto in = input_a();
    in.materials = {{100, tritanium}};
    // item_value stays at 400, because the faked adjusted prices cover Tritanium alone.
    for (auto id = BULK_FIRST; id <= BULK_LAST; ++id) in.materials.emplace_back(1, bulk);
    // The result is dereferenced at once, so the prices passed in must leave an outcome.
    return *domain::best_invention(in, {{"Parity Decryptor", parity}, {"Symmetry Decryptor", 0.0}});
  }

  std::atomic<int> in_flight = 0, most = 0;
};

TEST_F(InventionManyInputsTest, ReadsMakeTheSameRequestsTwoAtATime) {
  answer(nullptr);
  const auto scan = run_invention_scan();
  ASSERT_TRUE(scan) << scan.error();
  const auto batches = input_batches({20, 21, 34, 40, 41, 400});
  ASSERT_EQ(batches.size(), 3u);
  EXPECT_EQ(asked(AMARR_STATION), std::multiset<std::string>(batches.begin(), batches.end()));
  EXPECT_EQ(asked(JITA_STATION), (std::multiset<std::string>{"20,21,41", "300,302,303,304,600"}));
  EXPECT_LE(most.load(), 2);
  const auto* a = row_named(*scan, "Widget A II");
  ASSERT_NE(a, nullptr);
  expect_same(a->outcome, outcome_a(4.0, BULK_AMARR, 10000.0));
  EXPECT_EQ(scan->traded, 5);
  EXPECT_EQ(scan->no_seller, 1);
}

TEST_F(InventionManyInputsTest, AFailedRequestLeavesItsReadWithoutPrices) {
  const auto batches = input_batches({20, 21, 34, 40, 41, 400});
  // The materials hub fails its first batch: its later batches aren't asked for (the second is
  // on the way already), and every input is asked for and priced at the market hub. The second
  // batch is answered only once the failure has been taken in, which the next request (the
  // products at the market hub) shows, so its answer can't come first and free a worker for the
  // third.
  std::mutex seen_mutex;
  std::condition_variable seen_cv;
  bool market_hub_asked = false;
  answer([&](const test::LoggedRequest& r) {
    if (r.param("station") != std::to_string(AMARR_STATION)) {
      // The flag is set under the mutex and the waiter checks it as a predicate, so a notice sent
      // before the wait begins isn't lost.
      std::lock_guard lock(seen_mutex);
      market_hub_asked = true;
      seen_cv.notify_all();
      return false;
    }
    if (r.param("types") == batches[0]) return true;
    if (r.param("types") == batches[1]) {
      std::unique_lock lock(seen_mutex);
      // The limit keeps the test from hanging if the products are not asked for; the checks after
      // the scan then decide.
      seen_cv.wait_for(lock, std::chrono::seconds(5), [&] { return market_hub_asked; });
    }
    return false;
  });
  const auto scan = run_invention_scan();
  ASSERT_TRUE(scan) << scan.error();
  EXPECT_EQ(asked(AMARR_STATION).count(batches[2]), 0u);
  auto at_jita = asked(JITA_STATION);
  // Without the products request, what is left at Jita must be all three input batches. The second
  // batch did get an answer from Amarr, yet its ids are asked for again: one failed batch discards
  // the whole read. That is why the outcome below has 6.0 for the extra materials, not 4.0.
  EXPECT_EQ(at_jita.erase("300,302,303,304,600"), 1u);
  EXPECT_EQ(at_jita, std::multiset<std::string>(batches.begin(), batches.end()));
  EXPECT_LE(most.load(), 2);
  const auto* a = row_named(*scan, "Widget A II");
  ASSERT_NE(a, nullptr);
  expect_same(a->outcome, outcome_a(5.0, BULK_JITA, 0.0));  // Jita sells no Parity

  // No product prices: the scan fails with Fuzzwork's text rather than list nothing as if
  // nothing sold.
  fuzz.clear_log();
  answer([](const test::LoggedRequest& r) { return r.param("types") == "300,302,303,304,600"; });
  const auto unsold = run_invention_scan();
  ASSERT_FALSE(unsold);
  EXPECT_EQ(unsold.error(), "Couldn't read hub prices: Fuzzwork answered 500. Try Rescan in a minute.");
  // The materials hub was read in full, three batches, so the error comes from the product read
  // alone.
  EXPECT_EQ(asked(AMARR_STATION).size(), 3u);
}

TEST_F(InventionScanTest, FailuresEndTheScanWithTheirText) {
  {
    std::lock_guard lock(INDUSTRY_SCAN.mutex);
    INDUSTRY_SCAN.result.reset();
  }
  EXPECT_EQ(run_invention_scan().error(), INVENTION_NEEDS_INDUSTRY);

  // The thread stores the failure and keeps the previous result; the tab shows both.
  {
    std::lock_guard lock(INVENTION_SCAN.mutex);
    INVENTION_SCAN.result = InventionScan{};
    INVENTION_SCAN.running = true;
  }
  // Called on the test's own thread, with `running` set beforehand as a start would leave it, so
  // its effects are in the slot when it returns.
  invention_scan_thread();
  {
    std::lock_guard lock(INVENTION_SCAN.mutex);
    EXPECT_FALSE(INVENTION_SCAN.running);
    EXPECT_EQ(INVENTION_SCAN.error, INVENTION_NEEDS_INDUSTRY);
    EXPECT_TRUE(INVENTION_SCAN.result);
  }
  const std::string tab = render_invention_tab();
  EXPECT_EQ(
      tab.find("<p class=\"bad\">Run the Industry scan first: invention uses its pilots, prices, and cost index." +
               seen_at_text(INVENTION_SCAN.error_at) + "</p><section class=\"panel\"><header><h2>Invention</h2>"),
      0u);

  // An industry scan has to be in place again, even one without pilots, or its absence would be
  // reported before the lack of invention data.
  set_industry({}, AMARR_STATION);
  test::run_universe_sql(core::universe_db_path(), "DROP TABLE inv_activity");
  EXPECT_EQ(run_invention_scan().error(), INVENTION_NO_DATA);

  // A missing universe.db is an open error, and no empty file is left behind.
  std::filesystem::remove(core::universe_db_path());
  const auto missing = run_invention_scan();
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "unable to open database file");
  EXPECT_FALSE(std::filesystem::exists(core::universe_db_path()));
}

TEST_F(InventionScanTest, ADroppedProductAndAFailingListDegrade) {
  // 106 has no manufacturing row at all: dropped silently. Without inv_skills every pilot
  // qualifies (a failing list is empty).
  test::run_universe_sql(core::universe_db_path(), "DROP TABLE inv_skills");
  set_industry({pilot("Cy", {})}, AMARR_STATION);
  const auto scan = run_invention_scan();
  ASSERT_TRUE(scan);
  EXPECT_EQ(scan->traded, 5);
  // This includes K, which had no inventor while its skill list could be read.
  EXPECT_EQ(scan->no_inventor, 0);
  const auto* a = row_named(*scan, "Widget A II");
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(a->inventor, "Cy");
  EXPECT_EQ(a->outcome.chance, domain::best_invention(
                                   [] {
                                     auto in = input_a();
                                     in.science1 = in.science2 = in.encryption = 0;
                                     return in;
                                   }(),
                                   {{"Parity Decryptor", 10000.0}})
                                   ->chance);
}

TEST(BestInventor, QualifiedPilotWithTheBestChanceLaterOnTies) {
  InventionCandidate c;
  c.base_chance = 0.3;
  c.skills = {{11, 1}, {12, 1}, {13, 1}};
  const InventionSkills split{{{11, 1}, {12, 1}}, {{13, 1}}};
  struct Case {
    std::vector<InventionPilot> pilots;
    std::optional<std::size_t> want;
  };
  const std::vector<Case> cases = {
      {{{"Ann", {{11, 5}, {12, 5}, {13, 5}}}, {"Bo", {{11, 5}, {12, 5}, {13, 5}}}}, 1},  // tie: the later
      {{{"Ann", {{11, 5}, {12, 5}, {13, 5}}}, {"Bo", {{11, 1}, {12, 1}, {13, 1}}}}, 0},
      {{{"Ann", {{11, 5}, {12, 5}}}, {"Bo", {{13, 5}}}}, std::nullopt},  // only between them
      {{{"Ann", {}}}, std::nullopt},
      {{}, std::nullopt},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    // The pilot is given as an index into the list, which makes the tie rule visible: two equal
    // pilots give 1, not 0. In the third case the levels are there but spread over two pilots, and
    // skills are not pooled.
    const auto who = best_inventor(cases[i].pilots, c, split);
    EXPECT_EQ(who ? std::optional<std::size_t>(who->pilot) : std::nullopt, cases[i].want) << i;
  }
  const auto levels = best_inventor({{"Ann", {{11, 4}, {12, 2}, {13, 3}}}}, c, split);
  ASSERT_TRUE(levels);
  EXPECT_EQ(levels->science1, 4);
  EXPECT_EQ(levels->science2, 2);
  EXPECT_EQ(levels->encryption, 3);

  InventionCandidate free = c;
  // A required level of 0 is met by a pilot who lacks the skill, so a missing skill counts as
  // level 0.
  free.skills = {{11, 0}};
  EXPECT_TRUE(best_inventor({{"Ann", {}}}, free, InventionSkills{{{11, 0}}, {}}));
}

TEST_F(InventionScanTest, EveryFaultEndsInAWholeScanOrItsError) {
  // Waits do nothing while this object lives; otherwise they would add up over the walk's many
  // scans.
  core::ScopedSleeper no_sleep{[](std::chrono::milliseconds) {}};
  auto baseline = run_invention_scan();
  ASSERT_TRUE(baseline) << baseline.error();
  // Which inventions are costed; not their figures: the scan does without ESI's adjusted prices,
  // the cost indices and a hub's prices when they can't be read, and says nothing of it.
  auto summary = [](const InventionScan& scan) {
    std::string text = fmt::format("traded {} no inventor {}", scan.traded, scan.no_inventor);
    for (const auto& row : scan.rows) text += ";" + row.product_name;
    return text;
  };
  std::string last = "no scan";
  test::FaultWalk walk;
  walk.reset = [&] {
    // Without this a run could be served from ESI answers cached by an earlier one and skip the
    // requests that are meant to fail.
    core::clear_esi_response_cache();
    // A failed run doesn't touch `last`, so without this the snapshot would show the scan of an
    // earlier run.
    last = "no scan";
  };
  walk.run = [&] {
    auto scan = run_invention_scan();
    if (!scan) return test::WalkOutcome{false, scan.error()};
    last = summary(*scan);
    return test::WalkOutcome{true, ""};
  };
  walk.snapshot = [&] { return std::vector<std::string>{last}; };
  walk.noted_parts = 1;
  walk.db_reads_fall_back = true;  // the industry settings and the cached histories
  walk.shows_db_text = false;
  const auto tally = test::walk_faults(walk);
  // A scan with this fixture makes three Fuzzwork requests and reads two ESI lists, which gives
  // the five. The floors keep the walk from passing when it has hardly injected a fault.
  EXPECT_GE(tally.http, 5);
  EXPECT_GT(tally.db, 5);
}

TEST_F(InventionScanTest, StartRunsOnceAtATime) {
  ScopedInventionStart real_start;  // the kit's hand-over does nothing
  std::promise<void> release;
  auto released = release.get_future().share();
  std::atomic<int> runs = 0;
  ScopedInventionScan body{[&]() -> std::expected<InventionScan, std::string> {
    ++runs;
    // Holds the first scan open until the test has looked at the running state, so the second
    // start is sure to meet a scan in progress.
    released.wait();
    InventionScan s;
    s.traded = 7;
    return s;
  }};
  {
    std::lock_guard lock(INVENTION_SCAN.mutex);
    INVENTION_SCAN.error = "old";
  }
  // Returns while the body is still blocked, so the work is on another thread. The first call sets
  // `running` and clears the old error; the second finds a scan running and starts nothing, which
  // the final count of one run confirms.
  start_invention_scan();
  start_invention_scan();
  {
    std::lock_guard lock(INVENTION_SCAN.mutex);
    EXPECT_TRUE(INVENTION_SCAN.running);
    EXPECT_TRUE(INVENTION_SCAN.error.empty());
  }
  EXPECT_NE(render_invention_tab().find("<p class=\"muted\">Costing invention…</p>"), std::string::npos);
  release.set_value();
  // Polls for about 5 seconds at most, 500 times 10 ms. The inner block drops the lock before each
  // sleep, so the scan thread can store its result.
  for (int i = 0; i < 500; ++i) {
    {
      std::lock_guard lock(INVENTION_SCAN.mutex);
      if (!INVENTION_SCAN.running) break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  std::lock_guard lock(INVENTION_SCAN.mutex);
  EXPECT_FALSE(INVENTION_SCAN.running);
  ASSERT_TRUE(INVENTION_SCAN.result);
  EXPECT_EQ(INVENTION_SCAN.result->traded, 7);
  EXPECT_EQ(runs, 1);
}

TEST_F(InventionScanTest, AGoodIndustryScanStartsOne) {
  ScopedInventionStart real_start;
  // An empty scan will do: it is the success of the industry scan that starts the invention scan.
  ScopedIndustryScan industry{[] { return std::expected<IndustryScan, std::string>(IndustryScan{}); }};
  ScopedInventionScan invention{[] {
    InventionScan s;
    s.hub_name = "after industry";
    return std::expected<InventionScan, std::string>(s);
  }};
  start_industry_scan();
  for (int i = 0; i < 500; ++i) {
    {
      std::lock_guard lock(INVENTION_SCAN.mutex);
      if (INVENTION_SCAN.result) break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  // A stored result isn't the end of the work: both flags must be down before the test returns,
  // because the scoped replacements go away with it and a thread still running could need them.
  // scoped_lock takes the two mutexes without risk of deadlock, whatever order other threads lock
  // them in.
  for (int i = 0; i < 500; ++i) {
    {
      std::scoped_lock lock(INDUSTRY_SCAN.mutex, INVENTION_SCAN.mutex);
      if (!INDUSTRY_SCAN.running && !INVENTION_SCAN.running) break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  std::lock_guard lock(INVENTION_SCAN.mutex);
  ASSERT_TRUE(INVENTION_SCAN.result);
  EXPECT_EQ(INVENTION_SCAN.result->hub_name, "after industry");
}

}  // namespace
}  // namespace kestrin::app
