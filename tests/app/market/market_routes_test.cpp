/*
 * Sends real form posts and GETs to a test dashboard and checks the reply, the settings saved and
 * which background work was started. HAUL_SCAN and FLIP_SCAN are shared by the whole process and
 * written by scan threads, so tests touch them under their mutex, mark a slot as running to keep a
 * scan from starting, and wait for a slot to go idle before reading its outcome. Whoever marks a
 * slot as running must free it before the test ends, because the teardown waits for both.
 */
#include "app/market/market_routes.hpp"

#include <chrono>
#include <thread>

#include "app/jobs/jobs.hpp"
#include "app/market/haul_scan.hpp"
#include "app/market/market_staples.hpp"
#include "app/readmodel/prefs.hpp"
#include "app/readmodel/readmodel_types.hpp"
#include "core/sde/sde_schema.hpp"
#include "fixtures/universe_fixture.hpp"
#include "market_test_kit.hpp"

namespace kestrin::app {
namespace {

using nlohmann::json;

constexpr std::int64_t JITA = 60003760, AMARR = 60008494;

// Polls up to 1000 times with 10 ms between, so about ten seconds. It returns without a failure if
// the slot is still busy then; the checks that follow have to notice.
template <class Slot>
void wait_idle(Slot& slot) {
  for (int i = 0; i < 1000; ++i) {
    {
      // The lock ends with this inner block. Holding it through the sleep would keep the scan
      // thread from storing its result.
      std::lock_guard lock(slot.mutex);
      if (!slot.running) return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

class MarketRoutesTest : public test::MarketTest {
 protected:
  // Empties the haul slot, because an error or result left by an earlier test would otherwise be
  // read as this test's own.
  void SetUp() override {
    test::MarketTest::SetUp();
    std::lock_guard lock(HAUL_SCAN.mutex);
    HAUL_SCAN.running = false;
    HAUL_SCAN.status.clear();
    HAUL_SCAN.error.clear();
    HAUL_SCAN.error_at = 0.0;
    HAUL_SCAN.result.reset();
  }
  // The scans must finish before the databases go away under them. The type index is forgotten
  // along with the file it was read from, so that the next test doesn't find names of a fixture it
  // never wrote. Removing a file that isn't there is no error.
  void TearDown() override {
    wait_idle(HAUL_SCAN);
    wait_idle(FLIP_SCAN);
    std::filesystem::remove(core::universe_db_path());
    forget_market_type_index();
    test::MarketTest::TearDown();
  }
  // A flip scan that counts as running, so a start leaves it alone; the slot is freed at the end.
  void hold_flip_scan() {
    std::lock_guard lock(FLIP_SCAN.mutex);
    FLIP_SCAN.running = true;
    FLIP_SCAN.status = "held";
  }
  // Needed before the test ends, or the teardown polls the slot for its full ten seconds.
  void release_flip_scan() {
    std::lock_guard lock(FLIP_SCAN.mutex);
    FLIP_SCAN.running = false;
  }
  // Returns the raw reply, so that a test can look at the 303 and its headers. The Origin matches
  // the dashboard's own host and the cookie is the dashboard's.
  test::RawReply post(const std::string& path, const std::string& body) {
    return dash.send(
        "POST", path,
        {dash.cookie(), "Origin: http://" + dash.host(), "Content-Type: application/x-www-form-urlencoded"}, body);
  }
  // Built before SetUp and destroyed after TearDown, so it is there for as long as the scans may
  // run.
  test::TestDashboard dash;
};

// The cases run in order and each starts from the hub the one before it left; the first starts
// from Jita. Reordering them changes which ones count as a switch.
TEST_F(MarketRoutesTest, HubSwitchRedirectsToAKnownTabAndStartsTheOtherScansOnlyOnAChange) {
  hold_flip_scan();
  std::vector<std::string> jobs;
  ScopedJob lp("lp-scan", [&] { jobs.push_back("lp-scan"); });
  ScopedJob industry("industry-scan", [&] { jobs.push_back("industry-scan"); });
  struct Case {
    std::int64_t station;
    std::string tab;  // form-encoded
    std::string location;
    std::vector<std::string> jobs;
  };
  // The third tab decodes to text with a line break and a second Location header. It isn't a known
  // tab, so the redirect goes to flips and none of the text gets into the reply. "Orders" shows
  // that names are compared with their case.
  const Case cases[] = {
      {AMARR, "haul", "/flips?tab=flips", {"lp-scan", "industry-scan"}},  // changed
      {AMARR, "deals", "/flips?tab=deals", {}},                           // the hub it already is
      {JITA, "x%0D%0ALocation%3A+%2Fevil", "/flips?tab=flips", {"lp-scan", "industry-scan"}},
      {30000142, "staples", "/flips?tab=staples", {}},  // not a hub station: nothing changes
      {AMARR, "", "/flips?tab=flips", {"lp-scan", "industry-scan"}},
      {JITA, "orders", "/flips?tab=orders", {"lp-scan", "industry-scan"}},
      {JITA, "Orders", "/flips?tab=flips", {}},
  };
  for (const auto& c : cases) {
    // Cleared for each case, so the list holds just the jobs this post started, in the order they
    // ran.
    jobs.clear();
    auto reply = post("/flips/hub", "station_id=" + std::to_string(c.station) + "&tab=" + c.tab);
    EXPECT_EQ(reply.status, 303) << c.tab;
    EXPECT_EQ(reply.header("location"), c.location) << c.tab;
    EXPECT_EQ(reply.header_count("set-cookie"), 0);
    EXPECT_EQ(jobs, c.jobs) << c.station << " " << c.tab;
  }
  // The last real switch was back to Jita, and the final post for the same hub left it there.
  EXPECT_EQ(load_market_hub(core::user_db_path()).station_id, JITA);
  release_flip_scan();
}

TEST_F(MarketRoutesTest, HubChangeIsSavedAndAFormWithoutTheStationIsRefused) {
  hold_flip_scan();
  ScopedJob lp("lp-scan", [] {});
  ScopedJob industry("industry-scan", [] {});
  auto r = post("/flips/hub", "station_id=60008494&tab=staples");
  EXPECT_EQ(r.status, 303);
  EXPECT_EQ(r.header("location"), "/flips?tab=staples");
  EXPECT_EQ(load_market_hub(core::user_db_path()).station_id, AMARR);
  // A form without the station is refused before anything runs.
  EXPECT_EQ(post("/flips/hub", "tab=deals").status, 422);
  release_flip_scan();
}

TEST_F(MarketRoutesTest, StapleEdits) {
  // The plus decodes to a space, so this is a blank name and counts as none given.
  auto add = post("/staples/add", "type_id=34&name=+");
  EXPECT_EQ(add.status, 303);
  EXPECT_EQ(add.header("location"), "/flips?tab=staples");
  auto stored = pref_json(STAPLES_PREF);
  ASSERT_TRUE(stored.contains("34")) << stored;
  EXPECT_EQ(stored["34"]["name"], "34");  // no static data: the id's own text
  ASSERT_TRUE(stored["34"]["added"].is_number());
  const double first_added = stored["34"]["added"].get<double>();

  // Now there is static data. The index has to be forgotten, since the add above may already have
  // looked the name up without the file.
  test::write_universe_fixture(core::universe_db_path(), "universe_lookups.sql");
  forget_market_type_index();
  {
    // Moving the clock by 100 seconds makes the new time distinguishable from the first one. The
    // scope puts the real clock back before the next add.
    const double later = first_added + 100;
    core::ScopedClock clock([later] { return later; });
    EXPECT_EQ(test::post_action(dash, "/staples/add", "type_id=34").status, 303);
  }
  // The name decodes to "<My>" with a space on each side. The spaces are trimmed and the markup is
  // stored as typed; escaping is left to the page. A negative id is taken as well.
  EXPECT_EQ(test::post_action(dash, "/staples/add", "type_id=-5&name=+%3CMy%3E+").status, 303);
  stored = pref_json(STAPLES_PREF);
  EXPECT_EQ(stored["34"], (json{{"added", first_added + 100}, {"name", "Tritanium"}}));  // replaced, new time
  EXPECT_EQ(stored["-5"]["name"], "<My>");

  // Removing one that isn't there saves the list unchanged.
  auto remove = post("/staples/remove", "type_id=99&name=ignored");
  EXPECT_EQ(remove.status, 303);
  EXPECT_EQ(remove.header("location"), "/flips?tab=staples");
  EXPECT_EQ(pref_json(STAPLES_PREF), stored);
  EXPECT_EQ(test::post_action(dash, "/staples/remove", "type_id=-5").status, 303);
  EXPECT_FALSE(pref_json(STAPLES_PREF).contains("-5"));
  EXPECT_EQ(test::post_action(dash, "/staples/add", "name=x").status, 422);

  // A stored value that can't be read: 400 with the reader's text, and nothing is saved.
  {
    auto db = core::open_user_db(core::user_db_path());
    ASSERT_TRUE(db);
    ASSERT_TRUE(db->exec("INSERT OR REPLACE INTO settings VALUES ('staples', '{not json')"));
  }
  auto broken = test::post_action(dash, "/staples/add", "type_id=35&name=Pyerite");
  EXPECT_EQ(broken.status, 400);
  EXPECT_FALSE(broken.body.empty());
  auto db = core::open_user_db(core::user_db_path());
  ASSERT_TRUE(db);
  // The broken text is still there word for word. A failed query would read as no value and fail
  // the comparison.
  EXPECT_EQ(db->query_text("SELECT value FROM settings WHERE key = 'staples'").value_or(std::nullopt), "{not json");
}

TEST_F(MarketRoutesTest, MarketTypesList) {
  test::write_universe_fixture(core::universe_db_path(), "universe_lookups.sql");
  forget_market_type_index();
  auto r = dash.send("GET", "/market/types?q=trit", {dash.cookie()});
  EXPECT_EQ(r.status, 200);
  // The first sixteen characters are the media type, so a charset after it doesn't matter.
  EXPECT_EQ(r.header("content-type").value_or("").substr(0, 16), "application/json");
  auto reply = json::parse(r.body);
  ASSERT_TRUE(reply["types"].is_array());
  json want = json::array();
  // The route must give what the search gives, in the same order and with at most 15 entries. The
  // check of the first entry below keeps two empty lists from passing.
  for (const auto& [id, name] : search_market_types("trit", 15)) want.push_back({{"id", id}, {"name", name}});
  EXPECT_EQ(reply, (json{{"types", want}}));
  EXPECT_EQ(reply["types"][0], (json{{"id", 34}, {"name", "Tritanium"}}));
  // One letter, or no query at all, gives an empty list and not an error.
  EXPECT_EQ(json::parse(dash.send("GET", "/market/types?q=t", {dash.cookie()}).body), json::parse(R"({"types":[]})"));
  EXPECT_EQ(json::parse(dash.send("GET", "/market/types", {dash.cookie()}).body), json::parse(R"({"types":[]})"));
}

TEST_F(MarketRoutesTest, RescanStartsExactlyOneScan) {
  hold_flip_scan();
  auto haul = test::post_action(dash, "/flips/rescan", "tab=haul");
  EXPECT_EQ(haul.status, 200);
  // The reply comes back without waiting for the scan, so its error can be read only once the slot
  // is idle.
  wait_idle(HAUL_SCAN);
  {
    std::lock_guard lock(HAUL_SCAN.mutex);
    EXPECT_EQ(HAUL_SCAN.error, "No Jita market history cached yet. Run the Flip finder scan first.");
  }
  {
    std::lock_guard lock(FLIP_SCAN.mutex);
    EXPECT_EQ(FLIP_SCAN.status, "held");
  }
  EXPECT_NE(haul.body.find("Hauling"), std::string::npos);

  // Any other tab starts the flip scan only; "staples" shows the flips tab.
  {
    std::lock_guard lock(HAUL_SCAN.mutex);
    HAUL_SCAN.error.clear();
    HAUL_SCAN.error_at = 0.0;
    HAUL_SCAN.running = true;  // a start would leave it; the check is that none is asked for
    HAUL_SCAN.status = "untouched";
  }
  {
    // Cleared first, so an error found afterwards must come from the scan this post starts.
    std::lock_guard lock(FLIP_SCAN.mutex);
    FLIP_SCAN.error.clear();
    FLIP_SCAN.error_at = 0.0;
  }
  // Has to come before the post, as a slot that counts as running would turn the flip scan away.
  release_flip_scan();
  auto staples = test::post_action(dash, "/flips/rescan", "tab=staples");
  EXPECT_EQ(staples.status, 200);
  wait_idle(FLIP_SCAN);
  {
    std::lock_guard lock(FLIP_SCAN.mutex);
    EXPECT_FALSE(FLIP_SCAN.error.empty());  // it ran (and found no ESI to read)
  }
  {
    // The status shows that nothing wrote to the haul slot. It is then freed by hand, because no
    // thread is there to do it.
    std::lock_guard lock(HAUL_SCAN.mutex);
    EXPECT_EQ(HAUL_SCAN.status, "untouched");
    HAUL_SCAN.running = false;
  }
  EXPECT_EQ(staples.body.find("No staples yet"), std::string::npos);  // the flips tab, not the staples tab
}

}  // namespace
}  // namespace kestrin::app
