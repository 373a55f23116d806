// The pilot summary cache and the pages built from it: Character (with its ESI tabs), Clones
// and Alts, against a fake ESI and a fixed clock.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <regex>

#include "app/pilot_data/pilot.hpp"
#include "app/pilots/alts.hpp"
#include "app/pilots/character_page.hpp"
#include "app/pilots/character_tabs.hpp"
#include "app/pilots/clones.hpp"
#include "app/web/html.hpp"
#include "core/answer_trees.hpp"
#include "core/clock.hpp"
#include "core/config.hpp"
#include "core/esi/esi.hpp"
#include "core/public_feeds.hpp"
#include "core/sde/sde_schema.hpp"
#include "core/store.hpp"
#include "core/token.hpp"
#include "fakes/fake_server.hpp"
#include "fixtures/universe_fixture.hpp"
#include "support/answer_bombs.hpp"
#include "support/dashboard.hpp"
#include "support/esi_hold.hpp"
#include "support/log_capture.hpp"
#include "support/pilots.hpp"
#include "support/test_env.hpp"

namespace kestrin::app {
namespace {

using test::FakeReply;

constexpr double T0 = 1'900'000'000.0;  // 2030-03-17T17:46:40Z

int count_of(const std::string& hay, const std::string& needle) {
  int n = 0;
  for (auto at = hay.find(needle); at != std::string::npos; at = hay.find(needle, at + 1)) ++n;
  return n;
}

const std::map<std::int64_t, std::string> NAMES = {
    {98000001, "Corp A"},     {99000001, "Alliance A"},  {60003760, "Jita IV"},     {670, "Capsule"},
    {3443, "Trade"},          {3444, "Retail"},          {9899, "Ocular Filter"},   {9941, "Memory Augmentation"},
    {60008494, "Amarr VIII"}, {98000002, "Corp B"},      {3330, "Caldari Frigate"}, {587, "Rifter"},
    {3449, "Navigation"},     {1000035, "Caldari Navy"},
};

// ESI answers by path for the two pilots.
const std::map<std::string, std::string> ANSWERS = {
    {"/characters/1001", R"({"corporation_id":98000001,"alliance_id":99000001})"},
    {"/characters/1001/online", R"({"online":true})"},
    {"/characters/1001/wallet", "1234567.5"},
    {"/characters/1001/location", R"({"solar_system_id":30000142,"station_id":60003760})"},
    {"/characters/1001/ship", R"({"ship_type_id":670,"ship_name":"Pod"})"},
    {"/characters/1001/mail/labels", R"({"total_unread_count":3})"},
    {"/characters/1001/skills",
     R"({"total_sp":5000000,"unallocated_sp":1500,"skills":[
        {"skill_id":3444,"trained_skill_level":4,"skillpoints_in_skill":90510},
        {"skill_id":3443,"trained_skill_level":5,"skillpoints_in_skill":256000},
        {"skill_id":77777,"trained_skill_level":1,"skillpoints_in_skill":250}]})"},
    {"/characters/1001/attributes",
     R"({"intelligence":20,"perception":21,"charisma":19,"willpower":22,"memory":23,"bonus_remaps":1})"},
    {"/characters/1001/skillqueue",
     R"([{"skill_id":3443,"finished_level":5,"finish_date":"2030-03-17T18:17:04Z"},
         {"skill_id":3444,"finished_level":5}])"},
    {"/characters/1001/clones",
     R"({"home_location":{"location_id":60003760},"jump_clones":[
        {"location_id":60008494,"implants":[9899,9941]},
        {"location_id":1000000000001,"name":"Keepstar","implants":[]}]})"},
    {"/characters/1001/implants", "[9899,9941]"},
    {"/characters/1002", R"({"corporation_id":98000002})"},
    {"/characters/1002/online", R"({"online":"yes"})"},
    {"/characters/1002/location", R"({"solar_system_id":30000142})"},
    {"/characters/1002/ship", R"({"ship_type_id":587})"},
    {"/characters/1002/mail/labels", R"({})"},
    {"/characters/1002/skills",
     R"({"total_sp":900000,"unallocated_sp":0,"skills":[{"skill_id":3449,"trained_skill_level":3,"skillpoints_in_skill":8000}]})"},
    {"/characters/1002/attributes", R"({"intelligence":17})"},
    {"/characters/1002/skillqueue", "[]"},
    {"/characters/1002/clones", R"({"jump_clones":[]})"},
    {"/characters/1002/implants", "[]"},
};

class PilotPagesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    core::clear_esi_response_cache();
    core::clear_refresh_failures();
    forget_pilot_summaries();
    saved_ = core::config();
    core::apply_access_settings(saved_.client_id, "pilot@example.invalid", saved_.callback_url);
    std::filesystem::remove(saved_.characters_path);
    store_pilot(1001, "Alpha", "Main", "trader", true, false);
    store_pilot(1002, "Beta", "", "", false, false);

    esi.handle("GET", "/characters/*", [](const test::LoggedRequest& r) {
      if (r.path == "/characters/1002/wallet") return FakeReply::json(R"({"error":"wallet is down"})", 500);
      auto it = ANSWERS.find(r.path);
      if (it == ANSWERS.end()) return FakeReply::json(R"({"error":"not found"})", 404);
      return FakeReply::json(it->second);
    });
    esi.on("GET", "/universe/systems/30000142", FakeReply::json(R"({"name":"Jita"})"));
    esi.handle("POST", "/universe/names", [](const test::LoggedRequest& r) {
      nlohmann::json out = nlohmann::json::array();
      for (auto id : nlohmann::json::parse(r.body)) {
        auto it = NAMES.find(id.get<std::int64_t>());
        if (it != NAMES.end()) out.push_back({{"id", id}, {"name", it->second}, {"category", "x"}});
      }
      return FakeReply::json(out.dump());
    });
    esi.on("POST", "/universe/ids",
           FakeReply::json(R"({"inventory_types":[{"id":3443,"name":"Trade"},{"id":3444,"name":"Retail"},
                                                  {"id":587,"name":"Rifter"}]})"));
  }
  void TearDown() override {
    core::apply_access_settings(saved_.client_id, saved_.contact, saved_.callback_url);
    std::filesystem::remove(saved_.characters_path);
    core::clear_esi_response_cache();
  }

  void store_pilot(std::int64_t id, const std::string& name, const std::string& account, const std::string& role,
                   bool main, bool needs_relogin) {
    auto store = core::open_characters();
    ASSERT_TRUE(store.has_value());
    core::Character c;
    c.character_id = id;
    c.name = name;
    c.refresh_token = "rt-" + name;
    c.access_token = "at-" + name;
    c.expires_at = 4e9;
    c.account = account;
    c.needs_relogin = needs_relogin;
    core::upsert_character(*store, c);
    store->characters.at(id).role = role;
    if (main) core::set_main_character(*store, id);
    ASSERT_TRUE(core::save_characters(*store).has_value());
  }

  // GETs of one pilot's own ESI paths.
  int pilot_gets(std::int64_t id) const {
    int n = 0;
    const std::string base = "/characters/" + std::to_string(id);
    for (const auto& r : esi.requests()) {
      if (r.method == "GET" && (r.path == base || r.path.starts_with(base + "/"))) ++n;
    }
    return n;
  }

  core::Config saved_;
  std::atomic<double> now{T0};
  core::ScopedClock clock{[this] { return now.load(); }};
  core::ScopedSleeper sleeper{[](std::chrono::milliseconds) {}};
  test::FakeServer esi;
  test::ScopedEndpoints endpoints{{{"esi", esi.url()}}};
};

