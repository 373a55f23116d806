/*
 * Renders the Industry page's tabs to HTML and looks for exact fragments, checks the small text
 * helpers by themselves, and drives the rescan route through a test dashboard. The page takes its
 * state from the global INDUSTRY_SCAN slot, so a test fills that slot under its mutex, leaves the
 * locked block, and then renders. Within one test the slot builds up from step to step, which
 * makes the order of the blocks matter. The last test checks with two promises and a watch
 * callback that a tab held in its build doesn't hold up the others.
 */
#include "app/industry/industry_page.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <thread>

#include "industry_test_kit.hpp"
#include "support/dashboard.hpp"

namespace kestrin::app {
namespace {

// Adds nothing to IndustryTest. Tests that touch the scan slot, the database or the dashboard use
// it; the pure helpers run as plain TESTs without any setup.
class IndustryPageTest : public test::IndustryTest {};

// A type id turns an empty tab or "make" into "build", since there is an item to show, but leaves
// another known tab alone. Unknown names fall back to "make", and matching is case-sensitive:
// "BUILD" is unknown.
TEST(IndustryPageTabs, QueryValuesResolveToATab) {
  struct Case {
    const char* tab;
    bool type_id;
    const char* want;
  };
  const Case cases[] = {
      {"", false, "make"},
      {"", true, "build"},
      {"make", true, "build"},
      {"BUILD", false, "make"},
      {"research", true, "research"},
      {"invent", false, "invent"},
      {"<script>", false, "make"},
  };
  for (const auto& c : cases) EXPECT_EQ(resolve_industry_tab(c.tab, c.type_id), c.want) << c.tab;
}

TEST_F(IndustryPageTest, HeaderStatusNoteAndBodies) {
  // The note is handed over as raw text with markup in it; the page has to escape it, as the alert
  // paragraph below shows.
  auto page = render_industry_page("", std::nullopt, "Saved <b>now</b>");
  EXPECT_NE(page.find("<a class=\"tab on\" href=\"/industry?tab=make\">What to make</a>"), std::string::npos);
  EXPECT_NE(page.find("<a class=\"tab\" href=\"/industry?tab=settings\">Settings</a>"), std::string::npos);
  EXPECT_NE(page.find("<input type=\"hidden\" name=\"tab\" value=\"make\">"), std::string::npos);
  EXPECT_NE(page.find("No scan yet: Rescan reads prices and your pilots (about a minute)."), std::string::npos);
  EXPECT_NE(page.find("<p class=\"alert\">Saved &lt;b&gt;now&lt;/b&gt;</p>"), std::string::npos);
  EXPECT_NE(page.find("The first scan runs a minute after the app starts"), std::string::npos);

  // Ledger and Settings have bodies without a result; Invention does not.
  EXPECT_NE(render_industry_page("ledger", std::nullopt, "").find("No finished manufacturing jobs archived yet."),
            std::string::npos);
  EXPECT_NE(render_industry_page("invent", std::nullopt, "").find("The first scan runs"), std::string::npos);

  {
    std::lock_guard lock(INDUSTRY_SCAN.mutex);
    IndustryScan last;
    // 1970 has 365 days, so this is ten seconds into 1 January 1971, and 41.6 seconds is shown
    // rounded as 42s.
    last.scanned_at = 86400.0 * 365 + 10;
    last.elapsed_secs = 41.6;
    INDUSTRY_SCAN.result = std::make_shared<const IndustryScan>(last);
  }
  // A result now exists but has no rows, so the asked-for type 587 isn't found and the inspector
  // shows its empty text.
  page = render_industry_page("build", 587, "");
  EXPECT_NE(page.find("<span class=\"muted small\">Scanned 1971-01-01 · 42s</span>"), std::string::npos);
  EXPECT_NE(page.find("<aside class=\"inspector\" id=\"ind-insp\"><div class=\"insp-empty muted\">No items yet.</div>"),
            std::string::npos);
  // An empty result is not the same as no result: the first-scan hint gives way to a text about
  // the bar.
  EXPECT_NE(render_industry_page("", std::nullopt, "").find("Nothing passes the bar right now"), std::string::npos);
  EXPECT_NE(render_industry_page("invent", std::nullopt, "").find("Invention is costed after each Industry scan."),
            std::string::npos);

  {
    std::lock_guard lock(INDUSTRY_SCAN.mutex);
    // The earlier result stays in the slot, so this is a failed rescan after a good scan.
    INDUSTRY_SCAN.error = "No <prices>.";
  }
  EXPECT_NE(render_industry_page("make", std::nullopt, "").find("<span class=\"bad\">No &lt;prices&gt;.</span>"),
            std::string::npos);
  {
    std::lock_guard lock(INDUSTRY_SCAN.mutex);
    // The result and the error of the earlier steps are still set. While a scan runs, its status
    // line takes the place of the "Scanned" line.
    INDUSTRY_SCAN.running = true;
    INDUSTRY_SCAN.status = "Reading Ann…";
  }
  page = render_industry_page("make", std::nullopt, "");
  EXPECT_NE(page.find("<span class=\"muted\">Reading Ann…</span>"), std::string::npos);
  EXPECT_EQ(page.find("Scanned"), std::string::npos);
}

// The unit is picked from the exact seconds and the number rounded afterwards. One second under 48
// hours is therefore still hours and rounds up to "48 h", and 3599 seconds gives "60 min" rather
// than "1 h".
TEST(IndustryPagePieces, DurationText) {
  EXPECT_EQ(duration_text(48 * 3600), "2 days");
  EXPECT_EQ(duration_text(48 * 3600 - 1), "48 h");
  EXPECT_EQ(duration_text(3600), "1 h");
  EXPECT_EQ(duration_text(3599), "60 min");
}

TEST(IndustryPagePieces, BuilderChipsAreEscaped) {
  EXPECT_EQ(builder_chips({}), "");
  // Three names get a chip of their own; the other two are folded into "+2" and listed in its
  // title, where the quote must be escaped or it would end the attribute.
  EXPECT_EQ(builder_chips({"Ann", "B<o>", "Cy", "Dee", "E\"d"}),
            "<span class=\"chip\">Ann</span><span class=\"chip\">B&lt;o&gt;</span><span class=\"chip\">Cy</span>"
            "<span class=\"chip\" title=\"Dee, E&quot;d\">+2</span>");
}

// One row is changed step by step: without a price, with a price, then with owned blueprints,
// which win over the price although it stays set.
TEST(IndustryPagePieces, BlueprintChip) {
  BuildOption row;
  EXPECT_EQ(blueprint_chip(row).text, "Buy");
  row.bp_price = 12'500'000;
  EXPECT_EQ(blueprint_chip(row).text, "Buy 12.50M");
  EXPECT_EQ(blueprint_chip(row).css_class, "");
  // The first entry decides the chip, not the better one: Bo's original (runs -1) is passed over
  // for Ann's copy with 7 runs.
  row.copies = {{1, "Ann", 2, 7, 0, 0}, {1, "Bo", 3, -1, 0, 0}};
  EXPECT_EQ(blueprint_chip(row).text, "Ann · BPC 7 runs");
  EXPECT_EQ(blueprint_chip(row).css_class, "good");
  row.copies.front().runs = -1;
  EXPECT_EQ(blueprint_chip(row).text, "Ann · BPO");
}

TEST(IndustryPagePieces, LocationRunsAndProfit) {
  IndustryScan scan;
  // The short name is what stands before the first " - ". A name that starts with the separator
  // gives an empty text, and an id without a name gives "structure".
  scan.names = {{60003760, "Jita IV - Moon 4 - Caldari Navy Assembly Plant"}, {1, " - odd"}, {2, "Plain"}};
  EXPECT_EQ(location_short_name(scan, 60003760), "Jita IV");
  EXPECT_EQ(location_short_name(scan, 1), "");
  EXPECT_EQ(location_short_name(scan, 2), "Plain");
  EXPECT_EQ(location_short_name(scan, 3), "structure");

  BuildOption row;
  // Stock of 10 at 3 a run covers 3 runs and 25 at 5 covers 5, so the scarcer material sets the
  // answer, 3. The line with quantity 0 must be passed over: it has no stock and can't be divided
  // by.
  row.cost.lines = {{34, 3, 1.0}, {35, 5, 1.0}, {36, 0, 1.0}};
  EXPECT_EQ(runs_on_hand(row, {{34, 10}, {35, 25}}), 3);
  EXPECT_EQ(runs_on_hand(row, {{34, 10}}), 0);
  EXPECT_EQ(runs_on_hand(row, {}), 0);
  // Without cost lines there is no material to set a limit, and the answer is 0 instead of an
  // endless number of runs.
  EXPECT_EQ(runs_on_hand(BuildOption{}, {{34, 10}}), 0);

  BuildCost cost;
  cost.units_per_run = 4;
  cost.revenue = 1000;
  cost.materials = 300;
  cost.job_fee = 20;
  cost.haul_in = 30;
  cost.haul_out = 40;
  cost.sale_fees = 50;
  // 1000 - 300 - 20 - 30 - 40 - 50 leaves 560 a run, which over 4 units is 140 each.
  EXPECT_EQ(unit_profit(cost), (std::pair<std::int64_t, double>{4, 140.0}));
}

// Walks one database through three states: no file, schema 8, schema 9. The inner blocks close the
// writing connection before the notice opens the file itself.
TEST_F(IndustryPageTest, DataNoticeUntilTheStaticDataIsImported) {
  const auto path = core::universe_db_path();
  std::filesystem::remove(path);
  auto missing = industry_data_notice();
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(),
            "The SDE isn't loaded with industry data yet. It downloads on start (status bar), or from EVE access.");
  {
    auto db = core::open_universe_db(path);
    ASSERT_TRUE(db);
    ASSERT_TRUE(db->exec("INSERT OR REPLACE INTO meta VALUES ('schema', '8'), ('build', '3000000')"));
  }
  EXPECT_FALSE(industry_data_notice());  // an older schema has no industry tables to trust
  {
    auto db = core::open_universe_db(path);
    ASSERT_TRUE(db);
    // Nothing but the schema value changes between the refusal above and the success below, so
    // that value is what decides.
    ASSERT_TRUE(db->exec("UPDATE meta SET value = '9' WHERE key = 'schema'"));
  }
  // Success carries the opened database, so a caller can query the industry tables straight away.
  auto open = industry_data_notice();
  ASSERT_TRUE(open) << open.error();
  EXPECT_TRUE(open->query_i64("SELECT COUNT(*) FROM bp_activity"));
  std::filesystem::remove(path);
}

TEST_F(IndustryPageTest, RescanStartsTheScanAndReturnsToAKnownTab) {
  // Replaces the scan's body with one that fails at once, so the route can start a real background
  // scan without reading prices or pilots.
  ScopedIndustryScan body{[] { return std::expected<IndustryScan, std::string>(std::unexpected("No prices.")); }};
  test::TestDashboard dash;
  auto post = [&](const std::string& form) {
    return dash.send(
        "POST", "/industry/rescan",
        {"Origin: http://" + dash.host(), dash.cookie(), "Content-Type: application/x-www-form-urlencoded"}, form);
  };
  auto rescan = post("tab=ledger");
  EXPECT_EQ(rescan.status, 303);
  EXPECT_EQ(rescan.header("location"), std::optional<std::string>("/industry?tab=ledger"));
  // The value decodes to a line break, which would split the Location header if it were echoed.
  // Unknown names leave the tab empty in the redirect.
  auto odd = post("tab=%0d%0aSet-Cookie:x");
  EXPECT_EQ(odd.status, 303);
  EXPECT_EQ(odd.header("location"), std::optional<std::string>("/industry?tab="));
  // A form without the field goes to "build", whereas a field with an unknown value, even just
  // "Invent" in capitals, gives an empty tab.
  EXPECT_EQ(post("").header("location"), std::optional<std::string>("/industry?tab=build"));
  EXPECT_EQ(post("tab=Invent").header("location"), std::optional<std::string>("/industry?tab="));
  auto page = dash.send("GET", "/industry?tab=research", {dash.cookie()});
  EXPECT_EQ(page.status, 200);
  EXPECT_NE(page.body.find("<a class=\"tab on\" href=\"/industry?tab=research\">Research</a>"), std::string::npos);
  // The scan runs on its own thread, so its error can be read only after running is false. This
  // polls for up to 2 seconds (200 times 10 ms) and drops the lock before each sleep so the scan
  // can finish.
  for (int i = 0; i < 200; ++i) {
    {
      std::lock_guard lock(INDUSTRY_SCAN.mutex);
      if (!INDUSTRY_SCAN.running) break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  std::lock_guard lock(INDUSTRY_SCAN.mutex);
  EXPECT_EQ(INDUSTRY_SCAN.error, "No prices.");
}

// A tab is built without the scan's slot held: while a Ledger view is stopped in the middle of
// its build, the Settings and What to make tabs are built and the scan publishes its progress.
TEST_F(IndustryPageTest, NoTabWaitsForAnothersBuild) {
  {
    std::lock_guard lock(INDUSTRY_SCAN.mutex);
    INDUSTRY_SCAN.result = std::make_shared<const IndustryScan>();
  }
  std::promise<void> held;
  std::promise<void> release;
  // A shared_future can be copied into the watch callback; a plain future can only be moved.
  std::shared_future<void> released = release.get_future().share();
  ScopedIndustryTabWatch watch([&held, released](std::string_view tab) {
    if (tab != "ledger") return;
    // A promise can be set once and throws the second time, so the Ledger must be built just once
    // while the watch is active.
    held.set_value();
    released.wait();
  });
  std::thread ledger([] { (void)render_industry_page("ledger", std::nullopt, ""); });
  // Waits until the Ledger is inside its build. Without this the other tabs might finish before it
  // got there and the test would prove nothing.
  held.get_future().wait();
  auto others = std::async(std::launch::async, [] {
    std::vector<std::string> pages{render_industry_page("settings", std::nullopt, ""),
                                   render_industry_page("make", std::nullopt, "")};
    set_industry_status("Reading Ann…");
    return pages;
  });
  // The bound only ends a failing run: the others don't wait for the held Ledger at all.
  const bool done_while_held = others.wait_for(std::chrono::seconds(30)) == std::future_status::ready;
  // Release and join come before the ASSERT: a failing ASSERT returns from the test, and
  // destroying a thread that is still joinable ends the process.
  release.set_value();
  ledger.join();
  ASSERT_TRUE(done_while_held) << "a tab waited for the Ledger's build";
  const auto pages = others.get();
  EXPECT_NE(pages[0].find("<h2>Industry settings</h2>"), std::string::npos);
  EXPECT_NE(pages[1].find("<a class=\"tab on\" href=\"/industry?tab=make\">"), std::string::npos);
  std::lock_guard lock(INDUSTRY_SCAN.mutex);
  EXPECT_EQ(INDUSTRY_SCAN.status, "Reading Ann…");
}

}  // namespace
}  // namespace kestrin::app
