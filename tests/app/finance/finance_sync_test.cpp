// The finance and mining syncs against a fake ESI and Fuzzwork, writing the test home's
// kestrin.db.
#include "app/finance/finance.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "app/finance/finance_page.hpp"
#include "app/home/dashboard.hpp"
#include "app/readmodel/readmodel_sync_notes.hpp"
#include "app/readmodel/readmodel_wallet.hpp"
#include "core/clock.hpp"
#include "core/esi/esi.hpp"
#include "core/token.hpp"
#include "core/user_db.hpp"
#include "domain/dates.hpp"
#include "fakes/fake_server.hpp"
#include "support/pilots.hpp"
#include "support/test_env.hpp"

namespace kestrin::app {
namespace {

using nlohmann::json;
using test::FakeReply;

// Ids count down from first_id, newest first: transactions(900, 3) holds 900, 899 and 898. The
// paging tests lean on this order, since the lowest id of a page decides where the next page
// starts.
json transactions(std::int64_t first_id, int count, json extra = json::object()) {
  json page = json::array();
  for (int i = 0; i < count; ++i) {
    json t = {{"transaction_id", first_id - i},
              {"date", "2026-03-01T10:00:00Z"},
              {"type_id", 34},
              {"quantity", 1},
              {"unit_price", 5.0},
              {"is_buy", true}};
    // Keys in extra replace the defaults of the same name, because update overwrites what is
    // already there.
    t.update(extra);
    page.push_back(t);
  }
  return page;
}

// Gives the first integer of the query's answer, so it serves for a stored quantity as well as for
// a count. No row or a NULL reads as -1, which no count can equal, and a failing query throws out
// of value() and so fails the test.
std::int64_t count_rows(const std::string& sql) {
  auto db = core::open_user_db(core::user_db_path());
  return db->query_i64(sql).value().value_or(-1);
}

// Each test gets its own two fake services and an emptied database, stores its pilots, sets the
// wallet answers and then runs a sync. The sync is judged by three things: the problems it
// returns, the requests the fakes logged and the rows left in the user database.
class SyncTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Answers cached by an earlier test would otherwise be served in place of this test's, and the
    // request counts would come out too low.
    core::clear_esi_response_cache();
    auto db = core::open_user_db(core::user_db_path());
    ASSERT_TRUE(db) << db.error();
    // The database file outlives a single test, so its tables are emptied here. Settings go too,
    // as finance_synced_at is kept there and several tests read it.
    ASSERT_TRUE(
        db->exec("DELETE FROM journal; DELETE FROM transactions; DELETE FROM networth; DELETE FROM "
                 "market_history; DELETE FROM settings; DELETE FROM mining_ledger; DELETE FROM mining_ticks; "
                 "DELETE FROM mining_checks;"));
    // ESI offers no prices at all, which leaves the Fuzzwork answer below as the one source for
    // valuing assets.
    esi.on("GET", "/markets/prices", FakeReply::json("[]"));
    // The second day leaves out highest, lowest, volume and order_count, to show that a partial
    // day is still stored.
    esi.on("GET", "/markets/19000001/history",
           FakeReply::json(
               R"([{"date":"2026-02-28","average":3.1e6,"highest":3.2e6,"lowest":3e6,"volume":10,"order_count":4},
                               {"date":"2026-03-01","average":3.0e6}])"));
    // Only type 34 is priced, with its figures as strings. Sell and buy differ (2.0 and 1), so the
    // assets total shows which side was used: 10 units give 20, not 10.
    fuzz.on("GET", "/aggregates/",
            FakeReply::json(R"({"34":{"sell":{"min":"2.0","orderCount":"1"},"buy":{"max":"1","orderCount":"1"}}})"));
  }
  void TearDown() override { core::clear_esi_response_cache(); }

