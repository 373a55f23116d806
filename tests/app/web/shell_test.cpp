// The screen table, the page shell and the page routes.
#include "app/web/shell.hpp"

#include <gtest/gtest.h>
#include <httplib.h>

#include <filesystem>
#include <regex>

#include "app/readmodel/pilot_list.hpp"
#include "app/web/dispatch.hpp"
#include "app/web/screens.hpp"
#include "core/config.hpp"
#include "core/status.hpp"
#include "core/store.hpp"
#include "support/dashboard.hpp"
#include "support/test_env.hpp"

namespace kestrin::app {
namespace {

// Sets the pilot list for one test.
class ScopedPilots {
 public:
  // The rows come as an expected, so one class stands for a readable list and, given
  // std::unexpected, for a store that can't be read.
  explicit ScopedPilots(std::expected<std::vector<PilotRow>, std::string> rows) {
    // The lambda keeps its own copy of the rows, because the source is called after this
    // constructor has returned and its argument is gone.
    set_pilot_source([rows] { return rows; });
  }
  // Puts in an empty source and doesn't bring back an earlier one, so of two lists alive at once
  // the outer is lost as soon as the inner ends.
  ~ScopedPilots() { set_pilot_source({}); }
};

// The rail links marked "on", by their tip.
std::vector<std::string> rail_on(const std::string& html) {
  std::vector<std::string> out;
  // href, class and data-tip must stand in this order, one space apart; a template that orders
  // them otherwise gives an empty list here, even with a link marked. The pattern itself holds )"
  // and that would end a plain raw string, so the literal has its own delimiter.
  std::regex re(R"re(<a href="[^"]*" class="on" data-tip="([^"]*)")re");
  for (std::sregex_iterator it(html.begin(), html.end(), re), end; it != end; ++it) out.push_back((*it)[1]);
  return out;
}

// Two screens share the path "/flips": the tab "orders" picks orders, while another tab or none
// picks flips. On "/" the same tab changes nothing. Paths match whole and by case, so "/Flips" and
// "/character/1" find no screen.
TEST(ScreenTable, FindScreen) {
  EXPECT_EQ(SCREENS.size(), 20u);
  struct Case {
    const char* path;
    std::optional<std::string_view> tab;
    const char* want;  // nullptr: none
  } cases[] = {
      {"/flips", "orders", "orders"},      {"/flips", std::nullopt, "flips"}, {"/flips", "staples", "flips"},
      {"/", "orders", "dashboard"},        {"/", std::nullopt, "dashboard"},  {"/map", std::nullopt, "map"},
      {"/nowhere", std::nullopt, nullptr}, {"/Flips", std::nullopt, nullptr}, {"/character/1", std::nullopt, nullptr},
  };
  for (const auto& c : cases) {
    const Screen* s = find_screen(c.path, c.tab);
    if (!c.want) {
      EXPECT_EQ(s, nullptr) << c.path;
    } else {
      // ASSERT leaves the test here when nothing was found, so the next line never reads through a
      // null pointer.
      ASSERT_NE(s, nullptr) << c.path;
      EXPECT_EQ(s->id, c.want) << c.path;
    }
  }
  // The tip is the text rail_on() reads, so with title and tip equal the tests below can name a
  // marked link by its page title.
  for (const auto& row : SCREENS) EXPECT_EQ(row.title, row.tip);
  EXPECT_EQ(page_title("login"), "Add a character");
  EXPECT_EQ(page_title("update"), "Updates");
  EXPECT_EQ(page_title("report"), "Problem report");
  EXPECT_EQ(page_title("orders"), "My orders");
  EXPECT_EQ(page_title("character"), "Character");
  // An id that page_title doesn't know falls back to "Character", the same text the id "character"
  // gives.
  EXPECT_EQ(page_title("whatever"), "Character");
}

TEST(PageShell, RailPilotStripAndPageData) {
  // The rows are out of order on purpose. The fifth value marks the main pilot; the sixth, left
  // out in five rows, marks an expired login. With Main Guy's beta first, the other groups are
  // expected as "" (shown as Unassigned), "Beta", "alpha", which is byte order: capitals sort
  // before small letters.
  ScopedPilots pilots(std::vector<PilotRow>{
      {3, "Zed", "beta", "", false},
      {1, "Amy <One>", "alpha", "hauler", false},
      {2, "Main Guy", "beta", "", true},
      {4, "Loner", "", "", false},
      {5, "Case", "Beta", "", false},
      {6, "Lapsed", "beta", "", false, true},
      {7, "Lapsed Trader", "beta", "trader", false, true},
  });
  auto env = make_shell_env();
  ASSERT_TRUE(env) << env.error();
  // After the page id and path come the tab of the query, the character id and the character
  // page's tab. The last two are empty for a page that isn't about one pilot.
  auto page = render_shell(**env, "orders", "/flips", std::string("orders"), std::nullopt, std::nullopt,
                           "<p id=\"body\">x</p>");
  ASSERT_EQ(page.status, 200) << page.body;
  EXPECT_EQ(page.content_type, "text/html; charset=utf-8");
  const std::string& html = page.body;
  EXPECT_EQ(rail_on(html), std::vector<std::string>{"My orders"});
  EXPECT_NE(html.find("<title>My orders — Varnholt</title>"), std::string::npos);
  EXPECT_NE(html.find("<main class=\"content\">\n<p id=\"body\">x</p>"), std::string::npos);
  // Whatever the content holds goes in as it is, once, in its place.
  const std::string odd = "<p>\x01kestrin-page-content\x02 {{ title }}</p>";
  // The odd content looks like an inner marker and like a template expression. Neither may be
  // acted on: the text must turn up unchanged, with {{ title }} still in it.
  const auto with_odd = render_shell(**env, "orders", "/flips", std::string("orders"), std::nullopt, std::nullopt, odd);
  const auto odd_at = with_odd.body.find(odd);
  ASSERT_NE(odd_at, std::string::npos);
  EXPECT_EQ(with_odd.body.find(odd, odd_at + 1), std::string::npos);
  // Everything ahead of the content must equal the first page's text, so the content has no effect
  // on the shell around it.
  EXPECT_EQ(with_odd.body.substr(0, odd_at), html.substr(0, html.find("<p id=\"body\">")));
  // Groups in the order of their first pilot: the main pilot's account first; "Beta" and "beta" differ.
  const auto beta = html.find("title=\"Account beta\"");
  const auto unassigned = html.find("title=\"Account Unassigned\"");
  const auto big_beta = html.find("title=\"Account Beta\"");
  const auto alpha = html.find("title=\"Account alpha\"");
  ASSERT_NE(beta, std::string::npos);
  EXPECT_LT(beta, unassigned);
  EXPECT_LT(unassigned, big_beta);
  EXPECT_LT(big_beta, alpha);
  // The name is looked for as >Zed< to hit the text of the card and not its title attribute.
  EXPECT_LT(html.find("Main Guy"), html.find(">Zed<"));
  EXPECT_NE(html.find("Amy &lt;One&gt;"), std::string::npos);
  // The escaped name must be there and the raw one nowhere, which covers the card's title
  // attribute as well as its text.
  EXPECT_EQ(html.find("Amy <One>"), std::string::npos);
  EXPECT_NE(html.find("<span>hauler</span>"), std::string::npos);
  // A pilot whose login expired says so where a role would be, and never reads "signed in";
  // the expired login wins over a role.
  EXPECT_NE(html.find("<b>Lapsed</b><span><span class=\"bad\">Needs login</span></span>"), std::string::npos) << html;
  EXPECT_NE(html.find("<b>Lapsed Trader</b><span><span class=\"bad\">Needs login</span></span>"), std::string::npos);
  EXPECT_EQ(html.find("<b>Lapsed Trader</b><span>trader</span>"), std::string::npos);
  // Its card leads to EVE access, where the pilot logs in again; the others to their page.
  EXPECT_NE(html.find("<a class=\"pilot\" href=\"/access\" title=\"Lapsed: Needs login, on EVE access\">"),
            std::string::npos)
      << html;
  EXPECT_NE(html.find("<a class=\"pilot\" href=\"/character/3\" title=\"Zed\">"), std::string::npos);
  // Zed has no role and a valid login, and only then does the card read "signed in".
  EXPECT_NE(html.find("<b>Zed</b><span>signed in</span>"), std::string::npos);
  EXPECT_NE(html.find("Main Guy <span class=\"star\">★</span></b>"), std::string::npos);
  // No Play button for "Unassigned", and its "+" link has nothing after "=".
  EXPECT_EQ(html.find("data-play=\"Unassigned\""), std::string::npos);
  EXPECT_NE(html.find("data-play=\"beta\""), std::string::npos);
  EXPECT_NE(html.find("href=\"/access?account=\" title=\"EVE access for Unassigned\""), std::string::npos);
  // The page data: screens and actions as JSON that can't end its script element.
  auto start = html.find("<script id=\"shell-data\" type=\"application/json\">");
  ASSERT_NE(start, std::string::npos);
  // Moves from the start of the tag to the first character after it. The JSON then runs up to the
  // next "</script>", and parse() throws, failing the test, if that cut falls inside the data.
  start = html.find('>', start) + 1;
  auto data = nlohmann::json::parse(html.substr(start, html.find("</script>", start) - start));
  EXPECT_EQ(data["screens"].size(), 20u);
  EXPECT_EQ(data["actions"][0]["path"], "/launch");
  // Index 4 is the fifth screen, so this also fixes its place in the page data. Its href carries
  // the tab, since "/flips" alone would open the other screen.
  EXPECT_EQ(data["screens"][4]["href"], "/flips?tab=orders");
  // The icons hold SVG markup, which must not stand raw inside the script. find() gives npos, the
  // largest value, when there is no "<rect" after this point, so that case passes too.
  EXPECT_EQ(html.find("<rect", start) > html.find("</script>", start), true);
}

// The shell is drawn once for many views of a page, and again for whatever it shows changing:
// the status line, the pilots, the page and its tab.
TEST(PageShell, AShellKeptBetweenViewsFollowsWhatItShows) {
  auto env = make_shell_env();
  ASSERT_TRUE(env);
  // The body is the same in each view, so a difference between two results can only come from the
  // shell.
  auto view = [&](std::string_view page, std::string_view path, std::optional<std::string> tab = std::nullopt) {
    return render_shell(**env, page, path, tab, std::nullopt, std::nullopt, "<p>body</p>").body;
  };
  // emplace() destroys the old list before it builds the new one, so the clearing done by the
  // destructor comes first. Assigning a temporary would go wrong: its destructor would run last
  // and clear the source.
  std::optional<ScopedPilots> pilots;
  pilots.emplace(std::vector<PilotRow>{{1, "Amy", "alpha", "", true}});
  core::set_status_text("SDE ready (build 3)");
  const auto first = view("dashboard", "/");
  EXPECT_EQ(view("dashboard", "/"), first);
  core::set_status_text("Checking the star map…");
  const auto checking = view("dashboard", "/");
  EXPECT_NE(checking.find("Checking the star map…"), std::string::npos);
  EXPECT_EQ(checking.find("SDE ready"), std::string::npos);
  pilots.emplace(std::vector<PilotRow>{{1, "Amy", "alpha", "", true}, {2, "Bo", "alpha", "", false}});
  EXPECT_NE(view("dashboard", "/").find("<b>Bo</b>"), std::string::npos);
  EXPECT_EQ(rail_on(view("orders", "/flips", std::string("orders"))), std::vector<std::string>{"My orders"});
  EXPECT_EQ(rail_on(view("market", "/market")), std::vector<std::string>{"Market hubs"});
  core::set_status_text("SDE ready (build 3)");
  pilots.emplace(std::vector<PilotRow>{{1, "Amy", "alpha", "", true}});
  // With the status line and pilots back as they were, the page must equal the first one byte for
  // byte, though other pages were drawn in between.
  EXPECT_EQ(view("dashboard", "/"), first);
  // The status text belongs to the whole program, so it is emptied for the tests that follow.
  core::set_status_text("");
}

TEST(PageShell, CharacterTabsStatusAndErrors) {
  ScopedPilots pilots(std::unexpected(std::string("unreadable")));
  core::set_status_text("SDE ready (build 3)");
  auto env = make_shell_env();
  ASSERT_TRUE(env);
  auto page = render_shell(**env, "character", "/character/42", std::string("skills"), 42, std::string("skills"), "");
  const std::string& html = page.body;
  // The character page has no link of its own in the rail, so none is marked.
  EXPECT_TRUE(rail_on(html).empty());
  EXPECT_NE(html.find("<a href=\"/character/42/skills\" class=\"on\">Skills</a>"), std::string::npos)
      << html.substr(html.find("subnav"), 400);
  // The overview tab links to the bare character path, without a tab name, and has no "on" class
  // because skills is open.
  EXPECT_NE(html.find("<a href=\"/character/42\">Overview</a>"), std::string::npos);
  EXPECT_NE(html.find("<span class=\"status-note info\">SDE ready (build 3)</span>"), std::string::npos);
  // The update link is in the page even with no update to show; only its hidden attribute keeps it
  // out of sight.
  EXPECT_NE(html.find("<a class=\"status-update\" href=\"/update\" hidden>"), std::string::npos);
  // An unreadable store leaves only the strip's own controls.
  EXPECT_EQ(html.find("fleet-acct"), std::string::npos);
  EXPECT_NE(html.find("fleet-end"), std::string::npos);
  core::set_status_text("");
  // This source throws where the one above returned an error, and the page must still come out
  // with status 200 and no account groups. It replaces the source set by pilots, whose destructor
  // clears it at the end of the test.
  set_pilot_source(
      []() -> std::expected<std::vector<PilotRow>, std::string> { throw std::runtime_error("torn file"); });
  auto plain = render_shell(**env, "dashboard", "/", std::nullopt, std::nullopt, std::nullopt, "");
  EXPECT_EQ(plain.body.find("class=\"subnav\""), std::string::npos);
  EXPECT_NE(plain.body.find("<span class=\"status-note\"></span>"), std::string::npos);
  EXPECT_EQ(plain.status, 200);
  EXPECT_EQ(plain.body.find("fleet-acct"), std::string::npos);

  ShellEnv broken;
  // The template parses, so adding it succeeds. It fails only when rendered, because reading a
  // field of an undefined value is an error, and that is what leads render_shell to its 500
  // answer.
  ASSERT_TRUE(broken.templates.add_template("shell.html", "{{ nothing.here }}"));
  auto err = render_shell(broken, "dashboard", "/", std::nullopt, std::nullopt, std::nullopt, "");
  EXPECT_EQ(err.status, 500);
  EXPECT_EQ(err.content_type, "text/plain; charset=utf-8");
  EXPECT_TRUE(err.body.starts_with("template: ")) << err.body;
}

TEST(Dispatcher, QueryValuesAndCharacterArm) {
  QueryMap q = {{"a", "+42"}, {"b", "-"}, {"c", "4x"}, {"d", ""}, {"e", "12345678901234567890"}, {"f", "-7"}};
  EXPECT_EQ(query_number(q, "a"), 42);
  // In turn: a sign without digits, a digit followed by a letter, an empty value, twenty digits,
  // which is more than a signed 64-bit number holds, and a key that isn't in the map.
  for (const char* k : {"b", "c", "d", "e", "zz"}) EXPECT_EQ(query_number(q, k), std::nullopt) << k;
  EXPECT_EQ(query_number(q, "f"), -7);
  EXPECT_EQ(query_text(q, "zz"), "");

  std::filesystem::remove(core::config().characters_path);  // other tests of this program store pilots
  {
    ScopedPilots pilots(std::vector<PilotRow>{{7, "Seven", "", "", true}});
    // The answers come in steps: no id, then an id the list lacks, then a listed pilot. The last
    // two texts differ only in class="bad", which shows that the character page gave the third
    // one.
    EXPECT_EQ(render_screen("character", std::nullopt, std::nullopt, {}),
              panel_html("Character", "<p>Missing character.</p>"));
    EXPECT_EQ(render_screen("character", 8, std::string("wallet"), {}),
              panel_html("Character", "<p>That pilot is not logged in on this machine.</p>"));
    // A pilot of the list goes on to the character page, which reads the store itself (empty here).
    EXPECT_EQ(render_screen("character", 7, std::nullopt, {}),
              panel_html("Character", "<p class=\"bad\">That pilot is not logged in on this machine.</p>"));
  }
  {
    ScopedPilots pilots(std::unexpected(std::string("broken file")));
    // The page says only that the file couldn't be opened; the source's own text, "broken file",
    // isn't shown.
    EXPECT_EQ(render_screen("character", 7, std::nullopt, {}),
              panel_html("Character", "<p>Couldn't open the character file.</p>"));
    EXPECT_TRUE(load_pilot_rows().empty());
  }
  EXPECT_EQ(render_screen("nope", std::nullopt, std::nullopt, {}),
            panel_html("Screen",
                       "<p>This screen is in the shell registry. Its ESI loader is the next piece of the port, so "
                       "this page does not call ESI yet.</p>"));
  // panel_html escapes its title but puts the body in as markup, so a caller must escape any plain
  // text in the body itself.
  EXPECT_EQ(
      panel_html("A & B", "<i>x</i>"),
      "<section class=\"panel\"><header><h2>A &amp; B</h2></header><div class=\"scroll\"><i>x</i></div></section>");
}

class PageRoutes : public ::testing::Test {
 protected:
  // Each request carries the dashboard's cookie. GoogleTest builds a new fixture for each test, so
  // no two tests share a dashboard.
  test::RawReply get(const std::string& target) { return dash.send("GET", target, {dash.cookie()}); }
  test::TestDashboard dash;
};

TEST_F(PageRoutes, ScreensAndCharacterPages) {
  std::vector<std::tuple<std::string, std::optional<std::int64_t>, std::optional<std::string>, QueryMap>> seen;
  ScreenRenderer record = [&](std::string_view id, std::optional<std::int64_t> ch,
                              const std::optional<std::string>& tab, const QueryMap& q) {
    seen.emplace_back(std::string(id), ch, tab, q);
    return std::string("<p>body of ") + std::string(id) + "</p>";
  };
  // The renderer writes to seen by reference, so seen is declared first and outlives this object.
  ScopedScreenRenderer scoped(record);

  auto r = get("/flips?tab=orders");
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.header("cache-control"), "no-cache");
  EXPECT_EQ(rail_on(r.body), std::vector<std::string>{"My orders"});
  EXPECT_EQ(std::get<0>(seen.back()), "orders");
  EXPECT_EQ(std::get<2>(seen.back()), "orders");

