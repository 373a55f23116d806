// The Fittings screen and POST /fittings/calc through the dashboard's router: the first visit,
// the stored fit and pilot, escaping, a paste at the body limit, and the character page's
// "Open in Fittings" button.
#include <gtest/gtest.h>

#include <filesystem>

#include "app/fitting/fitting.hpp"
#include "app/fitting/fitting_page.hpp"
#include "app/pilots/character_tabs.hpp"
#include "app/readmodel/prefs.hpp"
#include "app/web/html.hpp"
#include "core/clock.hpp"
#include "core/esi/esi.hpp"
#include "core/sde/sde_schema.hpp"
#include "core/token.hpp"
#include "domain/url.hpp"
#include "fakes/fake_server.hpp"
#include "fixtures/universe_fixture.hpp"
#include "support/dashboard.hpp"
#include "support/pilots.hpp"
#include "support/test_env.hpp"

namespace kestrin::app {
namespace {

using test::FakeReply;

// The body of the Stats panel when there is nothing to calculate. Three states must lead to it: no
// stored fit, a fit of white space only, and stored values of the wrong type.
constexpr std::string_view PASTE_HINT =
    "<div class=\"scroll body\"><p class=\"muted\">Paste a fit: in game, open the fitting window and use Copy to "
    "clipboard (EFT format), or export from Pyfa.</p></div>";

// Runs the real page code against a small universe database, a fake ESI and a test dashboard. The
// fit last calculated is kept as a preference, so what a post stores decides what the next
// rendering shows.
class FittingsPage : public ::testing::Test {
 protected:
  void SetUp() override {
    // Dogma tables, cached answers and failed refreshes live in the process, not in the fixture,
    // so each test drops what the one before it left.
    forget_dogma_data();
    core::clear_esi_response_cache();
    core::clear_refresh_failures();
    std::filesystem::create_directories(core::universe_db_path().parent_path());
    test::write_universe_fixture(core::universe_db_path(), "universe_dogma.sql");
    // The second name is made of characters that HTML gives a meaning, so the pilot list shows
    // whether names are escaped.
    test::store_pilots({test::pilot(1001, "Alpha", {}, "", true), test::pilot(1002, "B<&>", {})});
    esi.on("GET", "/characters/1001/skills",
           FakeReply::json(R"({"skills":[{"skill_id":3329,"trained_skill_level":1}]})"));
  }
  void TearDown() override {
    // Takes back the function that the character page test installs, since it would stay set for
    // later tests.
    set_fitting_to_eft(nullptr);
    forget_dogma_data();
  }
  // Both fields are form-encoded, so line breaks, brackets and markup in a paste arrive as they
  // were typed.
  test::DashboardAction calc(const std::string& eft, const std::string& pilot) {
    return test::post_action(dash, "/fittings/calc", domain::form_encode({{"eft", eft}, {"pilot", pilot}}));
  }

