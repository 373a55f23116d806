// The EVE access screen and its actions: scope groups, pilot rows, the checklist, saving the
// ESI settings into .env and the star-map download.
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <future>
#include <memory>
#include <mutex>
#include <set>
#include <thread>

#include "app/access/access.hpp"
#include "app/access/access_routes.hpp"
#include "app/home/dashboard.hpp"
#include "app/jobs/jobs.hpp"
#include "app/lp/lp_scan.hpp"
#include "app/market/haul_scan.hpp"
#include "app/market/market.hpp"
#include "app/market/market_page.hpp"
#include "app/readmodel/readmodel_sync_notes.hpp"
#include "app/web/html.hpp"
#include "core/config.hpp"
#include "core/scopes.hpp"
#include "core/sde/sde_schema.hpp"
#include "core/sde/sde_sync.hpp"
#include "core/status.hpp"
#include "core/store.hpp"
#include "core/user_db.hpp"
#include "fakes/fake_server.hpp"
#include "fixtures/universe_fixture.hpp"
#include "support/dashboard.hpp"
#include "support/test_env.hpp"

namespace kestrin::app {
namespace {

// Splits the scope text at single spaces. For "a b" p goes 0, 2, 4: the first pass takes "a", the
// second finds no space and takes "b" up to the end, and 4 is past the size of 3. Because the loop
// runs while p <= size, a trailing or doubled space would add an empty entry, which the count of
// 69 below would catch.
std::vector<std::string> all_scopes() {
  std::vector<std::string> out;
  std::string text = core::sso_scopes();
  for (std::size_t p = 0; p <= text.size();) {
    auto q = text.find(' ', p);
    if (q == std::string::npos) q = text.size();
    out.push_back(text.substr(p, q - p));
    p = q + 1;
  }
  return out;
}

std::vector<std::string> labels(const std::vector<const ScopeGroup*>& groups) {
  std::vector<std::string> out;
  for (auto* g : groups) out.emplace_back(g->label);
  return out;
}

TEST(ScopeGroups, EveryScopeIsRequestedAndMissingGroupsFollowTheTable) {
  auto scopes = all_scopes();
  // Both counts are fixed on purpose: a scope or group added to the program fails here first, and
  // the two 9u checks below have to change along with it.
  ASSERT_EQ(scopes.size(), 69u);
  ASSERT_EQ(SCOPE_GROUPS().size(), 9u);
  for (const auto& g : SCOPE_GROUPS()) {
    for (auto s : g.scopes) EXPECT_NE(std::find(scopes.begin(), scopes.end(), s), scopes.end()) << s;
  }
  // With every scope held, the second argument alone decides between no group and all nine. The
  // Expired pilot further down shows the same effect on the page, where a needed login lists every
  // group.
  EXPECT_TRUE(scope_groups(scopes, false).empty());
  EXPECT_EQ(scope_groups(scopes, true).size(), 9u);
  EXPECT_EQ(scope_groups({}, false).size(), 9u);
  // One lost scope is enough to report its whole group. The waypoint scope is erased first, yet
  // "Skills and clones" comes first in the result, so the order is the table's and not that of the
  // erasing.
  auto without = scopes;
  std::erase(without, "esi-ui.write_waypoint.v1");
  std::erase(without, "esi-clones.read_implants.v1");
  EXPECT_EQ(labels(scope_groups(without, false)), (std::vector<std::string>{"Skills and clones", "Set a destination"}));
}

// Runs with a known configuration, character file and .env; puts them back afterwards.
class AccessTest : public ::testing::Test {
 protected:
  // The running configuration is copied before apply_access_settings replaces it, since TearDown
  // restores from that copy. Each test then starts without pilots, with a contact that counts as
  // set and with an empty client id, which stands for the built-in one.
  void SetUp() override {
    saved_ = core::config();
    env_path_ = saved_.home_dir / ".env";
    had_env_ = std::filesystem::exists(env_path_);
    if (had_env_) env_text_ = test::read_file(env_path_);
    std::filesystem::remove(saved_.characters_path);
    core::apply_access_settings("", "pilot@example.invalid", "http://localhost:8765/callback");
  }
  // The tests write .env through the setup form or directly, so it gets its old text back, or is
  // deleted when there was none before. had_env_ keeps an absent file apart from an empty one,
  // which env_text_ alone could not do.
  void TearDown() override {
    core::apply_access_settings(saved_.client_id, saved_.contact, saved_.callback_url);
    std::filesystem::remove(saved_.characters_path);
    if (had_env_) {
      test::write_file(env_path_, env_text_);
    } else {
      std::filesystem::remove(env_path_);
    }
  }
  // Opens the character file, puts one pilot in and saves it again, so several calls build up a
  // list. The ASSERTs leave only this helper: after a failure the calling test is marked failed
  // but goes on with its next line.
  void store_pilot(std::int64_t id, const std::string& name, const std::string& account,
                   std::vector<std::string> scopes, bool needs_relogin) {
    auto store = core::open_characters();
    ASSERT_TRUE(store.has_value());
    core::Character c;
    c.character_id = id;
    c.name = name;
    c.account = account;
    c.scopes = std::move(scopes);
    c.needs_relogin = needs_relogin;
    c.refresh_token = "rt";
    core::upsert_character(*store, c);
    ASSERT_TRUE(core::save_characters(*store).has_value());
  }
  // Headers of a form sent from the dashboard's own page: an Origin equal to its host, its cookie
  // and the form type. Posts without a body, as to /access/sde, send just the first two.
  std::vector<std::string> form_headers(const test::TestDashboard& dash) const {
    return {"Origin: http://" + dash.host(), dash.cookie(), "Content-Type: application/x-www-form-urlencoded"};
  }

