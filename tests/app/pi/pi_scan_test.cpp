/*
 * Runs the PI scan against fixed web replies and a small universe database, and checks the plan,
 * the PI_SCAN slot and the template files. run_pi_scan returns a result without writing templates,
 * pi_scan_finish writes them, and pi_scan_thread carries a scan through to the slot; start_pi_scan
 * does so in the background, so tests that use it poll the slot. The slot, the database file and
 * the gate graph outlive a test, so SetUp prepares them and TearDown clears them. ScopedPiScan
 * puts another body in the scan's place where only its outcome matters.
 */
#include "app/pi/pi_scan.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <thread>

#include "../industry/industry_test_kit.hpp"
#include "app/pi/pi_catalogue.hpp"
#include "app/pi/pi_panels.hpp"
#include "app/readmodel/prefs.hpp"
#include "app/readmodel/readmodel_routes.hpp"
#include "app/web/html.hpp"
#include "core/clock.hpp"
#include "core/sde/sde_schema.hpp"
#include "fixtures/universe_fixture.hpp"
#include "platform/file_fault.hpp"
#include "support/dashboard.hpp"
#include "support/fault_walk.hpp"
#include "support/pilots.hpp"

namespace kestrin::app {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using test::FakeReply;

const std::vector<std::string> PI_SCOPES = {"esi-skills.read_skills.v1", "esi-planets.manage_planets.v1"};
constexpr std::string_view CC4 = "Alpha Barren - Mechanical Parts (CC4)";
constexpr std::string_view CC3 = "Alpha Barren - Mechanical Parts (CC3)";

// Clears the slot, as a status, error or plan left by one test would be read by the next.
void reset_pi_slot() {
  std::lock_guard lock(PI_SCAN.mutex);
  PI_SCAN.running = false;
  PI_SCAN.status.clear();
  PI_SCAN.error.clear();
  PI_SCAN.error_at = 0.0;
  PI_SCAN.result.reset();
}

// Jita (the hub) - Alpha (three planets) - Beta (one planet), the Barren chain of Mechanical
// Parts, the three planetary skills and the Barren pin types.
void write_universe() {
  // The old file goes first, so the rows are inserted into empty tables. A failed ASSERT in a
  // helper leaves only the helper, not the test that called it.
  fs::remove(core::universe_db_path());
  auto db = core::open_universe_db(core::universe_db_path());
  ASSERT_TRUE(db);
  ASSERT_TRUE(
      db->exec("INSERT INTO systems VALUES (30000142, 'Jita', 20000020, 10000002, 0.95, NULL),"
               " (30000001, 'Alpha', 20000020, 10000002, 0.9, NULL), (30000002, 'Beta', 20000020, 10000002, 0.7, NULL);"
               "INSERT INTO gates VALUES (30000142, 30000001), (30000001, 30000142), (30000001, 30000002),"
               " (30000002, 30000001);"
               "INSERT INTO planets VALUES (40000001, 30000001, 2016, 1), (40000002, 30000001, 2016, 2),"
               " (40000003, 30000001, 13, 3), (40000004, 30000002, 2016, 1), (40000005, 30000002, 30889, 2);"));
  ASSERT_TRUE(db->exec(test::fixture_text("universe_barren_chain.sql")));
  forget_gate_graph();
}

json skills(int ccu, int consolidation) {
  return {{"skills",
           {{{"skill_id", 2505}, {"trained_skill_level", ccu}},
            {{"skill_id", 2495}, {"trained_skill_level", consolidation}}}}};
}

class PiScanTest : public test::IndustryTest {
 protected:
  // Must stay above folder and prefix: members are set up in the order they're declared, and both
  // are built from its path.
  test::TempDir tmp{"pi-scan"};
  fs::path folder = tmp / "pfx/drive_c/users/steamuser/Documents/EVE/PlanetaryInteractionTemplates";
  test::ScopedEnv prefix{"VARNHOLT_WINE_PREFIX", (tmp / "pfx").string()};