  test::FakeServer esi;
  test::ScopedEndpoints endpoints{{{"esi", esi.url()}}};
  core::ScopedSleeper sleeper{[](std::chrono::milliseconds) {}};
  // Declared last, so the dashboard is built once the endpoints point at the fake, and is gone
  // before they are given back.
  test::TestDashboard dash;
};

TEST_F(FittingsPage, FirstVisitAndABlankFit) {
  const std::string first = render_fittings_page();
  EXPECT_EQ(
      first,
      "<div class=\"fit-page\"><section class=\"panel fit\"><header><h2>Fit</h2></header><div class=\"body\">\n"
      "        <form method=\"post\" action=\"/fittings/calc\">\n"
      "          <textarea name=\"eft\" rows=\"14\" placeholder=\"[Rifter, My Rifter]&#10;Damage Control "
      "II&#10;...\"></textarea>\n"
      "          <p><label>Pilot <select name=\"pilot\"><option value=\"all5\" selected>All skills V</option><option "
      "value=\"1001\">Alpha</option><option value=\"1002\">B&lt;&amp;&gt;</option></select></label> <button "
      "class=\"btn sm primary\">Calculate</button></p>\n"
      "        </form></div></section>\n"
      "        <section class=\"panel\"><header><h2>Stats</h2><span class=\"sub\">computed from CCP's "
      "data</span></header>" +
          std::string(PASTE_HINT) + "</section></div>");

  // save_last_fit gives back a value only when something went wrong, so no value means it was
  // stored. save_pref further down is the other way round.
  ASSERT_FALSE(save_last_fit(" \n\t\n", "").has_value());
  const std::string blank = render_fittings_page();
  EXPECT_NE(blank.find(PASTE_HINT), std::string::npos) << blank;
  // An empty pilot is a stored choice and differs from having none: only a first visit falls back
  // to All skills V.
  EXPECT_EQ(blank.find(" selected"), std::string::npos) << "an empty stored pilot selects nothing";
  // The white space is stored exactly as given; treating it as blank is left to the rendering.
  EXPECT_EQ(pref_json(FITTING_LAST_KEY), nlohmann::json({{"eft", " \n\t\n"}, {"pilot", ""}}));

  // Stored values of another shape read as no fit.
  ASSERT_TRUE(save_pref(FITTING_LAST_KEY, nlohmann::json({{"eft", 5}, {"pilot", nullptr}})).has_value());
  const std::string odd = render_fittings_page();
  EXPECT_NE(odd.find("<option value=\"all5\" selected>"), std::string::npos);
  EXPECT_NE(odd.find(PASTE_HINT), std::string::npos);
}

TEST_F(FittingsPage, CalculateStoresTheFitAndShowsIt) {
  // The paste tries to close the text area from both the fit's name and a module line, and it
  // mixes \r\n with \n to show that line ends are kept.
  const std::string eft = "[Rifter, Mine</textarea><b>]\r\nDamage Control II\n</textarea><script>x</script>";
  auto page = calc(eft, "1001");
  ASSERT_EQ(page.status, 200);
  // Stored unescaped. Escaping happens on output alone, so the text can be shown and posted again
  // without gathering entities.
  EXPECT_EQ(pref_json(FITTING_LAST_KEY), nlohmann::json({{"eft", eft}, {"pilot", "1001"}}));
  EXPECT_NE(page.body.find("<textarea name=\"eft\" rows=\"14\" placeholder=\"[Rifter, My Rifter]&#10;Damage Control "
                           "II&#10;...\">[Rifter, Mine&lt;/textarea&gt;&lt;b&gt;]\r\nDamage Control "
                           "II\n&lt;/textarea&gt;&lt;script&gt;x&lt;/script&gt;</textarea>"),
            std::string::npos)
      << page.body;
  EXPECT_EQ(page.body.find("<script>x"), std::string::npos);
  EXPECT_NE(page.body.find("<option value=\"1001\" selected>Alpha</option>"), std::string::npos);
  // The choice has moved to Alpha, so the default option must have lost its mark.
  EXPECT_NE(page.body.find("<option value=\"all5\">All skills V</option>"), std::string::npos);
  EXPECT_NE(page.body.find("<h3>Rifter <span class=\"muted small\">Mine&lt;/textarea&gt;&lt;b&gt;</span></h3>"),
            std::string::npos);
  EXPECT_NE(page.body.find("<b>Alpha</b> can fly this fit."), std::string::npos);
  EXPECT_NE(page.body.find(
                "<p class=\"warnc\">Not recognised (left out): &lt;/textarea&gt;&lt;script&gt;x&lt;/script&gt;</p>"),
            std::string::npos);
  EXPECT_NE(page.body.find("<title>"), std::string::npos) << "the whole page, in the shell";
  // One request for the whole post: working out the statistics reads the skills once, though the
  // page uses them in several places.
  EXPECT_EQ(esi.count("GET", "/characters/1001/skills"), 1);

  // A fit that doesn't parse shows its message in place of the statistics; the paste stays.
  auto bad = calc("Rifter", "all5");
  EXPECT_NE(bad.body.find("<div class=\"scroll body\"><p class=\"bad\">A fit starts with a line like [Rifter, My "
                          "Rifter].</p></div>"),
            std::string::npos)
      << bad.body;
  EXPECT_NE(bad.body.find("...\">Rifter</textarea>"), std::string::npos);

  // A stored pilot no longer in the store: nothing selected, the id's statistics all the same.
  auto gone = calc("[Rifter]", "4242");
  EXPECT_EQ(gone.body.find(" selected>"), std::string::npos);
  // In the dashboard's words, leading to EVE access.
  EXPECT_NE(gone.body.find("<p class=\"bad\">That character is no longer logged in. <a href=\"/access\">Login "
                           "expired. Add the character again.</a></p>"),
            std::string::npos)
      << gone.body;
}

TEST_F(FittingsPage, APasteAtTheBodyLimit) {
  // A known fit to compare with after the refused post.
  ASSERT_FALSE(save_last_fit("[Rifter, Kept]", "all5").has_value());
  // Too large a body is refused and loses nothing stored.
  std::string huge = "[Rifter, Huge]\n";
  while (huge.size() < 2'200'000) huge += "Damage Control II\n";
  auto refused = calc(huge, "all5");
  EXPECT_EQ(refused.status, 413);
  EXPECT_EQ(read_last_fit(pref_json(FITTING_LAST_KEY)).eft, "[Rifter, Kept]");

  // Just within the limit: stored and computed (as many modules as a fit can hold).
  const std::string header = "[Rifter, Big]\n", line = "Small Core Defense Field Extender I\n";
  const std::size_t fixed_part = domain::form_encode({{"eft", header}, {"pilot", "all5"}}).size();
  // The room left after the encoded form without modules, divided by the encoded length of one
  // line. Whole division rounds down, so the body ends at or just under 2,097,152 bytes. A line of
  // 36 characters takes 48 with its spaces and line break as three each, which makes more than
  // 43,000 lines.
  const std::size_t lines = (2'097'152 - fixed_part) / domain::percent_encode(line).size();
  std::string big = header;
  for (std::size_t i = 0; i < lines; ++i) big += line;
  auto page = calc(big, "all5");
  ASSERT_EQ(page.status, 200);
  EXPECT_EQ(read_last_fit(pref_json(FITTING_LAST_KEY)).eft, big);
  // Makes sure that the paste really has more modules than are counted. The calibration below then
  // shows the cap: one extender takes 100, so 25600.0 stands for 256 of them, however many lines
  // were pasted.
  ASSERT_GT(lines, 256u);
  EXPECT_NE(page.body.find("<tr><td>Calibration</td><td class=\"num bad\">25600.0 / 400.0 </td></tr>"),
            std::string::npos);
}

TEST_F(FittingsPage, OpenInFittingsFromTheCharacterPage) {
  // The character page reaches the converter only through this hook, so it has to be set before
  // the tab is rendered.
  set_fitting_to_eft(fitting_to_eft);
  // The first fitting has a turret in a high slot and ammunition in the cargo hold; the second has
  // a hull that the universe data doesn't know.
  esi.on("GET", "/characters/1001/fittings", FakeReply::json(R"([{"ship_type_id":587,"name":"Saved","items":[
      {"flag":"HiSlot0","type_id":2873,"quantity":1},{"flag":"Cargo","type_id":185,"quantity":200}]},
      {"ship_type_id":999999,"name":"Unknown hull","items":[]}])"));
  esi.on("POST", "/universe/names", FakeReply::json("[]"));
  const std::string tab = render_fittings_tab(1001);
  // The saved fitting lists the ammunition only as cargo. The conversion puts it on the turret's
  // line too and still keeps the 200 in the hold, so the weapon has a charge to calculate with.
  const std::string eft = "[Rifter, Saved]\n\n125mm Gatling AutoCannon II, EMP S\n\nEMP S x200";
  EXPECT_NE(tab.find("<input type=\"hidden\" name=\"eft\" value=\"" + html_escape(eft) +
                     "\"><input type=\"hidden\" name=\"pilot\" value=\"1001\"><button class=\"btn sm\">Open in "
                     "Fittings</button>"),
            std::string::npos)
      << tab;
  EXPECT_NE(tab.find("<td>Unknown hull</td><td class=\"acts\"></td>"), std::string::npos) << "no button without a hull";

  // The button's post selects that pilot on the page that follows.
  auto page = calc(eft, "1001");
  EXPECT_NE(page.body.find("<option value=\"1001\" selected>Alpha</option>"), std::string::npos);
  EXPECT_NE(page.body.find("turrets "), std::string::npos) << "the cargo charge is loaded";

  // With the loaded tables dropped and the file removed, the hull can't be named, and the
  // converter answers with nothing instead of a fit without a ship.
  forget_dogma_data();
  std::filesystem::remove(core::universe_db_path());
  EXPECT_EQ(fitting_to_eft(nlohmann::json::parse(R"({"ship_type_id":587,"items":[]})")), std::nullopt);
}

}  // namespace
}  // namespace kestrin::app
