// The location tracker against a fake ESI: who is followed, the pacing of the reads, the kinds
// of moves, the links and their signatures, and a slow pass that neither blocks the readers
// nor undoes an edit made meanwhile.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <map>
#include <mutex>
#include <thread>

#include <nlohmann/json.hpp>

#include "app/chain/tracker.hpp"
#include "app/universe/chain_links.hpp"
#include "app/universe/chain_live.hpp"
#include "app/universe/star_map.hpp"
#include "core/clock.hpp"
#include "core/esi/esi.hpp"
#include "core/sde/sde_schema.hpp"
#include "core/token.hpp"
#include "core/user_db.hpp"
#include "domain/text.hpp"
#include "fakes/fake_server.hpp"
#include "fixtures/universe_fixture.hpp"
#include "support/fault_walk.hpp"
#include "support/log_capture.hpp"
#include "support/pilots.hpp"
#include "support/test_env.hpp"

namespace kestrin::app {
namespace {

namespace fs = std::filesystem;
using test::FakeReply;

// Drives run_tracker() pass by pass: a test sets where the fake ESI says a pilot is, sets the
// clock and runs one pass. It then compares what the pass left in the database (jumps and links),
// in LIVE_CHAIN (pilots and live links) and in the server's request counts. A move exists only
// between two passes, so the first one gives the starting point and records no jump. LIVE_CHAIN
// and the tables outlast a test and have to be cleared together. The server's handlers read the
// world under a mutex that must be free while a pass runs.
constexpr std::int64_t ALPHA = 30000001, CHARLIE = 30000003, DELTA = 30000004, ECHO = 30000005, J1 = 31000001,
                       J2 = 31000002, J3 = 31000003, ABYSS = 32000001;
// Both are needed to be followed; a pilot with the location scope alone is left out.
const std::vector<std::string> SCOPES = {LOCATION_SCOPE, ONLINE_SCOPE};

// The columns of a stored jump that the tests compare. The defaulted comparison lets whole lists
// be checked in one EXPECT_EQ.
struct JumpRow {
  std::int64_t from, to;
  std::string kind;
  std::int64_t ship;
  bool operator==(const JumpRow&) const = default;
};

// The clock returns now and the sleeper returns at once, so intervals of minutes or hours are
// crossed by setting a number.
class Tracker : public ::testing::Test {
 protected:
  void SetUp() override {
    // Answers cached by an earlier test would spare requests and upset the request counts.
    core::clear_esi_response_cache();
    core::clear_refresh_failures();
    forget_star_map();
    test::write_universe_fixture(core::universe_db_path(), "universe_chain.sql");
    reset();
    test::store_pilots({test::pilot(1, "Ann", SCOPES, "", true)});
    serve(1);
  }
  // Without the universe file and the loaded map, a later test in this process starts with no star
  // map.
  void TearDown() override {
    reset();
    forget_star_map();
    fs::remove(core::universe_db_path());
  }
  // Forgets the live state as well as the rows. With only the tables emptied, the next pass would
  // still know the last location and take the new one for a move. Tests also call this between
  // cases, which lets them start again at 100000.
  void reset() {
    {
      std::lock_guard lock(LIVE_CHAIN.mutex);
      LIVE_CHAIN.state.reset();
    }
    auto db = core::open_user_db(path);
    ASSERT_TRUE(db);
    ASSERT_TRUE(db->exec("DELETE FROM wh_links; DELETE FROM jumps; DELETE FROM signatures"));
  }