TEST_F(PilotPagesTest, SummaryFromElevenRequestsIsReusedForTwoMinutes) {
  auto s = pilot_summary(1001);
  ASSERT_TRUE(s.has_value()) << s.error();
  EXPECT_EQ(pilot_gets(1001), 11);
  EXPECT_EQ(s->name, "Alpha");
  EXPECT_EQ(s->account, "Main");
  EXPECT_EQ(s->corporation, "Corp A");
  EXPECT_EQ(s->alliance, "Alliance A");
  EXPECT_TRUE(s->online);
  EXPECT_EQ(s->wallet, 1234567.5);
  EXPECT_EQ(s->unread_mail, 3);
  EXPECT_EQ(s->solar_system_id, 30000142);
  EXPECT_EQ(s->system, "Jita");
  EXPECT_EQ(s->docked_at, "Jita IV");
  EXPECT_EQ(s->ship, "Capsule (Pod)");
  EXPECT_EQ(s->total_sp, 5000000);
  // Sorted by name byte-wise; an unknown skill shows its id (digits sort first).
  EXPECT_EQ(s->skills, (std::vector<SkillRow>{{"77777", 1, 250}, {"Retail", 4, 90510}, {"Trade", 5, 256000}}));
  EXPECT_EQ(s->skill_levels.at(3443), 5);
  EXPECT_EQ(s->attributes.size(), 5u);
  EXPECT_EQ(s->attributes[4], (std::pair<std::string, std::int32_t>{"memory", 23}));
  EXPECT_EQ(s->queue.size(), 2u);
  EXPECT_EQ(s->queue[1].finish_date, "");
  EXPECT_FALSE(s->queue_paused);
  EXPECT_NEAR(s->queue_minutes_left, 30.4, 1e-9);
  EXPECT_EQ(s->home, "Jita IV");
  EXPECT_EQ(s->home_location_id, 60003760);
  EXPECT_EQ(s->jump_clones,
            (std::vector<JumpClone>{{"Amarr VIII", "Ocular Filter, Memory Augmentation"}, {"Keepstar", ""}}));
  EXPECT_EQ(s->implants, (std::vector<std::string>{"Ocular Filter", "Memory Augmentation"}));
  EXPECT_EQ(s->alerts, (std::vector<PilotAlert>{{"warn", "Skill queue runs out in 30 minutes."},
                                                {"warn", "1,500 unallocated SP."},
                                                {"info", "3 unread mail."},
                                                {"info", "1 attribute remap(s) available."}}));

  now = T0 + 119;
  ASSERT_TRUE(pilot_summary(1001).has_value());
  EXPECT_EQ(pilot_gets(1001), 11) << "a summary younger than 120 s is reused";
  EXPECT_EQ(cached_pilot_status(1001), (PilotStatus{"Jita", "Capsule (Pod)", ""}));
  EXPECT_EQ(cached_pilot_status(1002), std::nullopt);

  now = T0 + 120;
  ASSERT_TRUE(pilot_summary(1001).has_value());
  EXPECT_EQ(pilot_gets(1001), 22);
}

TEST_F(PilotPagesTest, AFleetsSummariesAreOneListUntilTheCacheOrTheirAgeMoves) {
  auto stored = core::stored_pilots();
  ASSERT_TRUE(stored.has_value());
  const core::PilotList& pilots = **stored;
  const auto first = shared_pilot_summaries_of(pilots);
  ASSERT_EQ(first->size(), 2u);
  ASSERT_TRUE((*first)[0].has_value() && (*first)[1].has_value());
  EXPECT_EQ((**(*first)[0]).name, "Alpha");
  const int gets = pilot_gets(1001) + pilot_gets(1002);
  EXPECT_EQ(shared_pilot_summaries_of(pilots), first) << "nothing changed: the same list";
  EXPECT_EQ(pilot_gets(1001) + pilot_gets(1002), gets);

  // A summary kept by another view is in the next list; one forgotten is read again.
  PilotSummary renamed = **(*first)[1];
  renamed.ship = "Catalyst";
  keep_pilot_summary(1002, renamed);
  const auto second = shared_pilot_summaries_of(pilots);
  ASSERT_NE(second, first);
  EXPECT_EQ((**(*second)[1]).ship, "Catalyst");
  EXPECT_EQ((*second)[0]->get(), (*first)[0]->get()) << "the cached summary itself is shared, not copied";
  forget_pilot_summary(1001);
  const auto third = shared_pilot_summaries_of(pilots);
  EXPECT_NE(third, second);
  EXPECT_GT(pilot_gets(1001) + pilot_gets(1002), gets);

  // Two minutes on, each is read again.
  const int alpha = pilot_gets(1001);
  const int beta = pilot_gets(1002);
  now = T0 + 121;
  const auto later = shared_pilot_summaries_of(pilots);
  EXPECT_NE(later, third);
  EXPECT_EQ(pilot_gets(1001), alpha + 11);
  EXPECT_EQ(pilot_gets(1002), beta + 11);

  // A pilot whose client can't be made now is tried again at the next view, not kept as failed.
  test::FakeServer sso;
  sso.on("POST", "/v2/oauth/token", FakeReply::json(R"({"error":"server_error"})", 500));
  test::ScopedEndpoints with_sso{{{"esi", esi.url()}, {"sso", sso.url()}}};
  auto due = test::pilot(1001, "Alpha");
  due.access_token.clear();
  due.expires_at = 0;  // a refresh is due
  test::store_pilots({due});
  forget_pilot_summaries();
  auto lapsed = core::stored_pilots();
  ASSERT_TRUE(lapsed.has_value());
  const auto failing = shared_pilot_summaries_of(**lapsed);
  ASSERT_FALSE((*failing)[0].has_value());
  const auto again = shared_pilot_summaries_of(**lapsed);
  EXPECT_NE(again, failing);
  EXPECT_FALSE((*again)[0].has_value());
}