  // A pilot whose wallet answers are all in order, with `txs` as its only transactions page.
  void wallet(std::int64_t id, const json& txs) {
    const std::string base = fmt::format("/characters/{}", id);
    // The entry has no second party, balance or description. The archive test expects the first
    // two as NULL and the description as an empty string.
    esi.on("GET", base + "/wallet/journal",
           FakeReply::json(json::array({{{"id", 5},
                                         {"date", "2026-03-01T10:00:00Z"},
                                         {"ref_type", "bounty_prizes"},
                                         {"amount", 100.5},
                                         {"first_party_id", 1000125}}})
                               .dump()));
    esi.on("GET", base + "/wallet/transactions", FakeReply::json(txs.dump()));
    esi.on("GET", base + "/wallet", FakeReply::json("1234.5"));
    // The first order is a purchase: its escrow of 100 counts, its 9 x 9 does not. The second has
    // no is_buy_order flag and must be taken as a sale, worth 10 x 5 = 50.
    esi.on("GET", base + "/orders",
           FakeReply::json(
               R"([{"is_buy_order":true,"escrow":100,"price":9,"volume_remain":9},{"price":10,"volume_remain":5}])"));
    esi.on("GET", base + "/assets",
           FakeReply::json(R"([{"type_id":34,"quantity":10},{"type_id":34,"quantity":7,"is_blueprint_copy":true},
                               {"type_id":36,"quantity":1}])"));
  }

  test::FakeServer esi;
  test::FakeServer fuzz;
  // The servers are declared before this member because it needs their addresses. Members are
  // destroyed in reverse, so the endpoints are given back before the servers go away.
  test::ScopedEndpoints endpoints{{{"esi", esi.url()}, {"fuzzwork", fuzz.url()}}};
  // Pauses asked for through the core sleeper return at once, so retries after a failing answer
  // cost the tests no time.
  core::ScopedSleeper no_sleep{[](std::chrono::milliseconds) {}};
};

TEST_F(SyncTest, ArchivesWalletsNetWorthAndPlexHistory) {
  test::store_pilots({test::pilot(1, "Ann", {}, "Main", true)});
  json txs = transactions(900, 3);
  // Index 1 is id 899, the one the test later looks for and must not find.
  txs[1]["is_personal"] = false;  // never stored
  txs[2]["is_personal"] = "no";   // not a flag: stored
  wallet(1, txs);
  EXPECT_EQ(finance_sync(), std::vector<std::string>{});
  EXPECT_EQ(esi.count("GET", "/characters/1/wallet/transactions"), 1);  // under 2500 items: one page
  EXPECT_EQ(count_rows("SELECT count(*) FROM transactions"), 2);
  // The count of 2 alone would not tell which transaction was dropped; this pins it to the one
  // marked as not personal.
  EXPECT_EQ(count_rows("SELECT count(*) FROM transactions WHERE transaction_id = 899"), 0);
  EXPECT_EQ(count_rows("SELECT count(*) FROM journal WHERE id = 5 AND character_id = 1 AND first_party_id = 1000125 "
                       "AND second_party_id IS NULL AND balance IS NULL AND description = ''"),
            1);
  EXPECT_EQ(count_rows("SELECT count(*) FROM market_history WHERE region_id = 19000001 AND type_id = 44992"), 2);
  // For the day with missing figures, an absent highest price becomes NULL while an absent volume
  // becomes 0.
  EXPECT_EQ(
      count_rows("SELECT count(*) FROM market_history WHERE date = '2026-03-01' AND highest IS NULL AND volume = 0"),
      1);
  // wallet 1234.5; assets 10 x 2.0 (the copy and the unpriced type add nothing); 10 x 5 on sale; 100 in escrow.
  const std::string today = core::today_utc_date();
  EXPECT_EQ(count_rows(fmt::format("SELECT count(*) FROM networth WHERE date = '{}' AND character_id = 1 AND wallet = "
                                   "1234.5 AND assets = 20 AND sell_orders = 50 AND buy_escrow = 100",
                                   today)),
            1);
  auto synced = core::get_setting(core::user_db_path(), "finance_synced_at");
  // Three things are checked in turn: the read worked, the setting exists, and it holds a string.
  // The get below would throw on any other JSON type.
  ASSERT_TRUE(synced && *synced && (*synced)->is_string());
  EXPECT_TRUE((*synced)->get<std::string>().starts_with(today + "T"));

  // A second run adds no journal or transaction rows and replaces the day's net worth.
  esi.on("GET", "/characters/1/wallet", FakeReply::json("99"));
  // Without this the second run could be answered from the cache and would see the old 1234.5
  // instead of 99.
  core::clear_esi_response_cache();
  EXPECT_EQ(finance_sync(), std::vector<std::string>{});
  EXPECT_EQ(count_rows("SELECT count(*) FROM transactions"), 2);
  EXPECT_EQ(count_rows("SELECT count(*) FROM journal"), 1);
  // Still one row, now with the new wallet figure: net worth is kept once per pilot and day, and
  // the later run wins.
  EXPECT_EQ(count_rows("SELECT count(*) FROM networth"), 1);
  EXPECT_EQ(count_rows("SELECT count(*) FROM networth WHERE wallet = 99"), 1);
}

