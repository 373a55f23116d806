// The wallet and mining syncs under every request and database fault: the archive keeps what
// it had or holds the whole new answer, and the sync's note says what failed.
#include <gtest/gtest.h>

#include <atomic>

#include "app/finance/finance.hpp"
#include "app/finance/finance_routes.hpp"
#include "core/clock.hpp"
#include "core/esi/esi.hpp"
#include "core/user_db.hpp"
#include "fakes/fake_server.hpp"
#include "support/fault_walk.hpp"
#include "support/pilots.hpp"
#include "support/test_env.hpp"

namespace kestrin::app {
namespace {

using nlohmann::json;
using test::FakeReply;

// Runs the wallet and mining syncs against two local fake servers while test::walk_faults injects
// failures. SetUp registers handlers that give an old or a new answer depending on the shared flag
// fresh. For a walk, reset archives the old answers and then flips the flag, run performs the sync
// under test, and snapshot reads the tables back as text. The order inside reset matters: a run
// must start from a full old archive, an empty response cache and servers that already answer with
// the newer data.
constexpr double NOW = 1774951200;  // 2026-03-31 10:00 UTC

class SyncFaultWalk : public ::testing::Test {
 protected:
  void SetUp() override {
    test::store_pilots({test::pilot(1, "Ann", {"esi-industry.read_character_mining.v1"}, "Main", true)});
    // Builds a handler that holds both bodies and picks one when the request arrives, so reset can
    // switch the whole service from old to new by setting fresh, without registering anything
    // again.
    auto answer = [this](json old_body, json new_body) {
      return [this, old_body, new_body](const test::LoggedRequest&) {
        return FakeReply::json((fresh ? new_body : old_body).dump());
      };
    };
    auto entry = [](std::int64_t id, double amount) {
      return json{{"id", id}, {"date", "2026-03-30T10:00:00Z"}, {"ref_type", "bounty_prizes"}, {"amount", amount}};
    };
    auto sale = [](std::int64_t id) {
      return json{{"transaction_id", id}, {"date", "2026-03-30T10:00:00Z"},
                  {"type_id", 34},        {"quantity", 2},
                  {"unit_price", 5.0},    {"is_buy", false}};
    };
    // The newer answer repeats entry 5 beside the new entry 6, so a sync also meets a row it has
    // already archived.
    esi.handle("GET", "/characters/1/wallet/journal",
               answer(json::array({entry(5, 10)}), json::array({entry(6, 20), entry(5, 10)})));
    esi.handle("GET", "/characters/1/wallet/transactions",
               answer(json::array({sale(900)}), json::array({sale(901), sale(900)})));
    esi.handle("GET", "/characters/1/wallet", answer(1000.0, 2500.0));
    esi.handle("GET", "/characters/1/orders",
               answer(json::array(), json::array({{{"price", 10}, {"volume_remain", 5}}})));
    esi.handle("GET", "/characters/1/assets",
               answer(json::array(), json::array({{{"type_id", 34}, {"quantity", 10}}})));
    // ESI's average agrees with the hub's sell, so a net worth priced without Fuzzwork is the same.
    esi.on("GET", "/markets/prices", FakeReply::json(R"([{"type_id":34,"average_price":2.0}])"));
    auto day = [](const char* date, double average) {
      return json{{"date", date},  {"average", average}, {"highest", 4e6},
                  {"lowest", 2e6}, {"volume", 10},       {"order_count", 3}};
    };
    // The newer history both revises a stored day, 2026-03-29 from 3.0e6 to 3.1e6, and adds
    // 2026-03-30, so an update that stops halfway differs from the old and the new table alike.
    esi.handle("GET", "/markets/19000001/history",
               answer(json::array({day("2026-03-29", 3e6)}),
                      json::array({day("2026-03-29", 3.1e6), day("2026-03-30", 3.2e6)})));
    // The same day, type and system goes from 600 to 900, a growth of 300, while a second row of
    // 50 appears for the next day.
    esi.handle(
        "GET", "/characters/1/mining",
        answer(json::array(
                   {{{"date", "2026-03-30"}, {"type_id", 1230}, {"solar_system_id", 30000142}, {"quantity", 600}}}),
               json::array(
                   {{{"date", "2026-03-30"}, {"type_id", 1230}, {"solar_system_id", 30000142}, {"quantity", 900}},
                    {{"date", "2026-03-31"}, {"type_id", 1228}, {"solar_system_id", 30000142}, {"quantity", 50}}})));
    fuzz.on("GET", "/aggregates/",
            FakeReply::json(R"({"34":{"sell":{"min":"2.0","orderCount":"1"},"buy":{"max":"1","orderCount":"1"}}})"));
  }