  r = get("/flips?tab=staples&type_id=34");
  EXPECT_EQ(std::get<0>(seen.back()), "flips");
  // Other query values reach the renderer untouched, as text: type_id is "34", not a number.
  EXPECT_EQ(std::get<3>(seen.back()).at("type_id"), "34");
  EXPECT_EQ(rail_on(r.body), std::vector<std::string>{"Flip finder"});

  r = get("/");
  EXPECT_EQ(std::get<0>(seen.back()), "dashboard");
  EXPECT_NE(r.body.find("<p>body of dashboard</p>"), std::string::npos);

  r = get("/character/90000001?refresh=1");
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(std::get<0>(seen.back()), "character");
  EXPECT_EQ(std::get<1>(seen.back()), 90000001);
  // A character path without a tab reaches the renderer as "overview", so it needn't handle a
  // missing tab here.
  EXPECT_EQ(std::get<2>(seen.back()), "overview");
  EXPECT_EQ(std::get<3>(seen.back()).at("refresh"), "1");
  EXPECT_NE(r.body.find("<a href=\"/character/90000001\" class=\"on\">Overview</a>"), std::string::npos);

  r = get("/character/90000001/skills");
  EXPECT_EQ(std::get<2>(seen.back()), "skills");
  EXPECT_NE(r.body.find("class=\"on\">Skills</a>"), std::string::npos);