TEST_F(SyncTest, LeavesTheFinanceViewWorkedOutForThePages) {
  test::store_pilots({test::pilot(1, "Ann", {}, "Main", true)});
  wallet(1, transactions(900, 2));
  EXPECT_EQ(finance_sync(), std::vector<std::string>{});
  // The dashboard's and the finances screen's view, and the trading screens' month, read nothing.
  const auto reads = wallet_archive_reads();
  const std::string today = core::today_utc_date();
  auto view = networth_overview(core::user_db_path(), finance_pilots(load_pilot_rows()), today);
  ASSERT_TRUE(view) << view.error();
  EXPECT_EQ(view->pilots.at(0).wallet, 1234.5);
  ASSERT_TRUE(view->synced_at);
  EXPECT_TRUE(view->synced_at->starts_with(today + "T"));
  const std::string since = domain::shift_date(today, -30);
  auto traded = trade_results(core::user_db_path(), since);
  ASSERT_TRUE(traded) << traded.error();
  // This must come before the direct transaction_rows read below, which is the test's own and not
  // part of what the pages do.
  EXPECT_EQ(wallet_archive_reads(), reads);
  auto db = core::open_user_db(core::user_db_path());
  ASSERT_TRUE(db);
  // The kept result is compared with one worked out afresh from the stored rows over the same 30
  // days, so a stale or partial view would show.
  EXPECT_EQ(*traded, domain::trading_by_type(*transaction_rows(*db), since));
}

TEST_F(SyncTest, TransactionsWalkPagesByFromId) {
  test::store_pilots({test::pilot(1, "Ann"), test::pilot(2, "Bo")});
  wallet(1, json::array());
  wallet(2, json::array());
  // Ann: a full page of 2500, then two older items. Bo: a full page, then the same page again.
  esi.handle("GET", "/characters/1/wallet/transactions", [](const test::LoggedRequest& r) {
    // The first request carries no from_id and gets ids 12500 down to 10001. The walk then asks
    // from one below the lowest, 10000, and gets 10000 and 9999. Two items are fewer than a full
    // page, so it ends there with 2502 rows.
    if (!r.param("from_id")) return FakeReply::json(transactions(12500, 2500).dump());
    return FakeReply::json(transactions(std::stoll(*r.param("from_id")), 2).dump());
  });
  esi.handle("GET", "/characters/2/wallet/transactions",
             [](const test::LoggedRequest&) { return FakeReply::json(transactions(5000, 2500).dump()); });
  EXPECT_EQ(finance_sync(), std::vector<std::string>{});
  auto ann = esi.requests("GET", "/characters/1/wallet/transactions");
  ASSERT_EQ(ann.size(), 2u);
  EXPECT_FALSE(ann[0].param("from_id"));
  EXPECT_EQ(ann[1].param("from_id"), "10000");
  EXPECT_EQ(count_rows("SELECT count(*) FROM transactions WHERE character_id = 1"), 2502);
  // Bo's second page repeats ids 5000 to 2501. It brings nothing new, so the walk stops after two
  // requests instead of circling, and no row is stored twice.
  EXPECT_EQ(esi.count("GET", "/characters/2/wallet/transactions"), 2);
  EXPECT_EQ(count_rows("SELECT count(*) FROM transactions WHERE character_id = 2"), 2500);

  // A service that always has older full pages is read up to the page limit, not for ever.
  esi.handle("GET", "/characters/3/wallet/transactions", [](const test::LoggedRequest& r) {
    auto from = r.param("from_id");
    return FakeReply::json(transactions(from ? std::stoll(*from) : 1'000'000, 2500).dump());
  });
  auto client = core::character_esi(1);
  ASSERT_TRUE(client) << client.error();
  // Called directly with a limit of 3 pages: 3 x 2500 = 7500 items, and no fourth request even
  // though the last page was full. Pilot 1's client serves here for pilot 3's path, as only the
  // walk is under test.
  auto walked = walk_transactions(*client, "/characters/3/wallet/transactions", 3);
  ASSERT_TRUE(walked);
  EXPECT_EQ(walked->size(), 7500u);
  EXPECT_EQ(esi.count("GET", "/characters/3/wallet/transactions"), 3);
}