  void SetUp() override {
    IndustryTest::SetUp();
    reset_pi_slot();
    fs::create_directories(folder);
    write_universe();
    test::store_pilots({test::pilot(7, "Ann", PI_SCOPES, "a", true), test::pilot(8, "Bo", PI_SCOPES, "b")});
    // The delay keeps the scan at Ann long enough for a test to see that status; tests that don't
    // need it set a reply without the delay.
    FakeReply slow = FakeReply::json(skills(4, 1).dump());
    slow.delay = std::chrono::milliseconds(400);
    esi.on("GET", "/characters/7/skills", slow);
    esi.on("GET", "/characters/8/skills", FakeReply::json(skills(3, 0).dump()));
    esi.on("GET", "/characters/7/planets",
           FakeReply::json(json::array({{{"planet_id", 40000001},
                                         {"solar_system_id", 30000001},
                                         {"planet_type", "barren"},
                                         {"upgrade_level", 4},
                                         {"num_pins", 3}}})
                               .dump()));
    esi.on("GET", "/characters/7/planets/40000001", FakeReply::json(R"({"pins": []})"));
    esi.on("GET", "/characters/8/planets", FakeReply::json("[]"));
    esi.on("GET", "/markets/10000002/history", FakeReply::json("[]"));
    fuzz.on("GET", "/aggregates/", FakeReply::json(R"({"3689": {"sell": {"min": "30000", "orderCount": "12"}}})"));
  }
  void TearDown() override {
    reset_pi_slot();
    fs::remove(core::universe_db_path());
    forget_gate_graph();
    IndustryTest::TearDown();
  }

