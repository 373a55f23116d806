// Kept problems end with their causes on every screen that showed them: a pilot's login made
// again (by the dashboard's login or another program's), the star map installed (downloaded
// from EVE access or by another program), a service answering again (ESI, zKillboard,
// Fuzzwork); until then each shows when it was seen.
#include "app/jobs/kept_problems.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <thread>

#include "app/access/login.hpp"
#include "app/finance/finance.hpp"
#include "app/finance/finance_page.hpp"
#include "app/finance/mining_page.hpp"
#include "app/gankers/gank_settings.hpp"
#include "app/gankers/gank_store.hpp"
#include "app/gankers/gank_sweep.hpp"
#include "app/gankers/gankers_page.hpp"
#include "app/home/dashboard.hpp"
#include "app/industry/industry.hpp"
#include "app/industry/industry_invention.hpp"
#include "app/industry/industry_page.hpp"
#include "app/industry/industry_sync.hpp"
#include "app/jobs/jobs.hpp"
#include "app/lp/lp_page.hpp"
#include "app/lp/lp_scan.hpp"
#include "app/market/haul_scan.hpp"
#include "app/market/market.hpp"
#include "app/market/market_page.hpp"
#include "app/pi/pi_data.hpp"
#include "app/pi/pi_page.hpp"
#include "app/pi/pi_scan.hpp"
#include "app/pilot_data/pilot.hpp"
#include "app/pilots/character_page.hpp"
#include "app/readmodel/readmodel_sync_notes.hpp"
#include "app/universe/star_map.hpp"
#include "app/web/html.hpp"
#include "core/cache.hpp"
#include "core/clock.hpp"
#include "core/config.hpp"
#include "core/esi/esi.hpp"
#include "core/public_feeds.hpp"
#include "core/sde/sde_schema.hpp"
#include "core/sde/sde_sync.hpp"
#include "core/sso_jwt.hpp"
#include "core/status.hpp"
#include "core/store.hpp"
#include "core/user_db.hpp"
#include "domain/dates.hpp"
#include "fakes/fake_server.hpp"
#include "fixtures/sde_archive.hpp"
#include "support/child_process.hpp"
#include "support/dashboard.hpp"
#include "support/pilots.hpp"
#include "support/sso_signer.hpp"
#include "support/test_env.hpp"