TEST_F(PilotPagesTest, FailedCallsBecomeNotesAndAFailedRebuildKeepsTheOldEntry) {
  auto s = pilot_summary(1002);
  ASSERT_TRUE(s.has_value()) << s.error();
  EXPECT_EQ(s->account, "Unassigned");
  EXPECT_EQ(s->role, "");
  // A non-boolean online is no answer: the pilot shows as offline, with a note that says why.
  const std::string online_note =
      R"(ESI 200 on /characters/1002/online: the answer's "online" is a string, not true or false)";
  EXPECT_FALSE(s->online);
  EXPECT_FALSE(s->wallet.has_value());
  EXPECT_EQ(s->unread_mail, 0);
  EXPECT_EQ(s->alliance, "");
  EXPECT_EQ(s->docked_at, "");
  EXPECT_EQ(s->ship, "Rifter");
  EXPECT_EQ(s->notes, (std::vector<std::string>{online_note, "ESI 500 on /characters/1002/wallet: wallet is down"}));
  EXPECT_EQ(s->alerts, (std::vector<PilotAlert>{{"bad", "Skill queue is empty."},
                                                {"bad", online_note},
                                                {"bad", "ESI 500 on /characters/1002/wallet: wallet is down"}}));
  EXPECT_EQ(cached_pilot_status(1002), (PilotStatus{"Jita", "Rifter", "queue empty"}));

  // The pilot leaves the store: the rebuild fails, the old entry still answers.
  std::filesystem::remove(saved_.characters_path);
  now = T0 + 500;
  EXPECT_EQ(pilot_summary(1002), std::unexpected(std::string("That pilot is not logged in on this machine.")));
  EXPECT_EQ(cached_pilot_status(1002), (PilotStatus{"Jita", "Rifter", "queue empty"}));
}

TEST_F(PilotPagesTest, PausedQueueAndAFailedQueueRequest) {
  esi.handle("GET", "/characters/1002/skillqueue", [](const test::LoggedRequest&) {
    return FakeReply::json(R"([{"skill_id":3449,"finished_level":4},{"skill_id":3449,"finished_level":5}])");
  });
  auto paused = pilot_summary(1002);
  ASSERT_TRUE(paused.has_value());
  EXPECT_TRUE(paused->queue_paused);
  EXPECT_EQ(paused->alerts.front(), (PilotAlert{"bad", "Skill queue is paused."}));
  EXPECT_EQ(cached_pilot_status(1002)->note, "queue paused");

  esi.handle("GET", "/characters/1002/skillqueue",
             [](const test::LoggedRequest&) { return FakeReply::json(R"({"error":"forbidden"})", 403); });
  auto failed = fetch_pilot_summary(1002);
  ASSERT_TRUE(failed.has_value());
  for (const auto& a : failed->alerts) EXPECT_NE(a.text, "Skill queue is empty.");
  EXPECT_EQ(failed->alerts.back(), (PilotAlert{"bad", "ESI 403 on /characters/1002/skillqueue: forbidden"}));
}

TEST_F(PilotPagesTest, PilotThatMustLogInAgainMakesNoRequest) {
  store_pilot(1003, "Gamma", "Alts", "", false, true);
  test::TestDashboard dash;
  auto page = dash.send("GET", "/character/1003", {dash.cookie()});
  EXPECT_EQ(page.status, 200);
  // The alert leads to EVE access, where the pilot logs in again.
  EXPECT_NE(page.body.find("<li class=\"bad\"><a href=\"/access\">Login expired. Add the character again.</a></li>"),
            std::string::npos)
      << page.body;
  // Nothing was read: no empty home, no "No jump clones.", and the reason once.
  auto clones = dash.send("GET", "/clones", {dash.cookie()});
  EXPECT_NE(clones.body.find("<h3>Gamma</h3><p>Home: -</p><p class=\"muted small\">Clones and implants couldn't be "
                             "read.</p>"),
            std::string::npos)
      << clones.body;
  EXPECT_EQ(count_of(clones.body, "Login expired. Add the character again."), 1) << clones.body;
  EXPECT_NE(clones.body.find(
                "<p class=\"bad small\">Gamma: <a href=\"/access\">Login expired. Add the character again.</a></p>"),
            std::string::npos);
  EXPECT_EQ(clones.body.find("<h3>Gamma</h3><p>Home: </p>"), std::string::npos);
  EXPECT_EQ(pilot_gets(1003), 0);
  for (const auto& r : esi.requests())
    EXPECT_NE(r.header("Authorization"), std::optional<std::string>("Bearer at-Gamma"));
}

// Skills that couldn't be read are no empty table: the tab says why (an expired login with its
// way back to EVE access); the overview's queue, ship and place read as unknown, not as blank.
TEST_F(PilotPagesTest, SkillsAndQueueThatCouldntBeReadSayWhyInsteadOfAnEmptyTable) {
  const std::string unread_row =
      "<tbody><tr><td colspan=\"3\" class=\"muted\">The pilot's skills couldn't be read.</td></tr></tbody>";
  for (const auto& [what, failure] : test::failed_esi_answers()) {
    SCOPED_TRACE(what);
    core::clear_esi_response_cache();
    for (const char* read : {"/skills", "/skillqueue", "/ship", "/location"}) {
      esi.on("GET", std::string("/characters/1001") + read, failure);
    }
    auto client = core::character_esi(1001);
    ASSERT_TRUE(client);
    const auto why = core::esi_get(*client, "/characters/1001/skills");
    ASSERT_FALSE(why);
    core::clear_esi_response_cache();
    const std::string tab = render_character_page(1001, "skills", true);
    EXPECT_NE(tab.find("<p class=\"bad\">" + html_escape(why.error().text()) + "</p>"), std::string::npos) << tab;
    EXPECT_NE(tab.find(unread_row), std::string::npos) << tab;
    const std::string overview = render_character_page(1001, "overview", false);
    EXPECT_NE(overview.find("<tbody><tr><td colspan=\"3\" class=\"muted\">The skill queue couldn't be read.</td>"),
              std::string::npos)
        << overview;
    EXPECT_NE(overview.find("<h3>Ship</h3><div class=\"big\">-</div>"), std::string::npos);
    EXPECT_NE(overview.find("<h3>Where</h3><div class=\"big\">-</div>"), std::string::npos);
  }

  store_pilot(1003, "Gamma", "Alts", "", false, true);
  const std::string expired = render_character_page(1003, "skills", false);
  EXPECT_NE(expired.find("<p class=\"bad\"><a href=\"/access\">Login expired. Add the character again.</a></p>"),
            std::string::npos)
      << expired;
  EXPECT_EQ(expired.find("<tbody></tbody>"), std::string::npos) << expired;
  EXPECT_EQ(pilot_gets(1003), 0);

  // Skills read: the list, and no word of skills unread.
  const std::string read = render_character_page(1002, "skills", false);
  EXPECT_NE(read.find("<tr><td>Navigation</td><td class=\"num\">3</td><td class=\"num\">8,000</td></tr>"),
            std::string::npos)
      << read;
  EXPECT_EQ(read.find("couldn't be read"), std::string::npos);
}