  const auto before = seen.size();
  r = get("/character/abc");
  EXPECT_EQ(r.status, 400);
  r = get("/character/12x/skills");
  EXPECT_EQ(r.status, 400);
  // An id that isn't wholly digits is turned down before the renderer runs, so nothing was added
  // to seen.
  EXPECT_EQ(seen.size(), before);
}

TEST_F(PageRoutes, APanickingBuilderGivesTheLoaderText) {
  // The lambda needs its written return type: its body only throws, so the deduced type would be
  // void, which doesn't fit a renderer that returns text. The failure shows as a line inside a
  // normal page with status 200, and "boom" isn't part of it.
  ScopedScreenRenderer scoped(
      [](auto, auto, const auto&, const auto&) -> std::string { throw std::runtime_error("boom"); });
  auto r = get("/map?sys=30000142");
  EXPECT_EQ(r.status, 200);
  EXPECT_NE(r.body.find("<main class=\"content\">\n<p>The page loader failed.</p>\n</main>"), std::string::npos);
}

TEST_F(PageRoutes, NotBuiltScreensAndFixedRoutes) {
  // Every screen of the rail is built now; the panel a screen without a builder would get:
  EXPECT_EQ(not_built_panel("Planets <PI>"),
            "<section class=\"panel\"><header><h2>Planets &lt;PI&gt;</h2></header><div class=\"scroll\"><p "
            "class=\"muted\">Planets &lt;PI&gt; is not available in this build yet.</p></div></section>");

  auto js = get("/static/shell.js?v=0.6.8&a=14");
  EXPECT_EQ(js.status, 200);
  EXPECT_EQ(js.header("content-type"), "text/javascript; charset=utf-8");
  EXPECT_EQ(js.header("cache-control"), "no-cache");
  // The query after the file name has no effect on what is served.
  EXPECT_EQ(js.body, get("/static/shell.js").body);
  auto css = get("/static/style.css?v=1");
  EXPECT_EQ(css.header("content-type"), "text/css; charset=utf-8");
  EXPECT_EQ(css.header("cache-control"), "no-cache");
  auto ico = get("/static/icon.ico");
  EXPECT_EQ(ico.header("content-type"), "image/x-icon");
  // The length is given because the literal starts with a zero byte; without it the string would
  // be empty.
  EXPECT_EQ(ico.body.substr(0, 6), std::string("\0\0\1\0\7\0", 6));

  core::set_status_text("Checking the star map…");
  auto status = get("/ui/status");
  EXPECT_EQ(status.header("content-type"), "application/json");
  EXPECT_EQ(status.body, R"({"note":"Checking the star map…","update":""})");
  core::set_status_text("");

  // The request says it comes from the same origin, so the refusal is about the method: the path
  // exists but takes only GET and HEAD.
  auto wrong = dash.send("POST", "/character/5/skills", {dash.cookie(), "Sec-Fetch-Site: same-origin"});
  EXPECT_EQ(wrong.status, 405);
  EXPECT_EQ(wrong.header("allow"), "GET,HEAD");
  auto head = dash.send("HEAD", "/", {dash.cookie()});
  EXPECT_EQ(head.status, 200);
  EXPECT_EQ(head.body, "");

  auto login = get("/login");
  EXPECT_EQ(login.status, 200);
  EXPECT_NE(login.body.find("<title>Add a character — Varnholt</title>"), std::string::npos);
  EXPECT_NE(login.body.find("can't open the EVE login page on its own.</p>"), std::string::npos);
  EXPECT_TRUE(rail_on(login.body).empty());
}

}  // namespace
}  // namespace kestrin::app