namespace kestrin::app {
namespace {

constexpr std::string_view JOBS_SCOPE = "esi-industry.read_character_jobs.v1";
constexpr std::string_view MINING_SCOPE = "esi-industry.read_character_mining.v1";
constexpr std::string_view CLIENT_ID = "0123456789abcdef0123456789abcdef";

// Saves the pilot's login as a login in another program does (`kestrin login`): a record with
// fresh tokens in place of the one that needed a new login.
const test::ChildRoleEntry save_login{"save-login", [](const nlohmann::json& a) {
                                        auto store = core::open_characters();
                                        if (!store) throw std::runtime_error("no character file");
                                        core::Character c = test::pilot(a.at("id").get<std::int64_t>(),
                                                                        a.at("name").get<std::string>());
                                        c.refresh_token = "rt-new";
                                        core::upsert_character(*store, c);
                                        if (!core::save_characters(*store)) throw std::runtime_error("not saved");
                                        return std::string("saved");
                                      }};

template <class Result, class Held>
void reset_slot(ScanSlot<Result, Held>& slot) {
  std::lock_guard lock(slot.mutex);
  slot.running = false;
  slot.status.clear();
  slot.error.clear();
  slot.error_at = 0.0;
  slot.result.reset();
}

void reset_slots() {
  reset_slot(FLIP_SCAN);
  reset_slot(HAUL_SCAN);
  reset_slot(LP_SCAN);
  reset_slot(PI_SCAN);
  reset_slot(INDUSTRY_SCAN);
  reset_slot(INVENTION_SCAN);
}

template <class Result, class Held>
bool wait_idle(ScanSlot<Result, Held>& slot) {
  for (int i = 0; i < 2000; ++i) {
    {
      std::lock_guard lock(slot.mutex);
      if (!slot.running) return true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

template <class Result, class Held>
double error_at(ScanSlot<Result, Held>& slot) {
  std::lock_guard lock(slot.mutex);
  return slot.error_at;
}

// A page, and what it shows of one kept problem: `ends` until the cause ends, never after;
// `stays` (when not empty) before and after.
struct Screen {
  std::string name;
  std::function<std::string()> page;
  std::string ends;
  std::string stays;
};

// The jobs that the ends of problems run again, recorded instead of run.
class RanJobs {
 public:
  RanJobs() {
    for (const char* id : {"finance-sync", "mining-sync", "industry-sync", "pi-sync", "flip-scan", "haul-scan",
                           "industry-scan", "pi-scan", "lp-scan", "gank-sweep"}) {
      jobs_.push_back(std::make_unique<ScopedJob>(id, [this, id] {
        std::lock_guard lock(mutex_);
        ran_.insert(id);
        cv_.notify_all();
      }));
    }
  }
  // Waits until all of `ids` ran (10 s at most), then a moment for any other; those that ran.
  std::set<std::string> after(const std::set<std::string>& ids) {
    std::unique_lock lock(mutex_);
    cv_.wait_for(lock, std::chrono::seconds(10), [&] {
      return std::all_of(ids.begin(), ids.end(), [&](const std::string& id) { return ran_.contains(id); });
    });
    lock.unlock();
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    lock.lock();
    return std::exchange(ran_, {});
  }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  std::set<std::string> ran_;
  std::vector<std::unique_ptr<ScopedJob>> jobs_;
};

class KeptProblemsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    saved_ = core::config();
    core::apply_access_settings(std::string(CLIENT_ID), "pilot@example.org", saved_.callback_url);
    clean();
    listen_for_problem_ends();
  }
  void TearDown() override {
    stop_listening_for_problem_ends();
    std::this_thread::sleep_for(std::chrono::milliseconds(200));  // ends already under way finish
    clean();
    core::apply_access_settings(saved_.client_id, saved_.contact, saved_.callback_url);
  }
  void clean() {
    if (auto db = core::open_user_db(core::user_db_path())) {
      (void)db->exec("DELETE FROM settings");
      (void)db->exec("DELETE FROM industry_jobs");
    }
    std::filesystem::remove(core::config().characters_path);
    std::filesystem::remove(core::universe_db_path());
    forget_star_map();
    reset_slots();
    core::clear_esi_response_cache();
    core::forget_sso_keys();
    for (std::int64_t id : {1, 2}) forget_pilot_summary(id);
  }

  // Each screen shows its problem while `ended` is false, and never once it is true; what stays
  // shows either way.
  static void expect_screens(const std::vector<Screen>& screens, bool ended) {
    for (const auto& s : screens) {
      const std::string page = s.page();
      EXPECT_EQ(page.find(s.ends) == std::string::npos, ended)
          << s.name << (ended ? " still shows " : " doesn't show ") << s.ends << "\n"
          << page;
      if (!s.stays.empty()) {
        EXPECT_TRUE(page.find(s.stays) != std::string::npos) << s.name << ": " << s.stays;
      }
    }
  }
  static void expect_shown(const std::vector<Screen>& screens) { expect_screens(screens, false); }
  static void expect_ended(const std::vector<Screen>& screens) { expect_screens(screens, true); }

  core::Config saved_;
  RanJobs ran_;
  // The retries of reads that find nothing listening wait no time.
  core::ScopedSleeper no_waits_{[](std::chrono::milliseconds) {}};
};

std::string at(double seen) { return html_escape(seen_at_text(seen)); }

// What a pilot's lapsed login left on the screens ends when the pilot logs in again: by the
// dashboard's login, or in another program (`kestrin login`) whose save the server reads. Until
// then each shows when it was seen.
TEST_F(KeptProblemsTest, ALoginMadeAgainEndsWhatItsLapseLeftOnEveryScreen) {
  test::FakeServer sso;
  test::SsoSigner signer;
  signer.publish(sso);
  test::ScopedEndpoints endpoints{{{"sso", sso.url()}}};
  const nlohmann::json answer{{"access_token",
                               signer.sign(test::sso_claims(1, "Ann", "owner-1", {std::string(MINING_SCOPE)},
                                                            core::now_unix_secs() + 1200, std::string(CLIENT_ID)))},
                              {"refresh_token", "rt-login"},
                              {"expires_in", 1199},
                              {"token_type", "Bearer"}};
  sso.on("POST", "/v2/oauth/token", test::FakeReply::json(answer.dump()));

  struct Login {
    std::string name;
    std::function<void()> log_in;
  };
  const Login logins[] = {
      {"the dashboard's login", [] { ASSERT_EQ(exchange_login_code("code", "verifier", ""), "Ann"); }},
      {"a login saved by another program",
       [] {
         ASSERT_EQ(test::run_in_child("save-login", {{"id", 1}, {"name", "Ann"}}), "saved");
         (void)core::stored_pilots();  // the server's next look at the character file
       }},
  };
  for (const auto& login : logins) {
    SCOPED_TRACE(login.name);
    core::Character ann = test::pilot(1, "Ann", {std::string(MINING_SCOPE)}, "Main", true);
    ann.needs_relogin = true;
    ann.expires_at = core::now_unix_secs() - 600;  // the refresh that lapsed was due
    test::store_pilots({ann, test::pilot(2, "Bo")});
    core::apply_access_settings(std::string(CLIENT_ID), "pilot@example.org", saved_.callback_url);

    // The finance sync's note from the run in which Ann's login lapsed, beside Bo's own.
    ASSERT_TRUE(keep_sync_notes(core::user_db_path(), FINANCE_SYNC_NOTES_KEY,
                                {"Ann's login has expired or was revoked. Run `kestrin login`.",
                                 "Bo: ESI 503 on /characters/2/wallet/journal: down"}));
    const double synced = read_kept_sync_notes(core::user_db_path(), FINANCE_SYNC_NOTES_KEY).seen_at;
    const double scanned = core::now_unix_secs();
    {
      std::lock_guard lock(LP_SCAN.mutex);
      LP_SCAN.result = LpScan{};
      LP_SCAN.result->scanned_at = scanned;
      LP_SCAN.result->warnings = {unusable_login_text("Ann",
                                                      "Ann's login has expired or was revoked. Run `kestrin login`."),
                                  "Bo LP: ESI 503 on /characters/2/loyalty/points: down"};
    }
    {
      IndustryScan industry;
      industry.scanned_at = scanned;
      industry.notes = {"Ann needs a new login."};
      std::lock_guard lock(INDUSTRY_SCAN.mutex);
      INDUSTRY_SCAN.result = std::make_shared<const IndustryScan>(std::move(industry));
    }
    {
      std::lock_guard lock(GANK_STATE_LOCK);
      State state;
      state.errors = {"Ann: allow contacts by logging in again on EVE access."};
      store_gank_state(state);
    }
    const std::string overview_before = render_character_page(1, "", false);  // kept for two minutes

    const std::string expired = "Ann: <a href=\"/access\">Login expired. Add the character again.</a>";
    const std::string bo_journal = "Bo: ESI 503 on /characters/2/wallet/journal: down" + at(synced) + "</p>";
    const std::vector<Screen> screens = {
        {"Fleet overview", [] { return render_dashboard_screen(); }, expired + at(synced) + "</p>", bo_journal},
        {"Finances", [] { return render_finances_page(); }, expired + at(synced) + "</p>", bo_journal},
        {"LP store", [] { return render_lp_page("offers", std::nullopt); }, "Couldn't use Ann's login.",
         "Bo LP: ESI 503 on /characters/2/loyalty/points: down." + at(scanned) + "</p>"},
        {"Industry", [] { return render_industry_page("build", std::nullopt, ""); },
         "Ann needs a new login." + at(scanned) + "</p>", ""},
        {"Gank Watch", [] { return render_gankers_page(); }, "Ann: allow contacts by logging in again", ""},
        {"Ann's character page", [] { return render_character_page(1, "", false); },
         "Login expired. Add the character again.", ""},
    };
    ASSERT_NE(overview_before.find("Login expired. Add the character again."), std::string::npos);
    expect_shown(screens);

    login.log_in();
    // The jobs whose problems ended run again now; the others wait for their turn.
    EXPECT_EQ(ran_.after({"finance-sync", "lp-scan", "industry-scan", "gank-sweep"}),
              (std::set<std::string>{"finance-sync", "lp-scan", "industry-scan", "gank-sweep"}));
    expect_ended(screens);
    reset_slots();
    forget_pilot_summary(1);
  }
}

// What the missing static data left on the screens ends when the star map is installed: by the
// download of EVE access, or by another program (`kestrin sde`) whose map the server then loads.
TEST_F(KeptProblemsTest, AnInstalledStarMapEndsWhatItsAbsenceLeftOnEveryScreen) {
  test::TempDir dir;
  test::full_sde_archive().write(dir / "a.zip");
  test::FakeServer sde;
  sde.on("GET", "/static-data/tranquility/latest.jsonl",
         test::FakeReply::text("{\"_key\":\"sde\",\"buildNumber\":5}\n"));
  test::FakeReply zip;
  zip.body = test::read_file(dir / "a.zip");
  zip.content_type = "application/zip";
  sde.on("GET", "/static-data/tranquility/eve-online-static-data-5-jsonl.zip", zip);
  test::ScopedEndpoints endpoints{{{"sde", sde.url() + "/static-data"}}};
  double now = core::now_unix_secs();
  core::ScopedClock clock([&] { return now; });

  struct Install {
    std::string name;
    std::function<void()> install;
  };
  const Install installs[] = {
      {"the download of EVE access",
       [] {
         test::TestDashboard dash;
         auto r = dash.send("POST", "/access/sde", {"Origin: http://" + dash.host(), dash.cookie()});
         ASSERT_EQ(r.status, 200);
         ASSERT_TRUE(core::installed_sde_build(core::universe_db_path())) << core::status_text();
       }},
      {"another program's import",
       [&] {
         ASSERT_TRUE(test::import_sde_map_and_planets(dir / "a.zip", core::universe_db_path(), 5));
         now += STAR_MAP_RETRY_SECS + 1;  // the server's next look for a map
         ASSERT_NE(star_map(), nullptr);
       }},
  };
  for (const auto& install : installs) {
    SCOPED_TRACE(install.name);
    ASSERT_TRUE(core::set_setting(core::user_db_path(), GANK_CFG_KEY, nlohmann::json{{"enabled", true}}));
    run_gank_sweep();  // keeps that the star map isn't loaded
    {
      std::lock_guard lock(INDUSTRY_SCAN.mutex);
      // An earlier scan's, which the invention tab builds on.
      INDUSTRY_SCAN.result = std::make_shared<const IndustryScan>();
    }
    start_industry_scan();
    ASSERT_TRUE(wait_idle(INDUSTRY_SCAN));
    {
      std::lock_guard lock(INVENTION_SCAN.mutex);
      INVENTION_SCAN.error = std::string(INVENTION_NO_DATA);
      INVENTION_SCAN.error_at = now;
    }
    start_pi_scan();
    ASSERT_TRUE(wait_idle(PI_SCAN));

    const std::vector<Screen> screens = {
        {"Gank Watch", [] { return render_gankers_page(); },
         "Last background check (just now): The star map isn't loaded yet (universe.db is missing).", ""},
        {"Industry", [] { return render_industry_page("build", std::nullopt, ""); },
         html_escape(SDE_NOT_LOADED) + at(error_at(INDUSTRY_SCAN)) + "</span>", ""},
        {"Industry invention", [] { return render_industry_page("invent", std::nullopt, ""); },
         html_escape(INVENTION_NO_DATA) + at(now) + "</p>", ""},
        {"Planets (PI)", [] { return render_pi_page(""); }, html_escape(PI_RECIPES_NOT_LOADED) + at(error_at(PI_SCAN)),
         ""},
    };
    expect_shown(screens);

    install.install();
    EXPECT_EQ(ran_.after({"gank-sweep", "industry-scan", "pi-scan"}),
              (std::set<std::string>{"gank-sweep", "industry-scan", "pi-scan"}));
    expect_ended(screens);

    std::filesystem::remove(core::universe_db_path());
    forget_star_map();
    reset_slots();
  }
}

// A read that failed ends with the next good answer of the same kind: a service that refused the
// connection with its next answer to anything (ESI back, the Industry Ledger's jobs read again),
// any other failure with the next good answer to that very read; zKillboard and Fuzzwork alike.
TEST_F(KeptProblemsTest, AServiceAnsweringAgainEndsTheFailuresOfItsReadsOnEveryScreen) {
  test::store_pilots({test::pilot(1, "Aria Vex", {std::string(JOBS_SCOPE), std::string(MINING_SCOPE)}, "Main", true),
                      test::pilot(2, "Bo", {std::string(MINING_SCOPE)})});
  test::FakeServer esi;
  test::FakeServer zkb;
  test::FakeServer fuzzwork;
  esi.on("GET", "/characters/1/industry/jobs", test::FakeReply::json("[]"));
  esi.on("GET", "/characters/1/loyalty/points", test::FakeReply::json("[]"));
  zkb.on("GET", "/api/kills/", test::FakeReply::json("[]"));
  fuzzwork.on("GET", "/aggregates/", test::FakeReply::json("{}"));

  // While ESI refuses every connection, the syncs, the flip scan and a character page keep what
  // they couldn't read; kept from earlier: an answer of ESI's own, zKillboard's and Fuzzwork's.
  {
    test::ScopedEndpoints closed{{}};
    (void)sync_industry_jobs();
    (void)finance_sync();
    start_flip_scan();
    ASSERT_TRUE(wait_idle(FLIP_SCAN));
    (void)render_character_page(1, "", false);
  }
  ASSERT_TRUE(
      keep_sync_notes(core::user_db_path(), MINING_SYNC_NOTES_KEY, {"Bo: ESI 403 on /characters/2/mining: forbidden"}));
  {
    ScopedLpScan lp{[] {
      LpScan scan;
      scan.scanned_at = core::now_unix_secs();
      scan.warnings = {"Aria Vex LP: ESI 503 on /characters/1/loyalty/points: down"};
      return std::expected<LpScan, std::string>(scan);
    }};
    start_lp_scan();
    ASSERT_TRUE(wait_idle(LP_SCAN));
  }
  {
    ScopedIndustryScan industry{[] {
      return std::expected<IndustryScan, std::string>(
          std::unexpected(std::string("Couldn't read hub prices: Fuzzwork answered 503. Try Rescan in a minute.")));
    }};
    start_industry_scan();
    ASSERT_TRUE(wait_idle(INDUSTRY_SCAN));
  }
  {
    std::lock_guard lock(GANK_STATE_LOCK);
    State state;
    state.errors = {"zKillboard refused the connection"};
    store_gank_state(state);
  }
  watch_gank_errors();  // as a starting server does with what earlier runs kept

  const auto db = core::user_db_path();
  const double jobs_seen = read_kept_sync_notes(db, INDUSTRY_SYNC_NOTES_KEY).seen_at;
  const double wallets_seen = read_kept_sync_notes(db, FINANCE_SYNC_NOTES_KEY).seen_at;
  const double mining_seen = read_kept_sync_notes(db, MINING_SYNC_NOTES_KEY).seen_at;
  double lp_seen = 0;
  {
    std::lock_guard lock(LP_SCAN.mutex);
    lp_seen = LP_SCAN.result->scanned_at;
  }
  const std::vector<Screen> refused = {
      {"Industry ledger", [] { return render_industry_page("ledger", std::nullopt, ""); },
       "Aria Vex jobs: ESI unreachable on /characters/1/industry/jobs: refused the connection" + at(jobs_seen), ""},
      {"Fleet overview", [] { return render_dashboard_screen(); },
       "ESI unreachable on 3 reads: refused the connection" + at(wallets_seen), ""},
      {"Finances", [] { return render_finances_page(); },
       "ESI unreachable on 3 reads: refused the connection" + at(wallets_seen), ""},
      {"Flip finder", [] { return render_flips_page("flips", std::nullopt); },
       "ESI unreachable on /markets/10000002/orders: refused the connection" + at(error_at(FLIP_SCAN)), ""},
      {"Aria Vex's character page", [] { return render_character_page(1, "", false); }, "refused the connection", ""},
  };
  const std::vector<Screen> lp = {
      {"LP store", [] { return render_lp_page("offers", std::nullopt); },
       "Aria Vex LP: ESI 503 on /characters/1/loyalty/points: down." + at(lp_seen), ""},
  };
  const std::vector<Screen> mining = {
      {"Mining", [] { return render_mining_page(); },
       "Bo: ESI 403 on /characters/2/mining: forbidden" + at(mining_seen), ""},
  };
  const std::vector<Screen> zkillboard = {
      {"Gank Watch", [] { return render_gankers_page(); }, "zKillboard refused the connection", ""},
  };
  const std::vector<Screen> fuzz = {
      {"Industry", [] { return render_industry_page("build", std::nullopt, ""); },
       "Fuzzwork answered 503. Try Rescan in a minute." + at(error_at(INDUSTRY_SCAN)), ""},
  };
  for (const auto* screens : {&refused, &lp, &mining, &zkillboard, &fuzz}) expect_shown(*screens);

  test::ScopedEndpoints back{{{"esi", esi.url()}, {"zkb_api", zkb.url()}, {"fuzzwork", fuzzwork.url()}}};
  auto client = core::character_esi(1);
  ASSERT_TRUE(client.has_value()) << client.error();
  auto get = [&](const std::string& path) { ASSERT_TRUE(core::esi_get(*client, path).has_value()) << path; };

  // ESI is back: its answer to the ledger's jobs (the Industry scan's read) ends every problem of
  // a refused connection; the failures of other reads wait for those reads.
  get("/characters/1/industry/jobs");
  EXPECT_EQ(ran_.after({"industry-sync", "finance-sync", "flip-scan"}),
            (std::set<std::string>{"industry-sync", "finance-sync", "flip-scan"}));
  expect_ended(refused);
  for (const auto* screens : {&lp, &mining, &zkillboard, &fuzz}) expect_shown(*screens);

  get("/characters/1/loyalty/points");
  EXPECT_EQ(ran_.after({"lp-scan"}), std::set<std::string>{"lp-scan"});
  expect_ended(lp);
  for (const auto* screens : {&mining, &zkillboard, &fuzz}) expect_shown(*screens);

  ASSERT_TRUE(core::zkb_get(zkb.url() + "/api/kills/").has_value());
  EXPECT_EQ(ran_.after({"gank-sweep"}), std::set<std::string>{"gank-sweep"});
  expect_ended(zkillboard);

  core::HttpRequest prices;
  prices.url = fuzzwork.url() + "/aggregates/";
  ASSERT_TRUE(core::http_send(prices).has_value());
  EXPECT_EQ(ran_.after({"industry-scan"}), std::set<std::string>{"industry-scan"});
  expect_ended(fuzz);

  expect_shown(mining);  // /characters/2/mining was never read again
  EXPECT_TRUE(watching_read("ESI", "/characters/2/mining"));
}

// Two jobs whose good answers end each other's problems can't keep each other running: a good
// answer runs a job again at most once a minute, though it always ends the problem.
TEST_F(KeptProblemsTest, AGoodAnswerRunsItsJobAgainAtMostOnceAMinute) {
  double now = 1'800'000'000.0;
  core::ScopedClock clock{[&] { return now; }};
  const auto db = core::user_db_path();
  const std::string note = "Bo: ESI 403 on /characters/2/mining: forbidden";
  struct Step {
    double later;  // seconds after the step before
    std::set<std::string> ran;
  };
  const std::vector<Step> steps = {{0, {"mining-sync"}}, {30, {}}, {29, {}}, {2, {"mining-sync"}}};
  for (const auto& step : steps) {
    now += step.later;
    ASSERT_TRUE(keep_sync_notes(db, MINING_SYNC_NOTES_KEY, {note}));
    EXPECT_EQ(end_problems_answered("ESI", "/characters/2/mining"), std::vector<std::string>{"mining-sync"});
    EXPECT_TRUE(read_kept_sync_notes(db, MINING_SYNC_NOTES_KEY).notes.empty()) << "at +" << step.later;
    EXPECT_EQ(ran_.after(step.ran), step.ran) << "at +" << step.later;
  }
}

}  // namespace
}  // namespace kestrin::app