TEST_F(SyncTest, TransactionsPastTheirBoundAreRefusedAndNoneAreWritten) {
  // Full pages of older transactions for ever: the walk stops at the read's bound, not at the
  // page limit, and keeps nothing of the pilot's wallet.
  test::store_pilots({test::pilot(1, "Ann", {}, "A")});
  wallet(1, transactions(10, 1));
  // This replaces the one-item page that wallet() has just set, and leaves the other wallet
  // answers in order, so the transactions are the only thing that can fail.
  esi.handle("GET", "/characters/1/wallet/transactions", [](const test::LoggedRequest& r) {
    auto from = r.param("from_id");
    return FakeReply::json(transactions(from ? std::stoll(*from) : 1'000'000, 2500).dump());
  });
  EXPECT_EQ(finance_sync(), std::vector<std::string>{"Ann: ESI 200 on /characters/1/wallet/transactions: the pages "
                                                     "hold more than 100,000 transactions (ESI sends 2,500 a page)"});
  // Forty full pages make exactly 100,000, which is still allowed. The forty-first goes past the
  // bound and is the last one asked for.
  EXPECT_EQ(esi.count("GET", "/characters/1/wallet/transactions"), 41);
  EXPECT_EQ(count_rows("SELECT count(*) FROM transactions"), 0);
  // The journal answer was good, yet it is not stored either: a pilot's wallet is written whole or
  // not at all.
  EXPECT_EQ(count_rows("SELECT count(*) FROM journal"), 0);
}

TEST_F(SyncTest, OneFailingPilotLeavesTheOthers) {
  auto stale = test::pilot(3, "Cy");
  // A login that needs renewing is passed over: no request is made for Cy, and with one healthy
  // pilot in the store it adds no problem of its own, which is why two are expected below.
  stale.needs_relogin = true;
  test::store_pilots({test::pilot(1, "Ann", {}, "A"), test::pilot(2, "Bo", {}, "B"), stale});
  wallet(1, transactions(10, 1));
  wallet(2, transactions(10, 1));
  esi.on("GET", "/characters/2/wallet/transactions", FakeReply::json(R"({"error":"down"})", 500));
  // The price history belongs to no pilot. Its failure is reported after the pilots' problems and
  // does not undo what was stored for Ann.
  esi.on("GET", "/markets/19000001/history", FakeReply::json(R"({"error":"gone"})", 404));
  auto problems = finance_sync();
  ASSERT_EQ(problems.size(), 2u);
  EXPECT_TRUE(problems[0].starts_with("Bo: ESI 500 on /characters/2/wallet/transactions")) << problems[0];
  EXPECT_TRUE(problems[1].starts_with("PLEX history: ESI 404 on /markets/19000001/history")) << problems[1];
  EXPECT_EQ(count_rows("SELECT count(*) FROM journal WHERE character_id = 1"), 1);
  EXPECT_EQ(count_rows("SELECT count(*) FROM journal WHERE character_id = 2"), 0);  // nothing of Bo's is written
  // Only Ann has a net worth row; a pilot whose read failed must not get one built from part of
  // the figures.
  EXPECT_EQ(count_rows("SELECT count(*) FROM networth"), 1);
  EXPECT_EQ(esi.count("GET", "/characters/3/wallet/journal"), 0);
  // One wallet read is enough for the run to count as synced, problems or not.
  EXPECT_TRUE(core::get_setting(core::user_db_path(), "finance_synced_at").value());
}

