// The gankers page: an empty watch with its area error and backfill line, and a full one
// with its pilot chips, ganker rows and never list.
#include "app/gankers/gankers_page.hpp"

#include <gtest/gtest.h>

#include "app/gankers/gank_sweep.hpp"
#include "app/web/dispatch.hpp"
#include "core/clock.hpp"
#include "fakes/fake_server.hpp"
#include "gank_test_kit.hpp"
#include "support/pilots.hpp"
#include "support/test_env.hpp"

namespace kestrin::app {
namespace {

using test::FakeReply;
using test::LoggedRequest;
namespace gank = test::gank;

// Every pilot given these scopes gets both, Cy included, so the log-in link on Cy's chip can come
// only from needs_relogin and not from a missing scope.
const std::vector<std::string> CONTACT_SCOPES = {"esi-characters.read_contacts.v1", "esi-characters.write_contacts.v1"};
// The last digits matter: the names handler below builds a name from id % 10, so G1 (90000001) is
// "<Name 1>" and NEVER is "<Name 9>". G2 is the one id it leaves unnamed.
constexpr std::int64_t G1 = 90000001, G2 = 90000002, NEVER = 90000009;

bool has(const std::string& html, const std::string& part) { return html.find(part) != std::string::npos; }

// The members depend on their order. The fake server is built first because endpoints needs its
// url(), and it is destroyed last, after the endpoints that point at it are put back. The clock
// stands at NOW, the moment that gank::ago() counts back from, so times on the page can be
// compared as fixed text.
class GankersPage : public ::testing::Test {
 protected:
  void SetUp() override {
    gank::reset_gank_watch();
    // Puts each pilot asked about in the one NPC corporation with no alliance, matching the
    // attackers that gank::gank() stores. The tests expect such pilots to form no group ("0
    // groups").
    esi.handle("POST", "/characters/affiliation", [](const LoggedRequest& r) {
      nlohmann::json out = nlohmann::json::array();
      for (const auto& id : nlohmann::json::parse(r.body)) {
        out.push_back({{"character_id", id}, {"corporation_id", gank::NPC_CORP}});
      }
      return FakeReply::json(out.dump());
    });
    // The names hold angle brackets on purpose: the pages must show them as &lt;Name 1&gt;, so a
    // name put into the HTML unescaped fails the row checks.
    esi.handle("POST", "/universe/names", [](const LoggedRequest& r) {
      nlohmann::json out = nlohmann::json::array();
      for (const auto& id : nlohmann::json::parse(r.body)) {
        if (id == G2) continue;  // no name: shown as its id
        out.push_back(
            {{"id", id}, {"name", fmt::format("<Name {}>", id.get<std::int64_t>() % 10)}, {"category", "character"}});
      }
      return FakeReply::json(out.dump());
    });
  }
  // The sweep progress outlives a test and reset_gank_watch() doesn't clear it. Left set, the "0
  // of 80 systems" line would show up in the tests that run later in the same process.
  void TearDown() override {
    std::lock_guard lock(GANK_SWEEP_PROGRESS.mutex);
    GANK_SWEEP_PROGRESS.done_of.reset();
  }
  test::FakeServer esi;
  test::ScopedEndpoints endpoints{{{"esi", esi.url()}, {"zkb_site", "https://zkillboard.com"}}};
  core::ScopedClock clock{[] { return gank::NOW; }};
};

TEST_F(GankersPage, EmptyWatchWithAnAreaErrorAndTheBackfillLine) {
  test::store_pilots({});
  {
    // Held in its own block, so that the lock is released before the page that shows this progress
    // is rendered.
    std::lock_guard lock(GANK_SWEEP_PROGRESS.mutex);
    GANK_SWEEP_PROGRESS.done_of = std::pair<std::uint64_t, std::uint64_t>{0, 80};
  }
  // The reset emptied the settings and this test saves none, so the page shows the defaults: no
  // area, marking off, the last 90 days and groups from 2 ganks.
  const auto page = render_gankers_page();
  // Nothing read from zKillboard yet: how many are on the list isn't known.
  EXPECT_TRUE(has(
      page,
      R"(<h3>On the list</h3><div class="big">-</div><p class="muted small">Nothing read from zKillboard yet.</p>)"))
      << page;
  // An unknown count must not be shown as a count of zero; the same text is expected further down,
  // once feed_at is set.
  EXPECT_FALSE(has(page, "0 red"));
  EXPECT_TRUE(has(page, R"(<tr><td colspan="9" class="muted">No gankers on the list yet.</td></tr>)"));
  EXPECT_TRUE(has(
      page,
      R"(<h3>Area</h3><div><span class="bad">Set the area (Around) in the settings below: no industry home is known yet.</span></div><p class="muted small">ganks in the last 90 days, groups from 2 ganks</p>)"));
  EXPECT_TRUE(has(
      page,
      R"(<p class="warn">Loading the last 90 days from zKillboard: 0 of 80 systems. The list fills in as it goes.</p>)"));
  EXPECT_TRUE(has(page, R"(<h3>Live feed</h3><div>never</div>)"));
  EXPECT_TRUE(has(page, "<h2>Ganking near home</h2>"));
  EXPECT_TRUE(has(page, R"(<div class="scroll" id="gw-alerts"><p class="bad body">Set the area)"));
  EXPECT_TRUE(has(page, R"(<span class="sub">off: nothing is marked</span>)"));
  EXPECT_TRUE(has(page, R"(<div class="gw-chars"></div>)"));
  EXPECT_FALSE(has(page, "Never marked"));
  EXPECT_TRUE(has(page, "<script>(() => {"));

  // The feed has read zKillboard and found nothing: the list is known to be empty. The last
  // background check's failures show beside the area error.
  State state;
  state.feed_at = gank::ago(60);
  state.errors = {"Ann: ESI 500 on /characters/1/contacts: down"};
  store_gank_state(state);
  const auto read = render_gankers_page();
  EXPECT_TRUE(has(
      read,
      R"(<div class="big">0</div><p class="muted small"><span class="bad">0 red</span> · <span class="warnc">0 orange</span> · 0 groups · 0 pilots</p>)"))
      << read;
  EXPECT_TRUE(has(
      read,
      R"(<p class="bad body">Set the area (Around) in the settings below: no industry home is known yet.</p><p class="warnc small">Last background check: Ann: ESI 500 on /characters/1/contacts: down.)"))
      << read;

  // The next check's failures replace them on the next view.
  state.errors = {"Bo: ESI 502 on /characters/2/contacts: bad gateway"};
  store_gank_state(state);
  const auto next = render_gankers_page();
  EXPECT_TRUE(has(next, "Last background check: Bo: ESI 502 on /characters/2/contacts: bad gateway.")) << next;
  EXPECT_FALSE(has(next, "Ann: ESI 500"));
}

// Each of the four pilots stands for one state of a chip: Ann has marked contacts, Bo has none
// yet, Cy must log in again and Di is not among the chosen characters.
TEST_F(GankersPage, ChipsRowsAndTheNeverList) {
  auto cy = test::pilot(3, "Cy", CONTACT_SCOPES);
  cy.needs_relogin = true;
  test::store_pilots({test::pilot(1, "Ann", CONTACT_SCOPES, "", true), test::pilot(2, "Bo", CONTACT_SCOPES), cy,
                      test::pilot(4, "Di", CONTACT_SCOPES)});
  auto cfg = gank::alpha_cfg(true);
  cfg.characters = {1, 2, 3};
  cfg.never = {NEVER};
  ASSERT_TRUE(save_gank_cfg(cfg));
  State state;
  state.feed_at = gank::ago(60);
  // Applied contacts are kept under the pilot's id as text. Twelve ids under "1" give Ann's "12
  // marked", and Bo's "none yet" comes from having no entry under "2". The ids match no stored
  // ganker, so the chip counts the entries alone.
  for (std::int64_t i = 0; i < 12; ++i) state.applied["1"].push_back(100 + i);
  store_gank_state(state);
  // G1: five ganks over four systems (Alpha twice); G2: one.
  ASSERT_EQ(store_gank_kills({gank::gank(1, {G1}), gank::gank(2, {G1}), gank::gank(3, {G1}, gank::BRAVO),
                              gank::gank(4, {G1}, gank::CHARLIE), gank::gank(5, {G1, G2}, gank::DELTA, 7200)}),
            5u);

  // Goes through the screen dispatch by name, not straight to render_gankers_page(), so the
  // "gankers" route is tested too. The empty parameters name no page, which gives the first.
  const auto page = render_screen("gankers", std::nullopt, std::nullopt, {});
  EXPECT_TRUE(
      has(page, R"(<span class="bad">1 red</span> · <span class="warnc">1 orange</span> · 0 groups · 2 pilots)"));
  // The chain has four high-sec systems, Alpha to Delta, at most 3 jumps out. Echo is nearer than
  // the default 10 jumps too, but is low-sec and so isn't counted.
  EXPECT_TRUE(has(page, "4 high-sec systems within 10 jumps of Alpha"));
  EXPECT_TRUE(
      has(page, R"(<h3>Live feed</h3><div><span data-ago="2026-03-01T11:59:00Z">2026-03-01T11:59:00Z</span></div>)"));
  // Chips: 12 marked, none yet, the log-in link (still ticked), and off.
  EXPECT_TRUE(has(
      page, R"(<input type="checkbox" name="char" value="1" checked> Ann <span class="muted small">12 marked</span>)"));
  EXPECT_TRUE(has(page, R"(value="2" checked> Bo <span class="muted small">none yet</span>)"));
  EXPECT_TRUE(has(
      page,
      R"(value="3" checked> Cy <span class="muted small"><a href="/access" class="warn">log in again to allow contacts</a></span>)"));
  EXPECT_TRUE(has(page, R"(value="4"> Di <span class="muted small">off</span>)"));
  EXPECT_TRUE(has(page, R"(<input type="checkbox" name="enabled" value="1" checked>)"));
  // Rows: red with three of four systems; orange by id, no pilots count for a pilot.
  EXPECT_TRUE(has(
      page,
      R"(<tr><td class="muted">Pilot</td><td><a href="https://zkillboard.com/character/90000001/" target="_blank">&lt;Name 1&gt;</a></td><td class="num">5</td><td><span class="bad">Red</span></td><td class="num"></td><td class="num">500.00M</td><td>2026-03-01</td><td class="small">Alpha 2, Bravo 1, Charlie 1</td><td class="acts"><button class="btn sm" data-gw-never="90000001">Never mark</button></td></tr>)"))
      << page;
  EXPECT_TRUE(
      has(page, R"(target="_blank">90000002</a></td><td class="num">1</td><td><span class="warnc">Orange</span>)"));
  // NEVER has no stored gank, so its row comes from the settings alone and its name from the names
  // call.
  EXPECT_TRUE(has(
      page,
      R"(<h2>Never marked</h2></header><div class="scroll"><table><tbody><tr><td>&lt;Name 9&gt;</td><td class="acts"><button class="btn sm" data-gw-allow="90000009">Put back</button></td></tr>)"));
  EXPECT_TRUE(has(page, R"(<h2>Gankers</h2><span class="sub">most ganks first</span>)")) << "one page: no pager";
  EXPECT_FALSE(has(page, "gw-pages"));
  EXPECT_TRUE(has(page, R"(<h2>Ganking near Alpha</h2>)"));
  EXPECT_TRUE(
      has(page, R"(<div class="scroll" id="gw-alerts"><div class="gw-alert" data-latest="2026-03-01T11:00:00Z")"));
}

// The table of one view is used again by the next only while nothing it shows changed: a new
// gank, a name found since, another never list or another zKillboard address all show.
TEST_F(GankersPage, TheTableFollowsGanksNamesTheNeverListAndTheAddress) {
  test::store_pilots({});
  auto cfg = gank::alpha_cfg(true);
  ASSERT_TRUE(save_gank_cfg(cfg));
  ASSERT_EQ(store_gank_kills({gank::gank(1, {G1}), gank::gank(2, {G2})}), 2u);
  auto page = [] { return render_screen("gankers", std::nullopt, std::nullopt, {}); };
  const auto first = page();
  EXPECT_TRUE(has(first, R"(target="_blank">90000002</a>)")) << "no name yet: the id";
  // Nothing changed and the clock stands still, so the second view must equal the first to the
  // byte, whether or not its table was used again.
  EXPECT_EQ(page(), first);

  // From here on the names call answers with G2 alone, whatever ids are asked for. G1 still shows
  // as <Name 1> further down, so a name once found has to be kept.
  esi.handle("POST", "/universe/names", [](const LoggedRequest&) {
    return FakeReply::json(R"([{"id": 90000002, "name": "Bo Gank", "category": "character"}])");
  });
  EXPECT_TRUE(has(page(), R"(target="_blank">90000002</a>)")) << "a name not found is asked for again after a minute";
  // The time is read once, when the capture is made and the fixture's clock still rules, which
  // fixes this one at NOW + 61. Reading it inside the body would make the clock call itself. It
  // stays in force to the end of the test.
  core::ScopedClock later{[at = core::now_unix_secs() + 61] { return at; }};
  EXPECT_TRUE(has(page(), R"(target="_blank">Bo Gank</a>)"));

  // The second gank takes G1 from orange to red, so a table kept from the last view would be wrong
  // in both count and colour.
  ASSERT_EQ(store_gank_kills({gank::gank(3, {G1}, gank::BRAVO)}), 1u);
  EXPECT_TRUE(has(page(), R"(&lt;Name 1&gt;</a></td><td class="num">2</td><td><span class="bad">Red</span>)"));

  // G1 has to leave the table and turn up in the never list: its "never" button goes and an
  // "allow" button takes its place.
  cfg.never = {G1};
  ASSERT_TRUE(save_gank_cfg(cfg));
  auto never = page();
  EXPECT_FALSE(has(never, R"(data-gw-never="90000001")"));
  EXPECT_TRUE(
      has(never, R"(<tr><td>&lt;Name 1&gt;</td><td class="acts"><button class="btn sm" data-gw-allow="90000001">)"));

  // Only zkb_site differs from the fixture's endpoints, and the ganks, names and settings stay as
  // they were, so a new link can come only from the changed address.
  test::ScopedEndpoints elsewhere{{{"esi", esi.url()}, {"zkb_site", "https://zkb.example"}}};
  EXPECT_TRUE(has(page(), R"(<a href="https://zkb.example/character/90000002/" target="_blank">Bo Gank</a>)"));
}

// A list of hundreds is shown a page at a time in the list's order; a page past either end
// shows the nearest.
TEST_F(GankersPage, ALongListIsShownAPageAtATime) {
  test::store_pilots({});
  ASSERT_TRUE(save_gank_cfg(gank::alpha_cfg(true)));
  // G1 with two ganks and 405 pilots with one each make 406 rows: pages of 200, 200 and 6. Kill
  // ids from 10 up keep clear of G1's 1 and 2, as a repeated id would not be stored and the count
  // below would fail.
  std::vector<Killmail> kills{gank::gank(1, {G1}), gank::gank(2, {G1})};
  for (std::int64_t i = 0; i < 405; ++i) kills.push_back(gank::gank(10 + i, {91000000 + i}));
  ASSERT_EQ(store_gank_kills(kills), kills.size());
  // Counts rows by their "never" button, one to a row. Rows of the never list carry data-gw-allow
  // instead and don't add to it.
  const auto rows_of = [](const std::string& page) {
    std::size_t n = 0;
    for (auto at = page.find("data-gw-never="); at != std::string::npos; at = page.find("data-gw-never=", at + 1)) ++n;
    return n;
  };
  const auto page = [](std::string number) {
    return render_screen("gankers", std::nullopt, std::nullopt, {{"page", std::move(number)}});
  };
  // An empty previous or next means that the link must be missing. "0" has to give the same as
  // "1", and "99" the same as "3".
  const struct {
    std::string asked;
    std::string range;
    std::size_t rows;
    std::string previous, next;
  } cases[] = {
      {"1", "1–200", 200, "", R"(<a class="btn sm" href="/gankers?page=2">Next 200 ›</a>)"},
      {"0", "1–200", 200, "", R"(href="/gankers?page=2">Next 200 ›)"},
      {"2", "201–400", 200, R"(<a class="btn sm" href="/gankers?page=1">‹ Previous 200</a>)",
       R"(href="/gankers?page=3">Next 6 ›)"},
      {"3", "401–406", 6, R"(href="/gankers?page=2">‹ Previous 200)", ""},
      {"99", "401–406", 6, R"(href="/gankers?page=2">‹ Previous 200)", ""},
  };
  for (const auto& c : cases) {
    const auto html = page(c.asked);
    EXPECT_TRUE(has(html, R"(<span class="sub">most ganks first · )" + c.range + " of 406</span>")) << c.asked;
    EXPECT_EQ(rows_of(html), c.rows) << c.asked;
    if (!c.previous.empty()) {
      EXPECT_TRUE(has(html, c.previous)) << c.asked;
    }
    // Compares both ways, so a link shown on a page that should have none fails as well. The check
    // on "Next" works alike, with "Next 2" standing for "Next 200".
    EXPECT_EQ(has(html, "Previous"), !c.previous.empty()) << c.asked;
    if (!c.next.empty()) {
      EXPECT_TRUE(has(html, c.next)) << c.asked;
    }
    EXPECT_EQ(has(html, "Next 2") || has(html, "Next 6"), !c.next.empty()) << c.asked;
  }
  // Most ganks first: the one with two leads the first page; the count covers every page.
  const auto first = page("1");
  EXPECT_LT(first.find("data-gw-never=\"90000001\""), first.find("data-gw-never=\"91000000\""));
  EXPECT_TRUE(has(first, R"(<span class="bad">1 red</span> · <span class="warnc">405 orange</span>)"));
}

// A contacts run that synced no pilot's contacts is said so under the last that synced some
// (and why, when no pilot is logged in); the card says nothing more once a run syncs again.
TEST_F(GankersPage, ASyncThatReadNoPilotsContactsIsSaidSoBesideTheLastThatDid) {
  test::store_pilots({test::pilot(1, "Ann", CONTACT_SCOPES, "", true)});
  State state;
  state.apply_at = "2026-01-01T00:00:00Z";
  state.apply_missed_at = gank::ago(60);
  store_gank_state(state);
  // Ends inside the opening span, so the same text fits the card with or without a line about a
  // missed sync below it.
  const std::string card = R"(<h3>Contacts synced</h3><div><span data-ago="2026-01-01T00:00:00Z">)";
  std::string page = render_gankers_page();
  EXPECT_TRUE(has(page, card)) << page;
  // The closing tags are part of the text, which pins this line as the last one on the card.
  EXPECT_TRUE(has(page, R"(</p><p class="warnc small">The sync <span data-ago=")" + gank::ago(60) + R"(">)" +
                            gank::ago(60) + "</span> read no pilot's contacts.</p></div></div>"));
  // The stored state is the same as before; taking the pilots away is enough to change the reason
  // given.
  test::store_pilots({});
  page = render_gankers_page();
  EXPECT_TRUE(has(page, R"(<p class="warnc small">No pilot is logged in, so no contact list was read.</p>)"));
  state.apply_missed_at.clear();
  store_gank_state(state);
  page = render_gankers_page();
  EXPECT_TRUE(has(page, card));
  EXPECT_FALSE(has(page, "no contact list was read") || has(page, "read no pilot's contacts"));
}

}  // namespace
}  // namespace kestrin::app
