// The PLEX, mining and finances screens, the Wallet tab and the three actions, over the test
// home's kestrin.db and character file.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <atomic>
#include <functional>

#include "app/finance/finance.hpp"
#include "app/finance/finance_page.hpp"
#include "app/finance/mining_page.hpp"
#include "app/finance/plex_page.hpp"
#include "app/home/dashboard.hpp"
#include "app/pilots/character_page.hpp"
#include "app/readmodel/prefs.hpp"
#include "app/readmodel/readmodel_sync_notes.hpp"
#include "core/clock.hpp"
#include "core/config.hpp"
#include "core/esi/esi.hpp"
#include "core/user_db.hpp"
#include "domain/dates.hpp"
#include "fakes/fake_server.hpp"
#include "support/dashboard.hpp"
#include "support/pilots.hpp"

namespace kestrin::app {
namespace {

using nlohmann::json;

// Seeds the user database and the character file, renders the finance screens as strings and looks
// for exact pieces of HTML in them. The fixture empties the finance tables before a test, and its
// helpers insert rows directly, so most figures can be worked out from the seeded numbers. Where a
// sync or a form post is the subject, a fake ESI server or a test dashboard stands in front of the
// same database. A thread through the tests is the difference between a known 0 and a figure that
// was never read, shown as "-". count_of steps forward by one character after a match, so its
// needle must not be empty.
int count_of(const std::string& hay, const std::string& needle) {
  int n = 0;
  for (auto pos = hay.find(needle); pos != std::string::npos; pos = hay.find(needle, pos + 1)) ++n;
  return n;
}

// The tests share one database path, so isolation comes from SetUp deleting rows, not from a new
// file. A test that changes the schema has to undo that itself.
class FinancePages : public ::testing::Test {
 protected:
  // Drops cached ESI answers as well as rows, since a reply kept from an earlier test could
  // otherwise satisfy a request meant for this test's server.
  void SetUp() override {
    core::clear_esi_response_cache();
    exec(
        "DELETE FROM journal; DELETE FROM transactions; DELETE FROM networth; DELETE FROM market_history; DELETE "
        "FROM settings; DELETE FROM mining_ledger; DELETE FROM mining_ticks; DELETE FROM mining_checks;");
    // Fixed fees, so no page asks for the trading pilot's.
    exec(R"(INSERT INTO settings VALUES ('trader_fees', '{"broker_pct":1.5,"sales_tax_pct":3.375}'))");
  }
  // Removes just the character file. Database rows stay behind until the next SetUp deletes them.
  void TearDown() override { std::filesystem::remove(core::config().characters_path); }
  // Sleeps requested through the core clock return at once, so waiting between attempts can't slow
  // the tests that answer with errors.
  core::ScopedSleeper no_sleep{[](std::chrono::milliseconds) {}};
  // Returns void because the ASSERT macros need that. A failed assertion leaves this helper but
  // not the calling test, which carries on with the failure recorded.
  static void exec(const std::string& sql) {
    auto db = core::open_user_db(core::user_db_path());
    ASSERT_TRUE(db) << db.error();
    ASSERT_TRUE(db->exec(sql)) << sql;
  }
  // PLEX history of `n` days from 2024-01-01, at 1000 for the first 180 and 900 after.
  static void plex_days(int n) {
    std::string rows;
    for (int d = 0; d < n; ++d) {
      // Day 0 is 2024-01-01 and the last is n - 1 days later, so 200 days end on 2024-07-18 and
      // the price drops to 900 on 2024-06-29. The comma goes before every row but the first; n
      // must be at least 1, or the INSERT has no values.
      rows += fmt::format("{}(19000001, 44992, '{}', {}, NULL, NULL, 1, 1)", d ? "," : "",
                          domain::shift_date("2024-01-01", d), d < 180 ? 1000 : 900);
    }
    exec("INSERT INTO market_history VALUES " + rows);
  }
};

TEST_F(FinancePages, PlexVaultFields) {
  test::store_pilots({test::pilot(1, "Ann", {}, "Main", true), test::pilot(2, "Bo", {}, "Main"), test::pilot(3, "Cy"),
                      test::pilot(4, "Dee", {}, "alts")});
  // The three stored values cover the cases: 0 and 12.5 leave their field empty and add nothing,
  // so the recorded total is 12. "Unassigned" is the name under which Cy, a pilot without an
  // account, is shown.
  ASSERT_TRUE(save_pref("plex_vault", json{{"Main", 0}, {"Unassigned", 12}, {"alts", 12.5}}));
  // One day short of the 30 the page needs, so the refusal is tested right at its edge.
  plex_days(29);
  const std::string page = render_plex_page();
  EXPECT_TRUE(page.starts_with(
      "<section class=\"panel\"><header><h2>PLEX invest</h2></header><div class=\"scroll\"><p>Not enough archived "
      "PLEX history yet (needs 30 days). The hourly finance sync fills this from ESI.</p></div></section>"))
      << page;
  // One field per account in byte order, a stored 0 (or a fraction) shown empty.
  EXPECT_NE(page.find("<section class=\"panel\"><header><h2>Vault</h2></header><div class=\"scroll\">\n        <p "
                      "class=\"muted small\">PLEX sitting in each account vault. ESI cannot read the vault, so this "
                      "is what you type. 12 PLEX recorded.</p>\n        <form method=\"post\" action=\"/plex/vault\">"
                      "<label>Main <input name=\"vault:Main\" value=\"\" inputmode=\"numeric\"></label>"
                      "<label>Unassigned <input name=\"vault:Unassigned\" value=\"12\" inputmode=\"numeric\"></label>"
                      "<label>alts <input name=\"vault:alts\" value=\"\" inputmode=\"numeric\"></label>"
                      "<button class=\"btn sm\">Save vault</button></form>\n        </div></section>"),
            std::string::npos)
      << page;
  // A vault saved since, and a pilot on a new account, show on the next view.
  ASSERT_TRUE(save_pref("plex_vault", json{{"Main", 3}}));
  // The saved object replaces the earlier one whole: the 12 under Unassigned is gone and the total
  // is 3, not 15.
  EXPECT_NE(render_plex_page().find("3 PLEX recorded.</p>"), std::string::npos);
  test::store_pilots({test::pilot(1, "Ann", {}, "Main", true), test::pilot(5, "Eve", {}, "Zeta")});
  const std::string moved = render_plex_page();
  // Main followed directly by Zeta proves that the fields come from the pilots stored now:
  // Unassigned and alts would have sorted between them or after them, and nobody is on those
  // accounts any more.
  EXPECT_NE(moved.find("<label>Main <input name=\"vault:Main\" value=\"3\" inputmode=\"numeric\"></label><label>Zeta "),
            std::string::npos)
      << moved;

  // An unreadable character file only drops the vault.
  test::write_file(core::config().characters_path, "{not json");
  // The render must still return a page here; a bad character file costs the vault panel and
  // doesn't make the screen fail.
  EXPECT_EQ(render_plex_page().find("<h2>Vault</h2>"), std::string::npos);
}

TEST_F(FinancePages, PlexAdviceWithTradesAndHeldBatches) {
  plex_days(200);
  // The price is 1000 up to day 179, then 900, 1010 on day 190 alone, and 900 again. That single
  // peak between two low stretches is what lets the backtest buy, sell and buy once more.
  exec(
      fmt::format("UPDATE market_history SET average = 1010 WHERE date = '{}'", domain::shift_date("2024-01-01", 190)));
  // 30 buys still held, one a day.
  std::string buys;
  // Thirty one-unit buys with no sale among them, six more than the chart marks, so the limit on
  // rings is really reached.
  for (int d = 0; d < 30; ++d) {
    buys += fmt::format("{}({}, 1, '{}T10:00:00Z', 44992, 1, 1000, 1, NULL, NULL)", d ? "," : "", d + 1,
                        domain::shift_date("2024-01-01", d));
  }
  exec("INSERT INTO transactions VALUES " + buys);
  const std::string page = render_plex_page();
  EXPECT_TRUE(page.starts_with("<div class=\"kpis\">\n          <div class=\"kpi\"><h3>Call</h3><div class=\"big\">"))
      << page.substr(0, 300);
  EXPECT_NE(page.find("<p class=\"muted small\">200 days of history, 2024-01-01 to 2024-07-18. This is the range the "
                      "archive has seen, not a forecast.</p>"),
            std::string::npos);
  // The backtest bought twice and sold once; the newest 24 of the 30 batches are rings.
  EXPECT_EQ(count_of(page, "class=\"mark buy\""), 2);
  EXPECT_EQ(count_of(page, "class=\"mark sell\""), 1);
  EXPECT_EQ(count_of(page, "class=\"mark lot\""), 24);
  // The closing quote is part of both needles, so class="chart" doesn't also match the tall chart.
  // Together the two counts say that the page has exactly one chart and that it is the tall one.
  EXPECT_EQ(count_of(page, "class=\"chart tall\""), 1);
  EXPECT_EQ(count_of(page, "class=\"chart\""), 0);
  EXPECT_NE(page.find("<h2>PLEX price</h2>"), std::string::npos);
}

TEST_F(FinancePages, FinancesBeforeAnySync) {
  // Bo's name carries a tag so the pilot table further down can show that names are escaped.
  test::store_pilots({test::pilot(1, "Ann", {}, "Main", true), test::pilot(2, "Bo <b>")});
  const std::string page = render_finances_page();
  EXPECT_NE(page.find("<p class=\"muted small\">Synced never. <form method=\"post\" action=\"/finances/sync\" "
                      "class=\"inline\"><button class=\"btn sm\">Sync now</button></form></p>"),
            std::string::npos)
      << page;
  // Nothing was ever read: every figure is unknown, never 0.
  EXPECT_NE(page.find("<h3>Net worth</h3><div class=\"big\">-</div>"), std::string::npos);
  EXPECT_NE(page.find("<h3>Earned today</h3><div class=\"big muted\">-</div>"), std::string::npos);
  EXPECT_NE(page.find("<h3>Last 30 days</h3><div class=\"big muted\">-</div><p class=\"muted small\">- per day</p>"),
            std::string::npos);
  // The whole row is matched, so a single cell falling back to 0 for one period fails the test and
  // names that period.
  for (const char* label : {"Today", "7 days", "30 days", "All time"}) {
    EXPECT_NE(page.find(fmt::format("<tr><td>{}</td><td class=\"num\">-</td><td class=\"num muted\">-</td><td "
                                    "class=\"num muted\">-</td><td class=\"num\">-</td><td class=\"num\">-</td><td "
                                    "class=\"num\">-</td><td class=\"num muted\"><b>-</b></td></tr>",
                                    label)),
              std::string::npos)
        << label;
  }
  // find gives npos for missing text, which would make a right-hand side pass by itself. The loop
  // above has already shown that both rows exist, so this compares real positions.
  EXPECT_LT(page.find("<tr><td>Today</td>"), page.find("<tr><td>All time</td>"));
  // The chart's no-history panel sits between the synced line and What you earned.
  const auto chart = page.find(
      "<h2>Net worth over time</h2></header><div class=\"scroll\"><p class=\"muted\">Not enough "
      "history for a chart yet.");
  // Stops the test if the panel is missing: npos is the largest position, and the check that the
  // synced line comes before it would then pass for nothing.
  ASSERT_NE(chart, std::string::npos);
  EXPECT_LT(page.find("Synced never."), chart);
  EXPECT_LT(chart, page.find("<section class=\"panel\"><header><h2>What you earned</h2>"));
  // Every stored pilot has a row, its figures unknown.
  EXPECT_NE(page.find("<tr><td><a href=\"/character/2\">Bo &lt;b&gt;</a></td><td>Unassigned</td><td "
                      "class=\"num\">-</td><td class=\"num\">-</td><td class=\"num\"><b>-</b></td></tr>"),
            std::string::npos);
}

TEST_F(FinancePages, ASyncThatCouldntReadShowsWhyBesideTheUnknownFigures) {
  test::store_pilots({test::pilot(1, "Ann", {}, "Main", true), test::pilot(2, "Bo")});
  // Settings hold JSON text, so the time keeps its own double quotes inside the SQL string and the
  // notes are a JSON array.
  exec(R"(INSERT INTO settings VALUES ('finance_synced_at', '"2026-03-01T04:05:06Z"'), ('finance_sync_notes',
          '["Ann: ESI unreachable on /characters/1/wallet/journal: could not connect",
            "Bo: ESI unreachable on /characters/2/wallet/journal: could not connect",
            "PLEX history: ESI 503 on /markets/10000002/history: down"]'))");
  // Ann's and Bo's notes differ only in name and path, so they fold into one line that counts 2
  // reads. The PLEX note has no twin and keeps its path.
  const std::string notes =
      "<p class=\"bad small\">Ann, Bo: ESI unreachable on 2 reads: could not connect</p><p class=\"bad small\">PLEX "
      "history: ESI 503 on /markets/10000002/history: down</p>";
  const std::string page = render_finances_page();
  // The notes are joined to the end of the sync form in the needle, which pins them right beside
  // the button that would try again.
  EXPECT_NE(page.find("<button class=\"btn sm\">Sync now</button></form></p>" + notes), std::string::npos) << page;
  // The PLEX screen, short of history, says why the sync couldn't add to it.
  EXPECT_NE(render_plex_page().find("The hourly finance sync fills this from ESI.</p><p class=\"bad small\">PLEX "
                                    "history: ESI 503 on /markets/10000002/history: down</p>"),
            std::string::npos);
  EXPECT_NE(page.find("<h3>Earned today</h3><div class=\"big muted\">-</div>"), std::string::npos);
  // The dashboard shows the same figures as unknown, with the same notes.
  const std::string dash = render_dashboard_screen();
  EXPECT_NE(dash.find("<h3>Net worth</h3><div class=\"big\">-</div>"), std::string::npos) << dash;
  EXPECT_NE(dash.find("<h3>Earned today</h3><div class=\"big muted\">-</div>"), std::string::npos);
  // Searches for the same string as on the finances page, so both screens must fold and order the
  // notes alike.
  EXPECT_NE(dash.find(notes), std::string::npos);
  // A pilot's wallet tab carries its own note only.
  const std::string bo = render_wallet_tab({2, "Bo", "", "", false});
  EXPECT_NE(bo.find("<h3>30-day net</h3><div class=\"big muted\">-</div>"), std::string::npos) << bo;
  // The notes are narrowed to Bo before any folding: his line keeps the full path and doesn't read
  // "Ann, Bo" or "2 reads".
  EXPECT_TRUE(
      bo.ends_with("<p class=\"bad small\">Bo: ESI unreachable on /characters/2/wallet/journal: could not "
                   "connect</p>"))
      << bo;
}

// A note's time gains its date once its day is over, on every page that shows the sync's notes,
// though nothing else changed.
TEST_F(FinancePages, ASyncNoteSeenTheNextDayCarriesItsDate) {
  test::store_pilots({test::pilot(1, "Ann", {}, "Main", true)});
  std::atomic<double> now{1'900'000'000.0};  // 2030-03-17T17:46:40Z
  // The clock reads now at each call, so assigning a new value later moves the time for code that
  // already runs under this clock.
  core::ScopedClock clock{[&] { return now.load(); }};
  // Kept after the clock is in place, because the time shown with a note, 17:46 here, is the time
  // at which it was kept.
  ASSERT_TRUE(keep_sync_notes(core::user_db_path(), FINANCE_SYNC_NOTES_KEY, {"Ann: ESI 503 on /x: down"}));
  ASSERT_TRUE(keep_sync_notes(core::user_db_path(), MINING_SYNC_NOTES_KEY, {"Ann: ESI 503 on /y: down"}));
  const std::vector<std::pair<const char*, std::function<std::string()>>> pages = {
      {"Finances", [] { return render_finances_page(); }},
      {"Fleet overview", [] { return render_dashboard_screen(); }},
      {"Mining", [] { return render_mining_page(); }},
  };
  for (const auto& [name, page] : pages) {
    EXPECT_NE(page().find(": down (at 17:46)</p>"), std::string::npos) << name;
  }
  // Exactly one day later, so the time of day is unchanged and the date is the one thing that can
  // alter the text. The notes aren't kept again, which would give them a new time.
  now = 1'900'000'000.0 + 86'400.0;
  for (const auto& [name, page] : pages) {
    const std::string html = page();
    EXPECT_NE(html.find(": down (at 2030-03-17 17:46)</p>"), std::string::npos) << name << "\n" << html;
  }
}

TEST_F(FinancePages, FinancesFiguresAndWalletTab) {
  test::store_pilots({test::pilot(1, "Ann", {}, "Main", true), test::pilot(2, "Bo")});
  const std::string today = core::today_utc_date();
  // Ann's worth is 1e9 + 5e8 + 3e8 + 2e8 = 2.00B. The journal gives Ann +2M and Bo -7M, so the two
  // together make -5M, while Bo has no worth row at all.
  exec(fmt::format(R"(INSERT INTO networth VALUES ('{0}', 1, 1e9, 5e8, 3e8, 2e8);
                      INSERT INTO journal VALUES (1, 1, '{0}T01:00:00Z', 'bounty_prizes', 2e6, NULL, NULL, NULL, NULL),
                                                 (2, 2, '{0}T01:00:00Z', 'brokers_fee', -7e6, NULL, NULL, NULL, NULL);
                      INSERT INTO settings VALUES ('finance_synced_at', '"<i>2026-03-01T04:05:06Z"'))",
                   today));
  const std::string page = render_finances_page();
  EXPECT_NE(page.find("<h3>Net worth</h3><div class=\"big\">2.00B</div>"), std::string::npos) << page;
  EXPECT_NE(page.find("<h3>Earned today</h3><div class=\"big bad\">-5.00M</div>"), std::string::npos);
  // The average divides by the full 7 days, not by the one day that has entries: -5,000,000 / 7 =
  // -714,285.7, shown as -714.29K.
  EXPECT_NE(page.find("<h3>Last 7 days</h3><div class=\"big bad\">-5.00M</div><p class=\"muted small\">-714.29K per "
                      "day</p>"),
            std::string::npos);
  // The synced text is escaped (and cut to 16 characters).
  EXPECT_NE(page.find("Synced &lt;i&gt;2026-03-01 04. "), std::string::npos);
  // Richest first; Assets holds assets only, Worth the orders and escrow too.
  EXPECT_LT(page.find("/character/1\">Ann"), page.find("/character/2\">Bo"));
  // Assets shows the 5e8 alone. Worth is 1.5B for wallet and assets plus the other 0.5B.
  EXPECT_NE(page.find("<td>Main</td><td class=\"num\">1.00B</td><td class=\"num\">500.00M</td><td "
                      "class=\"num\"><b>2.00B</b></td>"),
            std::string::npos);

  const std::string ann = render_wallet_tab({1, "Ann", "Main", "", true});
  // Compared as a whole string, so stray markup or a sync note for a pilot who has none would fail
  // it. The 30-day net is Ann's own +2M, without Bo's fee.
  EXPECT_EQ(
      ann,
      "<div class=\"kpis\">\n          <div class=\"kpi\"><h3>Wallet</h3><div class=\"big\">1.00B</div></div>\n"
      "          <div class=\"kpi\"><h3>Worth</h3><div class=\"big\">2.00B</div></div>\n"
      "          <div class=\"kpi\"><h3>30-day net</h3><div class=\"big good\">2.00M</div></div>\n        </div>\n"
      "        <p class=\"muted small\">From the local journal archive for Ann.</p>");
  // Without a worth row: "-" for both; the character screen's tab is this builder.
  const std::string bo = render_character_screen(2, "wallet", {}, render_wallet_tab);
  EXPECT_NE(bo.find("<h3>Wallet</h3><div class=\"big\">-</div>"), std::string::npos) << bo;
  EXPECT_NE(bo.find("<h3>Worth</h3><div class=\"big\">-</div>"), std::string::npos);
  // Journal and worth are read independently: Bo's -7M is known although his wallet and worth are
  // not.
  EXPECT_NE(bo.find("<h3>30-day net</h3><div class=\"big bad\">-7.00M</div>"), std::string::npos);
}

TEST_F(FinancePages, AnExpiredLoginNeedsLoginWhateverItsRoleAndItsOldWorthIsLeftOut) {
  auto ann = test::pilot(1, "Ann", {}, "Main", true);
  ann.role = "trader";
  auto hal = test::pilot(2, "Hal", {}, "Alts");
  hal.role = "hauler";
  // This flag outranks the role: "hauler" must give way to the login link in the table below.
  hal.needs_relogin = true;
  test::store_pilots({ann, hal});
  const std::string today = core::today_utc_date();
  // Hal's row is three days old and worth 5B. If it still counted, both net worth figures would
  // read 6.00B, so the 1.00B checked below shows that it was left out.
  exec(fmt::format("INSERT INTO networth VALUES ('{0}', 1, 1e9, 0, 0, 0), ('{1}', 2, 5e9, 0, 0, 0)", today,
                   domain::shift_date(today, -3)));

  const std::string dash = render_dashboard_screen();
  EXPECT_NE(dash.find("<tr><td><a href=\"/character/1\">Ann \u2605</a></td><td>Main</td><td>trader</td>"
                      "<td class=\"num\">1.00B</td></tr>"),
            std::string::npos)
      << dash;
  // Needs login leads to EVE access, where the pilot logs in again.
  EXPECT_NE(dash.find("<tr><td><a href=\"/character/2\">Hal</a></td><td>Alts</td><td><a class=\"bad\" "
                      "href=\"/access\">Needs login</a></td><td class=\"num\">-</td></tr>"),
            std::string::npos)
      << dash;
  EXPECT_NE(dash.find("<h3>Net worth</h3><div class=\"big\">1.00B</div>"), std::string::npos) << dash;
  // Finances counts the same pilots.
  const std::string page = render_finances_page();
  // The same sum has to appear on both screens, or a user would see two different net worths for
  // one set of pilots.
  EXPECT_NE(page.find("<h3>Net worth</h3><div class=\"big\">1.00B</div>"), std::string::npos) << page;
  EXPECT_NE(page.find("<a href=\"/character/2\">Hal</a></td><td>Alts</td><td class=\"num\">-</td><td "
                      "class=\"num\">-</td><td class=\"num\"><b>-</b></td></tr>"),
            std::string::npos)
      << page;

  // With every login expired nothing current is known.
  ann.needs_relogin = true;
  // The changed copy must be stored again to take effect. Ann's worth row of today is still in the
  // database, so the "-" comes from her login and not from missing data.
  test::store_pilots({ann, hal});
  EXPECT_NE(render_dashboard_screen().find("<h3>Net worth</h3><div class=\"big\">-</div>"), std::string::npos);
}

TEST_F(FinancePages, MiningPilotsAndOres) {
  const std::vector<std::string> scope = {"esi-industry.read_character_mining.v1"};
  // Ann lacks the mining scope but gets ledger rows below, while Bo has the scope and no rows.
  // That separates missing access from a ledger that was never read.
  test::store_pilots({test::pilot(1, "Ann", {}, "Main", true), test::pilot(2, "Bo", scope)});
  const std::string today = core::today_utc_date();
  std::string rows;
  // Forty ore types mined today, with type t at quantity t, ten more than the ore table lists.
  for (int t = 1; t <= 40; ++t) rows += fmt::format("{}(1, '{}', {}, 30000142, {})", t > 1 ? "," : "", today, t, t);
  exec("INSERT INTO mining_ledger VALUES " + rows);
  const std::string page = render_mining_page();
  // Ann's zeros are known figures: her rows exist but have no price to multiply. The last cell
  // offers the access page because her login doesn't include the scope.
  EXPECT_NE(page.find("<tr><td>Ann</td><td>Main</td><td class=\"num\">0</td><td class=\"num\">0</td><td "
                      "class=\"num\"><a href=\"/access\">No access</a></td></tr>"),
            std::string::npos)
      << page;
  // Bo's ledger was never read: unknown, not 0.
  EXPECT_NE(page.find("<tr><td>Bo</td><td>Unassigned</td><td class=\"num\">-</td><td class=\"num\">-</td><td "
                      "class=\"num\">-</td></tr>"),
            std::string::npos)
      << page;
  EXPECT_NE(page.find("<h3>ISK per hour</h3><div class=\"big\">-</div>"), std::string::npos);
  // Cuts the page at the Ore heading so rows before it can't be counted. If the heading were
  // missing, substr would throw and the test would fail there.
  const std::string ore_table = page.substr(page.find("<h2>Ore</h2>"));
  // The rows are counted by their "Type " prefix, the name shown for the ids seeded here. Thirty
  // of the forty appear.
  EXPECT_EQ(count_of(ore_table, "<tr><td>Type "), 30);
  // No prices here, so every day is 0 and the chart says so, before the pilots.
  EXPECT_LT(page.find("<h2>ISK mined by day</h2></header><div class=\"scroll\"><p class=\"muted\">No daily figures "
                      "yet.</p>"),
            page.find("<section class=\"panel\"><header><h2>Pilots</h2>"));
}

TEST_F(FinancePages, MiningNeverReadIsUnknownWithWhyUntilALedgerAnswers) {
  test::FakeServer esi;
  test::ScopedEndpoints endpoints{{{"esi", esi.url()}}};
  const std::vector<std::string> scope = {"esi-industry.read_character_mining.v1"};
  test::store_pilots({test::pilot(1, "Ann", scope, "Main", true), test::pilot(2, "Bo", scope)});
  esi.on("GET", "/characters/1/mining", test::FakeReply::json(R"({"error":"down"})", 503));
  esi.on("GET", "/characters/2/mining", test::FakeReply::json(R"({"error":"down"})", 503));
  // One problem per pilot: Ann's failure doesn't stop the sync from going on to Bo.
  ASSERT_EQ(mining_sync().size(), 2u);
  const std::string page = render_mining_page();
  for (const char* kpi : {"Today", "7 days", "30 days"}) {
    EXPECT_NE(page.find(fmt::format("<h3>{}</h3><div class=\"big\">-</div>", kpi)), std::string::npos) << kpi << page;
  }
  // The two pilots also differ in account, so the expected cell is Main for Ann and Unassigned for
  // Bo.
  for (const char* name : {"Ann", "Bo"}) {
    EXPECT_NE(page.find(fmt::format("<tr><td>{}</td><td>{}</td><td class=\"num\">-</td><td class=\"num\">-</td>", name,
                                    name == std::string("Ann") ? "Main" : "Unassigned")),
              std::string::npos)
        << name;
  }
  // Each kept note says when the sync met it.
  const std::string at = seen_at_text(read_kept_sync_notes(core::user_db_path(), MINING_SYNC_NOTES_KEY).seen_at);
  ASSERT_FALSE(at.empty());
  EXPECT_NE(page.find("<button class=\"btn sm\">Sync now</button></form></p><p class=\"bad small\">Ann: ESI 503 on "
                      "/characters/1/mining: down" +
                      at + "</p><p class=\"bad small\">Bo: ESI 503 on /characters/2/mining: down" + at + "</p>"),
            std::string::npos)
      << page;
  const std::string no_ore =
      "<tbody><tr><td colspan=\"3\" class=\"muted\">Shown once a pilot's mining ledger has been read.</td></tr></tbody>";
  EXPECT_NE(page.find(no_ore), std::string::npos) << "no ledger read is no ore mined";

  // Ann's ledger answers, empty: her 0 is known, and so are the totals; the notes go.
  esi.on("GET", "/characters/1/mining", test::FakeReply::json("[]"));
  // Bo's reply is still the 503, so exactly one problem remains. An empty ledger counts as an
  // answer, which is what turns Ann's "-" into 0 while Bo stays unknown.
  ASSERT_EQ(mining_sync().size(), 1u);
  const std::string later = render_mining_page();
  EXPECT_NE(later.find("<h3>Today</h3><div class=\"big\">0</div>"), std::string::npos) << later;
  EXPECT_NE(later.find("<tr><td>Ann</td><td>Main</td><td class=\"num\">0</td><td class=\"num\">0</td>"),
            std::string::npos);
  EXPECT_NE(later.find("<tr><td>Bo</td><td>Unassigned</td><td class=\"num\">-</td><td class=\"num\">-</td>"),
            std::string::npos);
  // A new sync replaces the kept notes, so a pilot who has recovered leaves no old complaint on
  // the page.
  EXPECT_EQ(later.find("Ann: ESI 503"), std::string::npos);
  EXPECT_EQ(later.find(no_ore), std::string::npos);
}

TEST_F(FinancePages, Actions) {
  test::FakeServer esi;
  test::ScopedEndpoints endpoints{{{"esi", esi.url()}}};
  const std::vector<std::string> scope = {"esi-industry.read_character_mining.v1"};
  test::store_pilots({test::pilot(1, "Ann", scope, "Main", true), test::pilot(2, "Bo", scope)});
  // Both pilots are refused with a 403 so that the mining action further down has two notes to
  // show in order.
  esi.on("GET", "/characters/1/mining", test::FakeReply::json(R"({"error":"a"})", 403));
  esi.on("GET", "/characters/2/mining", test::FakeReply::json(R"({"error":"b"})", 403));
  test::TestDashboard dash;

  // The form decodes to "1 234", "-3", an empty value, "12.5", a field with no account name and
  // one with a capital V.
  auto vault =
      test::post_action(dash, "/plex/vault",
                        "vault%3AMain=1+234&vault%3AAlt=-3&vault%3AOther=&vault%3AFourth=12.5&vault%3A=9&Vault%3AX=1");
  EXPECT_EQ(vault.status, 303);
  // Spaces are dropped, giving 1234, and the negative becomes 0. The empty value, the fraction,
  // the nameless field and the wrongly cased one are not stored.
  EXPECT_EQ(pref_json("plex_vault"), (json{{"Alt", 0}, {"Main", 1234}}));
  // A write that fails is said so in plain text, and the vault stays as it was.
  {
    auto db = core::open_user_db(core::user_db_path());
    ASSERT_TRUE(db);
    // The trigger aborts inserts of this one key, so a real SQLite error reaches the action while
    // other settings can still be written.
    ASSERT_TRUE(
        db->exec("CREATE TRIGGER no_vault BEFORE INSERT ON settings WHEN NEW.key = 'plex_vault' "
                 "BEGIN SELECT RAISE(ABORT, 'the vault is locked'); END"));
  }
  auto refused =
      dash.send("POST", "/plex/vault",
                {"Origin: http://" + dash.host(), dash.cookie(), "Content-Type: application/x-www-form-urlencoded"},
                "vault%3AMain=5");
  EXPECT_EQ(refused.status, 400);
  EXPECT_EQ(refused.header("content-type"), "text/plain; charset=utf-8");
  EXPECT_NE(refused.body.find("the vault is locked"), std::string::npos) << refused.body;
  // A redirect would send the browser back to the vault page as though the save had worked.
  EXPECT_FALSE(refused.header("location"));
  // Main is still 1234 and not the 5 just posted, and Alt is still there, so the refused save
  // removed nothing before it failed.
  EXPECT_EQ(pref_json("plex_vault"), (json{{"Alt", 0}, {"Main", 1234}}));
  {
    auto db = core::open_user_db(core::user_db_path());
    ASSERT_TRUE(db);
    // A trigger belongs to the schema and outlives the row deletes in SetUp, so leaving it would
    // block vault saves in later tests on this database.
    ASSERT_TRUE(db->exec("DROP TRIGGER no_vault"));
  }

  // Unlike the vault save, which redirects, the sync answers with the mining page itself and puts
  // its notes in that body.
  auto mining = test::post_action(dash, "/mining/sync");
  EXPECT_EQ(mining.status, 200);
  const auto note = mining.body.find("<p>Ann: ESI 403 on /characters/1/mining: ");
  // Must hold before the next two searches, which start from this position to prove the order:
  // Ann's note, then Bo's, then the pilot table.
  ASSERT_NE(note, std::string::npos) << mining.body.substr(0, 2000);
  EXPECT_NE(mining.body.find(" Bo: ESI 403 on /characters/2/mining: ", note), std::string::npos);
  EXPECT_NE(mining.body.find("<h2>Pilots</h2>", note), std::string::npos);

  test::store_pilots({});
  // An empty history is a valid answer, so the PLEX read adds no complaint of its own to the text
  // checked below.
  esi.on("GET", "/markets/19000001/history", test::FakeReply::json("[]"));
  auto finances = test::post_action(dash, "/finances/sync");
  EXPECT_EQ(finances.status, 200);
  // With no pilot the sync read no wallet: it says so, and claims no sync.
  EXPECT_NE(finances.body.find("<p>No pilot is logged in, so no wallet was read.</p><div class=\"kpis\">"),
            std::string::npos);
  // The attempt is dated today yet worded as not synced, so the page can't pass off a run that
  // read no wallet as a finished one.
  EXPECT_NE(finances.body.find("Not synced yet: the sync at " + core::today_utc_date() + " "), std::string::npos);
}

}  // namespace
}  // namespace kestrin::app