// Every tab of a pilot whose login expired says what the Overview's alert says and leads to EVE
// access, in the dashboard's words: no tab reads ESI with the lapsed login or tells the user to
// run a command.
TEST_F(PilotPagesTest, AnExpiredPilotsTabsSayLoginExpiredAndLeadToEveAccess) {
  store_pilot(1003, "Cyra Oss", "Alts", "", false, true);
  {
    auto store = core::open_characters();
    ASSERT_TRUE(store.has_value());
    store->characters.at(1003).expires_at = 1.0;  // due: a refresh would be refused
    ASSERT_TRUE(core::save_characters(*store).has_value());
  }
  test::TestDashboard dash;
  const std::string expired = "<p class=\"bad\"><a href=\"/access\">Login expired. Add the character again.</a></p>";
  for (const std::string tab : {"skills", "assets", "fittings", "loyalty", "contracts", "alerts"}) {
    SCOPED_TRACE(tab);
    auto page = dash.send("GET", "/character/1003/" + tab, {dash.cookie()});
    EXPECT_EQ(page.status, 200);
    EXPECT_NE(page.body.find(expired), std::string::npos) << page.body;
    EXPECT_EQ(page.body.find("kestrin login"), std::string::npos) << page.body;
  }
  EXPECT_EQ(pilot_gets(1003), 0);
}

TEST_F(PilotPagesTest, ASilentEsiGivesThePartialPageWithinTheDeadline) {
  // ESI answers the public records at once and the other reads never in time.
  esi.handle("GET", "/characters/*", [](const test::LoggedRequest& r) {
    auto it = ANSWERS.find(r.path);
    if ((r.path == "/characters/1001" || r.path == "/characters/1002") && it != ANSWERS.end()) {
      return FakeReply::json(it->second);
    }
    auto silent = FakeReply::json("{}");
    silent.delay = std::chrono::minutes(10);
    return silent;
  });
  core::ScopedPageEsiBudget budget{std::chrono::milliseconds(1000)};
  const std::string note =
      "<p class=\"warn\">ESI didn't answer within 1 s; this page shows what arrived in time. Reload to try again.</p>";
  test::TestDashboard dash;

  auto start = std::chrono::steady_clock::now();
  std::string page = dash.send("GET", "/character/1001", {dash.cookie()}).body;
  auto took = std::chrono::steady_clock::now() - start;
  EXPECT_LT(took, std::chrono::seconds(5));
  EXPECT_NE(page.find(note), std::string::npos) << page;
  EXPECT_NE(page.find("<p>Corp A Alliance A · Main · trader</p>"), std::string::npos) << "what arrived is shown";
  // The reads that gave up are one alert, with their count; what they would have filled is unknown.
  EXPECT_NE(page.find("<li class=\"bad\">ESI unreachable on 10 reads: didn't answer within 1 s</li>"),
            std::string::npos)
      << page;
  EXPECT_NE(page.find("<div class=\"kpi\"><h3>SP</h3><div class=\"big\">-</div></div>"), std::string::npos);
  EXPECT_NE(page.find("<tr><td>intelligence</td><td class=\"num\">-</td></tr>"), std::string::npos);
  EXPECT_GE(pilot_gets(1001), static_cast<int>(PILOT_SUMMARY_WORKERS)) << "the reads run side by side";
  EXPECT_EQ(cached_pilot_status(1001), std::nullopt) << "a summary cut short is not kept";

  // One deadline for the whole page, however many pilots it shows.
  start = std::chrono::steady_clock::now();
  std::string clones = dash.send("GET", "/clones", {dash.cookie()}).body;
  took = std::chrono::steady_clock::now() - start;
  EXPECT_LT(took, std::chrono::seconds(5));
  EXPECT_NE(clones.find(note), std::string::npos) << clones;
  // Lists that were never read are not shown as empty; why is said once for both pilots.
  EXPECT_NE(clones.find("<h3>Alpha</h3><p>Home: -</p><p class=\"muted small\">Clones and implants couldn't be "
                        "read.</p>"),
            std::string::npos)
      << clones;
  EXPECT_NE(clones.find("<h3>Beta</h3><p>Home: -</p>"), std::string::npos);
  EXPECT_EQ(clones.find("No jump clones."), std::string::npos);
  EXPECT_NE(clones.find("<p class=\"bad small\">Alpha, Beta: ESI unreachable on 4 reads: "), std::string::npos)
      << clones;
}

TEST_F(PilotPagesTest, ReadsThatESIsHoldKeptBackAreOneAlert) {
  // ESI holds every request for 51 s, longer than the page may wait, so none of the pilot's
  // reads goes out.
  ASSERT_TRUE(test::hold_esi_requests(esi));
  core::ScopedPageEsiBudget budget{std::chrono::milliseconds(1000)};
  test::TestDashboard dash;

  const std::string page = dash.send("GET", "/character/1001", {dash.cookie()}).body;
  EXPECT_EQ(pilot_gets(1001), 0);
  EXPECT_NE(page.find("<p class=\"warn\">ESI asked the program to slow down; this page shows what arrived in time. "
                      "Reload in a minute to try again.</p>"),
            std::string::npos)
      << page;
  EXPECT_TRUE(std::regex_search(
      page, std::regex("<li class=\"bad\">ESI asked the program to slow down for (up to )?5[01] s; 11 reads were "
                       "not sent</li>")))
      << page;
  EXPECT_EQ(page.find(" was not sent"), std::string::npos) << "no line of its own for each read";
}

TEST_F(PilotPagesTest, TradeSkillsThatCouldntBeLookedUpAreUnknown) {
  esi.on("POST", "/universe/ids", FakeReply::json(R"({"error":"down"})", 503));
  core::ScopedSleeper no_sleep{[](std::chrono::milliseconds) {}};
  const std::string page = render_character_page(1001, "overview", false);
  EXPECT_NE(page.find("<p class=\"bad\">Couldn't look up the trade skills: ESI 503 on /universe/ids: "),
            std::string::npos)
      << page;
  EXPECT_NE(page.find("<tr><td>Trade</td><td class=\"num \">-</td><td class=\"num\">5</td></tr>"), std::string::npos);
  EXPECT_EQ(page.find("at the trader target"), std::string::npos) << "no count of levels that weren't read";
}

// A second view within two minutes shows the kept summary; the trade skills' look-up needs a
// client of its own, and without one the panel stays and says why.
TEST_F(PilotPagesTest, TradeSkillsWithoutAClientSayWhy) {
  ASSERT_NE(render_character_page(1001, "overview", false).find("at the trader target"), std::string::npos);
  const auto c = core::config();
  core::apply_access_settings(c.client_id, "", c.callback_url);
  const std::string page = render_character_page(1001, "overview", false);
  core::apply_access_settings(c.client_id, c.contact, c.callback_url);
  EXPECT_NE(page.find("<p class=\"bad\">Couldn't look up the trade skills. ESI: EVE_CONTACT is unset. Open /access "
                      "and save a contact email or URL.</p>"),
            std::string::npos)
      << page;
  EXPECT_NE(page.find("<tr><td>Trade</td><td class=\"num \">-</td><td class=\"num\">5</td></tr>"), std::string::npos);
}

