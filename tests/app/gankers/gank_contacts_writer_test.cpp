// The contacts writer against a recording fake ESI that keeps each pilot's contacts: what it
// adds, changes and removes, the room of a full list, failing writes, pilots without access,
// its toast, a state or stored ganks that can't be read, and every request and database call failing.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <set>

#include "app/desktop/toast.hpp"
#include "app/gankers/gank_contacts_writer.hpp"
#include "core/clock.hpp"
#include "fakes/fake_server.hpp"
#include "gank_test_kit.hpp"
#include "support/fault_walk.hpp"
#include "support/pilots.hpp"
#include "support/program_recorder.hpp"
#include "support/test_env.hpp"

namespace kestrin::app {
namespace {

using test::FakeReply;
using test::LoggedRequest;
namespace gank = test::gank;

const std::vector<std::string> CONTACT_SCOPES = {"esi-characters.read_contacts.v1", "esi-characters.write_contacts.v1"};
constexpr std::int64_t G1 = 90000001, G2 = 90000002, G3 = 90000003, G4 = 90000004;

// Contacts per pilot (contact id -> standing), changed by the writes it is sent.
class FakeContacts {
 public:
  explicit FakeContacts(test::FakeServer& esi) {
    esi.handle("POST", "/characters/affiliation", [](const LoggedRequest& r) {
      nlohmann::json out = nlohmann::json::array();
      for (const auto& id : nlohmann::json::parse(r.body)) {
        out.push_back({{"character_id", id}, {"corporation_id", gank::NPC_CORP}});
      }
      return FakeReply::json(out.dump());
    });
    esi.handle("POST", "/universe/names", [](const LoggedRequest& r) {
      nlohmann::json out = nlohmann::json::array();
      for (const auto& id : nlohmann::json::parse(r.body)) {
        out.push_back(
            {{"id", id}, {"name", fmt::format("Ganker {}", id.get<std::int64_t>() % 10)}, {"category", "character"}});
      }
      return FakeReply::json(out.dump());
    });
    for (std::int64_t pilot : {1, 2}) {
      const std::string path = fmt::format("/characters/{}/contacts", pilot);
      esi.handle("GET", path, [this, pilot](const LoggedRequest&) {
        std::lock_guard lock(mutex_);
        nlohmann::json out = nlohmann::json::array();
        for (const auto& [id, standing] : lists_[pilot]) out.push_back({{"contact_id", id}, {"standing", standing}});
        return FakeReply::json(out.dump());
      });
      // As ESI answers: an add gives 201 with the ids it created, an edit 204 without a body.
      esi.handle("POST", path, [this, pilot](const LoggedRequest& r) {
        std::lock_guard lock(mutex_);
        if (fail_post_of_ == pilot) return FakeReply::json(R"({"error": "no"})", 500);
        const double standing = std::stod(r.param("standing").value_or("0"));
        nlohmann::json created = nlohmann::json::array();
        for (const auto& id : nlohmann::json::parse(r.body)) {
          if (refused_.contains(id.get<std::int64_t>())) continue;
          lists_[pilot][id.get<std::int64_t>()] = standing;
          created.push_back(id);
        }
        return FakeReply::json(created.dump(), 201);
      });
      esi.handle("PUT", path, [this, pilot](const LoggedRequest& r) {
        std::lock_guard lock(mutex_);
        const double standing = std::stod(r.param("standing").value_or("0"));
        for (const auto& id : nlohmann::json::parse(r.body)) lists_[pilot][id.get<std::int64_t>()] = standing;
        return FakeReply::json("", 204);
      });
      esi.handle("DELETE", path, [this, pilot](const LoggedRequest& r) {
        std::lock_guard lock(mutex_);
        for (const auto& [key, value] : r.params) {
          if (key == "contact_ids") lists_[pilot].erase(std::stoll(value));
        }
        return FakeReply::json("", 204);
      });
    }
  }
  std::map<std::int64_t, double> list(std::int64_t pilot) {
    std::lock_guard lock(mutex_);
    return lists_[pilot];
  }
  void set(std::int64_t pilot, std::map<std::int64_t, double> list) {
    std::lock_guard lock(mutex_);
    lists_[pilot] = std::move(list);
  }
  void fail_posts_of(std::int64_t pilot) {
    std::lock_guard lock(mutex_);
    fail_post_of_ = pilot;
  }
  // Ids that an add leaves out of the list and of its answer.
  void refuse(std::set<std::int64_t> ids) {
    std::lock_guard lock(mutex_);
    refused_ = std::move(ids);
  }