// "Synced" is the last sync that read a pilot's wallet. A run that read none (no pilot, only
// expired logins, every read failed) says why and leaves the time of the last that did; the
// finances say what it did; the run after it that reads one is synced again.
TEST_F(SyncTest, ARunThatReadsNoWalletIsNotCalledSynced) {
  auto expired = test::pilot(3, "Cy");
  expired.needs_relogin = true;
  // Each case names the pilots in the store and how the first problem must begin. The problems may
  // go on after that, so only the front one is compared.
  struct Case {
    std::string what;
    std::vector<core::Character> pilots;
    std::string first_problem;
  };
  const Case cases[] = {
      {"no pilot", {}, "No pilot is logged in, so no wallet was read"},
      {"expired logins", {expired}, "No pilot's login can read its wallet: add the character again on EVE access"},
      {"every read failed", {test::pilot(2, "Bo")}, "Bo: ESI 500 on /characters/2/wallet/journal"},
  };
  // The problem expected for Bo names the journal, so that is the read that must fail.
  esi.on("GET", "/characters/2/wallet/journal", FakeReply::json(R"({"error":"down"})", 500));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Set anew for each case, to a time no run could produce now, so that any write by the sync
    // would show.
    ASSERT_TRUE(core::set_setting(core::user_db_path(), "finance_synced_at", "2026-03-01T04:05:06Z"));
    test::store_pilots(c.pilots);
    core::clear_esi_response_cache();
    const auto problems = finance_sync();
    ASSERT_FALSE(problems.empty());
    EXPECT_TRUE(problems.front().starts_with(c.first_problem)) << problems.front();
    // The stored time must be untouched to the second, while the page below shows it cut to the
    // minute, 04:05.
    EXPECT_EQ(core::get_setting(core::user_db_path(), "finance_synced_at").value(),
              nlohmann::json("2026-03-01T04:05:06Z"));
    const std::string page = render_finances_page();
    EXPECT_NE(page.find("Synced 2026-03-01 04:05. The sync at " + core::today_utc_date() + " "), std::string::npos)
        << page;
    EXPECT_NE(page.find(" read no pilot's wallet. <form"), std::string::npos);
  }
  // A pilot with a readable wallet ends the state the cases left: the page shows today's date
  // again and the remark about the failed run is gone.
  test::store_pilots({test::pilot(1, "Ann")});
  wallet(1, transactions(900, 1));
  EXPECT_EQ(finance_sync(), std::vector<std::string>{});
  const std::string page = render_finances_page();
  EXPECT_NE(page.find("Synced " + core::today_utc_date()), std::string::npos) << page;
  EXPECT_EQ(page.find("read no pilot's wallet"), std::string::npos);
}

// A problem that names the pilot already is not put after her name once more: the refresh's
// back-off reads "EVE SSO failed for Aria Vex just now; ...", not "Aria Vex: EVE SSO failed for
// Aria Vex ...", on the dashboard as in the sync's notes.
TEST_F(SyncTest, APilotIsNamedOnceInEachProblem) {
  // Failed refreshes are remembered across tests. A back-off left by an earlier one would give the
  // second message already on the first run.
  core::clear_refresh_failures();
  auto aria = test::pilot(1, "Aria Vex");
  aria.expires_at = 1.0;  // due: a refresh is asked for, and EVE SSO isn't there
  test::store_pilots({aria});
  const auto first = finance_sync();
  ASSERT_FALSE(first.empty());
  // This message doesn't contain the pilot's name, so the sync puts it in front.
  EXPECT_EQ(first.front(), "Aria Vex: EVE SSO refused the connection, so its signing keys couldn't be read");
  const auto again = finance_sync();
  ASSERT_FALSE(again.empty());
  // The second run falls within the back-off of the first, whose text names her already, so
  // nothing is put before it.
  EXPECT_EQ(again.front(), "EVE SSO failed for Aria Vex just now; retrying shortly.");
  const std::string page = render_dashboard_screen();
  // The time is read back from the kept notes rather than from the clock, so the expected text
  // matches however long the page took to render.
  const double seen = read_kept_sync_notes(core::user_db_path(), FINANCE_SYNC_NOTES_KEY).seen_at;
  EXPECT_NE(page.find("<p class=\"bad small\">EVE SSO failed for Aria Vex just now; retrying shortly." +
                      seen_at_text(seen) + "</p>"),
            std::string::npos)
      << page;
  // The remembered failure and the pilot are both removed, so that later tests start without them.
  core::clear_refresh_failures();
  test::store_pilots({});
}