// Without a contact no pilot can be read: Clones says so once for the fleet, and the pilots are
// read as soon as a contact is saved (nothing of the failure is kept).
TEST_F(PilotPagesTest, AFleetWithoutAContactIsOneLineAndIsReadOnceOneIsSaved) {
  for (int i = 3; i <= 30; ++i) store_pilot(1000 + i, fmt::format("Pilot {:02}", i), "", "", false, false);
  const auto c = core::config();
  core::apply_access_settings(c.client_id, "", c.callback_url);
  const std::string page = render_clones_page();
  core::apply_access_settings(c.client_id, c.contact, c.callback_url);
  EXPECT_EQ(count_of(page, "EVE_CONTACT is unset"), 1) << page;
  EXPECT_NE(page.find("<p class=\"bad small\">Alpha, Beta, Pilot 03, Pilot 04, Pilot 05, Pilot 06, Pilot 07, Pilot 08, "
                      "Pilot 09, Pilot 10 and 20 more: ESI: EVE_CONTACT is unset."),
            std::string::npos)
      << page;
  EXPECT_EQ(pilot_gets(1001), 0);
  EXPECT_EQ(pilot_summaries({1001, 9999}).back().error(), PILOT_NOT_LOGGED_IN);

  const std::string read = render_clones_page();
  EXPECT_NE(read.find("<h3>Alpha</h3><p>Home: Jita IV</p>"), std::string::npos) << read;
  EXPECT_EQ(read.find("EVE_CONTACT"), std::string::npos);
  EXPECT_GT(pilot_gets(1001), 0);

  // Alts alike, for pilots whose tokens EVE SSO can't renew.
  test::FakeServer sso;
  sso.on("POST", "/v2/oauth/token", FakeReply::json(R"({"error":"invalid_grant"})", 400));
  test::ScopedEndpoints with_sso{{{"esi", esi.url()}, {"sso", sso.url()}}};
  std::vector<core::Character> lapsed;
  for (int i = 3; i <= 30; ++i) {
    forget_pilot_summary(1000 + i);
    auto c = test::pilot(1000 + i, fmt::format("Pilot {:02}", i));
    c.access_token.clear();
    c.expires_at = 0;  // a refresh is due
    lapsed.push_back(std::move(c));
  }
  test::store_pilots(lapsed);
  const std::string alts = render_alts_page();
  EXPECT_EQ(count_of(alts, "EVE SSO"), 1) << alts;
  EXPECT_NE(alts.find("<p class=\"bad small\">Pilot 03, Pilot 04, Pilot 05, "), std::string::npos) << alts;
}

TEST_F(PilotPagesTest, PagesForTwoPilotsAndASecondViewWithinTwoMinutes) {
  test::TestDashboard dash;
  auto get = [&](const std::string& path) {
    auto r = dash.send("GET", path, {dash.cookie()});
    EXPECT_EQ(r.status, 200) << path;
    return r.body;
  };
  std::string alpha = get("/character/1001");
  EXPECT_NE(alpha.find("<div class=\"kpi\"><h3>Wallet</h3><div class=\"big\">1.23M</div></div>"), std::string::npos)
      << alpha;
  EXPECT_NE(alpha.find("<div class=\"kpi\"><h3>Where</h3><div class=\"big\">Jita IV</div></div>"), std::string::npos);
  EXPECT_NE(alpha.find("<p>Corp A Alliance A · Main · trader</p>"), std::string::npos);
  EXPECT_NE(alpha.find("<tr><td>Retail</td><td class=\"num\">5</td><td>paused</td></tr>"), std::string::npos);
  // The trader gets the Trade skills panel: Trade 5 reaches its target, Retail 4 does not.
  EXPECT_NE(alpha.find("<p>1 of 7 at the trader target.</p>"), std::string::npos);
  EXPECT_NE(alpha.find("<tr><td>Trade</td><td class=\"num good\">5</td><td class=\"num\">5</td></tr>"),
            std::string::npos);
  EXPECT_NE(alpha.find("<tr><td>Retail</td><td class=\"num \">4</td><td class=\"num\">5</td></tr>"), std::string::npos);

  std::string beta = get("/character/1002/skills");
  EXPECT_NE(beta.find("<tr><td>Navigation</td><td class=\"num\">3</td><td class=\"num\">8,000</td></tr>"),
            std::string::npos);
  std::string beta_overview = get("/character/1002/Skills");  // tab names are compared exactly
  EXPECT_NE(beta_overview.find("<div class=\"kpi\"><h3>Wallet</h3><div class=\"big\">-</div></div>"),
            std::string::npos);
  EXPECT_EQ(beta_overview.find("Trade skills"), std::string::npos);

  std::string clones = get("/clones");
  EXPECT_NE(clones.find("<h2>Jump clones</h2>"), std::string::npos);
  EXPECT_NE(clones.find("<h3>Alpha</h3><p>Home: Jita IV</p><table><thead><tr><th>Clone</th><th>Implants</th></tr>"
                        "</thead><tbody><tr><td>Amarr VIII</td><td>Ocular Filter, Memory Augmentation</td></tr><tr><td>"
                        "Keepstar</td><td></td></tr></tbody></table><p class=\"muted small\">Active implants: Ocular "
                        "Filter, Memory Augmentation</p>"),
            std::string::npos)
      << clones;
  EXPECT_NE(clones.find("<h3>Beta</h3><p>Home: </p><p class=\"muted small\">No jump clones.</p>"), std::string::npos);

  std::string alts = get("/alts");
  EXPECT_NE(alts.find("<h2>What each alt is for</h2>"), std::string::npos);
  EXPECT_NE(alts.find("<h3>Alpha</h3><p>Your main.</p><ul>"), std::string::npos) << alts;
  EXPECT_NE(alts.find("<h3>Beta</h3><p>No supporting role yet.</p><ul>"), std::string::npos);
  // Without static data every hull role reads the same; the trader row shows Alpha's skills.
  EXPECT_NE(alts.find("<li class=\"\"><b>Salvager</b> — No suitable hull found.</li>"), std::string::npos);
  EXPECT_NE(alts.find("<li class=\"\"><b>Second trader</b> — 57 order slots, broker 3.00% (before standings), sales "
                      "tax 7.50%.</li>"),
            std::string::npos);

  const int a = pilot_gets(1001), b = pilot_gets(1002);
  EXPECT_EQ(a, 11);
  EXPECT_EQ(b, 11);
  now = T0 + 100;
  get("/character/1001");
  get("/character/1002");
  get("/clones");
  get("/alts");
  EXPECT_EQ(pilot_gets(1001), a);
  EXPECT_EQ(pilot_gets(1002), b);

  // The reload flag rebuilds at once; "true" is not the flag.
  get("/character/1001?refresh=true");
  EXPECT_EQ(pilot_gets(1001), a);
  get("/character/1001?refresh=1");
  EXPECT_EQ(pilot_gets(1001), a + 11);
}

