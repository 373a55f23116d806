/*
 * Runs sync_industry_jobs against fake ESI and Fuzzwork servers and checks what ends up in the
 * industry_jobs table. A run asks for the jobs of the pilots, adds new ones with product, units
 * and material cost worked out from static data and prices, refreshes those already stored, and
 * returns its problems as text. The fixture builds a small static database for this, and set_scan
 * can supply prices and a blueprint through the shared scan slot. ESI replies are cached, so a
 * test that changes a reply for a second run has to clear that cache first. Beyond the plain path,
 * the tests cover failed requests, failed database writes and two runs at once.
 */
#include "app/industry/industry_sync.hpp"

#include <gtest/gtest.h>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <thread>

#include "app/jobs/jobs.hpp"
#include "app/readmodel/prefs.hpp"
#include "app/readmodel/readmodel_sync_notes.hpp"
#include "core/sde/sde_schema.hpp"
#include "domain/text.hpp"
#include "industry_test_kit.hpp"
#include "support/fault_walk.hpp"
#include "support/log_capture.hpp"
#include "support/pilots.hpp"

namespace kestrin::app {
namespace {

using nlohmann::json;
using test::FakeReply;

// A pilot stored without this scope isn't asked for jobs.
const std::vector<std::string> JOBS_SCOPE = {"esi-industry.read_character_jobs.v1"};

// One stored row: (activity, blueprint, product, runs, units, cost, material cost, facility,
// start, end, status).
struct StoredJob {
  std::int64_t activity = 0;
  std::int64_t blueprint = 0;
  // Empty when the column is NULL, which happens when neither the game nor the static data gives a
  // product.
  std::optional<std::int64_t> product;
  std::int64_t runs = 0;
  std::int64_t units = 0;
  double cost = 0;
  double material_cost = 0;
  std::int64_t facility = 0;
  std::string start, end, status;
  // Compares every field, so a test that expects whole rows also notices a column that changed by
  // mistake.
  bool operator==(const StoredJob&) const = default;
};

// Reads the whole archive keyed by job id, so a test can compare it with a map in one step and an
// extra row fails as well.
std::map<std::int64_t, StoredJob> stored_jobs() {
  std::map<std::int64_t, StoredJob> out;
  auto db = core::open_user_db(core::user_db_path());
  EXPECT_TRUE(db);
  (void)db->each(
      "SELECT job_id, activity, blueprint_type_id, product_type_id, runs, units, cost, material_cost, facility_id,"
      " start_date, end_date, status FROM industry_jobs",
      [&](const core::Row& r) {
        // The order of the columns must match the order of the fields in StoredJob. The product is
        // read as optional, so after the star it can still be empty.
        out[*r.i64(0)] = {*r.i64(1), *r.i64(2), *r.opt_i64(3), *r.i64(4),   *r.i64(5),  *r.f64(6),
                          *r.f64(7), *r.i64(8), *r.text(9),    *r.text(10), *r.text(11)};
      });
  return out;
}

// One job as ESI lists it. The blueprint's item id is 9000 plus its type, so a job of blueprint 1
// points at item 9001, the copy that set_scan gives to Ann. There is no product_type_id; tests
// that need one add it.
json job(std::int64_t id, std::int64_t activity, std::int64_t blueprint, std::int64_t runs, const std::string& status,
         double cost = 0) {
  return {{"job_id", id},
          {"activity_id", activity},
          {"blueprint_type_id", blueprint},
          {"blueprint_id", 9000 + blueprint},
          {"runs", runs},
          {"status", status},
          {"cost", cost},
          {"facility_id", 60003760},
          {"start_date", "2026-01-01T00:00:00Z"},
          {"end_date", "2026-01-02T00:00:00Z"}};
}

// A Fuzzwork price reply: type ids as text keys, each with its lowest sell price.
json sells(std::initializer_list<std::pair<int, double>> prices) {
  json out = json::object();
  for (auto [id, price] : prices) out[std::to_string(id)] = {{"sell", {{"orderCount", "1"}, {"min", price}}}};
  return out;
}

class IndustrySyncTest : public test::IndustryTest {
 protected:
  void SetUp() override {
    test::IndustryTest::SetUp();
    // A file left from before would still hold the blueprint rows, or the broken content one of
    // the tests writes into it.
    std::filesystem::remove(core::universe_db_path());
    auto db = core::open_universe_db(core::universe_db_path());
    ASSERT_TRUE(db);
    // Blueprint 1 makes 10 units of 587 a run from 34 and 35; blueprint 2 makes 588 from 36.
    ASSERT_TRUE(
        db->exec("INSERT OR REPLACE INTO meta VALUES ('schema', '9'), ('build', '3000000');"
                 "INSERT INTO bp_activity VALUES (1, 'manufacturing', 600, 587, 10), (2, 'manufacturing', 60, 588, 1);"
                 "INSERT INTO bp_materials VALUES (1, 34, 10), (1, 35, 7), (2, 36, 1);"));
  }
  void TearDown() override {
    std::filesystem::remove(core::universe_db_path());
    test::IndustryTest::TearDown();
  }
  // Puts a finished scan in the slot that the sync takes its prices and blueprint efficiency from.
  // The base fixture empties the slot again after the test.
  void set_scan(std::map<std::int64_t, double> prices, std::int32_t me_of_bp1) {
    IndustryScan scan;
    scan.material_prices = std::move(prices);
    IndustryPilot pilot;
    pilot.blueprints.push_back({1, "Ann", 9001, -1, me_of_bp1, 0});
    scan.pilots.push_back(pilot);
    // The slot is shared with scan threads, so the result is swapped under its mutex. Readers who
    // already hold the old scan keep it, as it is a shared pointer to a const object.
    std::lock_guard lock(INDUSTRY_SCAN.mutex);
    INDUSTRY_SCAN.result = std::make_shared<const IndustryScan>(std::move(scan));
  }
};

TEST_F(IndustrySyncTest, StoresEachJobOnceThenRefreshesOnlyStatusEndAndCost) {
  // Ann answers, Bo is refused by the server, and Cy lacks the scope. One failing pilot must not
  // keep the jobs of another from being stored.
  test::store_pilots({test::pilot(7, "Ann", JOBS_SCOPE, "a", true), test::pilot(8, "Bo", JOBS_SCOPE, "b"),
                      test::pilot(9, "Cy", {}, "c")});
  set_scan({{34, 2.0}, {35, 3.0}}, 10);  // the scan prices every material of blueprint 1
  // Blueprint 77 isn't in the static data, so the product can come just from the reply itself.
  auto unknown = job(12, 1, 77, 4, "delivered", 5);
  unknown["product_type_id"] = 777;
  esi.on(
      "GET", "/characters/7/industry/jobs",
      FakeReply::json(json::array({job(10, 1, 1, 5, "active", 100), job(11, 3, 1, 2, "active", 7), unknown}).dump()));
  esi.on("GET", "/characters/8/industry/jobs", FakeReply::json(R"({"error":"forbidden"})", 403));

  const auto problems = sync_industry_jobs();
  ASSERT_EQ(problems.size(), 1u);
  EXPECT_TRUE(problems[0].starts_with("Bo jobs: ESI 403 on /characters/8/industry/jobs")) << problems[0];
  EXPECT_EQ(esi.requests("GET", "/characters/7/industry/jobs")[0].param("include_completed"),
            std::optional<std::string>("true"));
  EXPECT_EQ(esi.count("GET", "/characters/9/industry/jobs"), 0);  // no jobs scope
  EXPECT_TRUE(fuzz.requests().empty());                           // the scan's prices were enough

  // ME 10 from the scan's copy of the blueprint: 45 of 34 at 2, 32 of 35 at 3.
  const StoredJob made{
      1, 1, 587, 5, 50, 100, 45 * 2.0 + 32 * 3.0, 60003760, "2026-01-01T00:00:00Z", "2026-01-02T00:00:00Z", "active"};
  // A job of activity 3 makes no items, so it has no units and no material cost, but the
  // blueprint's product is still filled in.
  const StoredJob research{3, 1, 587, 2, 0, 7, 0, 60003760, "2026-01-01T00:00:00Z", "2026-01-02T00:00:00Z", "active"};
  // With an unknown blueprint the units fall back to the 4 runs and the material cost to 0.
  const StoredJob blind{1, 77, 777, 4, 4, 5, 0, 60003760, "2026-01-01T00:00:00Z", "2026-01-02T00:00:00Z", "delivered"};
  EXPECT_EQ(stored_jobs(), (std::map<std::int64_t, StoredJob>{{10, made}, {11, research}, {12, blind}}));

  // The second run sees the job changed in every field and other prices: only three change.
  set_scan({{34, 200.0}, {35, 300.0}}, 0);
  auto changed = job(10, 1, 1, 9, "delivered", 150);
  changed["end_date"] = "2026-01-03T00:00:00Z";
  changed["product_type_id"] = 999;
  changed["facility_id"] = 1;
  esi.on("GET", "/characters/7/industry/jobs", FakeReply::json(json::array({changed}).dump()));
  esi.on("GET", "/characters/8/industry/jobs", FakeReply::json("[]"));
  core::clear_esi_response_cache();
  EXPECT_TRUE(sync_industry_jobs().empty());
  auto refreshed = made;
  refreshed.status = "delivered";
  refreshed.end = "2026-01-03T00:00:00Z";
  refreshed.cost = 150;
  // Jobs 11 and 12 are no longer in the reply, yet they stay in the archive.
  EXPECT_EQ(stored_jobs(), (std::map<std::int64_t, StoredJob>{{10, refreshed}, {11, research}, {12, blind}}));
}

// The ledger tells an archive never read from an empty one: a run keeps what it couldn't read,
// and marks the archive read once some pilot's job list answered, even with no job in it.
TEST_F(IndustrySyncTest, ARunKeepsItsProblemsAndMarksTheArchiveReadOnceAListAnswered) {
  test::store_pilots({test::pilot(7, "Ann", JOBS_SCOPE, "a", true)});
  // A failed read and a setting that was never written both come back as empty here.
  auto setting = [](std::string_view key) {
    return core::get_setting(core::user_db_path(), key).value_or(std::nullopt);
  };
  esi.on("GET", "/characters/7/industry/jobs", FakeReply::json(R"({"error":"Internal Server Error"})", 500));
  const auto problems = sync_industry_jobs();
  ASSERT_EQ(problems.size(), 1u);
  EXPECT_EQ(read_sync_notes(core::user_db_path(), INDUSTRY_SYNC_NOTES_KEY), problems);
  EXPECT_EQ(setting(INDUSTRY_JOBS_READ_KEY), std::nullopt);

  esi.on("GET", "/characters/7/industry/jobs", FakeReply::json("[]"));
  core::clear_esi_response_cache();
  EXPECT_TRUE(sync_industry_jobs().empty());
  // A run without problems also clears the notes of the one before.
  EXPECT_TRUE(read_sync_notes(core::user_db_path(), INDUSTRY_SYNC_NOTES_KEY).empty());
  // Just the presence of the marker is checked, not its value.
  EXPECT_TRUE(setting(INDUSTRY_JOBS_READ_KEY).has_value());
  EXPECT_TRUE(stored_jobs().empty());
}

TEST_F(IndustrySyncTest, NewJobsOfSeveralBlueprintsShareOneHubPriceFetch) {
  test::store_pilots({test::pilot(7, "Ann", JOBS_SCOPE, "a", true), test::pilot(8, "Bo", JOBS_SCOPE, "b")});
  // The hub chosen in the preferences is the station the price request has to name.
  ASSERT_TRUE(save_pref("industry", json{{"buy_hub", 60003760}}));
  set_scan({{34, 2.0}}, 0);  // the scan knows 34 only
  esi.on("GET", "/characters/7/industry/jobs", FakeReply::json(json::array({job(20, 1, 1, 1, "active")}).dump()));
  esi.on("GET", "/characters/8/industry/jobs", FakeReply::json(json::array({job(21, 1, 2, 3, "active")}).dump()));
  // The price of 99.0 for type 34 differs from the scan's 2.0 on purpose, so the sum shows which
  // of the two was used.
  fuzz.on("GET", "/aggregates/", FakeReply::json(sells({{34, 99.0}, {35, 5.0}, {36, 8.0}}).dump()));

  EXPECT_TRUE(sync_industry_jobs().empty());
  const auto asked = fuzz.requests("GET", "/aggregates/");
  // Two pilots with two blueprints still lead to one request. It names type 34 too, although the
  // scan already has a price for it.
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_EQ(asked[0].param("station"), std::optional<std::string>("60003760"));
  EXPECT_EQ(asked[0].param("types"), std::optional<std::string>("34,35,36"));
  const auto jobs = stored_jobs();
  EXPECT_DOUBLE_EQ(jobs.at(20).material_cost, 10 * 2.0 + 7 * 5.0);  // the scan's price wins for 34
  EXPECT_DOUBLE_EQ(jobs.at(21).material_cost, 3 * 8.0);
}

TEST_F(IndustrySyncTest, AFailedCommitStillMakesEveryWriteOneByOne) {
  test::store_pilots({test::pilot(7, "Ann", JOBS_SCOPE, "a", true)});
  esi.on("GET", "/characters/7/industry/jobs", FakeReply::json(json::array({job(40, 3, 1, 1, "active")}).dump()));
  // Stores job 40 first, so the next run has both a row to refresh and a row to add.
  EXPECT_TRUE(sync_industry_jobs().empty());
  esi.on("GET", "/characters/7/industry/jobs",
         FakeReply::json(json::array({job(40, 3, 1, 1, "delivered"), job(41, 3, 2, 1, "active")}).dump()));
  core::clear_esi_response_cache();
  // Set after the first run, so it is the first commit of the second run that fails with an I/O
  // error.
  core::DbFaultScope fault(core::DbOp::commit, 1, SQLITE_IOERR);
  // No problem is reported, because the writes still got through after the failed commit.
  EXPECT_TRUE(sync_industry_jobs().empty());
  // Without this the test would also pass if the fault had never been reached.
  EXPECT_TRUE(fault.fired());
  const auto jobs = stored_jobs();
  ASSERT_EQ(jobs.size(), 2u);
  EXPECT_EQ(jobs.at(40).status, "delivered");
  EXPECT_EQ(jobs.at(41).status, "active");
}

TEST_F(IndustrySyncTest, TheLockKeepsASecondRunOutAndIsFreeAfterAThrow) {
  test::store_pilots({test::pilot(7, "Ann", JOBS_SCOPE, "a", true)});
  fuzz.on("GET", "/aggregates/", FakeReply::json(sells({{34, 4.0}, {35, 5.0}}).dump()));
  esi.on("GET", "/characters/7/industry/jobs", FakeReply::json(json::array({job(30, 1, 1, 1, "active")}).dump()));
  {
    // The hook runs inside the sync while the lock is held, so its exception has to pass through
    // the code that releases the lock.
    ScopedIndustrySync hook{[] { throw std::runtime_error("disk gone"); }};
    EXPECT_THROW(sync_industry_jobs(), std::runtime_error);
  }
  ASSERT_TRUE(INDUSTRY_SYNC_LOCK.try_lock());  // released by the throw
  // Must be given back, or the runs below would find the lock taken and do nothing.
  INDUSTRY_SYNC_LOCK.unlock();

  std::optional<std::vector<std::string>> second;
  {
    ScopedIndustrySync hook{[&] {
      // Needs a thread of its own, since a plain mutex may not be tried again by the thread that
      // holds it. The join keeps the first run inside its hook until the second has returned; if
      // the second waited for the lock, neither would finish.
      std::thread other([&] { second = sync_industry_jobs(); });
      other.join();
    }};
    EXPECT_TRUE(sync_industry_jobs().empty());
  }
  // Tells a second run that returned no problems from one that never returned.
  ASSERT_TRUE(second);
  EXPECT_TRUE(second->empty());
  EXPECT_EQ(esi.count("GET", "/characters/7/industry/jobs"), 1);  // only the first run asked
  EXPECT_EQ(stored_jobs().size(), 1u);
}

TEST_F(IndustrySyncTest, EveryFaultLeavesTheArchiveAsItWasOrWholeWithTheNewJobs) {
  test::store_pilots({test::pilot(7, "Ann", JOBS_SCOPE, "a", true)});
  fuzz.on("GET", "/aggregates/", FakeReply::json(sells({{34, 4.0}, {35, 5.0}, {36, 8.0}}).dump()));
  const json old_jobs = json::array({job(40, 1, 1, 2, "active", 10)});
  // One run has to refresh job 40 and add job 41, so faults can hit both kinds of write.
  const json new_jobs = json::array({job(40, 1, 1, 2, "delivered", 12), job(41, 1, 2, 3, "active", 20)});
  test::FaultWalk walk;
  // Rebuilds the same start for each fault: job 40 alone, active, and a server that now offers the
  // new list. The cache is cleared before the inner sync so that it sees the old list, and again
  // after it so that the run under test asks for the new one.
  walk.reset = [&] {
    auto db = core::open_user_db(core::user_db_path());
    ASSERT_TRUE(db && db->exec("DELETE FROM industry_jobs"));
    esi.on("GET", "/characters/7/industry/jobs", FakeReply::json(old_jobs.dump()));
    core::clear_esi_response_cache();
    ASSERT_TRUE(sync_industry_jobs().empty());
    esi.on("GET", "/characters/7/industry/jobs", FakeReply::json(new_jobs.dump()));
    core::clear_esi_response_cache();
  };
  // A run counts as successful when it has no notes; otherwise their text goes along with the
  // outcome.
  walk.run = [] {
    auto notes = sync_industry_jobs();
    return test::WalkOutcome{notes.empty(), domain::join(notes, " ")};
  };
  // Each job is stored on its own (a row that fails to save doesn't cost the others). A new job
  // is stored with what the run could read, so it is whole only in a run that says it worked;
  // the stored job is always as it was or refreshed.
  walk.snapshot = [] {
    std::vector<std::string> jobs;
    // The new job comes first and the stored one second, each as a part of its own.
    for (int id : {41, 40}) {
      jobs.push_back(
          test::stored_rows(core::user_db_path(), fmt::format("SELECT * FROM industry_jobs WHERE job_id = {}", id)));
    }
    return jobs;
  };
  // Of the two parts it is the new job that may be less than whole when the run noted a problem.
  walk.noted_parts = 1;
  const auto tally = test::walk_faults(walk);
  // Lower bounds, so a walk that met hardly any requests or database calls can't pass for a
  // thorough one.
  EXPECT_GE(tally.http, 10);
  EXPECT_GT(tally.db, 8);
}

TEST_F(IndustrySyncTest, NewJobsAreArchivedWhenTheHubPricesCantBeRead) {
  test::store_pilots({test::pilot(7, "Ann", JOBS_SCOPE, "a", true)});
  set_scan({{34, 2.0}}, 0);  // the scan knows 34 only
  esi.on("GET", "/characters/7/industry/jobs", FakeReply::json(json::array({job(50, 1, 1, 1, "active")}).dump()));
  fuzz.on("GET", "/aggregates/", FakeReply::json(R"({"error":"down"})", 500));
  test::ScopedLogCapture log;
  // Goes through the job runner instead of calling the sync directly, because the runner is what
  // puts the problem in the log.
  run_job("industry-sync");
  EXPECT_DOUBLE_EQ(stored_jobs().at(50).material_cost, 10 * 2.0);  // 35 has no price: 0
  EXPECT_EQ(log.lines(), (std::vector<std::string>{"WARN kestrin::jobs: industry-sync: Material prices: couldn't read "
                                                   "the hub's prices; new jobs were archived without them."}));

  // The material cost is the one of the first sighting.
  fuzz.on("GET", "/aggregates/", FakeReply::json(sells({{34, 4.0}, {35, 5.0}}).dump()));
  core::clear_esi_response_cache();
  run_job("industry-sync");
  // Prices can be read now, at 4.0 and 5.0, but the job is already stored and keeps its 20.
  EXPECT_DOUBLE_EQ(stored_jobs().at(50).material_cost, 10 * 2.0);
}

TEST_F(IndustrySyncTest, StaticDataThatCantBeReadStillLetsTheJobsBeArchived) {
  test::store_pilots({test::pilot(7, "Ann", JOBS_SCOPE, "a", true)});
  // The file exists but SQLite can't read it, which is a different case from a missing file.
  test::write_file(core::universe_db_path(), "not a database, but there");
  // Job 60 brings its product along and job 61 doesn't, to show both outcomes without static data.
  auto given = job(60, 1, 1, 4, "active", 9);
  given["product_type_id"] = 587;
  esi.on("GET", "/characters/7/industry/jobs", FakeReply::json(json::array({given, job(61, 1, 2, 3, "ready")}).dump()));
  const auto problems = sync_industry_jobs();
  ASSERT_EQ(problems.size(), 1u);
  EXPECT_TRUE(problems[0].starts_with("Couldn't read the ")) << problems[0];
  // Without blueprints no materials are known, so there is nothing to ask prices for.
  EXPECT_TRUE(fuzz.requests().empty());
  // No blueprints: units are the runs, no material cost, the product only when the game gives it.
  const StoredJob made{1, 1, 587, 4, 4, 9, 0, 60003760, "2026-01-01T00:00:00Z", "2026-01-02T00:00:00Z", "active"};
  const StoredJob blind{1,      2, std::nullopt, 3, 3, 0, 0, 60003760, "2026-01-01T00:00:00Z", "2026-01-02T00:00:00Z",
                        "ready"};
  EXPECT_EQ(stored_jobs(), (std::map<std::int64_t, StoredJob>{{60, made}, {61, blind}}));
}

}  // namespace
}  // namespace kestrin::app
