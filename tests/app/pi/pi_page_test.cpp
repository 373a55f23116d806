/*
 * Renders the PI page in several states and looks for exact pieces of HTML in it, through a
 * dashboard over HTTP or by calling render_pi_page directly. What the page shows comes from the
 * PI_SCAN slot, written under its mutex, and the saved "pi" preference; both outlive a call, so a
 * test that fills the slot resets it at the end. The form and rescan tests post to the routes and
 * check the answer, the saved preference and the scans that followed.
 */
#include "app/pi/pi_page.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <atomic>
#include <stdexcept>
#include <thread>

#include "app/pi/pi_panels.hpp"
#include "app/pi/pi_routes.hpp"
#include "app/pi/pi_settings.hpp"
#include "app/readmodel/prefs.hpp"
#include "app/web/shell.hpp"
#include "core/clock.hpp"
#include "core/user_db.hpp"
#include "pi_test_kit.hpp"
#include "support/dashboard.hpp"

namespace kestrin::app {
namespace {

using nlohmann::json;

bool has(const std::string& page, std::string_view part) { return page.find(part) != std::string::npos; }

class PiPage : public test::PiFormTest {
 protected:
  test::TestDashboard dash;
  test::RawReply post(const std::string& path, const std::string& form) {
    return dash.send(
        "POST", path,
        {"Origin: http://" + dash.host(), dash.cookie(), "Content-Type: application/x-www-form-urlencoded"}, form);
  }
};

TEST_F(PiPage, BeforeAnyScanShowsTheDefaults) {
  auto page = dash.send("GET", "/pi", {dash.cookie()});
  ASSERT_EQ(page.status, 200);
  EXPECT_TRUE(has(page.body,
                  "<span class=\"muted\">No scan yet: Rescan reads the planets, recipes and trade hub "
                  "prices.</span>"));
  EXPECT_FALSE(has(page.body, "data-pi=\"finder\""));
  for (auto [name, value] : {std::pair{"min_sec", "0.5"},
                             {"max_jumps", "15"},
                             {"per_head", "400"},
                             {"per_head_low", "400"},
                             {"per_head_null", "400"},
                             {"tax_pct", "10.0"},
                             {"visit_days", "7"}})
    EXPECT_TRUE(has(page.body, fmt::format("name=\"{}\" value=\"{}\"", name, value))) << name;
  EXPECT_TRUE(has(page.body, "kestrin.pi.open"));
}

TEST_F(PiPage, StatusFollowsTheSlot) {
  struct Case {
    bool running;
    std::string status, error;
    bool result;
    std::string shown;
  };
  // A result is present in all three cases, so they show what takes its place in the status line:
  // a running scan's text with a reload script, then an error, and with neither of them the scan's
  // date and length. 12.6 seconds round to 13s.
  const Case cases[] = {
      {true, "Reading <Ann>…", "", true,
       "<span class=\"muted\">Reading &lt;Ann&gt;…</span><script>setTimeout(() => location.reload(), 4000);</script>"},
      {false, "", "No luck & no planets.", true, "<span class=\"bad\">No luck &amp; no planets.</span>"},
      {false, "", "", true, "<span class=\"muted small\">Scanned 2026-12-25 · 13s</span>"},
  };
  for (const auto& c : cases) {
    {
      std::lock_guard lock(PI_SCAN.mutex);
      PI_SCAN.running = c.running;
      PI_SCAN.status = c.status;
      PI_SCAN.error = c.error;
      PiScanResult result;
      // One second before midnight UTC: a date taken in a zone ahead of UTC would read 2026-12-26
      // and fail the third case.
      result.scanned_at = 1798243199.0;  // 2026-12-25 23:59:59
      result.duration_secs = 12.6;
      if (c.result) PI_SCAN.result = result;
    }
    const auto page = render_pi_page("");
    EXPECT_TRUE(has(page, c.shown)) << c.shown;
    EXPECT_TRUE(has(page, "Best move in")) << c.shown;  // the last result stays on show
  }
  test::reset_pi_slot();
}

TEST_F(PiPage, PerSystemRowsAndEscapedTexts) {
  // The override key Jita belongs to the planned system jita, so its terms must land on that row
  // in spite of the case. The literal of the last key is split because E is a hex digit: unsplit,
  // the escape before it would run on into it.
  ASSERT_TRUE(save_pref("pi", json{{"systems", {"jita", "A<&b"}},
                                   {"system_terms",
                                    {{"Jita", {{"tax_pct", 2.5}, {"per_head", 320}}},
                                     {"Hek", {{"per_head", 500}}},
                                     {"\xC7\x84"
                                      "EMAL",
                                      {{"per_head", 600}}}}}}));  // the row finds it as the store folds it
  const auto page = render_pi_page("Removed <b>&. Rescanning.");
  EXPECT_TRUE(has(page, "<p class=\"alert\">Removed &lt;b&gt;&amp;. Rescanning.</p>"));
  EXPECT_TRUE(has(page, "name=\"systems\" value=\"jita, A&lt;&amp;b\""));
  const std::string row =
      "<tr><td><input name=\"ov_name\" value=\"{}\" placeholder=\"{}\" style=\"width:9em\"></td><td><input "
      "type=\"number\" name=\"ov_tax\" value=\"{}\" min=\"0\" step=\"0.5\" style=\"width:5em\"></td><td><input "
      "type=\"number\" name=\"ov_head\" value=\"{}\" min=\"1\" step=\"10\" style=\"width:6em\"></td></tr>";
  // Planned systems come first in their saved order, then the overrides for systems outside the
  // plan, then one empty row for adding. The closing table tag proves that no further row follows,
  // such as a second one for Jita.
  const std::string rows = fmt::format(fmt::runtime(row), "jita", "", "2.5", "320") +
                           fmt::format(fmt::runtime(row), "A&lt;&amp;b", "", "", "") +
                           fmt::format(fmt::runtime(row), "Hek", "", "", "500") +
                           fmt::format(fmt::runtime(row),
                                       "\xC7\x84"
                                       "EMAL",
                                       "", "", "600") +
                           fmt::format(fmt::runtime(row), "", "add a system", "", "") + "</table>";
  EXPECT_TRUE(has(page, rows)) << page;
}

// The result's panels are drawn once and shown again only while the result, the settings and
// the income readings are the same: each change shows at the next view.
TEST_F(PiPage, TheDrawnResultFollowsTheResultTheSettingsAndTheWallet) {
  PiScanResult result;
  result.plan_name = "Plan <A>";
  result.plan_systems = {{"Jita", 1.0}};
  auto set_result = [](const PiScanResult& r) {
    std::lock_guard lock(PI_SCAN.mutex);
    PI_SCAN.result = r;
  };
  auto expect_fresh = [&](const char* what) {
    const auto page = render_pi_page("");
    EXPECT_TRUE(has(page, render_pi_chain(result, load_pi_settings()))) << what;
  };
  set_result(result);
  expect_fresh("first view");
  EXPECT_TRUE(has(render_pi_page(""), "Best move in Plan &lt;A&gt;"));
  result.plan_name = "Plan B";
  set_result(result);
  expect_fresh("another result");
  ASSERT_TRUE(save_pref("pi", json{{"visit_days", 3}, {"tax_pct", 4.5}}));
  expect_fresh("other settings");
  auto db = core::open_user_db(core::user_db_path());
  ASSERT_TRUE(db);
  // Dated today, so the sale stays recent whenever the test runs.
  ASSERT_TRUE(db->exec("INSERT INTO transactions VALUES (71, 90000001, '" + core::today_utc_date() +
                       "T01:00:00Z', 2393, 100, 500.0, 0, 60003760, NULL)"));
  expect_fresh("a new sale");
  ASSERT_TRUE(db->exec("DELETE FROM transactions WHERE transaction_id = 71"));
  test::reset_pi_slot();
}

TEST_F(PiPage, FormRoutesAnswerWithThePage) {
  // A plus sign in a form body stands for a space, so the system name is blank. Nothing is saved
  // for it, as the null preference shows.
  auto blank = post("/pi/systems", "system=+&mode=add");
  EXPECT_EQ(blank.status, 200);
  EXPECT_TRUE(has(blank.body, "<p class=\"alert\">Pick a system.</p>"));
  EXPECT_TRUE(pref_json("pi").is_null());

  // %2B is an encoded plus, so the posted id is +123, yet it is stored under the plain key 123.
  // The count of one covers both posts: the refused form started no scan.
  auto saved = post("/pi/planet-tax", "pt_id=%2B123&pt_tax=4");
  EXPECT_TRUE(has(saved.body, "<p class=\"alert\">Saved office taxes. Rescanning.</p>"));
  EXPECT_EQ(pref_json("pi"), (json{{"planet_tax", {{"123", 4.0}}}}));
  EXPECT_EQ(finished_scans(), 1);

  auto env = make_shell_env();
  ASSERT_TRUE(env) << env.error();
  httplib::Response res;
  // Calls the form helper directly with an action that throws. The exception must end as a plain
  // message on the page, without its own text, and no scan may follow, so the count stays at one.
  pi_form_action(res, **env, {}, [](const FormPairs&) -> std::expected<std::string, std::string> {
    throw std::runtime_error("disk gone");
  });
  EXPECT_TRUE(has(res.body, "<p class=\"alert\">Couldn't save that.</p>")) << res.body;
  EXPECT_EQ(finished_scans(), 1);
}

TEST(PiRescan, TwoDuringAScanStartOne) {
  test::reset_pi_slot();
  std::atomic<int> runs{0};
  std::atomic<bool> release{false};
  // Holds the scan open until release is set, so both posts arrive while it runs. The body uses
  // runs and release by reference; they are declared first and so outlive it.
  ScopedPiScan body{[&]() -> std::expected<PiScanResult, std::string> {
    ++runs;
    while (!release) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    return PiScanResult{};
  }};
  test::TestDashboard dash;
  for (int i = 0; i < 2; ++i) {
    auto r = dash.send("POST", "/pi/rescan", {"Origin: http://" + dash.host(), dash.cookie()}, "");
    // EXPECT, not ASSERT: leaving the test here would skip the release and leave the scan thread
    // looping on variables that are gone.
    EXPECT_EQ(r.status, 303);
    EXPECT_EQ(r.header("location"), std::optional<std::string>("/pi"));
  }
  release = true;
  EXPECT_TRUE(test::pi_scan_idle());
  EXPECT_EQ(runs, 1);
  test::reset_pi_slot();
}

}  // namespace
}  // namespace kestrin::app
