/*
 * Checks the scan that finds goods to buy at one trade hub and sell at another, and the tab that
 * shows its result. Tests seed cached price histories and a small star map, let a fake Fuzzwork
 * answer the price requests, then run the scan directly or through its background start. Scan and
 * tab meet in the global HAUL_SCAN slot, guarded by its mutex, so the fixture empties it around
 * each test. Histories and fake answers must be in place before a scan begins. The last test
 * repeats the scan under injected faults.
 */
#include "app/market/haul_scan.hpp"

#include <fmt/format.h>

#include <chrono>
#include <thread>

#include "../market/market_test_kit.hpp"
#include "app/market/haul_tab.hpp"
#include "app/market/market.hpp"
#include "app/readmodel/prefs.hpp"
#include "app/readmodel/readmodel_routes.hpp"
#include "app/web/html.hpp"
#include "core/sde/sde_schema.hpp"
#include "fixtures/universe_fixture.hpp"
#include "support/fault_walk.hpp"

namespace kestrin::app {
namespace {

using nlohmann::json;
using test::FakeReply;

constexpr std::int64_t JITA = 60003760, AMARR = 60008494, DODIXIE = 60011866, HEK = 60005686;

// The hubs' systems: Dodixie one high-sec jump from Jita, Amarr two, Hek one; Rens only over
// low-sec.
constexpr std::string_view HUB_MAP = R"(
INSERT INTO regions VALUES (10000002, 'The Forge');
INSERT INTO systems VALUES
  (30000142, 'Jita', 1, 10000002, 0.9, NULL), (30002187, 'Amarr', 1, 10000002, 1.0, NULL),
  (30002659, 'Dodixie', 1, 10000002, 0.9, NULL), (30002510, 'Rens', 1, 10000002, 0.9, NULL),
  (30002053, 'Hek', 1, 10000002, 0.5, NULL), (30000001, 'Mid', 1, 10000002, 0.8, NULL),
  (30000002, 'Low', 1, 10000002, 0.3, NULL);
INSERT INTO gates VALUES (30000142, 30002659), (30000142, 30000001), (30000001, 30002187),
  (30000142, 30002053), (30000142, 30000002), (30000002, 30002510);
INSERT INTO type_info VALUES
  (34, 'Tritanium', 18, 'Mineral', 4, 'Material', NULL, 1, 0.01, 1),
  (35, 'Pyerite', 18, 'Mineral', 4, 'Material', NULL, 1, 0.01, 1),
  (38, 'Nocxium', 18, 'Mineral', 4, 'Material', NULL, 1, 0.01, 1),
  (587, 'Rifter', 25, 'Frigate', 6, 'Ship', NULL, 1, 27289.0, 1);
)";

// The slot is global and outlives a test, so leftovers would show up in the next one. This clears
// the fields but doesn't stop a scan that is still running; a test that starts one has to wait for
// its end first.
void reset_haul_slot() {
  std::lock_guard lock(HAUL_SCAN.mutex);
  HAUL_SCAN.running = false;
  HAUL_SCAN.status.clear();
  HAUL_SCAN.error.clear();
  HAUL_SCAN.error_at = 0.0;
  HAUL_SCAN.result.reset();
}

// Writes the sell minimum as a string and the other prices as numbers, so the scan has to read
// both forms. The tests fill sell_min for Jita, where goods are sold, and the percentile and
// volume for the hubs they are bought at.
json aggregate(double buy_max, double sell_min, double sell_percentile, double sell_volume) {
  return {{"buy", {{"max", buy_max}, {"orderCount", 5}}},
          {"sell", {{"min", fmt::format("{}", sell_min)}, {"percentile", sell_percentile}, {"volume", sell_volume}}}};
}

class HaulTest : public test::MarketTest {
 protected:
  // The graph is forgotten after the new map is written, so that routes are worked out from this
  // map and not from one read earlier. With fees and the price per jump at zero, the expected
  // profits are plain price differences times units.
  void SetUp() override {
    test::MarketTest::SetUp();
    reset_haul_slot();
    test::write_universe_sql(core::universe_db_path(), HUB_MAP);
    forget_gate_graph();
    ASSERT_TRUE(save_pref("trader_fees", json{{"broker_pct", 0.0}, {"sales_tax_pct", 0.0}}));
    ASSERT_TRUE(save_pref("industry", json{{"per_jump", 0.0}}));
  }
  void TearDown() override {
    reset_haul_slot();
    // The file goes first and the graph after it: a graph left in memory would still give the next
    // test routes from a map that no longer exists.
    std::filesystem::remove(core::universe_db_path());
    forget_gate_graph();
    test::MarketTest::TearDown();
  }
  // Takes the full cache key, so a test can also store another region's history. The days are
  // identical and carry no date, which makes the daily mean equal to the volume and average passed
  // in.
  void history(const std::string& key, int days, double volume, double average) {
    json body = json::array();
    for (int i = 0; i < days; ++i) body.push_back({{"volume", volume}, {"average", average}});
    ASSERT_TRUE(core::ttl_put(core::open_static_cache(), key, body, 600));
  }
  // Aggregates by station; a station without an entry answers 500.
  void serve_fuzzwork(std::map<std::int64_t, json> by_station) {
    // The handler owns the map, because it runs after this function has returned. A request
    // without a station looks up 0 and fails like an unknown one. A station that is listed with an
    // empty object answers normally but has no prices.
    fuzz.handle("GET", "/aggregates/", [by_station = std::move(by_station)](const test::LoggedRequest& r) {
      auto it = by_station.find(std::stoll(r.param("station").value_or("0")));
      if (it == by_station.end()) return FakeReply::text("down", 502);
      return FakeReply::json(it->second.dump());
    });
  }
};

TEST_F(HaulTest, ScanPricesTheOtherHubsAndNotesTheSkippedOnes) {
  history("history:34", 30, 1000, 30);           // 30,000 ISK a day
  history("history:587", 30, 30, 400'000);       // 12,000,000 ISK a day: priced first
  history("history:35", 30, 4.99, 1'000'000);    // too few units a day
  history("history:38", 30, 5, 0);               // no price
  // At 100 x 100 = 10,000 ISK a day this item comes third, after the Rifter and Tritanium. It is
  // priced with them, but without a type_info row it gives no result, although Dodixie sells it at
  // 1 and Jita at 200.
  history("history:36", 30, 100, 100);           // no type_info row
  history("history:10000043:34", 30, 1e6, 1e6);  // Amarr's, not The Forge's
  // The Rifter: 2,500 m³ packaged.
  esi.on("GET", "/universe/types/587", FakeReply::json(R"({"type_id":587,"packaged_volume":2500.0})"));
  // Hek has no entry, so its request fails and the hub is noted as skipped. Rens needs none, since
  // it drops out for lack of a route before prices are asked.
  serve_fuzzwork({
      {JITA,
       json{{"34", aggregate(0, 20, 0, 0)}, {"587", aggregate(0, 500'000, 0, 0)}, {"36", aggregate(0, 200, 0, 0)}}},
      {AMARR, json{{"34", aggregate(0, 0, 11, 500)}, {"587", aggregate(0, 0, 300'000, 3)}}},
      {DODIXIE, json{{"34", aggregate(0, 0, 12, 50)}, {"36", aggregate(0, 0, 1, 1000)}}},
  });

  auto scan = run_haul_scan();
  ASSERT_TRUE(scan) << scan.error();
  EXPECT_EQ(scan->hub, domain::TRADE_HUBS[0]);
  EXPECT_EQ(scan->items_checked, 3u);  // 587, 34, 36
  EXPECT_EQ(scan->skipped, (std::vector<std::string>{"Rens (no high-sec route)", "Hek (Fuzzwork answered 502)"}));
  // Units are a tenth of the daily volume here, within what the source has listed: 30 a day gives
  // 3 Rifters, and 1,000 a day gives 100 Tritanium at Amarr but 50 at Dodixie, where no more are
  // for sale. Volumes follow: 3 x 2,500 m³ = 7,500 and 100 x 0.01 m³ = 1.
  struct Want {
    std::int64_t type_id;
    std::string_view from;
    std::int32_t jumps;
    double units;
    double volume_m3;
  };
  // Profit: the Rifter listed at its 400,000 average, 3 x 100,000; Tritanium listed at 19.99,
  // from Amarr 100 x 8.99, from Dodixie 50 x 7.99 (its share of 1,000 a day and what's listed).
  const Want wants[] = {{587, "Amarr", 2, 3, 7500}, {34, "Amarr", 2, 100, 1}, {34, "Dodixie", 1, 50, 0.5}};
  // Stops the test on a wrong count, because the loop indexes the rows by the expected list. The
  // rows come by falling profit: 300,000, then 899, then 399.5.
  ASSERT_EQ(scan->rows.size(), std::size(wants));
  for (std::size_t i = 0; i < std::size(wants); ++i) {
    const auto& row = scan->rows[i];
    EXPECT_EQ(row.type_id, wants[i].type_id) << i;
    EXPECT_EQ(row.from_hub.name, wants[i].from) << i;
    EXPECT_EQ(row.jumps, wants[i].jumps) << i;
    EXPECT_EQ(row.units, wants[i].units) << i;
    // Compared with a tolerance because 0.01 has no exact binary form; the unit counts are whole
    // numbers and can be compared exactly.
    EXPECT_NEAR(row.volume_m3, wants[i].volume_m3, 1e-9) << i;
  }
  EXPECT_EQ(scan->rows[0].name, "Rifter");
  // The home station is never asked as a source, and every source once.
  EXPECT_EQ(fuzz.count("GET", "/aggregates/"), 4);
  // One request per station carries all the items, in order of ISK traded a day: 12,000,000,
  // 30,000 and 10,000.
  for (const auto& r : fuzz.requests("GET", "/aggregates/")) EXPECT_EQ(r.param("types"), "587,34,36");
  // A scan called directly also writes its progress to the slot, and the text of the last hub
  // asked stays there after it returns.
  EXPECT_EQ(HAUL_SCAN.status, "Pricing at Hek…");
}

TEST_F(HaulTest, ScanFailures) {
  auto none = run_haul_scan();
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error(), "No Jita market history cached yet. Run the Flip finder scan first.");
  EXPECT_EQ(fuzz.total(), 0);

  history("history:34", 30, 5, 10);  // 5 units a day is enough
  // With no station served, a single failed request ends the whole scan, whereas a source hub that
  // fails while Jita answers is only noted as skipped.
  serve_fuzzwork({});
  auto no_fuzzwork = run_haul_scan();
  ASSERT_FALSE(no_fuzzwork);
  EXPECT_EQ(no_fuzzwork.error(), "Fuzzwork answered 502. Try again in a minute.");
  EXPECT_EQ(fuzz.count("GET", "/aggregates/"), 1);
}

// Without history to haul, the scan says what the last Flip finder scan of the hub came to: the
// advice to run it only before any ran.
TEST_F(HaulTest, WithoutHistoryTheScanTellsWhatTheFlipScanCameTo) {
  // Each expected message begins with this sentence; what follows it depends on the state of
  // FLIP_SCAN.
  const std::string none = "No Jita market history cached yet.";
  domain::FlipScan empty;
  empty.hub = domain::TRADE_HUBS[0];
  empty.type_count = 812;
  // Differs from the empty scan by its candidates: with 0 candidates the message speaks of the 812
  // listed items, with 40 it speaks of their histories and adds the scan's notes.
  domain::FlipScan quiet = empty;
  quiet.candidate_count = 40;
  quiet.notes = {"Couldn't read the market history of 40 items; they are left out of flips and deals."};
  domain::FlipScan elsewhere = empty;
  elsewhere.hub = domain::TRADE_HUBS[1];
  // The texts also pin the closing full stop: "ESI answered 503" gets one added, while the error
  // that already ends in one isn't given a second.
  struct Case {
    const char* what;
    std::optional<domain::FlipScan> result;
    std::string error;
    std::string said;
  };
  const Case cases[] = {
      {"no scan yet", std::nullopt, "", none + " Run the Flip finder scan first."},
      {"a scan of another hub", elsewhere, "", none + " Run the Flip finder scan first."},
      {"a failed scan", std::nullopt, "ESI: EVE_CONTACT is unset. Open /access and save a contact email or URL.",
       none + " The last Flip finder scan failed: ESI: EVE_CONTACT is unset. Open /access and save a contact email "
              "or URL."},
      {"a failure after a good scan", quiet, "ESI answered 503",
       none + " The last Flip finder scan failed: ESI answered 503."},
      {"a scan that found nothing", empty, "",
       none + " The last Flip finder scan found no item worth a history among the 812 items listed at Jita."},
      {"a scan whose histories weren't read", quiet, "",
       none + " The last Flip finder scan read the histories of 40 candidates, and none sells 5 a day at a price. "
              "Couldn't read the market history of 40 items; they are left out of flips and deals."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    {
      // The lock is held in its own block, so it is released before run_haul_scan reads the same
      // slot.
      std::lock_guard lock(FLIP_SCAN.mutex);
      FLIP_SCAN.result = c.result;
      if (FLIP_SCAN.result) FLIP_SCAN.result->fetched_at = 1000.0;
      FLIP_SCAN.error = c.error;
      // Set later than the result's 1000, so in the case that has both, the failure is the newer
      // event and the message reports it instead of the older result.
      FLIP_SCAN.error_at = c.error.empty() ? 0.0 : 2000.0;
    }
    auto scan = run_haul_scan();
    ASSERT_FALSE(scan);
    EXPECT_EQ(scan.error(), c.said);
  }
  EXPECT_EQ(fuzz.total(), 0);
}

// Without universe.db no hub has a route: the scan says the map is missing, not that every hub
// is out of reach, and prices nothing.
TEST_F(HaulTest, WithoutTheStarMapTheScanSaysSo) {
  // A usable history is needed here, or the scan would end with the message about missing history
  // before it came to the map.
  history("history:34", 30, 1000, 30);
  std::filesystem::remove(core::universe_db_path());
  // SetUp wrote a map, so removing the file isn't enough: a graph kept in memory could still
  // supply routes.
  forget_gate_graph();
  auto scan = run_haul_scan();
  ASSERT_FALSE(scan);
  EXPECT_EQ(scan.error(), "The star map isn't loaded yet (universe.db is missing).");
  EXPECT_EQ(fuzz.total(), 0);
}

TEST_F(HaulTest, StartIsSingleFlightAndAFailureKeepsTheLastResult) {
  domain::HaulScan old;
  old.hub = domain::TRADE_HUBS[0];
  {
    // Pretends that a scan is running without starting a thread, so nothing else can change the
    // status before it is checked.
    std::lock_guard lock(HAUL_SCAN.mutex);
    HAUL_SCAN.running = true;
    HAUL_SCAN.status = "Pricing at Amarr…";
  }
  start_haul_scan();  // one is running: nothing changes
  {
    std::lock_guard lock(HAUL_SCAN.mutex);
    EXPECT_EQ(HAUL_SCAN.status, "Pricing at Amarr…");
    HAUL_SCAN.running = false;
    HAUL_SCAN.result = old;
  }
  start_haul_scan();  // no history cached: fails
  // Waits up to 500 x 10 ms = 5 s for the background scan. The lock is held just for the check and
  // is released before the sleep, since the scan needs the same mutex to store its outcome. If the
  // time runs out, the check of running below fails.
  for (int i = 0; i < 500; ++i) {
    {
      std::lock_guard lock(HAUL_SCAN.mutex);
      if (!HAUL_SCAN.running) break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  std::lock_guard lock(HAUL_SCAN.mutex);
  EXPECT_FALSE(HAUL_SCAN.running);
  EXPECT_EQ(HAUL_SCAN.error, "No Jita market history cached yet. Run the Flip finder scan first.");
  EXPECT_EQ(HAUL_SCAN.status, "Scanning the other hubs…");  // the last progress text stays
  EXPECT_TRUE(HAUL_SCAN.result.has_value());
}

// The numbers are picked for how they print, not to add up: profit isn't units times
// profit_per_unit, which shows that the tab prints the stored values. 1234.6 m³ shows as 1,235, a
// courier cost of 12.5 as 12 and a return of 0.127 as 13%.
domain::HaulRow haul_row(std::string name, double profit) {
  domain::HaulRow r;
  r.name = std::move(name);
  r.type_id = 34;
  r.buy_price = 1'000;
  r.sell_price = 2'000;
  r.courier_per_unit = 12.5;
  r.profit_per_unit = 900;
  r.units = 3;
  r.profit = profit;
  r.roi = 0.127;
  r.volume_m3 = 1234.6;
  r.listed = true;
  r.from_hub = domain::TRADE_HUBS[1];
  r.jumps = 9;
  return r;
}

TEST_F(HaulTest, TabBeforeTheFirstScanAndWhileItRuns) {
  const std::string empty_panel =
      "<section class=\"panel\"><header><h2>Hauling</h2></header><div class=\"body\"><p>No hauling scan yet. Rescan "
      "(above) or wait for the background job (every 30 minutes).</p></div></section>";
  EXPECT_EQ(render_haul_tab(), empty_panel);
  {
    // The slot is filled in a block of its own, so the mutex is free again when the tab is
    // rendered from it.
    std::lock_guard lock(HAUL_SCAN.mutex);
    HAUL_SCAN.running = true;
    HAUL_SCAN.status = "Scanning the other hubs…";
    HAUL_SCAN.error = "old <error>";  // a running scan shows its progress only
  }
  EXPECT_EQ(render_haul_tab(), "<p>Scanning the other hubs…</p>" + empty_panel);
}

TEST_F(HaulTest, TabRowsSummaryAndWarnings) {
  domain::HaulScan scan;
  scan.hub = domain::TRADE_HUBS[0];
  scan.items_checked = 321;
  // The fraction of a second is cut off in the page, not rounded up to :10.
  scan.scanned_at = 1'740'837'909.75;  // 2025-03-01T14:05:09Z
  scan.skipped = {"Rens (no high-sec route)", "H<e>k & co"};
  // All 200 rows count as items that clear the bar, but the total covers the first 150: 150 x
  // 1,000,000 = 150.00M. The first name holds markup to check the escaping.
  for (int i = 0; i < 200; ++i) scan.rows.push_back(haul_row(i == 0 ? "A<b>&" : fmt::format("r{}", i), 1'000'000));
  {
    std::lock_guard lock(HAUL_SCAN.mutex);
    HAUL_SCAN.result = scan;
    HAUL_SCAN.error = "Fuzzwork didn't answer. Try again in a minute.";
  }
  // The user's hub is now Amarr while the stored result sells into Jita, which is what brings up
  // the warning to rescan.
  ASSERT_TRUE(set_market_hub(AMARR));
  ASSERT_TRUE(save_pref("industry", json{{"share_pct", 25}, {"per_jump", 2'000'000}, {"load_m3", 12000}}));
  const auto tab = render_haul_tab();

  // The failure above the old rows, then the hub warning.
  EXPECT_TRUE(
      tab.starts_with("<p class=\"bad\">Fuzzwork didn't answer. Try again in a minute.</p>"
                      "<p class=\"warnc\">These results sell into Jita. Rescan to sell into Amarr.</p>"))
      << tab.substr(0, 300);
  EXPECT_NE(tab.find("<header><h2>Hauling into Jita</h2><span class=\"sub\">buy at another hub, courier it, sell "
                     "here</span></header><p class=\"summary\"><b>200</b> items clear 5% after fees and courier, <b "
                     "class=\"good\">150.00M</b> if you did the top 150. Checked 321 items, scanned <span "
                     "data-ago=\"2025-03-01T14:05:09Z\">2025-03-01T14:05:09Z</span>. <span class=\"warnc\">Skipped: "
                     "Rens (no high-sec route), H&lt;e&gt;k &amp; co.</span><span class=\"muted\">Buy price"),
            std::string::npos)
      << tab.substr(0, 2000);
  // The share refers to Jita, the hub of the scan, not to the user's current one. The collateral
  // isn't saved by this test, so 1.50B is the default.
  EXPECT_NE(tab.find("capped at your 25% share of Jita's daily volume. Courier 2.00M a high-sec jump per 12,000 m³ or "
                     "1.50B collateral (Industry settings)."),
            std::string::npos)
      << tab.substr(0, 2000);
  EXPECT_NE(tab.find("<tr><td>A&lt;b&gt;&amp;</td><td>Amarr <span class=\"muted small\">9j</span></td><td "
                     "class=\"num\">1.00K</td><td class=\"num\">2.00K <span class=\"muted small\">list</span></td><td "
                     "class=\"num\">3</td><td class=\"num\">1,235</td><td class=\"num\">12</td><td "
                     "class=\"num\">900</td><td class=\"num\"><b class=\"good\">1.00M</b></td><td "
                     "class=\"num\">13%</td></tr>"),
            std::string::npos)
      << tab.substr(0, 2000);
  // Row 0 has the special name, so r149 is the 150th row and the last one shown.
  EXPECT_NE(tab.find("<td>r149</td>"), std::string::npos);
  EXPECT_EQ(tab.find("<td>r150</td>"), std::string::npos);

  // No rows: the zero total and the one-cell row.
  {
    // With the result's hub now the same as the user's and the error cleared, neither warning
    // applies, so the tab has to start with the panel itself.
    std::lock_guard lock(HAUL_SCAN.mutex);
    HAUL_SCAN.result->rows.clear();
    HAUL_SCAN.result->skipped.clear();
    HAUL_SCAN.result->hub = domain::TRADE_HUBS[1];
    HAUL_SCAN.error.clear();
    HAUL_SCAN.error_at = 0.0;
  }
  const auto none = render_haul_tab();
  EXPECT_TRUE(none.starts_with("<section class=\"panel\"><header><h2>Hauling into Amarr</h2>")) << none;
  EXPECT_NE(none.find("<b>0</b> items clear 5% after fees and courier, <b class=\"good\">" + fmt_isk_short(0) +
                      "</b> if you did the top 0."),
            std::string::npos)
      << none;
  // The cell spans ten columns, as many as a filled row has.
  EXPECT_NE(none.find("<tbody><tr><td colspan=\"10\" class=\"muted\">Nothing clears the bar right now.</td></tr>"),
            std::string::npos);
}

TEST_F(HaulTest, EveryFaultKeepsTheLastResultOrNamesTheHubsItSkipped) {
  // Skips the waits between retries, which would add up over the many runs, and the fixed clock
  // below keeps times equal from one run to the next.
  core::ScopedSleeper no_sleep{[](std::chrono::milliseconds) {}};
  core::ScopedClock clock{[now = core::now_unix_secs()] { return now; }};
  history("history:34", 30, 1000, 30);
  history("history:587", 30, 30, 400'000);
  esi.on("GET", "/universe/types/587", FakeReply::json(R"({"type_id":587,"packaged_volume":2500.0})"));
  serve_fuzzwork({
      {JITA, json{{"34", aggregate(0, 20, 0, 0)}, {"587", aggregate(0, 500'000, 0, 0)}}},
      {AMARR, json{{"34", aggregate(0, 0, 11, 500)}, {"587", aggregate(0, 0, 300'000, 3)}}},
      {DODIXIE, json{{"34", aggregate(0, 0, 12, 50)}}},
      {HEK, json::object()},
  });
  // The run without faults comes first: it gives the result the others are measured against, and
  // it fills the cache from which the keys are then listed. Hek answers with no prices here, so
  // Rens is the one hub skipped without a fault.
  auto baseline = run_haul_scan();
  ASSERT_TRUE(baseline) << baseline.error();
  const auto cache = core::config().static_cache_path;
  const auto keys = test::cache_keys(cache);
  test::FaultWalk walk;
  // Brings each run back to the same start. Cached answers are dropped so that the requests are
  // made again, but the histories stay, because they are the scan's input and without them it
  // would stop at once.
  walk.reset = [&] {
    core::clear_esi_response_cache();
    if (auto db = core::open_cache_connection(cache)) (void)db->exec("DELETE FROM ttl WHERE key NOT LIKE 'history:%'");
    std::lock_guard lock(HAUL_SCAN.mutex);
    HAUL_SCAN.result = *baseline;
    // A finished scan would count 2 items, so a 0 found after a run means that the earlier result
    // was kept.
    HAUL_SCAN.result->items_checked = 0;  // marks the last result
  };
  walk.run = [&] {
    return test::slot_scan_outcome(
        HAUL_SCAN, start_haul_scan, [](const auto& r) -> const auto& { return r.skipped; }, baseline->skipped, ", ");
  };
  // Puts the rows first, the item count and hub second, and the cache entries after them. The part
  // counts set below go with this order, so change them together. The result can be read without a
  // check because reset has stored one.
  walk.snapshot = [&] {
    std::vector<std::string> parts(2);
    {
      std::lock_guard lock(HAUL_SCAN.mutex);
      for (const auto& row : HAUL_SCAN.result->rows) {
        parts[0] += fmt::format("{} from {} x {};", row.name, row.from_hub.name, row.units);
      }
      parts[1] = fmt::format("{} items checked at {}", HAUL_SCAN.result->items_checked, HAUL_SCAN.result->hub.name);
    }
    for (auto& part : test::cache_parts(cache, keys)) parts.push_back(std::move(part));
    return parts;
  };
  walk.noted_parts = 1;
  walk.db_reads_fall_back = true;  // the fees and courier terms
  walk.claimed_parts = 2;
  walk.shows_db_text = false;
  const auto tally = test::walk_faults(walk);
  // Guards against a walk that meets hardly any faults and would therefore pass without testing
  // much.
  EXPECT_GT(tally.http, 10);
  EXPECT_GT(tally.db, 10);
}

}  // namespace
}  // namespace kestrin::app
