/*
 * Runs the LP scan against fake ESI and price servers and a small star map, and checks the rows,
 * stores and errors it produces. Three layers are covered: run_lp_scan, which returns a scan or an
 * error text; start_lp_scan, which runs it in the background and publishes to the shared LP_SCAN
 * slot; and cached_lp_get, which keeps ESI answers for a set lifetime. The fixture writes the
 * universe and fee settings, serve_world adds pilots and server answers, and single tests then
 * override some of those answers. The last test makes requests and database reads fail one after
 * another and compares what is left.
 */
#include "app/lp/lp_scan.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>

#include "app/market/market_test_kit.hpp"
#include "app/readmodel/readmodel_routes.hpp"
#include "app/readmodel/readmodel_types.hpp"
#include "core/sde/sde_schema.hpp"
#include "core/sso_jwt.hpp"
#include "fixtures/universe_fixture.hpp"
#include "support/fault_walk.hpp"

namespace kestrin::app {
namespace {

using nlohmann::json;
using test::FakeReply;

// Clears the LP scan slot.
void reset_lp_scan() {
  std::lock_guard lock(LP_SCAN.mutex);
  LP_SCAN.running = false;
  LP_SCAN.status.clear();
  LP_SCAN.error.clear();
  LP_SCAN.error_at = 0.0;
  LP_SCAN.result.reset();
}

// Waits (up to 20 s) for a started scan to end.
bool wait_lp_scan_idle() {
  for (int i = 0; i < 2000; ++i) {
    {
      // Held only for the check: keeping it through the sleep would block the scan from reporting
      // its end.
      std::lock_guard lock(LP_SCAN.mutex);
      if (!LP_SCAN.running) return true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

// Two stores of one faction's corporation 1000035 (Perimeter first, then Jita, then a low-sec
// one), a corporation 1000999 with only a low-sec station, and the offers' types: a module, a
// blueprint, a gadget, an LP-free thing and the hand-in Tritanium (type 104 is unknown).
constexpr std::string_view LP_UNIVERSE = R"(
INSERT INTO regions VALUES (10000002, 'The Forge');
INSERT INTO systems VALUES
  (30000142, 'Jita', 20000020, 10000002, 0.9459, NULL),
  (30000144, 'Perimeter', 20000020, 10000002, 0.95, NULL),
  (30000145, 'Homeland', 20000020, 10000002, 0.8, NULL),
  (30000146, 'Nearjita', 20000020, 10000002, 0.7, NULL),
  (30000200, 'Lowpoint', 20000020, 10000002, 0.3, NULL);
INSERT INTO gates VALUES (30000142, 30000144), (30000144, 30000142), (30000144, 30000145), (30000145, 30000144),
  (30000145, 30000200), (30000200, 30000145), (30000142, 30000146), (30000146, 30000142);
INSERT INTO npc_stations VALUES
  (60000010, 30000144, 1000035, 'Plant', 0.5, 0.05, 1, 1),
  (60000020, 30000142, 1000035, 'Plant', 0.5, 0.05, 1, 1),
  (60000030, 30000200, 1000035, 'Plant', 0.5, 0.05, 1, 1),
  (60000040, 30000200, 1000999, 'Plant', 0.5, 0.05, 1, 1),
  (60000050, 30000146, 1000050, 'Plant', 0.5, 0.05, 1, 1);
INSERT INTO agents VALUES
  (3001, 'Agent One', 4, 'BasicAgent', 'Security', 0, 1000035, 'Caldari Navy', 500001, 'Caldari State', 0, 60000010, 30000144);
INSERT INTO type_info VALUES
  (100, 'Navy Widget', 1, 'Widget', 7, 'Module', NULL, 1, 5.0, 1),
  (101, 'Widget Blueprint', 2, 'Widget Blueprint', 9, 'Blueprint', NULL, 1, 0.01, 1),
  (102, 'Bid Gadget', 1, 'Widget', 7, 'Module', NULL, 1, 1.0, 1),
  (103, 'Free Thing', 1, 'Widget', 7, 'Module', NULL, 1, 1.0, 1),
  (105, 'Tritanium', 18, 'Mineral', 4, 'Material', NULL, 1, 0.01, 1);
)";

// Each test starts with an empty slot, its own star map and known fees. The settings written here
// are what the expected prices, courier costs and weekly amounts below are worked out from.
class LpScanTest : public test::MarketTest {
 protected:
  void SetUp() override {
    test::MarketTest::SetUp();
    reset_lp_scan();
    test::write_universe_sql(core::universe_db_path(), LP_UNIVERSE);
    // The gate graph and the type index are kept in memory, so they must be dropped after the new
    // universe is written, or a scan could answer from an earlier test's map.
    forget_gate_graph();
    forget_market_type_index();
    const auto db = core::user_db_path();
    // Together 5% comes off a listed sale. A sale into a bid pays only the 3% tax.
    ASSERT_TRUE(core::set_setting(db, "trader_fees", json{{"broker_pct", 2.0}, {"sales_tax_pct", 3.0}}));
    ASSERT_TRUE(core::set_setting(
        db, "industry", json{{"per_jump", 1000.0}, {"load_m3", 100.0}, {"collateral_cap", 1e9}, {"share_pct", 10.0}}));
  }
  void TearDown() override {
    reset_lp_scan();
    test::MarketTest::TearDown();
  }

  // Ana holds points at both corporations, Bo too few for a widget; Cy lacks the scope.
  void serve_world() {
    test::store_pilots({test::pilot(90000001, "Ana", {std::string(LP_LOYALTY_SCOPE)}),
                        test::pilot(90000002, "Bo", {std::string(LP_LOYALTY_SCOPE)}), test::pilot(90000003, "Cy", {})});
    // The zero balance at 1000050 must not become an entry in the scan or cause its store to be
    // read.
    esi.on("GET", "/characters/90000001/loyalty/points",
           FakeReply::json(R"([{"corporation_id":1000035,"loyalty_points":5000},
                               {"corporation_id":1000999,"loyalty_points":300},
                               {"corporation_id":1000050,"loyalty_points":0}])"));
    esi.on("GET", "/characters/90000002/loyalty/points",
           FakeReply::json(R"([{"corporation_id":1000035,"loyalty_points":500}])"));
    esi.on("GET", "/universe/factions",
           FakeReply::json(R"([{"faction_id":500001,"name":"Caldari State"},{"faction_id":500099,"name":"Loners"}])"));
    // ESI's corporation answer has no faction_id: only enlisted_faction_id, for a corporation
    // in factional warfare.
    esi.on("GET", "/corporations/1000035",
           FakeReply::json(R"({"name":"Caldari Navy","ticker":"CN","member_count":0,"ceo_id":3004136,
                               "creator_id":1,"tax_rate":0.0,"home_station_id":60000010})"));
    esi.on("GET", "/corporations/1000999",
           FakeReply::json(R"({"name":"Lone Corp","ticker":"LONE","member_count":12,"ceo_id":90000001,
                               "creator_id":90000001,"tax_rate":0.1,"enlisted_faction_id":500099})"));
    // Offer 1 is the ordinary one with a hand-in. Offer 2 gives a blueprint, offer 3 pays only
    // when sold into bids, offer 4 costs no LP, which would leave a rate per LP dividing by zero,
    // and offer 5 gives a type the universe doesn't hold.
    esi.on("GET", "/loyalty/stores/1000035/offers", FakeReply::json(R"([
      {"offer_id":1,"type_id":100,"quantity":1,"lp_cost":1000,"isk_cost":1000,"required_items":[{"type_id":105,"quantity":10}]},
      {"offer_id":2,"type_id":101,"quantity":1,"lp_cost":100,"isk_cost":0,"required_items":[]},
      {"offer_id":3,"type_id":102,"quantity":1,"lp_cost":1000,"isk_cost":600,"required_items":[]},
      {"offer_id":4,"type_id":103,"quantity":1,"lp_cost":0,"isk_cost":0,"required_items":[]},
      {"offer_id":5,"type_id":104,"quantity":1,"lp_cost":100,"isk_cost":0,"required_items":[]}])"));
    esi.on("GET", "/loyalty/stores/1000999/offers", FakeReply::json(R"({"error":"not found"})", 404));
    // Only the widget and the gadget have a trade history; other types get an empty list. The
    // gadget's average of 200 lies far below its ask of 1,000.
    esi.handle("GET", "/markets/10000002/history", [](const test::LoggedRequest& r) {
      const auto type = r.param("type_id").value_or("");
      if (type == "100") return FakeReply::json(test::history_json(30, 120000, 100, 121000, 119000).dump());
      if (type == "102") return FakeReply::json(test::history_json(30, 200, 50, 210, 190).dump());
      return FakeReply::json("[]");
    });
    // Only the Perimeter station has a name, so a store elsewhere has to fall back on its system's
    // name.
    esi.on("POST", "/universe/names",
           FakeReply::json(R"([{"id":60000010,"name":"Perimeter Plant","category":"station"}])"));
    // Types 101, 103 and 104 get an ask of 1,000,000 on purpose: if one of their offers slipped
    // through, it would show as a very profitable row, not vanish for lack of a price.
    fuzz.on("GET", "/aggregates/", FakeReply::json(R"({
      "100":{"sell":{"min":"100000","orderCount":"5"},"buy":{"max":"50000","orderCount":"2"}},
      "101":{"sell":{"min":"1000000","orderCount":"5"},"buy":{"max":"0","orderCount":"0"}},
      "102":{"sell":{"min":"1000","orderCount":"5"},"buy":{"max":"900","orderCount":"2"}},
      "103":{"sell":{"min":"1000000","orderCount":"5"},"buy":{"max":"0","orderCount":"0"}},
      "104":{"sell":{"min":"1000000","orderCount":"5"},"buy":{"max":"0","orderCount":"0"}},
      "105":{"sell":{"min":"10","orderCount":"9"},"buy":{"max":"9","orderCount":"9"}}})"));
  }
};

TEST_F(LpScanTest, ValuesTheStoresThePilotsHoldPointsIn) {
  serve_world();
  auto scan = run_lp_scan();
  ASSERT_TRUE(scan) << scan.error();

  ASSERT_EQ(scan->balances.size(), 3u);  // the zero balance is skipped
  // Balances keep the order of the pilots and, within a pilot, the order of ESI's answer.
  EXPECT_EQ(scan->balances[0].pilot, "Ana");
  EXPECT_EQ(scan->balances[1].corporation_id, 1000999);
  EXPECT_EQ(scan->balances[2].points, 500);
  EXPECT_TRUE(scan->warnings.empty());
  // The word used when the settings name no home station.
  EXPECT_EQ(scan->home_name, "home");
  EXPECT_DOUBLE_EQ(scan->share, 0.1);
  EXPECT_DOUBLE_EQ(scan->sell_fee, 0.05);

  // Without a home every station is as near as any other: the first high-sec one is the store.
  const auto& navy = scan->corporations.at(1000035);
  EXPECT_EQ(navy.name, "Caldari Navy");
  EXPECT_EQ(navy.faction, "Caldari State");  // from the agents table
  ASSERT_TRUE(navy.store);
  EXPECT_EQ(navy.store->station_id, 60000010);
  EXPECT_EQ(navy.store->label, "Perimeter Plant");
  // No home means no distance, which is kept apart from a distance of 0 jumps.
  EXPECT_FALSE(navy.store->jumps_from_home);
  EXPECT_EQ(navy.store->jumps_to_hub, 1);
  const auto& lone = scan->corporations.at(1000999);
  EXPECT_EQ(lone.faction, "Loners");  // from the corporation's enlisted faction
  // Its one station is in Lowpoint, with security 0.3, so the corporation is still listed but has
  // no store to show.
  EXPECT_FALSE(lone.store);

  // The blueprint, the LP-free offer and the unknown type never become rows, nor does the
  // missing store; the gadget only pays when sold into bids (its list price capped at 200).
  ASSERT_EQ(scan->rows.size(), 2u);
  const auto& widget = scan->rows[0];
  EXPECT_EQ(widget.offer.offer_id, 1);
  EXPECT_EQ(widget.name, "Navy Widget");
  EXPECT_EQ(widget.category, "Module");
  ASSERT_EQ(widget.hand_in.size(), 1u);
  EXPECT_EQ(widget.hand_in[0].name, "Tritanium");
  EXPECT_DOUBLE_EQ(widget.hand_in[0].unit_price, 10);
  EXPECT_DOUBLE_EQ(widget.price_used, 100000);  // the ask, below the average
  // The ask of 100,000 less the 5% for broker and tax.
  EXPECT_DOUBLE_EQ(widget.value.sell_value, 95000);
  EXPECT_DOUBLE_EQ(widget.value.items_cost, 100);
  // 1,000 ISK a jump for a full load of 100 m3. The widget fills 5 / 100 of it and the ten
  // Tritanium, at 0.01 m3 each, 0.1 / 100, so the two trips cost 50 + 1 = 51 ISK.
  EXPECT_NEAR(widget.value.courier_cost, 1000 * (5.0 / 100 + 0.1 / 100), 1e-9);  // one jump each way
  // Bids pay 50,000 less only the 3% sales tax, as no order is placed and no broker is paid.
  EXPECT_DOUBLE_EQ(widget.value.buy_value, 48500);
  ASSERT_EQ(widget.buyers.size(), 2u);
  EXPECT_EQ(widget.buyers[0].pilot, "Ana");
  EXPECT_EQ(widget.buyers[0].redemptions, 5);
  // Bo's 500 LP don't reach the 1,000 needed, but he stays in the list with 0 so that the page can
  // show him.
  EXPECT_EQ(widget.buyers[1].redemptions, 0);
  EXPECT_GT(widget.daily_volume, 0);
  // A 10% share of seven days' volume, rounded down to whole redemptions of one unit.
  EXPECT_EQ(widget.week_redemptions, domain::floor_redemptions(widget.daily_volume, 0.1, 7, 1));

  const auto& gadget = scan->rows[1];
  EXPECT_EQ(gadget.offer.offer_id, 3);
  EXPECT_DOUBLE_EQ(gadget.price_used, 200);
  // Listed at 200 it brings 190 after fees, against a cost of 600 ISK. The bid of 900 brings 873,
  // which still leaves a profit after about 10 ISK of courier. Either way of selling is enough to
  // keep a row.
  EXPECT_LT(gadget.value.listing_profit(), 0);
  EXPECT_GT(gadget.value.instant_profit(), 0);

  // The missing store is kept as an empty list for a day.
  auto kept = core::ttl_get(core::open_static_cache(), "lpoffers:1000999");
  // Two checks: the outer one says the cache could be read, the inner one that a live entry was
  // found.
  ASSERT_TRUE(kept && *kept);
  EXPECT_EQ(**kept, json::array());
}

TEST_F(LpScanTest, StoresReadSideBySideRankEqualOffersInCorporationOrder) {
  serve_world();
  // The same offer at two corporations one jump from the hub: equal ranks, whichever store
  // answers first (the lower id's store answers last).
  const std::string offer =
      R"([{"offer_id":7,"type_id":100,"quantity":1,"lp_cost":1000,"isk_cost":1000,"required_items":[]}])";
  // Replaces Ana's balances from serve_world. The higher corporation id comes first, so balance
  // order alone would give the wrong ranking.
  esi.on("GET", "/characters/90000001/loyalty/points",
         FakeReply::json(R"([{"corporation_id":1000050,"loyalty_points":5000},
                             {"corporation_id":1000035,"loyalty_points":5000}])"));
  esi.on("GET", "/corporations/1000050", FakeReply::json(R"({"name":"Nearby Corp"})"));
  FakeReply late = FakeReply::json(offer);
  // The delay makes the lower id's store finish last, so neither arrival order nor balance order
  // can produce the order expected below.
  late.delay = std::chrono::milliseconds(300);
  esi.on("GET", "/loyalty/stores/1000035/offers", late);
  esi.on("GET", "/loyalty/stores/1000050/offers", FakeReply::json(offer));

  auto scan = run_lp_scan();
  ASSERT_TRUE(scan) << scan.error();
  ASSERT_EQ(scan->rows.size(), 2u);
  // Perimeter and Nearjita are both one jump from Jita, so price, fees and courier cost are the
  // same and only the corporation id can break the tie.
  EXPECT_DOUBLE_EQ(scan->rows[0].value.listing_isk_per_lp(1000), scan->rows[1].value.listing_isk_per_lp(1000));
  EXPECT_EQ(scan->rows[0].offer.corporation_id, 1000035);
  EXPECT_EQ(scan->rows[1].offer.corporation_id, 1000050);
  EXPECT_EQ(scan->corporations.at(1000050).name, "Nearby Corp");
  EXPECT_EQ(scan->corporations.at(1000035).store->station_id, 60000010);
}

TEST_F(LpScanTest, AHomePicksTheNearestStoreAndCountsItsJumps) {
  serve_world();
  // Station 60000050 is in Nearjita, which has a single gate, to Jita. That turns the choice
  // around: without a home, Perimeter wins as the first high-sec station.
  ASSERT_TRUE(core::set_setting(core::user_db_path(), "industry",
                                json{{"home", 60000050}, {"per_jump", 1000.0}, {"load_m3", 100.0}}));
  auto scan = run_lp_scan();
  ASSERT_TRUE(scan) << scan.error();
  EXPECT_EQ(scan->home_name, "Nearjita");
  const auto& store = scan->corporations.at(1000035).store;
  ASSERT_TRUE(store);
  EXPECT_EQ(store->station_id, 60000020);  // Jita is one jump from home, Perimeter two
  EXPECT_EQ(store->label, "Jita");         // the station's name is not known
  EXPECT_EQ(store->jumps_from_home, 1);
  // The store is in the hub's own system, so there is no distance left to haul; 0 is a real value
  // here, unlike the empty one without a home.
  EXPECT_EQ(store->jumps_to_hub, 0);
}

TEST_F(LpScanTest, FailsOnlyWithoutBalancesOrAsks) {
  struct Case {
    const char* what;
    std::vector<core::Character> pilots;
    const char* error;
  };
  auto broken = test::pilot(90000004, "Dee", {std::string(LP_LOYALTY_SCOPE)});
  // With no access token and an expiry in the past the login has to be refreshed. Forgetting the
  // signing keys makes that refresh fetch them again, which is the step that fails in the expected
  // text.
  broken.access_token.clear();
  broken.expires_at = 0;  // the refresh needs the login server, which is not there
  core::forget_sso_keys();
  // The three cases need different messages, because each asks something else of the user: log in,
  // grant the scope, or repair a login. The expected texts are held as C strings, so the constant
  // must end in a null character.
  const Case cases[] = {
      {"no pilot", {}, "No pilot is logged in, so no LP balance was read"},
      {"no pilot with the scope", {test::pilot(90000003, "Cy", {})}, LP_NO_BALANCES.data()},
      {"a broken login and no other balance",
       {broken},
       "Couldn't use Dee's login. EVE SSO refused the connection, so its signing keys couldn't be read."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    test::store_pilots(c.pilots);
    auto scan = run_lp_scan();
    ASSERT_FALSE(scan);
    EXPECT_EQ(scan.error(), c.error);
  }

  // Points, but no offer to price: the scan says why there is none, not that Fuzzwork failed.
  {
    // Waits between tries go through the sleeper, so replacing it keeps the 500 answer from
    // costing real time.
    core::ScopedSleeper no_waits{[](std::chrono::milliseconds) {}};
    test::store_pilots({test::pilot(90000005, "Eve", {std::string(LP_LOYALTY_SCOPE)})});
    esi.on("GET", "/characters/90000005/loyalty/points",
           FakeReply::json(R"([{"corporation_id":1000777,"loyalty_points":900}])"));
    esi.on("GET", "/loyalty/stores/1000777/offers", FakeReply::json(R"({"error":"down"})", 500));
    auto scan = run_lp_scan();
    ASSERT_FALSE(scan);
    EXPECT_TRUE(
        scan.error().starts_with("Couldn't read the LP stores' offers: ESI 500 on /loyalty/stores/1000777/offers"))
        << scan.error();
    // With no offers there is nothing to price, so the price server must not be asked at all.
    EXPECT_EQ(fuzz.total(), 0);
  }

  serve_world();
  // Has to follow serve_world, which sets up the full price list. An empty answer is still valid
  // JSON, so this covers prices that are missing, not a request that fails.
  fuzz.on("GET", "/aggregates/", FakeReply::json("{}"));
  auto scan = run_lp_scan();
  ASSERT_FALSE(scan);
  EXPECT_EQ(scan.error(), "Couldn't read Jita prices from Fuzzwork. Try Rescan in a minute.");
}

// The stores, their distances and the offers' items come from universe.db: without it the scan
// says the star map is missing once the balances are read, and reads no store.
TEST_F(LpScanTest, WithoutTheStarMapTheScanSaysSo) {
  serve_world();
  std::filesystem::remove(core::universe_db_path());
  // Both are kept in memory and would go on answering after the file is gone.
  forget_gate_graph();
  forget_market_type_index();
  auto scan = run_lp_scan();
  ASSERT_FALSE(scan);
  EXPECT_EQ(scan.error(), "The star map isn't loaded yet (universe.db is missing).");
  // The scan must stop before it reads a store or a price, since without the map it could place
  // and name nothing.
  EXPECT_EQ(esi.count("GET", "/loyalty/stores/1000035/offers"), 0);
  EXPECT_EQ(fuzz.total(), 0);
}

// Holds one scan open on a promise so that a second start surely meets a running scan, then lets
// it throw. The exception must end as an error text in the slot, not leave the slot running or
// take the earlier result away.
TEST_F(LpScanTest, TwoStartsRunOneScanAndACrashKeepsTheLastResult) {
  {
    std::lock_guard lock(LP_SCAN.mutex);
    LP_SCAN.result = LpScan{};
    LP_SCAN.result->trader = "previous";
  }
  std::promise<void> release;
  // Shared, so that a second run, if one were started by mistake, could wait on it too and be
  // counted.
  auto released = release.get_future().share();
  std::atomic<int> runs = 0;
  {
    // The replacement has to last until the scan is idle: its callback uses the local counter and
    // future by reference.
    ScopedLpScan fake{[&]() -> std::expected<LpScan, std::string> {
      ++runs;
      released.wait();
      throw std::runtime_error("boom");
    }};
    start_lp_scan();
    start_lp_scan();
    {
      std::lock_guard lock(LP_SCAN.mutex);
      // The scan is blocked, so these values come from the start itself: the slot is marked as
      // running without waiting for the scan's first report.
      EXPECT_TRUE(LP_SCAN.running);
      EXPECT_EQ(LP_SCAN.status, LP_SCAN_FIRST_STATUS);
    }
    // Must come before the wait, which would otherwise run its full 20 seconds and fail.
    release.set_value();
    ASSERT_TRUE(wait_lp_scan_idle());
  }
  EXPECT_EQ(runs, 1);
  std::lock_guard lock(LP_SCAN.mutex);
  EXPECT_EQ(LP_SCAN.error, LP_SCAN_STOPPED);
  EXPECT_TRUE(LP_SCAN.status.empty());
  ASSERT_TRUE(LP_SCAN.result);
  EXPECT_EQ(LP_SCAN.result->trader, "previous");
}

// The clock reads the field "now" on every call, so a test moves time by changing it. The field is
// declared first because the clock's callback depends on it.
class LpCacheTest : public test::MarketTest {
 protected:
  double now = 1.7e9;
  core::ScopedClock clock{[this] { return now; }};
  core::ScopedSleeper sleeper{[](std::chrono::milliseconds) {}};
};

TEST_F(LpCacheTest, KeepsAnswersAndMissingStoresForTheirLifetime) {
  esi.on("GET", "/loyalty/stores/1000/offers", FakeReply::json(R"([{"offer_id":1}])"));
  esi.on("GET", "/loyalty/stores/2000/offers", FakeReply::json(R"({"error":"not found"})", 404));

  for (int round = 0; round < 2; ++round) {
    auto found = cached_lp_get("lpoffers:1000", LP_OFFERS_TTL_SECS, "/loyalty/stores/1000/offers");
    ASSERT_TRUE(found) << found.error();
    EXPECT_EQ(*found, json::parse(R"([{"offer_id":1}])"));
    auto missing = cached_lp_get("lpoffers:2000", LP_OFFERS_TTL_SECS, "/loyalty/stores/2000/offers");
    ASSERT_TRUE(missing) << missing.error();
    EXPECT_EQ(*missing, json::array());
    // ESI answers have a cache of their own. Clearing it after each round means that a count of 1
    // below can only come from the entry cached_lp_get stored.
    core::clear_esi_response_cache();
  }
  EXPECT_EQ(esi.count("GET", "/loyalty/stores/1000/offers"), 1);
  // The 404 was stored as an empty list, so a corporation without a store isn't asked again in
  // every scan.
  EXPECT_EQ(esi.count("GET", "/loyalty/stores/2000/offers"), 1);

  // One second past the lifetime, so the stored entry no longer counts.
  now += LP_OFFERS_TTL_SECS + 1;  // a day later the missing store is asked again
  ASSERT_TRUE(cached_lp_get("lpoffers:2000", LP_OFFERS_TTL_SECS, "/loyalty/stores/2000/offers"));
  EXPECT_EQ(esi.count("GET", "/loyalty/stores/2000/offers"), 2);
}

TEST_F(LpCacheTest, OtherFailuresStoreNothing) {
  std::atomic<bool> down = true;
  esi.handle("GET", "/corporations/1000", [&](const test::LoggedRequest&) {
    return down ? FakeReply::json(R"({"error":"down"})", 500) : FakeReply::json(R"({"name":"Corp"})");
  });
  // Unlike a 404, a 500 says nothing about the corporation, so it must come back as an error and
  // leave no entry that would hide the real answer later.
  auto failed = cached_lp_get("lp:corp:1000", LP_CORP_TTL_SECS, "/corporations/1000");
  ASSERT_FALSE(failed);
  EXPECT_NE(failed.error().find("500"), std::string::npos) << failed.error();
  EXPECT_FALSE(core::ttl_get(core::open_static_cache(), "lp:corp:1000").value_or(std::nullopt).has_value());

  down = false;
  // Without this the second read might be answered from the first response and never reach the
  // server that is up again.
  core::clear_esi_response_cache();
  auto read = cached_lp_get("lp:corp:1000", LP_CORP_TTL_SECS, "/corporations/1000");
  ASSERT_TRUE(read) << read.error();
  EXPECT_EQ((*read)["name"], "Corp");
}

// Compares the state after each injected fault with a scan that had none. A faulty run may keep
// the last result or publish a new one that warns of what it left out; a silent gap is a failure.
TEST_F(LpScanTest, EveryFaultKeepsTheLastResultOrWarnsWhatItLeftOut) {
  core::ScopedSleeper no_sleep{[](std::chrono::milliseconds) {}};
  // The time is captured once and stays fixed, so stored entries neither expire nor differ in age
  // between runs.
  core::ScopedClock clock{[now = core::now_unix_secs()] { return now; }};
  serve_world();
  auto baseline = run_lp_scan();
  ASSERT_TRUE(baseline) << baseline.error();
  const auto cache = core::config().static_cache_path;
  // Taken after the full scan, so these are the entries a scan without faults leaves in the cache.
  const auto keys = test::cache_keys(cache);
  test::FaultWalk walk;
  // Every run starts from the same place: an empty cache, so that the requests are made again, and
  // a last result marked by its trader name.
  walk.reset = [&] {
    test::forget_cached_answers(cache);
    std::lock_guard lock(LP_SCAN.mutex);
    LP_SCAN.result = *baseline;
    LP_SCAN.result->trader = "the last scan";
  };
  walk.run = [&] {
    return test::slot_scan_outcome(
        LP_SCAN, start_lp_scan, [](const auto& r) -> const auto& { return r.warnings; }, baseline->warnings);
  };
  walk.snapshot = [&] {
    // The first part holds the balances and rows, the second says whose result it is, and the
    // cache entries follow. The counts set on the walk refer to these parts, so their order
    // matters.
    std::vector<std::string> parts(2);
    {
      // Released before the cache is read, as only the slot needs it.
      std::lock_guard lock(LP_SCAN.mutex);
      const auto& r = *LP_SCAN.result;
      for (const auto& b : r.balances) parts[0] += fmt::format("{} {} {};", b.pilot, b.corporation_id, b.points);
      for (const auto& row : r.rows) parts[0] += fmt::format("{} {} {};", row.name, row.price_used, row.buyers.size());
      // A new scan can hold the same rows as the last one, so only the marker from the reset tells
      // a kept result from a replaced one.
      parts[1] = r.trader == "the last scan" ? r.trader : "a new scan";
    }
    for (auto& part : test::cache_parts(cache, keys)) parts.push_back(std::move(part));
    return parts;
  };
  walk.noted_parts = 1;
  walk.db_reads_fall_back = true;  // the fees, courier terms and cached answers
  walk.claimed_parts = 2;
  walk.shows_db_text = false;
  const auto tally = test::walk_faults(walk);
  // A walk that met no faults would pass without testing anything, so a minimum number of failed
  // requests and database reads is required.
  EXPECT_GT(tally.http, 20);
  EXPECT_GT(tally.db, 20);
}

}  // namespace
}  // namespace kestrin::app