TEST_F(PilotPagesTest, EsiListTabsAndFittings) {
  nlohmann::json contracts = nlohmann::json::array();
  for (int i = 0; i < 55; ++i)
    contracts.push_back({{"status", "outstanding"},
                         {"type", "item_exchange"},
                         {"title", fmt::format("c{}", i)},
                         {"price", 1500000.0 * i}});
  contracts[0]["title"] = "<b>";
  esi.on("GET", "/characters/1001/contracts", FakeReply::json(contracts.dump()));
  esi.on("GET", "/characters/1001/loyalty/points",
         FakeReply::json(
             R"([{"corporation_id":1000035,"loyalty_points":12345},{"corporation_id":5,"loyalty_points":7}])"));
  esi.on("GET", "/characters/1001/fittings", FakeReply::json("[]"));

  std::string c = render_character_page(1001, "contracts", false);
  EXPECT_TRUE(c.starts_with("<section class=\"panel\"><header><h2>Contracts</h2></header>")) << c;
  EXPECT_NE(c.find("<tr><td>outstanding</td><td>item_exchange</td><td>&lt;b&gt;</td><td class=\"num\">0</td></tr>"),
            std::string::npos)
      << c;
  EXPECT_NE(c.find("<td>c39</td>"), std::string::npos);
  EXPECT_EQ(c.find("<td>c40</td>"), std::string::npos);

  std::string l = render_character_page(1001, "loyalty", false);
  EXPECT_NE(l.find("<tr><td>Caldari Navy</td><td class=\"num\">12,345</td></tr><tr><td>corp</td><td "
                   "class=\"num\">7</td></tr>"),
            std::string::npos)
      << l;

  std::string f = render_character_page(1001, "fittings", false);
  EXPECT_NE(f.find("<p class=\"muted small\">0 fits saved in game."), std::string::npos);
  EXPECT_NE(f.find("<tr><td colspan=\"3\" class=\"muted\">No fits saved in game.</td></tr>"), std::string::npos);

  // Alerts: the first 15 of 40 in the order received, escaped.
  nlohmann::json notes = nlohmann::json::array();
  for (int i = 0; i < 40; ++i) notes.push_back({{"type", fmt::format("N{}", 39 - i)}, {"timestamp", "t"}});
  notes[0]["type"] = "<x>";
  notes[1].erase("timestamp");
  esi.on("GET", "/characters/1001/notifications", FakeReply::json(notes.dump()));
  std::string n = render_character_page(1001, "alerts", false);
  EXPECT_NE(n.find("<section class=\"panel\"><header><h2>Alerts</h2></header><div class=\"scroll\"><table><thead>"
                   "<tr><th>Notification</th><th>When</th></tr></thead><tbody><tr><td>&lt;x&gt;</td><td>t</td></tr>"
                   "<tr><td>N38</td><td></td></tr><tr><td>N37</td><td>t</td></tr>"),
            std::string::npos)
      << n;
  EXPECT_NE(n.find("<tr><td>N25</td><td>t</td></tr></tbody></table><p class=\"muted small\">Recent killmails are on "
                   "the toast check.</p>"),
            std::string::npos)
      << n;
  // Assets: only a blueprint copy.
  esi.on("GET", "/characters/1001/assets",
         FakeReply::json(R"([{"item_id":1,"type_id":34,"location_id":60003760,"is_blueprint_copy":true}])"));
  EXPECT_NE(render_character_page(1001, "assets", false).find("<p class=\"muted\">No assets.</p>"), std::string::npos);

  // A refused request shows only ESI's error.
  std::string refused = render_character_page(1002, "contracts", false);
  EXPECT_NE(refused.find("<p class=\"bad\">ESI 404 on /characters/1002/contracts: not found</p>"), std::string::npos)
      << refused;
}

TEST_F(PilotPagesTest, ADeeplyNestedAnswerIsRefusedInsteadOfFollowed) {
  // 4 MB of "[[[...]]]": read without a depth limit, the tab's copy of the tree ran the stack out
  // and ended the server.
  const std::size_t depth = 2'000'000;
  esi.on("GET", "/characters/1001/contracts", FakeReply::json(std::string(depth, '[') + std::string(depth, ']')));
  std::string c = render_character_page(1001, "contracts", false);
  EXPECT_NE(c.find("<p class=\"bad\">ESI 200 on /characters/1001/contracts: the answer is nested more than 128 "
                   "levels deep</p>"),
            std::string::npos)
      << c.substr(0, 400);
  // 128 levels are still read (and then refused only for not being a list of contracts).
  esi.on("GET", "/characters/1001/contracts", FakeReply::json(std::string(128, '[') + std::string(128, ']')));
  std::string ok = render_character_page(1001, "contracts", false);
  EXPECT_EQ(ok.find("nested more than"), std::string::npos) << ok.substr(0, 400);
  EXPECT_NE(ok.find("is an array, not an object"), std::string::npos) << ok.substr(0, 400);
}