  core::Config saved_;
  std::filesystem::path env_path_;
  bool had_env_ = false;
  std::string env_text_;
  std::atomic<int> downloads_{0};
  // Stands in for the star map download in all tests of the fixture: it counts the call and
  // returns no reason for failure, which a save reports as a download under way. It must be
  // declared after downloads_, because members are destroyed in reverse order and the lambda uses
  // the counter.
  ScopedSdeStarter starter_{[this] {
    ++downloads_;
    return std::optional<std::string>();
  }};
};

TEST_F(AccessTest, PilotRowsShowWhatEachLoginGrants) {
  // The three pilots cover the three states: everything granted, one scope short, and a login that
  // has to be renewed. The third still holds every scope, so its nine missing groups come from
  // needs_relogin alone. The brackets in the first name and the quote in the account label check
  // the HTML escaping.
  auto almost = all_scopes();
  std::erase(almost, "esi-ui.write_waypoint.v1");
  store_pilot(1, "Ready <One>", "Main", all_scopes(), false);
  store_pilot(2, "Wayless", "Main", almost, false);
  store_pilot(3, "Expired", "Alts", all_scopes(), true);
  std::string page = render_access_page("Al\"ts");
  // Builds the exact HTML of one row. The arguments go in as they are, so a caller passes text
  // that is already escaped, such as "Ready &lt;One&gt;". The account appears twice, in its column
  // and in the hidden field that tells /login which account to update.
  auto row = [](std::string id, std::string name, std::string account, std::string css, std::string status,
                std::string missing) {
    return "<tr><td><a href=\"/character/" + id + "\">" + name + "</a></td><td>" + account + "</td><td class=\"" + css +
           "\">" + status + "</td><td>" + missing +
           "</td><td><form method=\"post\" action=\"/login\" class=\"inline\"><input type=\"hidden\" name=\"account\" "
           "value=\"" +
           account + "\"><button class=\"btn sm\">Update on EVE</button></form></td></tr>";
  };
  EXPECT_NE(
      page.find(row("3", "Expired", "Alts", "bad", "Needs login",
                    "Wallet, Assets and orders, Skills and clones, Location, Mining ledger, Open a market window, "
                    "Set a destination, Fleet invite, Mark gankers in local")),
      std::string::npos)
      << page;
  EXPECT_NE(page.find(row("1", "Ready &lt;One&gt;", "Main", "good", "Ready", "—")), std::string::npos);
  EXPECT_NE(page.find(row("2", "Wayless", "Main", "warnc", "Missing a permission", "Set a destination")),
            std::string::npos);
  // The Main pilots were stored first and have the lower ids, so neither of those orders could put
  // Alts on top. Searching with the closing tag matches the account column and not the hidden
  // fields.
  EXPECT_LT(page.find("Alts</td>"), page.find("Main</td>")) << "rows in list order: by account";
  EXPECT_NE(page.find("<input name=\"account\" value=\"Al&quot;ts\" placeholder=\"Account label\">"),
            std::string::npos);
  EXPECT_NE(page.find("<li><b>Mark gankers in local</b> — Gank Watch sets one gank to -5 (orange) and repeat gankers "
                      "to -10 (red).</li>"),
            std::string::npos);
  // The built-in client id shows as an empty field with its placeholder.
  EXPECT_NE(page.find("<label>Client ID <input name=\"client_id\" value=\"\" placeholder=\"built in\"></label>"),
            std::string::npos);
  EXPECT_NE(page.find("<h3>ESI application</h3>"), std::string::npos);
  EXPECT_NE(page.find("<p class=\"muted small\">The star map is not loaded yet.</p>"), std::string::npos);
  // Contact and characters done, the star map not: the steps list stays.
  EXPECT_NE(page.find("<ol class=\"steps\"><li class=\"done\"><b>Save a contact email or URL</b>"), std::string::npos);
  EXPECT_NE(page.find("<li class=\"todo\"><b>Star map</b>"), std::string::npos);
  EXPECT_NE(page.find("<li class=\"done\"><b>Add your characters</b>"), std::string::npos);
}

TEST_F(AccessTest, UnsetContactAndAnEmptyStore) {
  // The contact is written in capitals here and in small letters in later tests; both count as
  // unset. The page then changes its heading and leaves the contact field empty instead of showing
  // the word. A client id other than the built-in one is shown in its field.
  core::apply_access_settings("0123456789abcdef0123456789abcdef", "UNSET", "http://localhost:8765/callback");
  std::string page = render_access_page("");
  EXPECT_NE(page.find("<h3>Set up EVE access</h3>"), std::string::npos);
  EXPECT_NE(page.find("<input name=\"contact\" value=\"\" required>"), std::string::npos);
  EXPECT_NE(page.find("<label>Client ID <input name=\"client_id\" value=\"0123456789abcdef0123456789abcdef\" "
                      "placeholder=\"built in\"></label>"),
            std::string::npos);
  EXPECT_NE(page.find("<li class=\"todo\"><b>Save a contact email or URL</b>"), std::string::npos);
  EXPECT_NE(page.find("<li class=\"todo\"><b>Add your characters</b>"), std::string::npos);
  EXPECT_NE(page.find("<tbody><tr><td colspan=\"5\">No characters yet.</td></tr></tbody>"), std::string::npos);

  // A file that can't be read is named with its reason and left alone.
  const std::pair<std::string, std::string> broken[] = {
      {"", "character file is not valid JSON: the file is empty"},
      {"{\"characters\": [{\"character_id\": 1", "character file is not valid JSON: the file ends early"},
      {"{ broken",
       "character file is not valid JSON: parse error at line 1, column 3: syntax error while parsing object key - "
       "invalid literal; last read: '{ b'; expected string literal"},
  };
  // The three texts are an empty file, one cut off in the middle and one with a syntax error. The
  // whole page is compared, not a part of it, so a file that can't be read must leave no pilot
  // table or setup form beside the message.
  for (const auto& [text, reason] : broken) {
    test::write_file(saved_.characters_path, text);
    EXPECT_EQ(render_access_page(""),
              "<section class=\"panel\"><header><h2>EVE access</h2></header><div class=\"scroll\"><p class=\"bad\">"
              "Couldn't open the character file: " +
                  reason + ". The file was left as it is.</p></div></section>")
        << text;
    EXPECT_EQ(test::read_file(saved_.characters_path), text);
  }
}

TEST_F(AccessTest, SetupRefusalsLeaveDotEnvAsItWas) {
  const std::string before = "# mine\nEVE_CONTACT=old@example.invalid\nOTHER=1\n";
  test::write_file(env_path_, before);
  test::TestDashboard dash;
  // Bodies are form-encoded: + is a space, %0A and %0D are line breaks. So "+unset+" is refused
  // only if the value is trimmed before the comparison. The fifth case has a break in two fields
  // and expects the Client ID message, which fixes the order of the checks. Breaks are refused
  // because .env holds one setting per line.
  const std::pair<std::string, std::string> cases[] = {
      {"client_id=&contact=UNSET&callback=", "A contact email or URL is required. &quot;unset&quot; is not a contact."},
      {"client_id=&contact=+unset+&callback=",
       "A contact email or URL is required. &quot;unset&quot; is not a contact."},
      {"client_id=&contact=&callback=", "A contact email or URL is required. &quot;unset&quot; is not a contact."},
      {"client_id=&contact=me%0Aexample&callback=", "Contact must not contain a line break."},
      {"client_id=ab%0Dcd&contact=me%0Aexample&callback=", "Client ID must not contain a line break."},
      {"client_id=&contact=me@example.invalid&callback=http://x%0D%0A/cb",
       "Callback URL must not contain a line break."},
  };
  for (const auto& [body, note] : cases) {
    auto r = dash.send("POST", "/access/setup", form_headers(dash), body);
    // A refusal is a normal page with the note above the panel, not an error status. The file, the
    // running contact and the download counter must all be unchanged, so the checks have to come
    // before the first write.
    EXPECT_EQ(r.status, 200);
    EXPECT_NE(r.body.find("<p class=\"bad\">" + note + "</p><section class=\"panel\"><header><h2>EVE access</h2>"),
              std::string::npos)
        << body << "\n"
        << r.body.substr(0, 400);
    EXPECT_EQ(test::read_file(env_path_), before) << body;
  }
  EXPECT_EQ(core::config().contact, "pilot@example.invalid");
  EXPECT_EQ(downloads_, 0);
}

TEST_F(AccessTest, SetupSavesTrimmedValuesAppliesThemAndStartsTheStarMap) {
  test::write_file(env_path_, "# mine\nEVE_CONTACT=old@example.invalid\nOTHER=1\n");
  test::TestDashboard dash;
  auto r = dash.send("POST", "/access/setup", form_headers(dash),
                     "client_id=+0123456789abcdef0123456789abcdef+&contact=+me%40example.invalid+&callback=");
  EXPECT_EQ(r.status, 200);
  EXPECT_NE(r.body.find("<p class=\"good\">Saved. The star map is downloading (about 100 MB, once). Add a character "
                        "next.</p>"),
            std::string::npos);
  // EVE_CONTACT is replaced where it stood, the comment and the unrelated setting stay, and the
  // two keys the file lacked are appended. The values arrive with spaces around them and are
  // written without. The empty callback field is saved as a full address.
  EXPECT_EQ(test::read_file(env_path_),
            "# mine\nEVE_CONTACT=me@example.invalid\nOTHER=1\nEVE_CLIENT_ID=0123456789abcdef0123456789abcdef\n"
            "EVE_CALLBACK_URL=http://localhost:8765/callback\n");
  auto cfg = core::config();
  EXPECT_EQ(cfg.client_id, "0123456789abcdef0123456789abcdef");
  EXPECT_EQ(cfg.contact, "me@example.invalid");
  EXPECT_EQ(downloads_, 1);
  // The page after the save already shows the new settings.
  EXPECT_NE(r.body.find("<input name=\"contact\" value=\"me@example.invalid\" required>"), std::string::npos);

  // An empty client id is kept empty in .env and runs on the built-in one.
  auto saved = save_access_setup("", "me@example.invalid", "http://localhost:9000/cb");
  EXPECT_TRUE(saved.saved);
  EXPECT_NE(test::read_file(env_path_).find("EVE_CLIENT_ID=\n"), std::string::npos);
  EXPECT_EQ(core::config().client_id, core::BUILTIN_CLIENT_ID);
  EXPECT_EQ(core::config().callback_url, "http://localhost:9000/cb");
  EXPECT_EQ(downloads_, 2);

  // With a star map installed nothing more is downloaded, and the page names its build.
  const auto db = core::universe_db_path();
  // These two rows make the database count as an installed star map, which is what stops the next
  // save from raising the counter above 2.
  test::write_universe_sql(db, "INSERT OR REPLACE INTO meta VALUES ('schema', '9'), ('build', '3210');");
  auto again = save_access_setup("", "me@example.invalid", "");
  std::string page = render_access_page("");
  // Deleted once the message and the page are held in variables. TearDown doesn't remove the star
  // map, and one left behind would keep later tests from starting the downloads they expect.
  std::filesystem::remove(db);
  EXPECT_EQ(again.message, "Saved. Add a character when the EVE application lists the same scopes.");
  EXPECT_EQ(downloads_, 2);
  EXPECT_NE(page.find("<p class=\"muted small\">Star map build 3210 is loaded.</p>"), std::string::npos);
  EXPECT_NE(page.find("<li class=\"done\"><b>Star map</b>"), std::string::npos);
}

TEST_F(AccessTest, ASavedContactEndsTheProblemsItsAbsenceCausedAndRunsTheirSyncAgain) {
  // What the finance and mining syncs kept from runs without a contact.
  const auto db = core::user_db_path();
  const std::string unset(core::CONTACT_UNSET);
  // Two of the three finance notes contain the text for an unset contact, each after a different
  // prefix, so the notes have to be searched for it and not compared as a whole. The third has
  // another cause and must outlive the save.
  ASSERT_TRUE(core::set_setting(db, FINANCE_SYNC_NOTES_KEY,
                                nlohmann::json{"Ann: ESI: " + unset, "PLEX history: ESI: " + unset,
                                               "Bo: ESI 503 on /characters/2/wallet/journal: down"}));
  ASSERT_TRUE(
      core::set_setting(db, MINING_SYNC_NOTES_KEY, nlohmann::json{"Ann: ESI 403 on /characters/1/mining: forbidden"}));
  // Proves that the note is on the dashboard before the save; without this, its absence afterwards
  // would mean nothing.
  ASSERT_NE(render_dashboard_screen().find("PLEX history: ESI: " + unset), std::string::npos);
  // The jobs hold these through shared pointers copied into the lambdas, so a job still running
  // when the test ends doesn't touch destroyed locals. A promise can be set only once: a second
  // run of the finance job would throw.
  auto finance_ran = std::make_shared<std::promise<void>>();
  auto mining_runs = std::make_shared<std::atomic<int>>(0);
  ScopedJob finance("finance-sync", [finance_ran] { finance_ran->set_value(); });
  ScopedJob mining("mining-sync", [mining_runs] { ++*mining_runs; });

  test::TestDashboard dash;
  auto r = dash.send("POST", "/access/setup", form_headers(dash), "client_id=&contact=me%40example.invalid&callback=");
  ASSERT_EQ(r.status, 200);
  // The dashboard drops what named the missing contact at once, and keeps the other problems.
  const std::string page = render_dashboard_screen();
  EXPECT_EQ(page.find(unset), std::string::npos) << page;
  EXPECT_NE(page.find("<p class=\"bad small\">Bo: ESI 503 on /characters/2/wallet/journal: down</p>"),
            std::string::npos)
      << page;
  // The sync that failed for it runs again now; the one that didn't is left to its turn.
  EXPECT_EQ(finance_ran->get_future().wait_for(std::chrono::seconds(10)), std::future_status::ready);
  // That a job does not run can only be watched for a while. The pause gives a mining job started
  // by mistake time to raise its counter before the check.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_EQ(*mining_runs, 0);
  EXPECT_EQ(read_sync_notes(db, MINING_SYNC_NOTES_KEY),
            std::vector<std::string>{"Ann: ESI 403 on /characters/1/mining: forbidden"});
}

// The scans keep their last error until their next run, up to half an hour: a saved contact ends
// those that named its absence at once (the Flip finder's among them) and runs those scans
// again; a scan whose error has another cause keeps it and waits for its turn. A saved client id
// does the same for the errors that named its absence.
TEST_F(AccessTest, ASavedContactEndsTheScansErrorsItsAbsenceCausedAndRunsThemAgain) {
  const std::string unset(core::CONTACT_UNSET);
  const std::string no_client =
      "EVE_CLIENT_ID is not set. Register an app at https://developers.eveonline.com/applications and put its "
      "Client ID in .env";
  // Puts a scan into the state after a failed run: not running, with an error. It takes the slot's
  // own mutex, since the slots are global and shared with the scans and pages. The generic
  // parameter lets one lambda serve the different slot types.
  auto set_error = [](auto& slot, std::string error) {
    std::lock_guard lock(slot.mutex);
    slot.running = false;
    slot.error = std::move(error);
  };
  // One error for each case: the missing contact, the missing client id behind a pilot's name, and
  // a cause that no saved setting can cure. The form below fills in both settings, so a single
  // save has to end the first two.
  set_error(FLIP_SCAN, "ESI: " + unset);
  set_error(LP_SCAN, "Ann: " + no_client);
  set_error(HAUL_SCAN, "Fuzzwork answered 503. Try again in a minute.");
  ASSERT_NE(render_flips_page("flips", std::nullopt).find(unset), std::string::npos);
  struct Ran {
    std::mutex mutex;
    std::condition_variable cv;
    std::set<std::string> jobs;
  };
  auto ran = std::make_shared<Ran>();
  // Makes a job that only notes its id. It copies the pointer and the id, so it stays valid after
  // this call returns. The ids go into a set, so a job that runs twice still counts once.
  auto record = [ran](std::string id) {
    return [ran, id] {
      std::lock_guard lock(ran->mutex);
      ran->jobs.insert(id);
      ran->cv.notify_all();
    };
  };
  std::vector<std::unique_ptr<ScopedJob>> jobs;
  // All six jobs are replaced by recorders, though only two should run. haul-scan has an error of
  // another kind and the last three were given none, so any of these four in the set is a wrong
  // start.
  for (const char* id : {"flip-scan", "lp-scan", "haul-scan", "industry-scan", "pi-scan", "gank-sweep"}) {
    jobs.push_back(std::make_unique<ScopedJob>(id, record(id)));
  }

  test::TestDashboard dash;
  auto r =
      dash.send("POST", "/access/setup", form_headers(dash), "client_id=abc&contact=me%40example.invalid&callback=");
  ASSERT_EQ(r.status, 200);
  const std::string flips = render_flips_page("flips", std::nullopt);
  EXPECT_EQ(flips.find(unset), std::string::npos) << flips;
  {
    std::lock_guard lock(LP_SCAN.mutex);
    EXPECT_EQ(LP_SCAN.error, "");
  }
  {
    std::lock_guard lock(HAUL_SCAN.mutex);
    EXPECT_EQ(HAUL_SCAN.error, "Fuzzwork answered 503. Try again in a minute.");
  }
  // Waits up to ten seconds for two different jobs. The lock is then let go during the pause,
  // because a job started by mistake needs the mutex to record itself, and taken again to read the
  // set. The comparison is exact, so an extra id fails as well as a missing one.
  std::unique_lock lock(ran->mutex);
  EXPECT_TRUE(ran->cv.wait_for(lock, std::chrono::seconds(10), [&] { return ran->jobs.size() >= 2; }));
  lock.unlock();
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  lock.lock();
  EXPECT_EQ(ran->jobs, (std::set<std::string>{"flip-scan", "lp-scan"}));
  lock.unlock();
  // The save rightly kept this error and the slot is global, so it is cleared by hand for the
  // tests that follow.
  set_error(HAUL_SCAN, "");
}

TEST_F(AccessTest, ASaveWhoseDownloadCantStartSaysSoWithTheReason) {
  ScopedSdeStarter real{};  // the real download, against the closed port the tests give every site
  test::TestDashboard dash;
  auto r = dash.send("POST", "/access/setup", form_headers(dash), "client_id=&contact=me%40example.invalid&callback=");
  EXPECT_EQ(r.status, 200);
  // The text stops after the start of the reason, so the test doesn't depend on how the reason
  // goes on. The advice that closes the message is searched for separately, together with the
  // panel that must follow it.
  const std::string said =
      "<p class=\"warn\">Saved, but the star map didn't download. SDE not loaded: the static-data site refused "
      "the connection";
  EXPECT_NE(r.body.find(said), std::string::npos) << r.body.substr(0, 600);
  EXPECT_EQ(r.body.find("The star map is downloading"), std::string::npos);
  EXPECT_NE(r.body.find(". Press Download star map on EVE access to try again.</p><section class=\"panel\">"),
            std::string::npos);
  EXPECT_EQ(core::config().contact, "me@example.invalid") << "the settings are saved all the same";
  EXPECT_TRUE(core::status_text().starts_with("SDE not loaded: the static-data site refused the connection"))
      << core::status_text();
  std::filesystem::remove(core::universe_db_path());
}

TEST_F(AccessTest, StarMapWithTheContactUnsetDownloadsNothing) {
  // The endpoint override sends star map requests to this server, so its count shows whether one
  // was made. Zero means that the unset contact is noticed before anything goes out, not after a
  // failed request.
  test::FakeServer sde;
  test::ScopedEndpoints endpoints{{{"sde", sde.url()}}};
  core::apply_access_settings("", "unset", "http://localhost:8765/callback");
  test::TestDashboard dash;
  auto r = dash.send("POST", "/access/sde", {"Origin: http://" + dash.host(), dash.cookie()});
  EXPECT_EQ(r.status, 200);
  const std::string message = "EVE_CONTACT is unset. Open /access and save a contact email or URL.";
  EXPECT_NE(r.body.find("<p>" + message + "</p><section class=\"panel\"><header><h2>EVE access</h2>"),
            std::string::npos)
      << r.body.substr(0, 300);
  EXPECT_EQ(core::status_text(), message);
  EXPECT_EQ(sde.total(), 0);

  // The check at start-up meets the same unset contact and must leave the same message in the
  // status line, not a text about a failed download.
  check_star_map_at_start();
  EXPECT_EQ(core::status_text(), message);
}

TEST_F(AccessTest, StarMapDownloadFailureKeepsTheInstalledBuild) {
  test::FakeServer sde;  // answers 404 to everything
  test::ScopedEndpoints endpoints{{{"sde", sde.url()}}};
  const auto db = core::universe_db_path();
  test::write_universe_sql(db, "INSERT OR REPLACE INTO meta VALUES ('schema', '9'), ('build', '3210');");
  test::TestDashboard dash;
  auto r = dash.send("POST", "/access/sde", {"Origin: http://" + dash.host(), dash.cookie()});
  // Status and build are read before the database is deleted, and the expectations work on these
  // copies. The status is compared by its beginning only, as the rest is the reason for the
  // failure, and it is escaped before it is looked for in the page.
  const std::string status = core::status_text();
  auto still = core::installed_sde_build(db);
  std::filesystem::remove(db);
  EXPECT_EQ(r.status, 200);
  EXPECT_GE(sde.total(), 1) << "a forced check asks the site even with a build installed";
  EXPECT_TRUE(status.starts_with("SDE ready (build 3210). Update failed: ")) << status;
  EXPECT_NE(r.body.find("<p>" + html_escape(status) + "</p><section class=\"panel\">"), std::string::npos)
      << r.body.substr(0, 400);
  EXPECT_EQ(still, 3210);
}

TEST_F(AccessTest, TheStartUpCheckWithoutAStarMapPointsToEveAccess) {
  test::FakeServer sde;  // answers 404 to everything
  test::ScopedEndpoints endpoints{{{"sde", sde.url()}}};
  std::filesystem::remove(core::universe_db_path());
  // The map is removed beforehand so that the check finds no build, and again afterwards in case
  // the check left a database file behind.
  check_star_map_at_start();
  const std::string status = core::status_text();
  std::filesystem::remove(core::universe_db_path());
  EXPECT_TRUE(status.starts_with("SDE not loaded. Open EVE access and download the star map.")) << status;
}

// The star map step tells what keeps the map away: the contact, the download under way, or
// the download that failed, with what to press.
TEST_F(AccessTest, TheStarMapStepSaysWhatTheDownloadIsDoing) {
  std::filesystem::remove(core::universe_db_path());
  // Renders the steps anew on each call, so the same lambda shows the text during the download,
  // after its failure and without a contact. A missing step gives a text of its own that makes the
  // failed comparison easy to read.
  auto star_map = [] {
    for (const auto& item : render_get_started()) {
      if (item.title == "Star map") return item.detail;
    }
    return std::string("no star map step");
  };
  test::FakeServer sde;
  // Two signals hold the download in the middle: asked tells the test that the request has
  // arrived, and answer keeps the reply back until the text for a running download has been read.
  // As asked can be set only once, the handler is good for a single request.
  std::promise<void> asked, answer;
  std::shared_future<void> answered = answer.get_future().share();
  sde.handle("GET", "/tranquility/latest.jsonl", [&](const test::LoggedRequest&) {
    asked.set_value();
    answered.wait();
    return test::FakeReply::text("gone", 404);
  });
  test::ScopedEndpoints endpoints{{{"sde", sde.url()}}};
  // The check needs its own thread because it blocks until the fake server replies. Without the
  // wait for asked, star_map() could be called before the download has begun.
  std::thread check(check_star_map_at_start);
  asked.get_future().wait();
  EXPECT_EQ(star_map(),
            "Downloading now (about 100 MB, once; then only when CCP changes it); the status line at the bottom shows "
            "how far it is.");
  // The reply must be released before the join: the check is waiting for it, and the join is
  // waiting for the check, so the other order would hang.
  answer.set_value();
  check.join();
  const std::string failed = star_map();
  EXPECT_TRUE(failed.starts_with("The download failed: ")) << failed;
  EXPECT_NE(failed.find("404"), std::string::npos) << failed;
  EXPECT_TRUE(failed.ends_with(". Press Download star map on EVE access to try again.")) << failed;
  EXPECT_EQ(failed.find("Downloads by itself"), std::string::npos) << failed;

  // The failed download is still the last thing that happened, yet the step now names the contact:
  // an unset contact takes precedence over an earlier failure.
  core::apply_access_settings("", "unset", "http://localhost:8765/callback");
  EXPECT_EQ(star_map(),
            "Downloads by itself once the contact is saved (about 100 MB, once; then only when CCP changes it).");
  std::filesystem::remove(core::universe_db_path());
}

TEST(StarMapOutcome, Texts) {
  using R = std::expected<core::SdeSyncResult, std::string>;
  const std::string none = "SDE not loaded. Press Download star map on EVE access.";
  // An error in place of a result is returned alone, without the text for a missing map. The other
  // cases combine a build or none with a failure or none. The two failure texts are joined
  // differently: the build text needs a full stop added, while the given text already ends with
  // one.
  EXPECT_EQ(star_map_outcome(R(std::unexpect, "contact"), none), "contact");
  EXPECT_EQ(star_map_outcome(R(core::SdeSyncResult{3210, std::nullopt}), none), "SDE ready (build 3210)");
  EXPECT_EQ(star_map_outcome(R(core::SdeSyncResult{std::nullopt, std::nullopt}), none), none);
  EXPECT_EQ(star_map_outcome(R(core::SdeSyncResult{3210, "download failed"}), none),
            "SDE ready (build 3210). Update failed: download failed");
  EXPECT_EQ(star_map_outcome(R(core::SdeSyncResult{std::nullopt, "download failed"}), none),
            none + " Update failed: download failed");
}

}  // namespace
}  // namespace kestrin::app