  static std::string status() {
    std::lock_guard lock(PI_SCAN.mutex);
    return PI_SCAN.status;
  }
  static bool running() {
    std::lock_guard lock(PI_SCAN.mutex);
    return PI_SCAN.running;
  }
  // Waits about 30 seconds at most, in 3,000 steps of 10 ms. The conditions used here lock
  // PI_SCAN.mutex themselves, so a caller must not hold it.
  static void wait_until(const std::function<bool()>& done) {
    for (int i = 0; i < 3000 && !done(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_TRUE(done());
  }
};

TEST_F(PiScanTest, PlansAssignsAndWritesTheMissingTemplates) {
  // Stands for a template the user already has: the scan must leave it as it is and write just the
  // CC4 one.
  test::write_file(folder / (std::string(CC3) + ".json"), "keep me");
  start_pi_scan();
  wait_until([] { return status() == "Reading Ann…"; });
  start_pi_scan();  // a second start while the scan runs changes nothing
  EXPECT_EQ(status(), "Reading Ann…");
  EXPECT_TRUE(running());
  wait_until([] { return !running(); });

  // Held to the end of the test, since r refers to the result inside the slot. running() and
  // status() take the same mutex and can't be called from here on.
  std::lock_guard lock(PI_SCAN.mutex);
  EXPECT_EQ(PI_SCAN.error, "");
  EXPECT_EQ(PI_SCAN.status, "");
  ASSERT_TRUE(PI_SCAN.result);
  const PiScanResult& r = *PI_SCAN.result;
  EXPECT_TRUE(r.suggested);
  EXPECT_EQ(r.plan_name, "Alpha");
  EXPECT_EQ(r.hub_name, "Jita");
  EXPECT_EQ(r.cc_level, 4u);
  EXPECT_TRUE(r.notes.empty()) << r.notes.front();
  // Ann's level 1 in the slot skill gives two colonies and Bo's 0 gives one, hence the three
  // colonies shared out between the planets.
  ASSERT_EQ(r.pilots.size(), 2u);
  EXPECT_EQ(r.pilots[0].colonies.at(0).name, "Alpha I");
  ASSERT_EQ(r.planets.size(), 3u);  // the Gas planet too; Beta's planet of an unknown type is ignored
  EXPECT_EQ(r.planets[1], (PlanPlanet{"Alpha II", "Barren", 40000002, 0, 0.1, false}));
  ASSERT_EQ(r.finder.size(), 2u);
  EXPECT_EQ(r.finder[0].name, "Alpha");
  EXPECT_EQ(r.finder[0].colonies, 2u);  // one pilot a planet (3 colonies, 3 planets), and Gas is worth 0
  EXPECT_EQ(r.finder[1].name, "Beta");
  EXPECT_EQ(r.finder[1].hs_jumps, 2u);
  // Ann (two colonies) takes the later of two equal planets; Bo the other; no planet takes two.
  ASSERT_EQ(r.assignments.size(), 2u);
  EXPECT_EQ(std::pair(r.assignments[0].pilot, r.assignments[0].planet), std::pair(0ul, 1ul));
  EXPECT_EQ(std::pair(r.assignments[1].pilot, r.assignments[1].planet), std::pair(1ul, 0ul));
  EXPECT_EQ(r.assignments[0].chain.name, "Mechanical Parts");
  EXPECT_EQ(r.assignments[0].chain.price, 30000);
  // An unprofitable planet keeps an entry with an empty list; without one, at() would throw.
  EXPECT_EQ(r.planet_chains.at(40000003), std::vector<PiChain>{});
  EXPECT_EQ(r.chains_by_type.size(), 2u);

  ASSERT_EQ(r.templates.size(), 2u);
  EXPECT_EQ(r.templates_written, std::vector<std::string>{std::string(CC4)});
  EXPECT_EQ(r.templates_error, "");
  EXPECT_EQ(test::read_file(folder / (std::string(CC4) + ".json")), r.templates.at(std::string(CC4)));
  EXPECT_EQ(test::read_file(folder / (std::string(CC3) + ".json")), "keep me");
  auto doc = json::parse(r.templates.at(std::string(CC4)));
  EXPECT_EQ(doc["Pln"], 2016);
  EXPECT_EQ(doc["CmdCtrLv"], 4);
  EXPECT_TRUE(doc["Cmt"].get<std::string>().starts_with("Alpha Barren - Mechanical Parts (CC4, ")) << doc["Cmt"];
}

// A full disk while the scan writes its templates: the plan says so where the templates are
// listed, and no file is left half-written or as a temporary file.
TEST_F(PiScanTest, AFailedTemplateWriteIsShownWithThePlan) {
  auto scanned = run_pi_scan();
  ASSERT_TRUE(scanned) << scanned.error();
  std::optional<PiScanResult> result = std::move(*scanned);
  ASSERT_EQ(result->templates.size(), 2u);
  std::string error;
  {
    // The first write inside this block fails as on a full disk. run_pi_scan has written no
    // template before it, so the folder must still be empty at the end.
    platform::FileFaultScope full(platform::FileOp::write, 1, ENOSPC);
    pi_scan_finish(PI_SCAN, result, error);
  }
  EXPECT_TRUE(result->templates_written.empty());
  const std::string cause = (folder / (std::string(CC3) + ".json")).string() + ": No space left on device";
  EXPECT_EQ(result->templates_error, cause);
  const std::string page = render_pi_chain(*result, PiSettings{});
  EXPECT_NE(page.find("<b class=\"warn\">Couldn't write templates: " + html_escape(cause) + "</b>"), std::string::npos)
      << page;
  EXPECT_TRUE(fs::is_empty(folder));
}

TEST_F(PiScanTest, TheUsersSystemsArePlannedByExactNameOnce) {
  // The name alpha differs from Alpha in case and finds nothing, Beta counts once though given
  // twice, and an unknown name leaves a note. The planet's tax is saved in percent and planned as
  // a fraction: 2 becomes 0.02.
  ASSERT_TRUE(
      save_pref("pi", json{{"systems", {"alpha", "Beta", "Beta", "Nowhere"}}, {"planet_tax", {{"40000004", 2}}}}));
  esi.on("GET", "/characters/7/skills", FakeReply::json(skills(4, 1).dump()));
  auto r = run_pi_scan();
  ASSERT_TRUE(r) << r.error();
  EXPECT_FALSE(r->suggested);
  EXPECT_EQ(r->plan_name, "Beta");
  EXPECT_EQ(r->notes, (std::vector<std::string>{"No k-space system with planets called alpha.",
                                                "No k-space system with planets called Nowhere."}));
  ASSERT_EQ(r->planets.size(), 1u);
  EXPECT_EQ(r->planets[0], (PlanPlanet{"Beta I", "Barren", 40000004, 0, 0.02, true}));
  EXPECT_TRUE(r->pilots[0].colonies.at(0).name.empty());  // Alpha is not planned now
  ASSERT_EQ(r->finder.size(), 2u);
  EXPECT_TRUE(r->finder[0].mine && r->finder[1].mine);  // the finder folds the case
  EXPECT_EQ(r->assignments.size(), 2u);                 // one planet for three colonies: both pilots plant it
  EXPECT_EQ(r->templates.size(), 2u);
  EXPECT_TRUE(r->templates.contains("Beta Barren - Mechanical Parts (CC4)"));
}

TEST_F(PiScanTest, WithoutPlanetsTheScanFailsAndKeepsThePreviousResult) {
  PiScanResult previous;
  previous.plan_name = "Earlier";
  {
    std::lock_guard lock(PI_SCAN.mutex);
    PI_SCAN.result = previous;
  }
  {
    auto db = core::Db::open(core::universe_db_path());
    ASSERT_TRUE(db);
    ASSERT_TRUE(db->exec("DROP TABLE planets"));
  }
  esi.on("GET", "/characters/7/skills", FakeReply::json(skills(4, 1).dump()));
  // Called directly, so the scan has ended when the call returns and no wait is needed. The mutex
  // is taken after it, as the scan itself writes the slot.
  pi_scan_thread();
  std::lock_guard lock(PI_SCAN.mutex);
  EXPECT_EQ(PI_SCAN.error, PI_PLANETS_NOT_LOADED);
  EXPECT_EQ(PI_SCAN.status, "");
  EXPECT_FALSE(PI_SCAN.running);
  ASSERT_TRUE(PI_SCAN.result);
  EXPECT_EQ(PI_SCAN.result->plan_name, "Earlier");
}

TEST_F(PiScanTest, ACrashKeepsThePreviousResultWithTheScansOwnText) {
  {
    std::lock_guard lock(PI_SCAN.mutex);
    PI_SCAN.result.emplace().plan_name = "Earlier";
    // Set by hand, since the scan isn't begun through start_pi_scan; the test then shows that a
    // crash clears it.
    PI_SCAN.running = true;
  }
  // The exception's own text must not reach the slot: the error there is PI_SCAN_STOPPED.
  ScopedPiScan crash{[]() -> std::expected<PiScanResult, std::string> { throw std::runtime_error("boom"); }};
  pi_scan_thread();
  std::lock_guard lock(PI_SCAN.mutex);
  EXPECT_EQ(PI_SCAN.error, PI_SCAN_STOPPED);
  EXPECT_FALSE(PI_SCAN.running);
  EXPECT_EQ(PI_SCAN.result->plan_name, "Earlier");
}

TEST_F(PiScanTest, RescanRouteStartsTheScanAndGoesBackToThePage) {
  // The body fails at once, and its text must reach the slot unchanged. The return type is spelled
  // out because a bare std::unexpected would not name the result type.
  ScopedPiScan body{[] { return std::expected<PiScanResult, std::string>(std::unexpected("No luck.")); }};
  test::TestDashboard dash;
  auto rescan = dash.send("POST", "/pi/rescan", {"Origin: http://" + dash.host(), dash.cookie()}, "");
  EXPECT_EQ(rescan.status, 303);
  EXPECT_EQ(rescan.header("location"), std::optional<std::string>("/pi"));
  wait_until([] { return !running(); });
  std::lock_guard lock(PI_SCAN.mutex);
  EXPECT_EQ(PI_SCAN.error, "No luck.");
}

TEST(PiHubPrices, SellMinAndOrderCountAboveZero) {
  // Prices and counts may be text or numbers, as 1 and 2 show. Item 3 has no price above zero, 4
  // has no orders and 5 has no sell side, so those three are left out rather than priced at zero.
  const AggregateMap aggregates = {
      {1, {{"sell", {{"min", "12.5"}, {"orderCount", "3"}}}}},
      {2, {{"sell", {{"min", 7}, {"orderCount", 1}}}}},
      {3, {{"sell", {{"min", 0}, {"orderCount", 4}}}}},
      {4, {{"sell", {{"min", 9}, {"orderCount", "0"}}}}},
      {5, {{"buy", {{"max", 9}}}}},
  };
  EXPECT_EQ(hub_sell_prices(aggregates), (std::map<std::int64_t, double>{{1, 12.5}, {2, 7}}));
}

TEST_F(PiScanTest, EveryFaultKeepsTheLastPlanOrGivesANewOneWithItsNotes) {
  // Waits through the sleeper return at once and the clock stands still at the moment captured
  // here, so repeated runs neither slow down nor differ by their time.
  core::ScopedSleeper no_sleep{[](std::chrono::milliseconds) {}};
  core::ScopedClock clock{[now = core::now_unix_secs()] { return now; }};
  esi.on("GET", "/characters/7/skills", FakeReply::json(skills(4, 1).dump()));
  auto baseline = run_pi_scan();
  ASSERT_TRUE(baseline) << baseline.error();
  const auto cache = core::config().static_cache_path;
  const auto keys = test::cache_keys(cache);
  test::FaultWalk walk;
  // Each run begins without cached answers, so that its requests are made again and can fail, and
  // from a plan with a name of its own, by which the snapshot tells a kept plan from a new one.
  walk.reset = [&] {
    test::forget_cached_answers(cache);
    forget_gate_graph();
    std::lock_guard lock(PI_SCAN.mutex);
    PI_SCAN.result = *baseline;
    PI_SCAN.result->plan_name = "the last plan";
  };
  walk.run = [&] {
    return test::slot_scan_outcome(
        PI_SCAN, start_pi_scan, [](const auto& r) -> const auto& { return r.notes; }, baseline->notes);
  };
  // The first two parts describe the plan, by its content and by whether it is new; the cached
  // answers follow. There is a result to read because reset put one in and a failed scan keeps it.
  // The inner block frees the mutex before the cache is read.
  walk.snapshot = [&] {
    std::vector<std::string> parts(2);
    {
      std::lock_guard lock(PI_SCAN.mutex);
      const auto& r = *PI_SCAN.result;
      parts[0] =
          fmt::format("{} pilots {} planets {} assignments", r.pilots.size(), r.planets.size(), r.assignments.size());
      for (const auto& a : r.assignments) parts[0] += ";" + a.chain.name;
      parts[1] = r.plan_name == "the last plan" ? r.plan_name : "a new plan";
    }
    for (auto& part : test::cache_parts(cache, keys)) parts.push_back(std::move(part));
    return parts;
  };
  walk.noted_parts = 1;
  walk.db_reads_fall_back = true;  // the PI and industry settings, the fees
  walk.claimed_parts = 2;
  walk.shows_db_text = false;
  const auto tally = test::walk_faults(walk);
  // A walk that met hardly any requests or queries would pass without proving much, so both counts
  // have a floor.
  EXPECT_GT(tally.http, 10);
  EXPECT_GT(tally.db, 10);
}

}  // namespace
}  // namespace kestrin::app