namespace kestrin::app {
namespace {

TEST(PilotRows, ComeFromTheCharacterStore) {
  auto path = core::config().characters_path;
  // The path is shared by the whole test program, so the test clears it before and after. A
  // missing file counts as an empty list.
  std::filesystem::remove(path);
  EXPECT_TRUE(load_pilot_rows().empty());
  core::CharacterStore s;
  s.path = path;
  // Zed is stored first, yet Ann, the main pilot, must come out first, so the rows don't simply
  // follow the order of storing.
  for (auto [id, name, main] : {std::tuple{2, "Zed", false}, std::tuple{1, "Ann", true}}) {
    core::Character c;
    c.character_id = id;
    c.name = name;
    c.main = main;
    c.account = "Main";
    core::upsert_character(s, c);
  }
  // Until here the pilots are only in memory. This writes them to s.path, which is where
  // load_pilot_rows looks.
  ASSERT_TRUE(core::save_characters(s));
  auto rows = load_pilot_rows();
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].name, "Ann");
  EXPECT_TRUE(rows[0].main);
  EXPECT_EQ(rows[1].account, "Main");
  test::write_file(path, "not json");
  EXPECT_TRUE(load_pilot_rows().empty());
  // load_pilot_rows gives an empty list for a broken file just as for a missing one; read_pilots
  // is the call that tells of the failure.
  EXPECT_FALSE(read_pilots());
  std::filesystem::remove(path);
}

}  // namespace
}  // namespace kestrin::app