TEST_F(PilotPagesTest, AnswersPackedWithValuesAreRefusedAndTheServerGoesOnServing) {
  // 8 MiB of "[{},{},...]" in some 8 KB of gzip for every read of the overview: read whole, each
  // built a tree of some 360 MB, six at a time. Fuzzwork's 16 MiB cap let one answer grow more.
  const std::string esi_bomb = test::gzip_text(test::empty_objects(8 * 1024 * 1024));
  const std::string fuzzwork_bomb = test::gzip_text("{\"34\":" + test::empty_objects(16 * 1024 * 1024 - 8) + "}");
  test::FakeServer fuzz;
  test::ScopedEndpoints both{{{"esi", esi.url()}, {"fuzzwork", fuzz.url()}}};
  const std::string assets = R"([{"item_id":1,"type_id":34,"location_id":60003760,"quantity":100}])";
  esi.handle("GET", "/characters/*", [&](const test::LoggedRequest& r) {
    if (r.path == "/characters/1001/assets") return FakeReply::json(assets);
    return test::gzip_reply(esi_bomb);
  });
  esi.on("GET", "/markets/prices", FakeReply::json("[]"));
  fuzz.on("GET", "/aggregates/", test::gzip_reply(fuzzwork_bomb));
  // Six of them at once pass what the answers in flight may hold together: each read waits its
  // turn and is then refused for its own values. However slow the build or the machine, neither
  // the page's time nor the test's patience runs out first: each answer is judged by its values.
  const auto patience = std::chrono::minutes(4);
  core::ScopedAnswerTreesLimits patient{core::AnswerTreesLimits{0, 0, patience}};
  core::ScopedPageEsiBudget unhurried{patience};
  test::TestDashboard dash;
  auto send = [&](const std::string& target) { return dash.send("GET", target, {dash.cookie()}, "", patience); };

  auto overview = send("/character/1001");
  EXPECT_EQ(overview.status, 200);
  for (const char* read : {"", "/skills", "/wallet", "/clones"}) {
    EXPECT_NE(overview.body.find(fmt::format("<li class=\"bad\">ESI 200 on /characters/1001{}: the answer holds too "
                                             "many values (more than 32 MiB once read)</li>",
                                             read)),
              std::string::npos)
        << read << "\n"
        << overview.body.substr(0, 2000);
  }
  test::ScopedLogCapture log;
  auto tab = send("/character/1001/assets");
  EXPECT_EQ(tab.status, 200);
  const std::string refused =
      "WARN kestrin: Fuzzwork aggregates: the answer from Fuzzwork holds too many values (more than 64 MiB once read)";
  const auto lines = log.lines();
  EXPECT_NE(std::find(lines.begin(), lines.end(), refused), lines.end()) << testing::PrintToString(lines);

  // The next answers are real ones, and the same server reads them (once Fuzzwork's refused
  // answer is no longer given again).
  now = now.load() + core::FAILED_FEED_RETRY_SECS;
  esi.handle("GET", "/characters/*", [&](const test::LoggedRequest& r) {
    if (r.path == "/characters/1001/assets") return FakeReply::json(assets);
    auto it = ANSWERS.find(r.path);
    return it == ANSWERS.end() ? FakeReply::json(R"({"error":"not found"})", 404) : FakeReply::json(it->second);
  });
  fuzz.on("GET", "/aggregates/",
          FakeReply::json(R"({"34":{"sell":{"min":"10","orderCount":"3"},"buy":{"max":"0","orderCount":"0"}}})"));
  auto again = send("/character/1001?refresh=1");
  EXPECT_EQ(again.status, 200);
  EXPECT_NE(again.body.find("<p>Corp A Alliance A · Main · trader</p>"), std::string::npos) << again.body;
  EXPECT_EQ(again.body.find("too many values"), std::string::npos);
  auto priced = send("/character/1001/assets");
  EXPECT_NE(priced.body.find("<td class=\"num\">100</td><td class=\"num\">10</td><td class=\"num\">1.00K</td>"),
            std::string::npos)
      << priced.body;
}

TEST_F(PilotPagesTest, FittingsSortByHullThenNameAndOfferTheCalculator) {
  esi.on("GET", "/characters/1001/fittings", FakeReply::json(R"([
      {"ship_type_id":587,"name":"b fit","items":[]},
      {"ship_type_id":587,"name":"a fit","items":[]},
      {"ship_type_id":123456789012345,"name":"z","items":[]},
      {"ship_type_id":670,"name":"pod","items":[]}])"));
  set_fitting_to_eft([](const nlohmann::json& fit) -> std::optional<std::string> {
    if (fit["name"] == "pod") return std::nullopt;
    return "[Rifter, " + fit["name"].get<std::string>() + "]\n\"x\"";
  });
  std::string f = render_character_page(1001, "fittings", false);
  set_fitting_to_eft(nullptr);
  auto at = [&](const std::string& s) { return f.find(s); };
  EXPECT_NE(at("<p class=\"muted small\">4 fits saved in game."), std::string::npos);
  EXPECT_LT(at("<td>z</td>"), at("<td>pod</td>"));
  EXPECT_LT(at("<td>pod</td>"), at("<td>a fit</td>"));
  EXPECT_LT(at("<td>a fit</td>"), at("<td>b fit</td>"));
  EXPECT_NE(at("<tr><td>Capsule</td><td>pod</td><td class=\"acts\"></td></tr>"), std::string::npos);
  EXPECT_NE(at("<input type=\"hidden\" name=\"eft\" value=\"[Rifter, a fit]\n&quot;x&quot;\"><input type=\"hidden\" "
               "name=\"pilot\" value=\"1001\"><button class=\"btn sm\">Open in Fittings</button>"),
            std::string::npos)
      << f;
}

TEST_F(PilotPagesTest, MissionRunnersGetTheMissionHullsPanel) {
  store_pilot(1002, "Beta", "", "", false, false);
  {
    auto store = core::open_characters();
    ASSERT_TRUE(store.has_value());
    store->characters.at(1002).role = "missions";
    ASSERT_TRUE(core::save_characters(*store).has_value());
  }
  EXPECT_EQ(render_character_page(1002, "overview", false).find("Mission hulls"), std::string::npos)
      << "no panel without the missions feature";
  set_mission_hulls_table([](const PilotSummary& s) {
    return MissionHulls{static_cast<std::int32_t>(s.skill_levels.size()), 18, "<tr><td>Raven</td><td></td></tr>"};
  });
  std::string page = render_character_page(1002, "", false);
  set_mission_hulls_table(nullptr);
  EXPECT_NE(page.find("<section class=\"panel\"><header><h2>Mission hulls</h2></header><div class=\"scroll\">\n"
                      "        <p>1 of 18 can fly.</p>\n        <table><thead><tr><th>Hull</th><th>Skills</th></tr>"
                      "</thead><tbody><tr><td>Raven</td><td></td></tr></tbody></table>\n        </div></section>"),
            std::string::npos)
      << page;
  EXPECT_NE(page.find("<p>Corp B  · Unassigned · missions</p>"), std::string::npos);
}

TEST_F(PilotPagesTest, AltsCheckSkillsAgainstTheHullsTheStaticDataKnows) {
  const auto db = core::universe_db_path();
  test::write_universe_sql(db,
                           "INSERT INTO market_types VALUES (12753, 'Impel', 380, 1.0), (12735, 'Prowler', 1202, "
                           "1.0), (11188, 'Anathema', 830, 1.0);");
  auto type_record = [](std::vector<std::pair<int, int>> attrs) {
    nlohmann::json a = nlohmann::json::array();
    for (auto [id, v] : attrs) a.push_back({{"attribute_id", id}, {"value", v}});
    return FakeReply::json(nlohmann::json{{"dogma_attributes", a}}.dump());
  };
  esi.on("GET", "/universe/types/12753", type_record({{182, 3449}, {277, 3}}));
  esi.on("GET", "/universe/types/12735", type_record({{182, 3449}, {277, 2}}));
  esi.on("GET", "/universe/types/11188", type_record({{182, 3449}, {277, 5}, {183, 3330}, {278, 1}}));
  std::string page = render_alts_page();
  std::filesystem::remove(db);
  EXPECT_NE(page.find("<h3>Beta</h3><p>Useful now as a safe hauler.</p><ul>"), std::string::npos) << page;
  EXPECT_NE(page.find("<li class=\"good\"><b>Safe hauler</b> — Can fly Impel, Prowler.</li>"), std::string::npos);
  EXPECT_NE(page.find("<li class=\"\"><b>Scout</b> — Anathema needs Navigation 5, Caldari Frigate 1.</li>"),
            std::string::npos);
  EXPECT_NE(page.find("<li class=\"\"><b>Safe hauler</b> — Impel needs Navigation 3.</li>"), std::string::npos);
  EXPECT_NE(page.find("<li class=\"\"><b>Salvager</b> — No suitable hull found.</li>"), std::string::npos);
}