TEST_F(SyncTest, ASecondRunWaitsForTheFirst) {
  test::store_pilots({});
  std::atomic<bool> done{false};
  // The test takes the sync's own lock first and so stands in for a run already under way.
  std::unique_lock held(FINANCE_SYNC_LOCK);
  std::thread run([&] {
    (void)finance_sync();
    done = true;
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  // EXPECT and not ASSERT: returning here would destroy a thread that is still joinable, which
  // ends the whole process.
  EXPECT_FALSE(done);
  // Waiting has to come before the first request, or two runs could read the same wallets side by
  // side.
  EXPECT_EQ(esi.total(), 0);
  // Released before the join; the other way round, each side would wait for the other for ever.
  held.unlock();
  run.join();
  EXPECT_TRUE(done);
  EXPECT_EQ(esi.count("GET", "/markets/19000001/history"), 1);  // it ran in full
}

TEST_F(SyncTest, MiningSyncRecordsGrowthOfPilotsWithTheScope) {
  // Of the four pilots only Ann and Dee are asked: Bo's login needs renewing and Cy has a wallet
  // scope but not this one. Neither of those two counts as a problem.
  const std::vector<std::string> scope = {"esi-industry.read_character_mining.v1"};
  auto stale = test::pilot(2, "Bo", scope);
  stale.needs_relogin = true;
  test::store_pilots({test::pilot(1, "Ann", scope), stale,
                      test::pilot(3, "Cy", {"esi-wallet.read_character_wallet.v1"}), test::pilot(4, "Dee", scope)});
  // The answers are given in turn, one to each run. The two rows of the first share date, type and
  // system, so they are added up: 600 + 400 = 1000.
  esi.script("GET", "/characters/1/mining",
             {FakeReply::json(R"([{"date":"2026-03-30","type_id":1230,"solar_system_id":30000142,"quantity":600},
                                  {"date":"2026-03-30","type_id":1230,"solar_system_id":30000142,"quantity":400}])"),
              FakeReply::json(R"([{"date":"2026-03-30","type_id":1230,"solar_system_id":30000142,"quantity":1500}])")});
  esi.on("GET", "/characters/4/mining", FakeReply::json(R"({"error":"nope"})", 403));
  auto problems = mining_sync();
  ASSERT_EQ(problems.size(), 1u);
  EXPECT_TRUE(problems[0].starts_with("Dee: ESI 403 on /characters/4/mining")) << problems[0];
  EXPECT_EQ(count_rows("SELECT quantity FROM mining_ledger WHERE character_id = 1"), 1000);
  EXPECT_EQ(count_rows("SELECT count(*) FROM mining_ticks"), 0);  // the first check is a baseline
  EXPECT_EQ(esi.count("GET", "/characters/2/mining") + esi.count("GET", "/characters/3/mining"), 0);

  // Needed for the second run to reach the next scripted answer instead of the cached first one.
  core::clear_esi_response_cache();
  (void)mining_sync();
  // Growth since the last check, 1500 - 1000 = 500, is what a tick records, not the new total.
  EXPECT_EQ(count_rows("SELECT quantity FROM mining_ticks WHERE character_id = 1"), 500);

  // With no pilot the run read nothing, and says so.
  test::store_pilots({});
  EXPECT_EQ(mining_sync(), std::vector<std::string>{"No pilot is logged in, so no mining ledger was read"});
}

}  // namespace
}  // namespace kestrin::app
