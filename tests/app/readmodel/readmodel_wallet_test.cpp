// The wallet reads over a kestrin.db seeded through open_user_db.
#include "app/readmodel/readmodel_wallet.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <thread>

#include "app/readmodel/readmodel_sync_notes.hpp"
#include "support/child_process.hpp"
#include "support/pilots.hpp"
#include "support/test_env.hpp"

namespace kestrin::app {
namespace {

// A commit from another program: runs the SQL on the database at "path".
const test::ChildRoleEntry EXEC_ROLE{"wallet-reads-exec", [](const nlohmann::json& a) {
                                       auto db = core::open_user_db(a.at("path").get<std::string>());
                                       if (!db) throw std::runtime_error(db.error());
                                       if (auto r = db->exec(a.at("sql").get<std::string>()); !r) {
                                         throw std::runtime_error(r.error());
                                       }
                                       return std::string("ok");
                                     }};

class WalletReads : public ::testing::Test {
 protected:
  void seed(const std::string& sql) {
    auto db = core::open_user_db(path);
    ASSERT_TRUE(db) << db.error();
    ASSERT_TRUE(db->exec(sql)) << sql;
  }
  test::TempDir dir{"wallet-reads"};
  std::filesystem::path path = dir / "kestrin.db";
};

TEST_F(WalletReads, ColumnRules) {
  seed(R"(INSERT INTO journal VALUES (7, 1, '2024-05-02T10:00:00Z', 'bounty_prizes', 5, NULL, NULL, 99, NULL),
                                     (8, 1, '2024-05-01T12:00:00Z', 'player_donation', 1, NULL, 2, NULL, NULL);
          INSERT INTO transactions VALUES (1, 1, '2024-05-01', 34, 3, 5.5, 2, NULL, NULL),
                                          (2, 1, '2024-05-02', 34, 1, 6, 0, NULL, NULL);)");
  auto db = core::open_user_db(path);
  ASSERT_TRUE(db);
  auto journal = journal_rows(*db);
  ASSERT_TRUE(journal) << journal.error();
  EXPECT_EQ(*journal, (std::vector<domain::JournalRow>{{"2024-05-01T12:00:00Z", 1, "player_donation", 1, 2, 0},
                                                       {"2024-05-02T10:00:00Z", 1, "bounty_prizes", 5, 0, 99}}));
  auto transactions = transaction_rows(*db);
  ASSERT_TRUE(transactions) << transactions.error();
  EXPECT_TRUE((*transactions)[0].is_buy);  // stored as 2
  EXPECT_FALSE((*transactions)[1].is_buy);
  EXPECT_EQ(first_journal_date(*db).value(), "2024-05-01T12:00:00Z");

  // A REAL quantity fails the whole read, naming the column; so does every read built on it.
  ASSERT_TRUE(db->exec("INSERT INTO transactions VALUES (3, 1, '2024-05-03', 34, 1.5, 6, 0, NULL, NULL)"));
  auto bad = transaction_rows(*db);
  ASSERT_FALSE(bad);
  EXPECT_NE(bad.error().find("quantity"), std::string::npos) << bad.error();
  EXPECT_FALSE(trade_results(path, "2024-01-01"));
  EXPECT_FALSE(networth_overview(path, {}, "2024-05-03"));

  ASSERT_TRUE(db->exec("DELETE FROM journal"));
  EXPECT_EQ(first_journal_date(*db).value(), std::nullopt);
}

TEST_F(WalletReads, NetworthOverviewInputs) {
  seed(R"(INSERT INTO networth VALUES ('2026-03-01', 2, 10, 0, 0, 0), ('2026-03-01', 1, 100, 0, 0, 0),
                                      ('2026-03-02', 1, 200, 50, 25, 25);
          INSERT INTO industry_jobs VALUES
            (1, 1, 1, 100, 587, 1, 4, 100, 100, NULL, '2026-03-01', '2026-03-02', 'delivered'),
            (2, 1, 1, 100, NULL, 1, 4, 100, 100, NULL, '2026-03-01', '2026-03-02', 'delivered'),
            (3, 1, 1, 100, 587, 1, 4, 100, 100, NULL, '2026-03-01', '2026-03-02', 'active'),
            (4, 1, 5, 100, 587, 1, 4, 100, 100, NULL, '2026-03-01', '2026-03-02', 'ready');
          INSERT INTO transactions VALUES (1, 1, '2026-03-03T00:00:00Z', 587, 10, 100, 0, NULL, NULL);)");
  struct Synced {
    const char* stored;
    std::optional<std::string> want;
  } synced[] = {{"5", std::nullopt}, {R"("2026-03-01T04:05:06Z")", "2026-03-01T04:05:06Z"}, {nullptr, std::nullopt}};
  for (const auto& c : synced) {
    seed("DELETE FROM settings");
    if (c.stored) seed(fmt::format("INSERT INTO settings VALUES ('finance_synced_at', '{}')", c.stored));
    auto s = networth_overview(path, {{"Ann", 1, ""}, {"Bo", 2, "Alts"}}, "2026-03-03");
    ASSERT_TRUE(s) << s.error();
    EXPECT_EQ(s->synced_at, c.want) << (c.stored ? c.stored : "none");
    // The newest row per pilot; the days summed with each pilot's last total.
    ASSERT_EQ(s->pilots.size(), 2u);
    EXPECT_EQ(s->pilots[0].character_id, 1);
    EXPECT_EQ(s->pilots[0].worth(), 300);
    EXPECT_EQ(s->pilots[1].worth(), 10);
    EXPECT_EQ(s->net_worth_series, (std::vector<domain::NetWorthPoint>{{"2026-03-01", 110}, {"2026-03-02", 310}}));
    // Only the delivered manufacturing job with a product counts: 4 of the 10 units sold were built.
    EXPECT_DOUBLE_EQ(s->windows.at("All time").industry, 4 * 100 - 200);
  }
}

// The overview is kept per state of the database: repeated calls give the same result, and a
// commit anywhere (another connection, another program) is in the next call.
TEST_F(WalletReads, NetworthOverviewFollowsEveryCommit) {
  seed(R"(INSERT INTO networth VALUES ('2026-03-01', 1, 100, 0, 0, 0);
          INSERT INTO transactions VALUES (1, 1, '2026-03-02T00:00:00Z', 34, 10, 100, 0, NULL, NULL);)");
  const std::vector<domain::FinancePilot> pilots{{"Ann", 1, ""}};
  auto first = networth_overview(path, pilots, "2026-03-03");
  ASSERT_TRUE(first) << first.error();
  auto again = networth_overview(path, pilots, "2026-03-03");
  ASSERT_TRUE(again);
  EXPECT_EQ(again->windows, first->windows);
  EXPECT_EQ(again->net_worth_series, first->net_worth_series);
  EXPECT_EQ(first->pilots.at(0).worth(), 100);

  seed("INSERT INTO networth VALUES ('2026-03-02', 1, 250, 0, 0, 0)");
  EXPECT_EQ(networth_overview(path, pilots, "2026-03-03")->pilots.at(0).worth(), 250);

  ASSERT_EQ(test::run_in_child("wallet-reads-exec",
                               {{"path", path.string()},
                                {"sql", "INSERT INTO networth VALUES ('2026-03-03', 1, 400, 0, 0, 0)"}}),
            "ok");
  auto after = networth_overview(path, pilots, "2026-03-03");
  ASSERT_TRUE(after);
  EXPECT_EQ(after->pilots.at(0).worth(), 400);
  // Other arguments are other results, not the kept one.
  auto renamed = networth_overview(path, {{"Bea", 1, "Main"}}, "2026-03-03");
  ASSERT_TRUE(renamed);
  EXPECT_EQ(renamed->pilots.at(0).name, "Bea");
  EXPECT_NE(networth_overview(path, pilots, "2026-04-30")->windows, after->windows);
}

// The fleet's view is one object for as long as nothing it shows changed (pages draw from it by
// its address): a sync's time or notes, the pilots and a new row each give a new one.
TEST_F(WalletReads, TheFleetViewIsOneObjectUntilSomethingItShowsChanges) {
  test::store_pilots({test::pilot(1, "Ann")});
  seed("INSERT INTO networth VALUES ('2026-03-01', 1, 100, 0, 0, 0)");
  const std::string day = "2026-03-03";
  auto view = [&] {
    auto v = fleet_networth_overview(path, day);
    EXPECT_TRUE(v) << v.error();
    return v ? *v : nullptr;
  };
  const auto first = view();
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(view(), first);
  EXPECT_EQ(first->pilots.at(0).name, "Ann");

  seed(R"(INSERT OR REPLACE INTO settings VALUES ('finance_synced_at', '"2026-03-03T01:02:03Z"'))");
  const auto synced = view();
  EXPECT_NE(synced, first);
  EXPECT_EQ(synced->synced_at, "2026-03-03T01:02:03Z");
  ASSERT_TRUE(keep_sync_notes(path, FINANCE_SYNC_NOTES_KEY, {"Ann's wallet: ESI answered 500."}));
  const auto noted = view();
  EXPECT_EQ(noted->sync_notes, std::vector<std::string>{"Ann's wallet: ESI answered 500."});
  EXPECT_EQ(noted->synced_at, "2026-03-03T01:02:03Z");

  test::store_pilots({test::pilot(1, "Ann"), test::pilot(2, "Bo")});
  const auto two = view();
  EXPECT_EQ(two->pilots.size(), 2u);
  seed("INSERT INTO networth VALUES ('2026-03-02', 1, 250, 0, 0, 0)");
  const auto grown = view();
  EXPECT_NE(grown, two);
  EXPECT_EQ(grown->pilots.at(0).worth(), 250);
  EXPECT_EQ(grown->sync_notes, noted->sync_notes);
  EXPECT_EQ(view(), grown);
}

// One reading of the archive serves the finance view and the trading results of the 30 days
// before its day; callers asking for a view at once wait for the one reading; a stored setting
// leaves what was read, a new row of the wallet tables doesn't.
TEST_F(WalletReads, OneReadingServesTheViewAndTheTradingResults) {
  seed(R"(INSERT INTO transactions VALUES (1, 1, '2026-01-20T00:00:00Z', 34, 10, 100, 1, NULL, NULL),
                                          (2, 1, '2026-02-01T00:00:00Z', 34, 6, 90, 1, NULL, NULL),
                                          (3, 1, '2026-03-02T00:00:00Z', 34, 4, 150, 0, NULL, NULL);)");
  const std::vector<domain::FinancePilot> pilots{{"Ann", 1, ""}};
  std::uint64_t seen = wallet_archive_reads();
  auto new_reads = [&] {
    const auto now = wallet_archive_reads();
    const auto n = now - seen;
    seen = now;
    return n;
  };
  {
    std::vector<std::jthread> callers;
    for (int t = 0; t < 8; ++t) {
      callers.emplace_back([&] { EXPECT_TRUE(networth_overview(path, pilots, "2026-03-03")); });
    }
  }
  EXPECT_EQ(new_reads(), 1u);
  auto month = trade_results(path, "2026-02-01");
  ASSERT_TRUE(month) << month.error();
  EXPECT_EQ(new_reads(), 0u);
  auto db = core::open_user_db(path);
  ASSERT_TRUE(db);
  EXPECT_EQ(*month, domain::trading_by_type(*transaction_rows(*db), "2026-02-01"));
  EXPECT_EQ(month->at(34).bought, 6);
  EXPECT_DOUBLE_EQ(month->at(34).profit, 4 * 50);
  // Another start date is read on its own, once.
  ASSERT_TRUE(trade_results(path, "2026-03-01"));
  ASSERT_TRUE(trade_results(path, "2026-03-01"));
  EXPECT_EQ(new_reads(), 1u);

  seed(R"(INSERT OR REPLACE INTO settings VALUES ('finance_synced_at', '"2026-03-03T01:02:03Z"'))");
  auto view = networth_overview(path, pilots, "2026-03-03");
  ASSERT_TRUE(view);
  EXPECT_EQ(view->synced_at, "2026-03-03T01:02:03Z");
  EXPECT_EQ(new_reads(), 0u);
  seed("INSERT INTO transactions VALUES (4, 1, '2026-03-03T00:00:00Z', 34, 1, 200, 0, NULL, NULL)");
  EXPECT_EQ(trade_results(path, "2026-02-01")->at(34).sold, 5);
  EXPECT_EQ(new_reads(), 1u);
}

TEST_F(WalletReads, PlexHistoryNeedsThirtyDays) {
  std::string rows;
  for (int d = 1; d <= 29; ++d)
    rows += fmt::format("{}(19000001, 44992, '2024-01-{:02}', 1000, NULL, NULL, 1, 1)", d > 1 ? "," : "", d);
  seed("INSERT INTO market_history VALUES " + rows +
       ", (10000002, 44992, '2024-01-30', 1000, NULL, NULL, 1, 1), (19000001, 34, '2024-01-30', 5, NULL, NULL, 1, 1)");
  auto none = price_history_with_trades(path, 1.5, 3.375);
  ASSERT_TRUE(none) << none.error();
  EXPECT_FALSE(*none);  // other regions and types do not count
  seed(R"(INSERT INTO market_history VALUES (19000001, 44992, '2024-01-30', 1000, NULL, NULL, 1, 1);
          INSERT INTO transactions VALUES (1, 1, '2024-01-05', 44992, 10, 900, 1, NULL, NULL),
                                          (1, 2, '2024-01-06', 44992, 4, 990, 0, NULL, NULL),
                                          (2, 2, '2024-01-06', 34, 4, 990, 1, NULL, NULL);)");
  auto advice = price_history_with_trades(path, 1.5, 3.375);
  ASSERT_TRUE(advice && *advice);
  EXPECT_EQ((*advice)->days, 30u);
  // Every pilot's PLEX trades, and only PLEX.
  EXPECT_EQ((*advice)->batches, (std::vector<domain::PlexBatch>{{"2024-01-05", 6, 900}}));

  EXPECT_FALSE(price_history_with_trades(dir.path(), 1.5, 3.375));  // a folder is no database
}

}  // namespace
}  // namespace kestrin::app