TEST_F(PilotPagesTest, AltsSuggestNothingFromSkillsThatWerentRead) {
  // Beta's skills don't answer, Gamma's login expired, and the trade skills can't be looked up.
  store_pilot(1003, "Gamma", "Alts", "hauler", false, true);
  esi.handle("GET", "/characters/*", [](const test::LoggedRequest& r) {
    if (r.path == "/characters/1002/skills") return FakeReply::json(R"({"error":"skills are down"})", 503);
    auto it = ANSWERS.find(r.path);
    return it == ANSWERS.end() ? FakeReply::json(R"({"error":"not found"})", 404) : FakeReply::json(it->second);
  });
  esi.on("POST", "/universe/ids", FakeReply::json(R"({"error":"ids are down"})", 503));
  const std::string page = render_alts_page();
  for (const auto& name : {"Beta", "Gamma"}) {
    const auto at = page.find(fmt::format("<h3>{}</h3>", name));
    ASSERT_NE(at, std::string::npos) << name << page;
    const std::string part = page.substr(at, page.find("<h3>", at + 1) - at);
    EXPECT_TRUE(
        part.starts_with(fmt::format("<h3>{}</h3><p class=\"muted\">The pilot's skills couldn't be read.</p>", name)))
        << part;
    EXPECT_EQ(part.find("<li"), std::string::npos) << part;
  }
  // Alpha's skills were read; only the trader row rests on the look-up, which says it failed.
  EXPECT_NE(page.find("<h3>Alpha</h3><p>Your main.</p><ul>"), std::string::npos) << page;
  EXPECT_NE(page.find("<li class=\"\"><b>Second trader</b> — Couldn't look up the trade skills.</li>"),
            std::string::npos);
  EXPECT_EQ(page.find("order slots"), std::string::npos);
  // Each reason once, in the page's note.
  EXPECT_NE(page.find("<p class=\"bad small\">Couldn't look up the trade skills: ESI 503 on /universe/ids: "),
            std::string::npos);
  EXPECT_NE(page.find("<p class=\"bad small\">Beta: ESI 503 on /characters/1002/skills: skills are down</p>"),
            std::string::npos);
  EXPECT_NE(
      page.find("<p class=\"bad small\">Gamma: <a href=\"/access\">Login expired. Add the character again.</a></p>"),
      std::string::npos);
  EXPECT_EQ(count_of(page, "Couldn't look up the trade skills: "), 1);
}

// ---- Alt roles ----

HullFit fit(const std::string& group, const std::string& hull, std::vector<MissingSkill> missing = {}) {
  return HullFit{hull, group, 0, std::move(missing)};
}

TEST(AltRoles, HullRolesTraderThresholdAndVerdicts) {
  GroupedHullFits fits;
  add_hull_fit(fits, fit("Combat", "Noctis", {{"Salvaging", 3}}));
  for (auto h : {"Impel", "Bustard", "Occator", "Mastodon"}) {
    add_hull_fit(fits,
                 fit("Deep Space Transport", h,
                     std::string(h) == "Impel" ? std::vector<MissingSkill>{} : std::vector<MissingSkill>{{"x", 1}}));
  }
  for (auto h : {"Prorator", "Crane", "Viator", "Prowler"}) {
    add_hull_fit(fits,
                 fit("Blockade Runner", h,
                     std::string(h) == "Prowler" ? std::vector<MissingSkill>{} : std::vector<MissingSkill>{{"x", 1}}));
  }
  add_hull_fit(fits, fit("Covert Ops", "Anathema",
                         {{"Amarr Frigate", 5}, {"Covert Ops", 1}, {"Electronic Upgrades", 4}, {"CPU Management", 5}}));
  add_hull_fit(fits, fit("Covert Ops", "Buzzard", {{"Caldari Frigate", 5}}));
  int flyable = 0;  // the first six battleships
  for (auto b : MISSION_BATTLESHIPS) {
    add_hull_fit(fits, fit("Combat", std::string(b),
                           flyable++ < 6 ? std::vector<MissingSkill>{} : std::vector<MissingSkill>{{"x", 1}}));
  }
  ASSERT_EQ(fits.size(), 4u) << "one group per name, in first-seen order";

  domain::SkillLevels trade = {{"Trade", 5}, {"Retail", 5}, {"Wholesale", 1}};  // 5 + 20 + 40 + 16 = 81
  auto roles = suggest_alt_roles(fits, trade);
  ASSERT_EQ(roles.size(), 5u);
  EXPECT_EQ(roles[0].detail, "Noctis needs Salvaging 3.");
  EXPECT_FALSE(roles[0].useful);
  EXPECT_EQ(roles[1].detail, "Can fly Impel, Prowler.");
  EXPECT_TRUE(roles[1].useful);
  EXPECT_EQ(roles[2].detail, "Can fly Dominix, Megathron Navy Issue, Rattlesnake, Raven +2.");
  EXPECT_EQ(roles[3].detail, "Anathema needs Amarr Frigate 5, Covert Ops 1, Electronic Upgrades 4.");
  EXPECT_EQ(roles[4].detail, "81 order slots, broker 3.00% (before standings), sales tax 7.50%.");
  EXPECT_FALSE(roles[4].useful);
  EXPECT_EQ(alt_role_line(roles, false), "Useful now as a safe hauler, second mission runner.");
  EXPECT_EQ(alt_role_line(roles, true), "Your main.");

  // The trader needs 100 order slots or more (5 + 4 Trade + 8 Retail + 16 Wholesale + 32 Tycoon).
  for (auto [skills, slots] : std::vector<std::pair<domain::SkillLevels, int>>{
           {{{"Trade", 3}, {"Retail", 2}, {"Wholesale", 2}, {"Tycoon", 1}}, 97}, {{{"Tycoon", 3}}, 101}}) {
    auto r = suggest_alt_roles({}, skills);
    EXPECT_EQ(r[4].useful, slots > 99) << slots;
    EXPECT_TRUE(r[4].detail.starts_with(std::to_string(slots) + " order slots")) << r[4].detail;
    EXPECT_EQ(r[0].detail, "No suitable hull found.");
  }
  GroupedHullFits scout;
  add_hull_fit(scout, fit("Covert Ops", "Buzzard"));
  auto scout_trader = suggest_alt_roles(scout, {{"Trade", 5}, {"Retail", 5}, {"Wholesale", 2}, {"Tycoon", 1}});
  EXPECT_EQ(alt_role_line(scout_trader, false), "Useful now as a scout, second trader.");
}

}  // namespace
}  // namespace kestrin::app