 private:
  std::mutex mutex_;
  std::map<std::int64_t, std::map<std::int64_t, double>> lists_;
  std::int64_t fail_post_of_ = 0;
  std::set<std::int64_t> refused_;
};

class GankContactsWriter : public ::testing::Test {
 protected:
  void SetUp() override {
    gank::reset_gank_watch();
    set_toast_program(recorder.program().string());
    test::store_pilots({test::pilot(1, "Ann", CONTACT_SCOPES, "", true), test::pilot(2, "Bo", CONTACT_SCOPES)});
    ASSERT_TRUE(save_gank_cfg(gank::alpha_cfg(true)));
  }
  void TearDown() override { set_toast_program(""); }
  int writes() const {
    int n = 0;
    for (const auto& r : esi.requests()) n += r.method != "GET" && r.path.ends_with("/contacts");
    return n;
  }
  std::vector<LoggedRequest> sent(const std::string& method, std::int64_t pilot) const {
    return esi.requests(method, fmt::format("/characters/{}/contacts", pilot));
  }

  test::TempDir dir;
  test::ProgramRecorder recorder{dir.path()};
  test::FakeServer esi;
  FakeContacts contacts{esi};
  test::ScopedEndpoints endpoints{{{"esi", esi.url()}}};
  core::ScopedClock clock{[] { return gank::NOW; }};
};

TEST_F(GankContactsWriter, AddsThenChangesThenRemovesWhatItOwns) {
  // G1 has two ganks (red), G2 and G3 one each (orange).
  ASSERT_EQ(store_gank_kills({gank::gank(1, {G1, G2}), gank::gank(2, {G1}), gank::gank(3, {G3})}), 3u);
  auto first = apply_gank_contacts(false);
  EXPECT_EQ(first.message, "6 contacts added, 0 standings changed, 0 removed.");
  EXPECT_FALSE(first.failed);
  const std::map<std::int64_t, double> want = {{G1, -10}, {G2, -5}, {G3, -5}};
  EXPECT_EQ(contacts.list(1), want);
  EXPECT_EQ(contacts.list(2), want);
  ASSERT_EQ(sent("POST", 1).size(), 2u);  // one request per standing, -10 first
  EXPECT_EQ(sent("POST", 1)[0].param("standing"), "-10");
  EXPECT_EQ(load_gank_state().applied.at("2"), (std::vector<std::int64_t>{G1, G2, G3}));
  EXPECT_EQ(load_gank_state().apply_at, gank::ago(0));
  EXPECT_TRUE(recorder.runs().empty());  // nothing was owned before: no toast

  // G2's kills grow to 2; G3 goes on the never list; G4 is new.
  ASSERT_EQ(store_gank_kills({gank::gank(4, {G2, G4})}), 1u);
  auto cfg = gank::alpha_cfg(true);
  cfg.never = {G3};
  ASSERT_TRUE(save_gank_cfg(cfg));
  esi.clear_log();
  auto second = apply_gank_contacts(false);
  EXPECT_EQ(second.message, "2 contacts added, 2 standings changed, 2 removed.");
  for (std::int64_t pilot : {1, 2}) {
    ASSERT_EQ(sent("PUT", pilot).size(), 1u);
    EXPECT_EQ(sent("PUT", pilot)[0].param("standing"), "-10");
    EXPECT_EQ(sent("PUT", pilot)[0].body, fmt::format("[{}]", G2));
    ASSERT_EQ(sent("DELETE", pilot).size(), 1u);
    EXPECT_EQ(sent("DELETE", pilot)[0].param("contact_ids"), std::to_string(G3));
    EXPECT_EQ(contacts.list(pilot), (std::map<std::int64_t, double>{{G1, -10}, {G2, -10}, {G4, -5}}));
  }
  auto toasts = recorder.wait_for_runs(1);
  ASSERT_EQ(toasts.size(), 1u);
  EXPECT_EQ(toasts[0].at(3), "Gank Watch");
  EXPECT_EQ(toasts[0].at(4), "Set orange: Ganker 4");

  // An unchanged list writes nothing; quiet runs never toast.
  esi.clear_log();
  EXPECT_EQ(apply_gank_contacts(true).message, "0 contacts added, 0 standings changed, 0 removed.");
  EXPECT_EQ(writes(), 0);

  // The watch switched off: every owned contact goes, the user's own stay.
  contacts.set(1, {{G1, -10}, {G2, -10}, {G4, -5}, {555, 5}});
  ASSERT_TRUE(save_gank_cfg(gank::alpha_cfg(false)));
  EXPECT_EQ(apply_gank_contacts(true).message, "0 contacts added, 0 standings changed, 6 removed.");
  EXPECT_EQ(contacts.list(1), (std::map<std::int64_t, double>{{555, 5}}));
  EXPECT_EQ(load_gank_state().applied.at("1"), std::vector<std::int64_t>{});
}

TEST_F(GankContactsWriter, EveryChunkIsAddedAndOnlyTheIdsEsiCreatedCount) {
  test::store_pilots({test::pilot(1, "Ann", CONTACT_SCOPES, "", true)});
  // 150 red gankers: two adds, of 100 and 50 ids.
  std::vector<Killmail> kills;
  for (std::int64_t i = 1; i <= 150; ++i) {
    kills.push_back(gank::gank(2 * i, {G1 + i}));
    kills.push_back(gank::gank(2 * i + 1, {G1 + i}));
  }
  ASSERT_EQ(store_gank_kills(kills), 300u);
  contacts.refuse({G1 + 7, G1 + 120});
  auto outcome = apply_gank_contacts(true);
  EXPECT_EQ(outcome.message, "148 contacts added, 0 standings changed, 0 removed.");
  EXPECT_FALSE(outcome.failed);
  ASSERT_EQ(sent("POST", 1).size(), 2u);
  EXPECT_EQ(nlohmann::json::parse(sent("POST", 1)[0].body).size(), 100u);
  EXPECT_EQ(nlohmann::json::parse(sent("POST", 1)[1].body).size(), 50u);
  EXPECT_EQ(contacts.list(1).size(), 148u);
  // What ESI didn't create is not the writer's: it is added again next time, never removed.
  const auto applied = load_gank_state().applied.at("1");
  EXPECT_EQ(applied.size(), 148u);
  EXPECT_EQ(std::ranges::find(applied, G1 + 7), applied.end());
  EXPECT_EQ(std::ranges::find(applied, G1 + 120), applied.end());

  contacts.refuse({});
  esi.clear_log();
  EXPECT_EQ(apply_gank_contacts(true).message, "2 contacts added, 0 standings changed, 0 removed.");
  ASSERT_EQ(sent("POST", 1).size(), 1u);
  auto again = nlohmann::json::parse(sent("POST", 1)[0].body).get<std::set<std::int64_t>>();
  EXPECT_EQ(again, (std::set<std::int64_t>{G1 + 7, G1 + 120}));
  EXPECT_TRUE(sent("DELETE", 1).empty());
}

TEST_F(GankContactsWriter, FullListLeavesRoomForTheFirstRows) {
  test::store_pilots({test::pilot(1, "Ann", CONTACT_SCOPES, "", true)});
  std::map<std::int64_t, double> own;
  for (std::int64_t id = 1; id <= 1000; ++id) own[80'000'000 + id] = -1;
  contacts.set(1, own);
  // 30 gankers; the earlier the gank, the later in the list (kills and last decide the order).
  std::vector<Killmail> kills;
  for (std::int64_t i = 1; i <= 30; ++i)
    kills.push_back(gank::gank(i, {G1 + i}, gank::ALPHA, 3600.0 + static_cast<double>(i)));
  ASSERT_EQ(store_gank_kills(kills), 30u);
  auto outcome = apply_gank_contacts(true);
  EXPECT_EQ(outcome.message,
            "24 contacts added, 0 standings changed, 0 removed. Ann: contact list full, 6 gankers left off.");
  EXPECT_FALSE(outcome.failed);
  const auto list = contacts.list(1);
  EXPECT_EQ(list.size(), 1024u);
  EXPECT_TRUE(list.contains(G1 + 24));
  EXPECT_FALSE(list.contains(G1 + 25));
  EXPECT_EQ(load_gank_state().errors, std::vector<std::string>{"Ann: contact list full, 6 gankers left off."});
}

TEST_F(GankContactsWriter, FailingPostSkipsTheRestOfThatPilotOnly) {
  ASSERT_EQ(store_gank_kills({gank::gank(1, {G1, G2}), gank::gank(2, {G1})}), 2u);
  contacts.set(1, {{G3, -5}});
  State owned;
  owned.applied["1"] = {G3};
  owned.errors = {"zKillboard: zKillboard answered 500", "Old note"};
  store_gank_state(owned);
  contacts.fail_posts_of(1);
  auto outcome = apply_gank_contacts(true);
  EXPECT_FALSE(outcome.failed);
  EXPECT_TRUE(outcome.message.starts_with("2 contacts added, 0 standings changed, 0 removed. Ann: ESI 500 on "))
      << outcome.message;
  // Ann: the -10 POST failed, so neither the -5 POST nor the removal of G3 was tried.
  EXPECT_EQ(sent("POST", 1).size(), 1u);
  EXPECT_TRUE(sent("DELETE", 1).empty());
  EXPECT_EQ(contacts.list(2), (std::map<std::int64_t, double>{{G1, -10}, {G2, -5}}));
  const State state = load_gank_state();
  EXPECT_EQ(state.applied.at("1"), std::vector<std::int64_t>{G3});
  ASSERT_EQ(state.errors.size(), 2u);  // the sweep's entry stays, the old note goes
  EXPECT_EQ(state.errors[0], "zKillboard: zKillboard answered 500");
  EXPECT_TRUE(state.errors[1].starts_with("Ann: ESI 500 on /characters/1/contacts"));
  EXPECT_EQ(state.errors_at, gank::ago(0));
}

// "Contacts synced" is the last run that synced a pilot's contacts: a run that synced none
// (every read failed, or no pilot) leaves it and is kept as such; the next run that syncs one is
// synced again.
TEST_F(GankContactsWriter, ARunThatSyncsNoPilotsContactsLeavesTheLastSync) {
  ASSERT_EQ(store_gank_kills({gank::gank(1, {G1})}), 1u);
  State before;
  before.apply_at = "2026-01-01T00:00:00Z";
  store_gank_state(before);
  {
    test::ScopedEndpoints gone{{}};
    core::ScopedSleeper no_waits{[](std::chrono::milliseconds) {}};
    auto outcome = apply_gank_contacts(true);
    EXPECT_TRUE(outcome.failed);
    // Every pilot's read failed alike: said once.
    EXPECT_NE(outcome.message.find("Ann, Bo: ESI unreachable on 2 reads: "), std::string::npos) << outcome.message;
  }
  State state = load_gank_state();
  EXPECT_EQ(state.apply_at, "2026-01-01T00:00:00Z");
  EXPECT_EQ(state.apply_missed_at, gank::ago(0));

  test::store_pilots({});
  auto none = apply_gank_contacts(true);
  EXPECT_TRUE(none.failed);
  EXPECT_EQ(none.message,
            "0 contacts added, 0 standings changed, 0 removed. No pilot is logged in, so no contact list "
            "was read.");
  EXPECT_EQ(load_gank_state().apply_at, "2026-01-01T00:00:00Z");

  test::store_pilots({test::pilot(1, "Ann", CONTACT_SCOPES, "", true)});
  EXPECT_FALSE(apply_gank_contacts(true).failed);
  state = load_gank_state();
  EXPECT_EQ(state.apply_at, gank::ago(0));
  EXPECT_EQ(state.apply_missed_at, "");
}

TEST_F(GankContactsWriter, LonePilotWithoutAccessFailsWithItsNote) {
  ASSERT_EQ(store_gank_kills({gank::gank(1, {G1})}), 1u);
  auto relogin = test::pilot(1, "Ann", CONTACT_SCOPES, "", true);
  relogin.needs_relogin = true;
  for (const auto& pilot : {relogin, test::pilot(1, "Ann", {"esi-characters.read_contacts.v1"}, "", true)}) {
    test::store_pilots({pilot});
    auto outcome = apply_gank_contacts(true);
    EXPECT_TRUE(outcome.failed);
    EXPECT_EQ(
        outcome.message,
        "0 contacts added, 0 standings changed, 0 removed. Ann: allow contacts by logging in again on EVE access.");
  }
  EXPECT_EQ(esi.count("GET", "/characters/1/contacts"), 0);
  EXPECT_EQ(writes(), 0);
}

TEST_F(GankContactsWriter, ApplyRouteAnswersWithTheMessage) {
  ASSERT_EQ(store_gank_kills({gank::gank(1, {G1})}), 1u);
  test::TestDashboard dash;
  auto r = test::post_action(dash, "/gankers/apply", "", false);
  ASSERT_EQ(r.status, 200);
  EXPECT_EQ(r.reply.value("ok", false), true);
  EXPECT_EQ(r.reply.value("message", ""), "2 contacts added, 0 standings changed, 0 removed.");
  EXPECT_TRUE(recorder.runs().empty());  // quiet
}

TEST_F(GankContactsWriter, UnreadableStateStopsBeforeAnyWrite) {
  ASSERT_EQ(store_gank_kills({gank::gank(1, {G1})}), 1u);
  const auto path = core::user_db_path();
  for (const char* tail : {"", "-wal", "-shm"}) std::filesystem::remove(path.string() + tail);
  std::ofstream(path, std::ios::binary) << std::string(4096, 'x');
  auto outcome = apply_gank_contacts(true);
  EXPECT_TRUE(outcome.failed);
  EXPECT_TRUE(outcome.message.starts_with("The gank watch state can't be read: ")) << outcome.message;
  EXPECT_EQ(esi.count("GET", "/characters/1/contacts"), 0);
  EXPECT_EQ(writes(), 0);
  std::filesystem::remove(path);
}

TEST_F(GankContactsWriter, UnreadableGanksStopBeforeAnyWrite) {
  // Taken as an empty list, ganks that can't be read would remove every contact the watch set.
  ASSERT_EQ(store_gank_kills({gank::gank(1, {G1, G2})}), 1u);
  ASSERT_FALSE(apply_gank_contacts(true).failed);
  const auto set_before = contacts.list(1);
  ASSERT_EQ(set_before.size(), 2u);
  // The table goes back under its name at the end, whatever the checks below found, so the
  // tests after this one in the same process find the database as it was.
  struct TableMovedAway {
    TableMovedAway() { EXPECT_TRUE(rename("gank_kills", "gank_kills_elsewhere")); }
    ~TableMovedAway() { EXPECT_TRUE(rename("gank_kills_elsewhere", "gank_kills")); }
    static bool rename(const char* from, const char* to) {
      auto db = core::open_user_db(core::user_db_path());
      return db && db->exec(fmt::format("ALTER TABLE {} RENAME TO {}", from, to)).has_value();
    }
  } moved;
  esi.clear_log();
  auto outcome = apply_gank_contacts(true);
  EXPECT_TRUE(outcome.failed);
  EXPECT_TRUE(outcome.message.starts_with("The stored ganks can't be read: ")) << outcome.message;
  EXPECT_EQ(writes(), 0);
  EXPECT_EQ(contacts.list(1), set_before);
  EXPECT_EQ(load_gank_state().applied.at("1").size(), 2u);
}

TEST_F(GankContactsWriter, EveryFaultLeavesEachContactItSetKnownToTheState) {
  const std::map<std::int64_t, double> own = {{555, 5}};
  test::FaultWalk walk;
  walk.reset = [&] {
    gank::reset_gank_watch();
    test::store_pilots({test::pilot(1, "Ann", CONTACT_SCOPES, "", true), test::pilot(2, "Bo", CONTACT_SCOPES)});
    ASSERT_TRUE(save_gank_cfg(gank::alpha_cfg(true)));
    ASSERT_EQ(store_gank_kills({gank::gank(1, {G1, G2}), gank::gank(2, {G1})}), 2u);
    contacts.set(1, {{555, 5}, {G3, -5}});  // G3 was set by an earlier run and dropped off
    contacts.set(2, {});
    State owned;
    owned.applied["1"] = {G3};
    store_gank_state(owned);
  };
  walk.run = [&] {
    const auto outcome = apply_gank_contacts(true);
    // A run with a note says what it left out; only a run without one says it did it all.
    return test::WalkOutcome{!outcome.failed && outcome.message.ends_with("removed."), outcome.message};
  };
  walk.snapshot = [&] {
    const State state = load_gank_state();
    std::string unknown;
    for (std::int64_t pilot : {1, 2}) {
      const auto it = state.applied.find(std::to_string(pilot));
      for (const auto& [id, standing] : contacts.list(pilot)) {
        const bool known = it != state.applied.end() && std::ranges::find(it->second, id) != it->second.end();
        if (!own.contains(id) && !known) unknown += fmt::format(" {}:{}", pilot, id);
      }
    }
    const auto list = contacts.list(1);
    const bool own_kept = list.contains(555) && list.at(555) == 5 && !state.applied.contains("555");
    std::string lists;
    for (std::int64_t pilot : {1, 2}) {
      const auto it = state.applied.find(std::to_string(pilot));
      lists += fmt::format("{}: {} applied {}\n", pilot, nlohmann::json(contacts.list(pilot)).dump(),
                           it == state.applied.end() ? "-" : nlohmann::json(it->second).dump());
    }
    return std::vector<std::string>{lists, unknown.empty() && own_kept ? "whole" : "unknown to the state:" + unknown};
  };
  // The pilots' lists and the applied map move chunk by chunk; a run with a note may leave
  // them part way, but no contact in game is ever one the state does not know.
  walk.noted_parts = 1;
  walk.shows_db_text = false;
  const auto tally = test::walk_faults(walk);
  EXPECT_GT(tally.http, 5);
  EXPECT_GT(tally.db, 5);
}

}  // namespace
}  // namespace kestrin::app