  // The pilot's answers, set by the test: online, where (system, station), ship.
  struct World {
    bool online = true;
    std::int64_t system = 0;
    std::int64_t station = 0;
    std::int64_t ship = 587;
    // Passed on with the reply and not slept in the handler, so the mutex is free again while the
    // answer is held back.
    std::chrono::milliseconds location_delay{0};
  };
  // Calling it again puts the normal answers back after a test has replaced one with esi.on().
  void serve(std::int64_t id) {
    const std::string base = "/characters/" + std::to_string(id);
    esi.handle("GET", base + "/online", [this, id](const test::LoggedRequest&) {
      std::lock_guard lock(mutex);
      return FakeReply::json(nlohmann::json{{"online", world[id].online}}.dump());
    });
    esi.handle("GET", base + "/location", [this, id](const test::LoggedRequest&) {
      std::lock_guard lock(mutex);
      const World& w = world[id];
      nlohmann::json j = {{"solar_system_id", w.system}};
      // Left out in space: the presence of a station is what makes the pilot docked.
      if (w.station) j["station_id"] = w.station;
      FakeReply r = FakeReply::json(j.dump());
      r.delay = w.location_delay;
      return r;
    });
    esi.handle("GET", base + "/ship", [this, id](const test::LoggedRequest&) {
      std::lock_guard lock(mutex);
      return FakeReply::json(nlohmann::json{{"ship_type_id", world[id].ship}}.dump());
    });
  }
  // One pass at time t with pilot 1 in `system`.
  void pass_at(double t, std::int64_t system, std::int64_t station = 0) {
    {
      std::lock_guard lock(mutex);
      world[1].system = system;
      world[1].station = station;
    }
    now = t;
    run_tracker();
  }
  std::vector<JumpRow> jumps() {
    std::vector<JumpRow> out;
    auto db = core::open_user_db(path);
    (void)db->each("SELECT from_id, to_id, kind, ship_type_id FROM jumps ORDER BY ts", [&](const core::Row& r) {
      out.push_back({*r.i64(0), *r.i64(1), *r.text(2), *r.i64(3)});
    });
    return out;
  }
  // A copy taken under the lock, so it can be examined while another pass runs. Empty before the
  // first pass and for a pilot who isn't followed.
  std::optional<TrackedPilot> pilot(std::int64_t id) {
    std::lock_guard lock(LIVE_CHAIN.mutex);
    if (!LIVE_CHAIN.state || !LIVE_CHAIN.state->pilots.contains(id)) return std::nullopt;
    return LIVE_CHAIN.state->pilots.at(id);
  }
  domain::LinkMap live_links() {
    std::lock_guard lock(LIVE_CHAIN.mutex);
    return LIVE_CHAIN.state ? LIVE_CHAIN.state->links : domain::LinkMap{};
  }
  void paste(std::int64_t system, const std::string& sig_id, const std::string& code) {
    auto db = core::open_user_db(path);
    ASSERT_TRUE(
        db->run("INSERT INTO signatures (system_id, sig_id, grp, code, first_seen, pasted_at) VALUES "
                "(?1, ?2, 'Wormhole', ?3, ?4, ?4)",
                system, sig_id, code, now.load()));
  }

