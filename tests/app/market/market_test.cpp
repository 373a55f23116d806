/*
 * Runs the flip scan of a trade hub against a fake ESI and checks what it returns and what it
 * leaves in the shared slot FLIP_SCAN. The fixture serves a small two-page order book, price
 * history and names, so the expected numbers can be worked out by hand. run_flip_scan hands its
 * result straight back, while start_flip_scan and change_market_hub leave the scan working in the
 * background, so tests call wait_until_idle before they judge its outcome. The tests touch the
 * slot under its mutex. The last test repeats the scan under injected faults.
 */
#include "app/market/market.hpp"

#include <atomic>
#include <regex>
#include <thread>

#include "app/readmodel/prefs.hpp"
#include "market_test_kit.hpp"
#include "support/fault_walk.hpp"

namespace kestrin::app {
namespace {

using nlohmann::json;
using test::FakeReply;
using test::order_json;

// Looks at the slot up to 10,000 times with a 1 ms sleep between, so it gives up after ten seconds
// or somewhat more. The lock ends before each sleep, which lets the scan take the mutex to store
// its outcome. FAIL returns from this helper only; the calling test goes on with the failure
// recorded.
void wait_until_idle() {
  for (int i = 0; i < 10'000; ++i) {
    {
      std::lock_guard lock(FLIP_SCAN.mutex);
      if (!FLIP_SCAN.running) return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  FAIL() << "the flip scan didn't end";
}

class FlipScanTest : public test::MarketTest {
 protected:
  void SetUp() override {
    test::MarketTest::SetUp();
    test::store_pilots({test::pilot(7, "Ann", {}, "", true)});
    esi.on("GET", "/characters/7/skills", FakeReply::json(R"({"error":"no"})", 404));
    esi.on("GET", "/characters/7/orders",
           FakeReply::json(json::array({{{"order_id", 999}, {"type_id", 34}, {"location_id", 60003760}}}).dump()));
    esi.on("POST", "/universe/names", FakeReply::json(R"([{"id":34,"name":"Tritanium"},{"id":36,"name":"Mexallon"}])"));
    esi.handle("GET", "/markets/10000002/history", [](const test::LoggedRequest& r) {
      const std::string type = r.param("type_id").value_or("");
      if (type == "34") return FakeReply::json(test::history_json(20, 115, 100, 130, 100).dump());
      if (type == "36") return FakeReply::json(test::history_json(20, 190, 10, 200, 180).dump());
      return FakeReply::json(R"({"error":"Type not found"})", 404);
    });
    serve_book();
  }

  // Two pages of the region book: 34 flips once the user's own ask (999) is left out, 35 has
  // too few orders, 36 sells straight into its bid; page 2 repeats an order of page 1.
  void serve_book() {
    json page1 = json::array({order_json(999, 34, 101, false, 5), order_json(1, 35, 50, true, 1),
                              order_json(2, 35, 80, false, 1), order_json(3, 36, 200, true, 5),
                              order_json(4, 36, 150, false, 3)});
    for (int i = 0; i < 6; ++i) page1.push_back(order_json(10 + i, 34, 100 - i, true, 10));
    json page2 = json::array({order_json(15, 34, 1, true, 1)});
    // Asks 20 to 24 at 130 up to 134. With the user's 999 counted in, the best ask would be 101.
    for (int i = 0; i < 5; ++i) page2.push_back(order_json(20 + i, 34, 130 + i, false, 10));
    // hold is tested before fail, so a request parked here answers by the value fail has when it
    // is let go. Each good answer says there are two pages.
    esi.handle("GET", "/markets/10000002/orders", [page1, page2, this](const test::LoggedRequest& r) {
      while (hold) std::this_thread::sleep_for(std::chrono::milliseconds(1));
      if (fail) return FakeReply::json(R"({"error":"down"})", 500);
      return FakeReply::json((r.param("page") == "2" ? page2 : page1).dump()).header("X-Pages", "2");
    });
  }

  std::atomic<bool> hold = false;
  std::atomic<bool> fail = false;
};

TEST_F(FlipScanTest, ScansTheHubRegion) {
  auto scan = run_flip_scan();
  ASSERT_TRUE(scan) << scan.error();
  EXPECT_EQ(scan->trader, "Ann");
  EXPECT_EQ(scan->notes,
            (std::vector<std::string>{
                "Couldn't read Ann's trade skills: ESI 404 on /characters/7/skills: no. Fees assume an untrained "
                "character."}));
  EXPECT_EQ(scan->hub, domain::TRADE_HUBS[0]);
  EXPECT_EQ(scan->order_count, 16u);  // 17 read, one repeated
  EXPECT_EQ(scan->type_count, 3u);
  EXPECT_EQ(scan->candidate_count, 1u);
  EXPECT_EQ(scan->prices,
            (std::map<std::int64_t, std::pair<double, double>>{{34, {100, 130}}, {35, {50, 80}}, {36, {200, 150}}}));

  // Untrained fees: broker 3 %, tax 7.5 %.
  ASSERT_EQ(scan->flips.size(), 1u);
  const auto& f = scan->flips[0];
  EXPECT_EQ(f.name, "Tritanium");
  // One step of the fourth significant digit past the best rival: above the bid of 100 and below
  // the ask of 130.
  EXPECT_DOUBLE_EQ(f.buy_price, 100.1);
  EXPECT_DOUBLE_EQ(f.sell_price, 129.9);
  // Buying costs 100.1 * 1.03 = 103.103 with the broker fee; selling keeps 1 - 0.03 - 0.075 =
  // 0.895 of 129.9, or 116.2605, so the margin is about 12.76 %.
  EXPECT_NEAR(f.margin_pct, (129.9 * 0.895 - 103.103) / 103.103 * 100, 1e-9);
  ASSERT_EQ(scan->deals.size(), 1u);
  // Bought at 150 and sold straight into the bid of 200, a unit pays the 7.5 % tax but no broker
  // fee: 200 * 0.925 - 150 = 35. Only 3 are on offer, though the bid wants 5.
  EXPECT_EQ(scan->deals[0], (domain::Deal{"Mexallon", "instant", 36, 150, 3, 35}));
  EXPECT_GT(scan->fetched_at, 1e9);

  // History was asked once per type and is kept: a second scan asks ESI for none.
  EXPECT_EQ(esi.count("GET", "/markets/10000002/history"), 2);
  // Without this the response cache could answer the second scan and hide a lost history cache.
  core::clear_esi_response_cache();
  ASSERT_TRUE(run_flip_scan());
  EXPECT_EQ(esi.count("GET", "/markets/10000002/history"), 2);
  // The fees were cached for the pages that show them.
  EXPECT_TRUE((*core::ttl_get(core::open_static_cache(), "trader_fees:60003760"))->is_null());
}

TEST_F(FlipScanTest, TheSlotKeepsTheLastGoodResult) {
  start_flip_scan();
  wait_until_idle();
  {
    std::lock_guard lock(FLIP_SCAN.mutex);
    ASSERT_TRUE(FLIP_SCAN.result);
    EXPECT_TRUE(std::regex_match(FLIP_SCAN.status, std::regex("Finished in [0-9]+s\\."))) << FLIP_SCAN.status;
    EXPECT_EQ(FLIP_SCAN.error, "");
  }

  fail = true;
  hold = true;
  start_flip_scan();
  {
    std::lock_guard lock(FLIP_SCAN.mutex);
    EXPECT_TRUE(FLIP_SCAN.running);
    EXPECT_TRUE(FLIP_SCAN.status == "Working out your fees…" ||
                FLIP_SCAN.status == "Downloading The Forge's whole order book…")
        << FLIP_SCAN.status;
    FLIP_SCAN.status = "kept";
  }
  start_flip_scan();  // running: nothing changes
  {
    std::lock_guard lock(FLIP_SCAN.mutex);
    EXPECT_EQ(FLIP_SCAN.status, "kept");
  }
  // fail is still set, so the parked request and any repeat of it get the 500.
  hold = false;
  wait_until_idle();
  {
    std::lock_guard lock(FLIP_SCAN.mutex);
    EXPECT_EQ(FLIP_SCAN.error, "ESI 500 on /markets/10000002/orders: down");
    EXPECT_EQ(FLIP_SCAN.status, "");
    ASSERT_TRUE(FLIP_SCAN.result);
    EXPECT_EQ(FLIP_SCAN.result->flips.size(), 1u);  // the good rows stay
  }

  fail = false;
  start_flip_scan();
  wait_until_idle();
  std::lock_guard lock(FLIP_SCAN.mutex);
  EXPECT_EQ(FLIP_SCAN.error, "");  // the next good scan clears the error
  EXPECT_EQ(FLIP_SCAN.status.rfind("Finished in ", 0), 0u);
}

// change_market_hub gives false for the hub in use, true when it switched and started a scan, and
// an error text for a station that is no hub.
TEST_F(FlipScanTest, ChangingTheHub) {
  auto same = change_market_hub(60003760);
  ASSERT_TRUE(same);
  EXPECT_FALSE(*same);
  {
    std::lock_guard lock(FLIP_SCAN.mutex);
    EXPECT_FALSE(FLIP_SCAN.running);  // the hub already chosen starts no scan
  }
  EXPECT_EQ(change_market_hub(60003761), std::unexpected(std::string("That isn't one of the five trade hubs.")));

  hold = true;
  // The fixture's handler serves region 10000002 only, so the new hub's region needs its own,
  // parked by the same flag. An empty list still makes a good scan, with zero orders.
  esi.handle("GET", "/markets/10000043/orders", [this](const test::LoggedRequest&) {
    while (hold) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return FakeReply::json("[]");
  });
  auto changed = change_market_hub(60008494);
  ASSERT_TRUE(changed);
  EXPECT_TRUE(*changed);
  {
    std::lock_guard lock(FLIP_SCAN.mutex);
    EXPECT_TRUE(FLIP_SCAN.running);
  }
  EXPECT_EQ(load_market_hub(core::user_db_path()).name, "Amarr");
  hold = false;
  wait_until_idle();
  std::lock_guard lock(FLIP_SCAN.mutex);
  ASSERT_TRUE(FLIP_SCAN.result);
  EXPECT_EQ(FLIP_SCAN.result->hub.name, "Amarr");
  EXPECT_EQ(FLIP_SCAN.result->order_count, 0u);
}

TEST_F(FlipScanTest, EveryFaultKeepsTheLastResultOrGivesAWholeNewOne) {
  core::ScopedClock clock{[] { return 1798286400.0; }};
  core::ScopedSleeper no_sleep{[](std::chrono::milliseconds) {}};
  auto baseline = run_flip_scan();
  ASSERT_TRUE(baseline) << baseline.error();
  const auto cache = core::config().static_cache_path;
  const auto keys = test::cache_keys(cache);
  // The book must be whole; flips and deals may leave out an item whose history can't be read
  // (a note says so), and the history cache keeps what it had.
  auto summary = [](const domain::FlipScan& r) {
    return fmt::format("{} orders {} types {} prices {}", r.trader, r.order_count, r.type_count, r.prices.size());
  };
  auto found = [](const domain::FlipScan& r) {
    std::string text;
    for (const auto& f : r.flips) text += fmt::format("{} {} {};", f.name, f.buy_price, f.sell_price);
    return fmt::format("{} deals {}", text, r.deals.size());
  };
  test::FaultWalk walk;
  walk.reset = [&] {
    // This deletes the character file and empties the slot, so pilots and baseline are put back
    // after it. It also locks the slot's mutex itself, so the lock below must not be taken
    // earlier.
    test::clear_market_state();
    test::store_pilots({test::pilot(7, "Ann", {}, "", true)});
    std::lock_guard lock(FLIP_SCAN.mutex);
    FLIP_SCAN.result = *baseline;
    // Flips and counts equal those of a new full scan; the changed trader is what tells the old
    // result from a new one in summary.
    FLIP_SCAN.result->trader = "the last scan";
  };
  // Notes beyond the fixture's own (its pilot has no skills to read) say what was left out.
  walk.run = [&] {
    return test::slot_scan_outcome(
        FLIP_SCAN, start_flip_scan, [](const auto& r) -> const auto& { return r.notes; }, baseline->notes);
  };
  walk.snapshot = [&] {
    std::vector<std::string> parts;
    {
      std::lock_guard lock(FLIP_SCAN.mutex);
      // The order counts: noted_parts and claimed_parts below are numbers of parts, and found, the
      // part that may shrink with a note, stands first.
      parts.push_back(found(*FLIP_SCAN.result));
      parts.push_back(summary(*FLIP_SCAN.result));
    }
    for (auto& part : test::cache_parts(cache, keys)) parts.push_back(std::move(part));
    return parts;
  };
  walk.shows_db_text = false;
  walk.noted_parts = 1;
  walk.db_reads_fall_back = true;  // the fees and the marks of recent flips
  walk.claimed_parts = 2;
  const auto tally = test::walk_faults(walk);
  // The lower bounds catch a walk that passes because it hardly broke anything.
  EXPECT_GT(tally.http, 20);
  EXPECT_GT(tally.db, 20);
}

}  // namespace
}  // namespace kestrin::app