  // The archive as an earlier sync left it, and the services answering something newer.
  void reset(std::vector<std::string> (*sync)()) {
    // Without this the baseline sync could be fed answers cached by the previous run instead of
    // the old bodies.
    core::clear_esi_response_cache();
    auto db = core::open_user_db(core::user_db_path());
    ASSERT_TRUE(db) << db.error();
    ASSERT_TRUE(
        db->exec("DELETE FROM journal; DELETE FROM transactions; DELETE FROM networth; DELETE FROM market_history; "
                 "DELETE FROM mining_ledger; DELETE FROM mining_ticks; DELETE FROM mining_checks;"));
    fresh = false;
    // The baseline has to succeed without a problem, or the walk would compare later runs with an
    // archive that was never filled.
    ASSERT_EQ(sync(), std::vector<std::string>{});
    // Cleared a second time so that the run under test asks the servers again and doesn't reuse
    // the old answers just fetched.
    core::clear_esi_response_cache();
    fresh = true;
  }

  static std::string rows(const std::string& sql) { return test::stored_rows(core::user_db_path(), sql); }

  test::FakeServer esi;
  test::FakeServer fuzz;
  // Takes its addresses from the two servers, so it must stay declared after them: members are
  // built in declaration order.
  test::ScopedEndpoints endpoints{{{"esi", esi.url()}, {"fuzzwork", fuzz.url()}}};
  core::ScopedSleeper no_sleep{[](std::chrono::milliseconds) {}};
  core::ScopedClock clock{[] { return NOW; }};
  // Atomic because a handler may read it on a server thread while the test thread changes it.
  std::atomic<bool> fresh{false};
};

TEST_F(SyncFaultWalk, TheWalletSyncKeepsEachArchiveWholeAndItsNoteSaysWhatFailed) {
  test::FaultWalk walk;
  walk.reset = [&] { reset(finance_sync); };
  walk.run = [] {
    auto problems = finance_sync();
    return test::WalkOutcome{problems.empty(), sync_note(problems, "Wallet archive updated.")};
  };
  // Journal and transactions share one entry, so a mix of an old journal and new transactions
  // equals neither state. Net worth and market history are separate entries and can be judged
  // apart from them.
  walk.snapshot = [] {
    return std::vector<std::string>{
        rows("SELECT * FROM journal ORDER BY id") + rows("SELECT * FROM transactions ORDER BY transaction_id"),
        rows("SELECT * FROM networth ORDER BY date, character_id"), rows("SELECT * FROM market_history ORDER BY date")};
  };
  const auto tally = test::walk_faults(walk);
  // The floors, here 35 request faults, keep the test from passing on a walk that hardly injected
  // anything.
  EXPECT_GE(tally.http, 5 * 7);
  EXPECT_GT(tally.db, 20);
}

TEST_F(SyncFaultWalk, TheMiningSyncKeepsTheLedgerAndItsGrowthTogether) {
  test::FaultWalk walk;
  walk.reset = [&] { reset(mining_sync); };
  walk.run = [] {
    auto problems = mining_sync();
    return test::WalkOutcome{problems.empty(), sync_note(problems, "Mining ledger checked.")};
  };
  // The three tables form a single entry: a ledger that moved to 900 without its growth row would
  // match neither snapshot. Sorting by column position makes equal contents give equal text.
  walk.snapshot = [] {
    return std::vector<std::string>{rows("SELECT * FROM mining_ledger ORDER BY 1, 2, 3, 4") +
                                    rows("SELECT * FROM mining_ticks ORDER BY 1, 2, 3, 4") +
                                    rows("SELECT * FROM mining_checks ORDER BY 1")};
  };
  const auto tally = test::walk_faults(walk);
  EXPECT_GE(tally.http, 5);
  EXPECT_GT(tally.db, 4);
}

}  // namespace
}  // namespace kestrin::app