  const fs::path path = core::user_db_path();
  test::FakeServer esi;
  test::ScopedEndpoints endpoints{{{"esi", esi.url()}}};
  core::ScopedSleeper sleeper{[](std::chrono::milliseconds) {}};
  // Declared before clock, whose function reads it. Atomic because the slow-pass test sets it in
  // one thread and reads it in another.
  std::atomic<double> now{100000.0};
  core::ScopedClock clock{[this] { return now.load(); }};
  std::mutex mutex;
  std::map<std::int64_t, World> world;
};

TEST_F(Tracker, FollowsOnlyPilotsWithTheLocationScopes) {
  auto relogin = test::pilot(3, "Cy", SCOPES);
  relogin.needs_relogin = true;
  test::store_pilots({test::pilot(1, "Ann", SCOPES, "", true), test::pilot(2, "Bo", {LOCATION_SCOPE}), relogin});
  // Bo and Cy get working answers too, so a count of zero means that the tracker didn't ask.
  serve(2);
  serve(3);
  pass_at(100000, J1);
  EXPECT_TRUE(pilot(1));
  EXPECT_FALSE(pilot(2));
  EXPECT_FALSE(pilot(3));
  EXPECT_EQ(esi.count("GET", "/characters/2/online") + esi.count("GET", "/characters/3/online"), 0);
  // A first read records where the pilot is, and no jump, even in wormhole space.
  EXPECT_EQ(pilot(1)->location, (TrackedLocation{100000, J1, 587, false}));
  EXPECT_EQ(pilot(1)->name, "Ann");
  EXPECT_TRUE(jumps().empty());
  EXPECT_TRUE(live_links().empty());
  EXPECT_EQ(tracked_system_of(1), J1);
}

TEST_F(Tracker, PacesTheReads) {
  struct Step {
    double t;
    std::int64_t station;
    int online, location, ship;  // request counts after the pass
  };
  // The counts add up over the steps. The location is read on every pass here, the online state at
  // 100000 and again at 100060. The ship, read at 100020 on docking, isn't due after 10 s at
  // 100030, but is after 15 s at 100035 and again at 100060.
  const Step steps[] = {
      {100000, 0, 1, 1, 1},                                      // first pass: everything
      {100010, 0, 1, 2, 1},                                      // in space: the ship every 60 s
      {100020, 60000001, 1, 3, 2},                               // docking forces a ship read
      {100030, 60000001, 1, 4, 2}, {100035, 60000001, 1, 5, 3},  // docked: every 15 s
      {100060, 60000001, 2, 6, 4},                               // online again after 60 s
      {100062, 0, 2, 7, 5},                                      // undocking forces one too
  };
  for (const auto& s : steps) {
    pass_at(s.t, ALPHA, s.station);
    EXPECT_EQ(esi.count("GET", "/characters/1/online"), s.online) << s.t;
    EXPECT_EQ(esi.count("GET", "/characters/1/location"), s.location) << s.t;
    EXPECT_EQ(esi.count("GET", "/characters/1/ship"), s.ship) << s.t;
  }
  EXPECT_TRUE(jumps().empty());  // docking is no move
  EXPECT_TRUE(pilot(1)->location->docked == false);

  // Offline: the location stays as it was and is not read.
  {
    std::lock_guard lock(mutex);
    world[1].online = false;
  }
  // The online state was last read at 100060 and is due again from 100120. This pass therefore
  // learns that the pilot is offline before it would read DELTA.
  pass_at(100130, DELTA);
  EXPECT_EQ(esi.count("GET", "/characters/1/location"), 7);
  EXPECT_FALSE(pilot(1)->online);
  EXPECT_EQ(pilot(1)->location->system_id, ALPHA);
  // The last location is kept on the pilot, but an offline pilot isn't listed among the tracked
  // locations.
  EXPECT_TRUE(tracked_locations().empty());
}

TEST_F(Tracker, ErrorsAreKeptUntilAReadSucceeds) {
  esi.on("GET", "/characters/1/online", FakeReply::json(R"({"error":"down"})", 500));
  pass_at(100000, ALPHA);
  const std::string error = pilot(1)->error;
  EXPECT_TRUE(error.starts_with("ESI 500 on /characters/1/online: ")) << error;
  EXPECT_FALSE(pilot(1)->location);
  serve(1);  // the next pass asks again
  // Five seconds after the failure and well inside the 60 s interval: a failed online read doesn't
  // start the wait for the next one.
  pass_at(100005, ALPHA);
  EXPECT_EQ(pilot(1)->error, "");
  EXPECT_EQ(pilot(1)->location->system_id, ALPHA);
  // A location answer without a system changes nothing.
  pass_at(100010, 0);
  // Still the time of the last good read, not 100010.
  EXPECT_EQ(pilot(1)->location->at, 100005);
}

TEST_F(Tracker, EveryFaultRecordsAWormholeJumpAndItsLinkOrLogsWhyNot) {
  test::FaultWalk walk;
  std::unique_ptr<test::ScopedLogCapture> log;
  // Runs before a walk step and rebuilds the moment just before the jump: J1 is already recorded,
  // J2 is waiting at the server, and 30 s have passed.
  walk.reset = [&] {
    reset();
    core::clear_esi_response_cache();
    pass_at(100000, J1);
    ASSERT_EQ(pilot(1)->location->system_id, J1);
    {
      std::lock_guard lock(mutex);
      world[1].system = J2;
    }
    now = 100030;
    // Needed before the assignment below, which would build the new capture first and then destroy
    // the old one, taking the new logger away with it.
    log.reset();  // its end uninstalls the logger
    log = std::make_unique<test::ScopedLogCapture>();
  };
  // Counts as a success only if J2 was recorded with no warning and no pilot error. Otherwise the
  // warnings and the error become the message, so a fault that leaves no word gives an empty one.
  walk.run = [&] {
    run_tracker();
    auto p = pilot(1);
    if (!p) return test::WalkOutcome{false, ""};
    std::vector<std::string> shown;
    for (const auto& line : log->lines()) {
      if (line.starts_with("WARN")) shown.push_back(line);
    }
    if (!p->error.empty()) shown.push_back(p->error);
    return test::WalkOutcome{shown.empty() && p->location && p->location->system_id == J2, domain::join(shown, " ")};
  };
  // What a pass leaves behind: the jumps and the links, each as stored rows.
  walk.snapshot = [&] {
    return std::vector<std::string>{
        test::stored_rows(path, "SELECT from_id, to_id, kind, ship_type_id FROM jumps ORDER BY ts"),
        test::stored_rows(path, "SELECT * FROM wh_links ORDER BY 1, 2")};
  };
  const auto tally = test::walk_faults(walk);
  // Guards against a walk that passes because it hardly reached a request or a database call.
  EXPECT_GE(tally.http, 5);
  EXPECT_GT(tally.db, 4);
}

TEST_F(Tracker, KindsOfMoves) {
  struct Case {
    std::string what;
    std::int64_t from, to;
    double gap;
    std::int64_t station;
    std::string kind;
    bool link;
  };
  // Each move leaves a jump row, the skipped ones too; only wormhole and unconfirmed moves leave a
  // link. Between J1 and J2 the gap decides: after 35 s the pilot may have come another way, after
  // 5 s it is taken as one hole.
  const Case cases[] = {
      {"two gates, undocked", ALPHA, CHARLIE, 5, 0, "gate", false},
      {"three gates", ALPHA, DELTA, 5, 0, "unconfirmed", true},
      {"arrived docked elsewhere", ALPHA, DELTA, 5, 60000001, "skip", false},
      {"into abyssal space", DELTA, ABYSS, 5, 0, "skip", false},
      {"between wormholes, 35 s", J1, J2, 35, 0, "skip", false},
      {"between wormholes, 5 s", J1, J2, 5, 0, "wormhole", true},
      {"out of wormhole space", J3, ECHO, 5, 0, "wormhole", true},
  };
  for (const auto& c : cases) {
    reset();
    pass_at(100000, c.from);
    pass_at(100000 + c.gap, c.to, c.station);
    EXPECT_EQ(jumps(), (std::vector<JumpRow>{{c.from, c.to, c.kind, 587}})) << c.what;
    const auto stored = load_wh_links(path, now);
    EXPECT_EQ(stored.size(), c.link ? 1u : 0u) << c.what;
    EXPECT_EQ(live_links().size(), stored.size()) << c.what;
    if (c.link && stored.size() == 1) {
      const WhLink& l = stored.begin()->second;
      // The smaller id comes first whatever the direction: leaving J3 for ECHO gives a = 30000005
      // and b = 31000003, so both directions share one link.
      EXPECT_EQ(l.a, std::min(c.from, c.to)) << c.what;
      EXPECT_EQ(l.kind, c.kind) << c.what;
      EXPECT_EQ(l.first_seen, 100000 + c.gap) << c.what;
      EXPECT_EQ(l.character_id, 1) << c.what;
      EXPECT_EQ(live_links().begin()->second, l) << c.what;
    }
  }
}

TEST_F(Tracker, LinksAreRefreshedUntilTheyEnd) {
  pass_at(100000, J1);
  pass_at(100005, J2);
  WhLink link = load_wh_links(path, now).at({J1, J2});
  // An end-of-life mark: the next jump within 4 h refreshes the link.
  link.eol_at = 100010;
  // Saved without reload_links(). The mark is still there after the next pass, so the pass has to
  // respect the stored row and not just its live copy.
  ASSERT_TRUE(save_wh_link(path, link));
  pass_at(100020, J1);
  link = load_wh_links(path, now).at({J1, J2});
  EXPECT_EQ(link.first_seen, 100005);
  EXPECT_EQ(link.last_seen, 100020);
  EXPECT_EQ(link.eol_at, 100010);
  // 4 h past the mark it is over: a fresh link with a day of life.
  pass_at(100010 + 14400, J2);
  pass_at(100010 + 14405, J1);
  link = load_wh_links(path, now).at({J1, J2});
  // The old link isn't revived: first_seen starts over at 114415 and the mark is gone.
  EXPECT_EQ(link.first_seen, 100010 + 14405);
  EXPECT_EQ(link.eol_at, std::nullopt);
  EXPECT_EQ(link.life, 86400);
}

TEST_F(Tracker, DepartureSignatureByArrivalLabel) {
  pass_at(100000, J1);
  // Two wormholes in J1, one leading to a C5 like J3; another link already holds a third.
  paste(J1, "AAA-001", "O477");
  paste(J1, "BBB-002", "N062");
  paste(J1, "CCC-003", "N062");
  WhLink other;
  other.a = J1;
  other.b = J2;
  other.kind = "wormhole";
  other.first_seen = other.last_seen = 100000;
  other.sig_a = "CCC-003";
  ASSERT_TRUE(save_wh_link(path, other));
  // Brings the live links in step with the saved one before the pass.
  reload_links(path);
  pass_at(100005, J3);
  const WhLink link = load_wh_links(path, now).at({J1, J3});
  // AAA-001 has a code that doesn't lead to J3's class, and CCC-003 is held by the link to J2.
  // That leaves one candidate, and its code and life go to the link with it.
  EXPECT_EQ(link.sig_a, "BBB-002");
  EXPECT_EQ(link.sig_b, "");
  EXPECT_EQ(link.code, "N062");
  EXPECT_EQ(link.life, 1440 * 60);
  // Back through it: the J3 side has no signatures, nothing changes there.
  pass_at(100010, J1);
  EXPECT_EQ(load_wh_links(path, now).at({J1, J3}).sig_b, "");
}

TEST_F(Tracker, SlowPassBlocksNoReaderAndKeepsAnEditMadeMeanwhile) {
  pass_at(100000, J1);
  pass_at(100005, J2);
  ASSERT_EQ(tracked_system_of(1), J2);
  {
    std::lock_guard lock(mutex);
    world[1].location_delay = std::chrono::milliseconds(1500);
  }
  std::atomic<bool> done{false};
  // In its own thread, since the pass stays in the location request for 1.5 s.
  std::thread slow([&] {
    pass_at(100010, J1);
    done = true;
  });
  while (esi.count("GET", "/characters/1/location") < 3) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  // While the pass waits for ESI: the readers answer from the last pass, and an end-of-life
  // mark is stored and reloaded.
  const auto t0 = std::chrono::steady_clock::now();
  EXPECT_EQ(tracked_system_of(1), J2);
  WhLink link = load_wh_links(path, now).at({J1, J2});
  link.eol_at = 100008;
  ASSERT_TRUE(save_wh_link(path, link));
  reload_links(path);
  const auto waited = std::chrono::steady_clock::now() - t0;
  EXPECT_FALSE(done);
  // Under the 1500 ms delay, so neither the readers nor the save and reload can have waited for
  // the pass to end.
  EXPECT_LT(waited, std::chrono::milliseconds(1000));
  slow.join();
  const WhLink after = load_wh_links(path, now).at({J1, J2});
  // Both changes survive: the mark set during the wait and the last_seen of the pass that ended
  // after it. Writing back the link as it was read before the wait would lose the mark.
  EXPECT_EQ(after.eol_at, 100008);
  EXPECT_EQ(after.last_seen, 100010);
  EXPECT_EQ(live_links().at({J1, J2}), after);
  EXPECT_EQ(tracked_system_of(1), J1);
}

TEST_F(Tracker, ShipTypesThroughALink) {
  pass_at(100000, J1);
  {
    std::lock_guard lock(mutex);
    // The ship was read as 587 at 100000 and isn't due for 60 s. The 670 expected below shows that
    // a move has the ship read again before the jump is stored.
    world[1].ship = 670;
  }
  pass_at(100005, J2);
  pass_at(100010, J1);
  {
    auto db = core::open_user_db(path);
    // Gate and skip rows between the same systems, and a jump before the link began, count not.
    ASSERT_TRUE(
        db->exec("INSERT INTO jumps VALUES (100007, 1, 31000001, 31000002, 'gate', 11), "
                 "(100008, 1, 31000002, 31000001, 'skip', 12), (1, 1, 31000001, 31000002, 'wormhole', 13), "
                 "(100009, 1, 31000002, 31000001, 'unconfirmed', 0)"));
  }
  const WhLink link = load_wh_links(path, now).at({J1, J2});
  // Two entries for the same type: one for each counted jump, in both directions, without merging.
  // The added row with ship 0 gives none.
  EXPECT_EQ(ship_types_through_link(path, link), (std::vector<std::int64_t>{670, 670}));
  WhLink none = link;
  none.b = J3;
  std::vector<std::int64_t> all = {5};
  // The list passed in is added to and not cleared, so the 5 stays in front. A link without jumps
  // still gets its entry, with an empty list.
  const auto per_link = link_ship_types(path, {link, none}, all);
  EXPECT_EQ(per_link, (std::vector<LinkShipTypes>{{J1, J2, {670, 670}}, {J1, J3, {}}}));
  EXPECT_EQ(all, (std::vector<std::int64_t>{5, 670, 670}));
  test::TempDir folder;
  // A folder can't be opened as a database; the result is then empty instead of an error.
  EXPECT_TRUE(ship_types_through_link(folder.path(), link).empty());
}

}  // namespace
}  // namespace kestrin::app
