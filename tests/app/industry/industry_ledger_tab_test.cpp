#include "app/industry/industry_ledger_tab.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <filesystem>

#include "app/industry/industry_ledger_figures.hpp"
#include "app/readmodel/prefs.hpp"
#include "core/clock.hpp"
#include "core/sde/sde_schema.hpp"
#include "domain/dates.hpp"
#include "industry_test_kit.hpp"
#include "support/pilots.hpp"

namespace kestrin::app {
namespace {

using nlohmann::json;

class LedgerTabTest : public test::IndustryTest {
 protected:
  void SetUp() override {
    test::IndustryTest::SetUp();
    clear_tables();
  }
  void TearDown() override {
    clear_tables();
    std::filesystem::remove(core::universe_db_path());
    test::IndustryTest::TearDown();
  }
  static void clear_tables() {
    if (auto db = core::open_user_db(core::user_db_path())) {
      (void)db->exec(
          "DELETE FROM transactions; DELETE FROM industry_jobs; DELETE FROM networth; DELETE FROM settings WHERE key "
          "IN ('industry_jobs_read_at', 'industry_sync_notes', 'finance_sync_notes')");
    }
  }
  static void exec(const std::string& sql) {
    auto db = core::open_user_db(core::user_db_path());
    ASSERT_TRUE(db);
    ASSERT_TRUE(db->exec(sql));
  }
  static void add_job(std::int64_t id, std::int64_t activity, const char* product, std::int64_t units, double cost,
                      double materials, const std::string& end, const std::string& status) {
    exec(fmt::format("INSERT INTO industry_jobs VALUES ({}, 7, {}, 1, {}, 1, {}, {}, {}, 60003760, '{}', '{}', '{}')",
                     id, activity, product, units, cost, materials, end, end, status));
  }
  static void add_sale(std::int64_t id, std::int64_t character, std::int64_t type, std::int64_t quantity, double price,
                       const std::string& date, int is_buy = 0) {
    exec(fmt::format("INSERT INTO transactions VALUES ({}, {}, '{}', {}, {}, {}, {}, 60003760, 1)", id, character, date,
                     type, quantity, price, is_buy));
  }
};

std::string row_of(const std::string& page, const std::string& first_cell) {
  const auto at = page.find("<tr><td>" + first_cell + "</td>");
  if (at == std::string::npos) return {};
  return page.substr(at, page.find("</tr>", at) + 5 - at);
}

// Figures of an archive that was never read are unknown ("-", the profit in no colour), with
// what the last runs couldn't read; once read, an empty archive's figures are 0.
TEST_F(LedgerTabTest, FiguresOfWhatWasNeverReadAreUnknownAndSayWhy) {
  auto kpi = [](const std::string& value, const char* label, const char* css = "big") {
    return fmt::format("<div class=\"kpi\"><div class=\"{}\">{}</div><h3>{}</h3></div>", css, value, label);
  };
  ASSERT_TRUE(core::set_setting(core::user_db_path(), "industry_sync_notes",
                                json::array({"Ann jobs: ESI 500 on /characters/7/industry/jobs: down"})));
  test::store_pilots({test::pilot(7, "Ann", {}, "a", true)});
  ASSERT_TRUE(core::set_setting(core::user_db_path(), "finance_sync_notes",
                                json::array({"Ann: ESI 500 on /characters/7/wallet/transactions: down",
                                             "PLEX history: ESI 500 on /markets/19000001/history: down"})));
  const std::string jobs_note = "<p class=\"bad small\">Ann jobs: ESI 500 on /characters/7/industry/jobs: down</p>";
  const std::string sales_note = "<p class=\"bad small\">Ann: ESI 500 on /characters/7/wallet/transactions: down</p>";

  // Nothing ever read: no figure is known.
  auto page = render_ledger_tab(nullptr);
  for (const char* label : {"Industry profit (sold units)", "Sold", "Cost of what sold", "All job fees paid",
                            "Couriers, 30 days", "Unsold stock at cost"}) {
    EXPECT_NE(page.find(kpi("-", label)), std::string::npos) << label << "\n" << page;
  }
  EXPECT_NE(page.find(jobs_note), std::string::npos) << page;
  EXPECT_NE(page.find(sales_note), std::string::npos);
  EXPECT_EQ(page.find("PLEX history"), std::string::npos) << "no note of the pilots' sales";
  EXPECT_NE(page.find("No finished manufacturing jobs archived yet."), std::string::npos);
  EXPECT_NE(page.find("Shown after the first scan."), std::string::npos);
  EXPECT_NE(page.find("each Jita sale is matched"), std::string::npos);  // the hub preference's name

  // A job list read with nothing in it: no fee was paid; what sold is still unknown.
  ASSERT_TRUE(core::set_setting(core::user_db_path(), "industry_jobs_read_at", "2026-03-01 00:00"));
  page = render_ledger_tab(nullptr);
  EXPECT_NE(page.find(kpi("0", "All job fees paid")), std::string::npos) << page;
  EXPECT_NE(page.find(kpi("-", "Sold")), std::string::npos);

  // Built but never sold as far as the wallet was read: the product's sale figures are unknown.
  add_job(1, 3, "NULL", 0, 25, 0, "2026-03-01T00:00:00Z", "delivered");  // research: a fee, no product
  add_job(2, 1, "587", 10, 100, 900, "2026-03-01T00:00:00Z", "delivered");
  page = render_ledger_tab(nullptr);
  EXPECT_NE(page.find(kpi("125", "All job fees paid")), std::string::npos) << page;
  EXPECT_NE(page.find(kpi("-", "Unsold stock at cost")), std::string::npos);
  // A product without a name in the static data goes by its type id.
  EXPECT_NE(row_of(page, "587").find("<td class=\"num\">10</td><td class=\"num\">-</td><td class=\"num\">-</td>"),
            std::string::npos)
      << page;

  // The wallet read (a sale of something else), but nothing of it sold while Ann's jobs couldn't
  // be read: that nothing isn't known.
  add_sale(1, 7, 34, 100, 5, "2026-03-02T00:00:00Z");
  page = render_ledger_tab(nullptr);
  EXPECT_NE(page.find(kpi("-", "Industry profit (sold units)")), std::string::npos) << page;
  EXPECT_NE(page.find(kpi("-", "Sold")), std::string::npos);
  EXPECT_NE(page.find(kpi("-", "Unsold stock at cost")), std::string::npos);
  EXPECT_NE(page.find(kpi("125", "All job fees paid")), std::string::npos);
  EXPECT_NE(page.find(kpi("-", "Couriers, 30 days")), std::string::npos);
  EXPECT_EQ(page.find(sales_note), std::string::npos) << "the wallet's notes go once a sale was read";
  EXPECT_NE(page.find(jobs_note), std::string::npos);
}

// The sold figures are 0 only when the reads they come from went well: nothing sold while a
// stored pilot's jobs or wallet couldn't be read is unknown; once something sold, the figures
// rest on that (the notes say what is missing).
TEST_F(LedgerTabTest, NothingSoldWhileAPilotsReadsFailedIsUnknown) {
  test::store_pilots({test::pilot(7, "Ann", {}, "a", true), test::pilot(8, "Bob", {}, "a")});
  ASSERT_TRUE(save_pref("trader_fees", json{{"broker_pct", 0}, {"sales_tax_pct", 0}}));
  add_job(1, 1, "587", 10, 100, 900, "2026-03-01T00:00:00Z", "delivered");
  add_sale(1, 7, 34, 100, 5, "2026-03-02T00:00:00Z");  // the wallet was read: a sale of something else
  struct Case {
    std::vector<std::string> job_notes, wallet_notes;
    bool sold;
    std::string profit, revenue, cost, stock;
  };
  const Case cases[] = {
      {{}, {}, false, "0", "0", "0", "1.00K"},
      {{"Bob jobs: ESI 500 on /characters/8/industry/jobs: down"}, {}, false, "-", "-", "-", "-"},
      {{}, {"Ann: ESI 500 on /characters/7/wallet/transactions: down"}, false, "-", "-", "-", "-"},
      // Another read's failure, or one of no stored pilot, leaves the pilots' figures as read.
      {{"Material prices: couldn't read the hub's prices; new jobs were archived without them."},
       {"PLEX history: ESI 500 on /markets/19000001/history: down", "Cy: ESI 500 on /characters/9/wallet: down"},
       false,
       "0",
       "0",
       "0",
       "1.00K"},
      {{"Bob jobs: ESI 500 on /characters/8/industry/jobs: down"},
       {"Ann: ESI 500 on /characters/7/wallet/transactions: down"},
       true,
       "500",
       "1.50K",
       "1.00K",
       "0"},
  };
  for (const auto& c : cases) {
    ASSERT_TRUE(core::set_setting(core::user_db_path(), "industry_sync_notes", json(c.job_notes)));
    ASSERT_TRUE(core::set_setting(core::user_db_path(), "finance_sync_notes", json(c.wallet_notes)));
    if (c.sold) add_sale(2, 7, 587, 10, 150, "2026-03-03T00:00:00Z");
    const auto page = render_ledger_tab(nullptr);
    const auto kpi = [&](const std::string& value, const char* label) {
      const std::string css = value == "-" ? "big" : label[0] == 'I' ? "big good" : "big";
      return fmt::format("<div class=\"kpi\"><div class=\"{}\">{}</div><h3>{}</h3></div>", css, value, label);
    };
    const std::string at = fmt::format("{} / {}", fmt::join(c.job_notes, ","), fmt::join(c.wallet_notes, ","));
    EXPECT_NE(page.find(kpi(c.profit, "Industry profit (sold units)")), std::string::npos) << at << "\n" << page;
    EXPECT_NE(page.find(kpi(c.revenue, "Sold")), std::string::npos) << at;
    EXPECT_NE(page.find(kpi(c.cost, "Cost of what sold")), std::string::npos) << at;
    EXPECT_NE(page.find(kpi(c.stock, "Unsold stock at cost")), std::string::npos) << at;
    EXPECT_NE(page.find(kpi("100", "All job fees paid")), std::string::npos) << at;
  }
}

TEST_F(LedgerTabTest, ProductsByProfitAndCouriersOfThirtyDays) {
  const double now = static_cast<double>(*domain::parse_date("2026-03-31")) + 43200.0;
  core::ScopedClock clock([now] { return now; });
  test::store_pilots({test::pilot(7, "Ann", {}, "a", true)});
  ASSERT_TRUE(save_pref("trader_fees", json{{"broker_pct", 0}, {"sales_tax_pct", 10}}));
  {
    auto universe = core::open_universe_db(core::universe_db_path());
    ASSERT_TRUE(universe);
    ASSERT_TRUE(
        universe->exec("INSERT OR REPLACE INTO meta VALUES ('schema', '9'), ('build', '3000000');"
                       "INSERT INTO type_info VALUES (587, 'Rifter', 25, 'Frigate', 6, 'Ship', 1, 1, 27289, 1),"
                       " (586, 'Slasher <b>', 25, 'Frigate', 6, 'Ship', 1, 1, 27289, 1)"));
  }
  add_job(1, 1, "587", 10, 100, 900, "2026-03-01T00:00:00Z", "delivered");
  add_job(2, 1, "588", 5, 50, 450, "2026-03-01T00:00:00Z", "ready");
  add_job(3, 1, "586", 1, 0, 1000, "2026-03-01T00:00:00Z", "delivered");
  add_job(4, 1, "589", 5, 10, 0, "2026-03-01T00:00:00Z", "active");  // not finished: only its fee counts
  add_sale(1, 7, 587, 4, 150, "2026-03-02T00:00:00Z");
  add_sale(2, 99, 587, 6, 150, "2026-03-02T00:00:00Z");    // a pilot no longer stored
  add_sale(3, 7, 587, 6, 150, "2026-03-02T00:00:00Z", 1);  // a purchase
  add_sale(4, 7, 34, 100, 5, "2026-03-02T00:00:00Z");      // never built
  add_sale(5, 7, 586, 1, 100, "2026-03-02T00:00:00Z");

  IndustryScan scan;
  scan.market_hub = domain::TRADE_HUBS[1];
  BuildOption rifter;
  rifter.product_id = 587;
  rifter.cost.revenue = 1000;
  rifter.cost.materials = 800;  // the Build list's margin: 20 %
  scan.rows.push_back(rifter);
  scan.names = {{60003760, "Jita IV - Moon 4"}, {1022, "<img src=x onerror=alert(1)>"}};
  auto courier = [](std::string date, std::string status, double reward, std::optional<std::uint32_t> jumps) {
    CourierContract c;
    c.date_issued = std::move(date);
    c.status = std::move(status);
    c.reward = reward;
    c.route_jumps = jumps;
    c.start_location_id = 60003760;
    c.end_location_id = 1022;
    c.volume = 12000;
    c.collateral = 2e8;
    return c;
  };
  scan.couriers.push_back(courier("2026-03-01", "finished", 1e6, 5));  // the cutoff's own date counts
  scan.couriers.push_back(courier("2026-03-01", "deleted", 5e6, 5));   // listed, not counted
  scan.couriers.push_back(courier("2026-02-28", "in_progress", 7e6, std::nullopt));
  for (int i = 0; i < 37; ++i) scan.couriers.push_back(courier("2026-03-05", "outstanding", 1000, 0));
  scan.couriers.push_back(courier("2026-03-30", "outstanding", 9e9, 1));  // the 41st: left out

  const auto page = render_ledger_tab(std::make_shared<const IndustryScan>(scan));

  // 587: 4 of 10 sold at 150 against 100 a unit, 10 % fees; 588 unsold; 586 sold at a loss.
  EXPECT_EQ(row_of(page, "Rifter"),
            "<tr><td>Rifter</td><td class=\"num\">10</td><td class=\"num\">4</td><td class=\"num\">100</td><td "
            "class=\"num\">150</td><td class=\"num good\">140</td><td class=\"num\">23.3%</td><td "
            "class=\"num\">600</td><td class=\"num\"><span class=\"good\">+3.3%</span></td></tr>");
  // Never sold, and without a name: no cost per sold unit, sale price, profit or margin, and the
  // type id for a name.
  EXPECT_EQ(row_of(page, "588"),
            "<tr><td>588</td><td class=\"num\">5</td><td class=\"num\">0</td><td class=\"num\">-</td><td "
            "class=\"num\">-</td><td class=\"num\">-</td><td class=\"num\">-</td><td class=\"num\">500</td><td "
            "class=\"num\">—</td></tr>");
  const std::string slasher = row_of(page, "Slasher &lt;b&gt;");
  EXPECT_NE(slasher.find("<td class=\"num bad\">-910</td>"), std::string::npos) << slasher;
  EXPECT_NE(slasher.find("<td class=\"num\">—</td></tr>"), std::string::npos);  // not among the scan's rows
  EXPECT_LT(page.find("Rifter"), page.find("<td>588</td>"));
  EXPECT_LT(page.find("<td>588</td>"), page.find("Slasher"));

  EXPECT_NE(page.find("<div class=\"big bad\">-770</div><h3>Industry profit (sold units)</h3>"), std::string::npos);
  EXPECT_NE(page.find("<div class=\"big\">700</div><h3>Sold</h3>"), std::string::npos);
  EXPECT_NE(page.find("<div class=\"big\">1.40K</div><h3>Cost of what sold</h3>"), std::string::npos);
  EXPECT_NE(page.find("<div class=\"big\">160</div><h3>All job fees paid</h3>"), std::string::npos);
  EXPECT_NE(page.find("<div class=\"big\">1.04M</div><h3>Couriers, 30 days</h3>"), std::string::npos);
  EXPECT_NE(page.find("<div class=\"big\">1.10K</div><h3>Unsold stock at cost</h3>"), std::string::npos);
  EXPECT_NE(page.find("each Amarr sale is matched"), std::string::npos);

  EXPECT_NE(page.find("<tr><td>2026-03-01</td><td>Jita IV → &lt;img src=x onerror=alert(1)&gt;</td><td "
                      "class=\"num\">12,000</td><td class=\"num\">200.00M</td><td class=\"num\">1.00M</td><td "
                      "class=\"num\">5</td><td class=\"num\">200.00K</td><td class=\"muted\">finished</td></tr>"),
            std::string::npos);
  EXPECT_NE(page.find("<td class=\"num\">?</td><td class=\"num\">—</td><td class=\"muted\">in progress</td>"),
            std::string::npos);
  EXPECT_EQ(page.find("<img"), std::string::npos);
  std::size_t listed = 0;
  for (auto at = page.find("<td class=\"muted\">"); at != std::string::npos;
       at = page.find("<td class=\"muted\">", at + 1))
    ++listed;
  EXPECT_EQ(listed, LEDGER_COURIERS_SHOWN);
}

// The matching as a whole read of the tables gives it (the tab's queries, in the tables' order).
std::map<std::int64_t, domain::LedgerRow> read_whole(const std::vector<std::int64_t>& own, double fee_rate) {
  std::vector<domain::LedgerEntry> jobs, sales;
  auto db = core::open_user_db(core::user_db_path());
  EXPECT_TRUE(db);
  (void)db->each(
      "SELECT product_type_id, end_date, units, cost + material_cost FROM industry_jobs WHERE activity = 1 AND status "
      "IN ('delivered', 'ready') AND product_type_id IS NOT NULL",
      [&](const core::Row& r) {
        jobs.push_back({*r.text(1), *r.i64(0), *r.i64(2), *r.f64(3)});
      });
  (void)db->each("SELECT type_id, date, quantity, unit_price, character_id FROM transactions WHERE is_buy = 0",
                 [&](const core::Row& r) {
                   if (std::find(own.begin(), own.end(), *r.i64(4)) == own.end()) return;
                   sales.push_back({*r.text(1), *r.i64(0), *r.i64(2), *r.f64(3)});
                 });
  return domain::ledger_rows(jobs, sales, fee_rate);
}

// Kept between views, the figures follow what is stored: a sale after the others of its
// product and a batch that ended after them are carried on; anything else (an earlier sale, a
// job that changed, a new product, a deletion, other pilots or fees) reads the tables again.
// After every step they are what a whole read gives, and the page shows them.
TEST_F(LedgerTabTest, KeptFiguresFollowWhatIsStored) {
  test::store_pilots({test::pilot(7, "Ann", {}, "a", true)});
  ASSERT_TRUE(save_pref("trader_fees", json{{"broker_pct", 0}, {"sales_tax_pct", 10}}));
  const auto path = core::user_db_path();
  std::vector<std::int64_t> own{7};
  double fee = 0.1;
  add_job(1, 1, "587", 10, 100, 900, "2026-03-01T00:00:00Z", "delivered");
  add_job(2, 1, "586", 5, 0, 500, "2026-03-01T00:00:00Z", "ready");
  add_job(4, 1, "587", 5, 0, 400, "2026-03-02T00:00:00Z", "active");
  add_sale(1, 7, 587, 4, 150, "2026-03-02T00:00:00Z");
  ASSERT_TRUE(ledger_figures(path, own, fee));  // kept from here on

  enum Read { NONE, ADDED, SAME, WHOLE };  // SAME: added rows that change no figure
  struct Step {
    const char* what;
    std::function<void()> change;
    Read read;
  };
  const Step steps[] = {
      {"a later sale", [] { add_sale(2, 7, 587, 3, 160, "2026-03-04T00:00:00Z"); }, ADDED},
      {"a purchase, a sale of what no job made and one of another pilot's",
       [] {
         add_sale(3, 7, 587, 50, 90, "2026-03-04T01:00:00Z", 1);
         add_sale(4, 7, 34, 9, 5, "2026-03-04T02:00:00Z");
         add_sale(5, 99, 587, 2, 150, "2026-03-04T03:00:00Z");
       },
       SAME},
      {"a batch that ended after the product's sales",
       [] { add_job(3, 1, "587", 10, 50, 1450, "2026-03-05T00:00:00Z", "delivered"); }, ADDED},
      {"a sale across two batches", [] { add_sale(6, 7, 587, 12, 170, "2026-03-06T00:00:00Z"); }, ADDED},
      {"a batch that ended before the last sale, which batches before it served",
       [] { add_job(10, 1, "587", 10, 0, 1200, "2026-03-05T12:00:00Z", "delivered"); }, ADDED},
      {"a sale that runs out of batches", [] { add_sale(8, 7, 587, 30, 180, "2026-03-07T00:00:00Z"); }, ADDED},
      {"a batch that ended before that sale",
       [] { add_job(11, 1, "587", 10, 0, 1300, "2026-03-06T12:00:00Z", "delivered"); }, WHOLE},
      {"a sale dated before the last one matched", [] { add_sale(7, 7, 587, 1, 120, "2026-03-03T00:00:00Z"); }, WHOLE},
      {"a job that finished, before the sales",
       [] { exec("UPDATE industry_jobs SET status = 'delivered' WHERE job_id = 4"); }, WHOLE},
      {"a job of a product never made before",
       [] { add_job(5, 1, "589", 2, 0, 80, "2026-03-07T00:00:00Z", "delivered"); }, WHOLE},
      {"a sale removed", [] { exec("DELETE FROM transactions WHERE transaction_id = 2"); }, WHOLE},
      {"nothing", [] {}, NONE},
      {"a research job (its fee only)", [] { add_job(6, 3, "NULL", 0, 25, 0, "2026-03-08T00:00:00Z", "delivered"); },
       ADDED},
  };
  LedgerReads before = ledger_reads();
  auto last = ledger_figures(path, own, fee);
  for (const auto& step : steps) {
    step.change();
    auto figures = ledger_figures(path, own, fee);
    ASSERT_TRUE(figures) << step.what;
    const LedgerReads after = ledger_reads();
    EXPECT_EQ(after.whole - before.whole, step.read == WHOLE ? 1u : 0u) << step.what;
    EXPECT_EQ(after.added - before.added, step.read == ADDED || step.read == SAME ? 1u : 0u) << step.what;
    EXPECT_EQ(*figures == *last, step.read == NONE || step.read == SAME)
        << step.what << ": the same figures while nothing of them changed";
    EXPECT_EQ((*figures)->rows, read_whole(own, fee)) << step.what;
    const auto& rifter = (*figures)->rows.at(587);
    EXPECT_NE(row_of(render_ledger_tab(nullptr), "587")
                  .find(fmt::format("<td class=\"num\">{}</td><td class=\"num\">{}</td>", rifter.made, rifter.sold)),
              std::string::npos)
        << step.what;
    before = after;
    last = figures;
  }
  EXPECT_EQ((*last)->job_fees, 175);

  // Other pilots, or another fee rate, match everything again.
  own = {7, 99};
  EXPECT_EQ((*ledger_figures(path, own, fee))->rows, read_whole(own, fee));
  fee = 0.05;
  EXPECT_EQ((*ledger_figures(path, own, fee))->rows, read_whole(own, fee));
  EXPECT_EQ(ledger_reads().whole - before.whole, 2u);
}

}  // namespace
}  // namespace kestrin::app
