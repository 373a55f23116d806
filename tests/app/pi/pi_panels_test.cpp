/*
 * Turns hand-built scan results into HTML with render_pi_chain and checks exact pieces of the
 * text, without running a scan. The helpers build chains, finder rows and one complete result; a
 * test takes a fresh copy of it, changes the few fields its case needs and draws it with its own
 * PiSettings. Sums and rounding can be followed from these figures to the page. The last test
 * checks the rounding of security on its own.
 */
#include "app/pi/pi_panels.hpp"

#include <gtest/gtest.h>

#include "../industry/industry_test_kit.hpp"
#include "core/endpoints.hpp"

namespace kestrin::app {
namespace {

bool has(const std::string& text, std::string_view part) { return text.find(part) != std::string::npos; }

// Adds 150,000 to the wanted net and takes it off again as 100,000 export tax and 50,000 haulage,
// so the page must show net itself: 1,150,000 of sales becomes 1.00M a day. The extractor pairs
// are a type and its heads; 120 units at 0.75 m³ make 90 m³ a day.
PiChain chain(std::string name, double net) {
  PiChain c;
  c.name = std::move(name);
  c.product_id = 3689;
  c.tier = 2;
  c.extractors = {{2268, 5}, {2267, 4}};
  c.factories = {{71, 1}};
  c.units_per_day = 120;
  c.volume_per_unit = 0.75;
  c.sells_for_per_day = net + 150'000;
  c.export_tax_per_day = 100'000;
  c.haul_per_day = 50'000;
  return c;
}

FinderRow finder_row(std::string name, double value, bool mine) {
  FinderRow f;
  f.name = std::move(name);
  f.value_per_day = value;
  f.mine = mine;
  f.security = 0.9;
  return f;
}

// One system "Alpha <&>" of two planets, Mechanical Parts on the first; two pilots.
PiScanResult fixed_result() {
  PiScanResult r;
  r.plan_name = "Alpha <&>";
  r.plan_systems = {{"Alpha <&>", -0.45}};
  CandidateTerms t;
  t.name = "Alpha <&>";
  t.security = -0.45;
  t.owner_tax = 0.05;
  t.per_head = 500;
  t.route_found = true;
  t.hs_jumps = 4;
  t.extra_jumps = 2;
  r.plan_terms = {t};
  // The first planet takes its system's 5% and shows it as a placeholder; the second has the
  // user's own 7.5%, shown as the field's value. The last field tells them apart.
  r.planets = {{"Alpha <&> I", "barren", 40000001, 0, 0.05, false}, {"Alpha <&> II", "gas", 40000002, 0, 0.075, true}};
  // The second planet has no entry here and so is drawn as nothing profitable. Of the first
  // planet's chains the page takes the front one as the move and lists the other beside it.
  r.planet_chains = {{40000001, {chain("Mechanical Parts", 1'000'000), chain("Coolant & Co", 400'000)}}};
  r.chains_by_type = {{{0, "barren"}, {chain("Mechanical Parts", 1'000'000)}}};
  r.type_names = {{2268, "Aqueous Liquids"}, {2267, "Base Metals"}};
  r.hub_name = "Jita";
  r.notes = {"Ann <colonies>: timed out & gave up."};
  PiPilot ann;
  ann.name = "Ann";
  ann.cc_level = 4;
  // Three slots at the best chain's 1.00M make the 3.00M a day expected of the pilots. The second
  // colony has no name, as it lies outside the plan, and is shown by its type. Bo keeps the
  // defaults and is told to train.
  ann.planet_slots = 3;
  ann.colonies = {{"Alpha <&> I", "barren", 40000001, 4, 12}, {"", "lava", 40000009, 2, 5}};
  PiPilot bo;
  bo.name = "Bo";
  r.pilots = {ann, bo};
  r.assignments = {{0, 0, chain("Mechanical Parts", 1'000'000)}};
  // Measured against the planned 2.00M, Hek gains 500.00K and Rens loses 750.00K.
  r.finder = {finder_row("Alpha <&>", 2'000'000, true), finder_row("Hek", 2'500'000, false),
              finder_row("Rens", 1'250'000, false)};
  r.finder[0].security = -0.45;
  r.finder[1].security = 0.04;
  r.cc_level = 4;
  r.fees = 0.04875;
  return r;
}

class PiPanels : public test::IndustryTest {};

TEST_F(PiPanels, APlanWithAProfitablePlanet) {
  PiSettings s;
  const auto page = render_pi_chain(fixed_result(), s);
  EXPECT_TRUE(has(page,
                  "<span class=\"muted small\">Best move in Alpha &lt;&amp;&gt;</span><p>Alpha &lt;&amp;&gt; I "
                  "(barren): make Mechanical Parts (P2), about 120.0 a day worth 1.00M a day after export tax, "
                  "hauling and Jita fees. Extractors: Aqueous Liquids (5 heads), Base Metals (4 heads)."));
  // Thirty days of 90 m³ and of 1.00M.
  EXPECT_TRUE(has(page, "a month makes about 2,700 m³ (30.00M).</p>"));
  EXPECT_TRUE(has(page, "<details data-pi=\"finder\"><summary>"));  // closed: not a suggestion
  EXPECT_TRUE(has(page, "security 0.5+ anywhere (no industry home known yet, so no jump limit)"));
  // Displayed security and the comparison with the planned system.
  EXPECT_TRUE(has(page, "<tr><td><b>Alpha &lt;&amp;&gt;</b></td><td class=\"num\">-0.5</td>"));
  EXPECT_TRUE(has(page, "<tr><td><b>Hek</b></td><td class=\"num\">0.1</td>"));
  EXPECT_TRUE(has(page, "<span class=\"muted small\">your plan</span></td><td><span class=\"muted small\">planned"));
  EXPECT_TRUE(has(page, "<span class=\"good\">+500.00K</span>"));
  EXPECT_TRUE(has(page, "<span class=\"bad\">\u2212750.00K</span>"));
  EXPECT_TRUE(has(page,
                  "<input type=\"hidden\" name=\"system\" value=\"Rens\"><input type=\"hidden\" name=\"mode\" "
                  "value=\"set\">"));
  // Planet guide: only the profitable planet, the folder named.
  EXPECT_TRUE(has(page, "data-pi=\"planet-guide\""));
  EXPECT_TRUE(has(page, "<td><b>Aqueous Liquids + Base Metals</b></td><td>Aqueous Liquids</td>"));
  EXPECT_TRUE(has(page, "Alpha &lt;&amp;&gt; barren - Mechanical Parts (CC4)"));
  // PI in: low-sec terms, notes, the planet table.
  EXPECT_TRUE(has(page, "<h2>PI in Alpha &lt;&amp;&gt;</h2><span class=\"sub\">Alpha &lt;&amp;&gt; -0.5 · 2 planets"));
  // No NPC tax is added here, so the rate is the owner's 5.0% alone, and the two extra jumps are
  // named apart from the courier's four.
  EXPECT_TRUE(has(page,
                  "Alpha &lt;&amp;&gt;: 500 raw units per head an hour (estimate for its security; set your "
                  "survey in Settings), export tax 5.0% (owner's rate, default, no NPC tax outside high-sec), "
                  "you fly 2 low/null jumps to high-sec, then a courier 4 jumps to Jita. Jita fees 4.88%."));
  EXPECT_TRUE(has(page, "<p class=\"summary warnc\">Ann &lt;colonies&gt;: timed out &amp; gave up.</p>"));
  EXPECT_TRUE(has(page, "name=\"pt_id\" value=\"40000002\"><input type=\"number\" name=\"pt_tax\" value=\"7.5\""));
  EXPECT_TRUE(has(page,
                  "placeholder=\"5.0\" title=\"this planet's customs office owner's tax %; empty = the system's "
                  "5.0%\""));
  EXPECT_TRUE(has(page, "<b class=\"good\">1.00M</b></td><td>Coolant &amp; Co 400.00K</td></tr>"));
  EXPECT_TRUE(has(page,
                  "<td><span class=\"muted\">nothing profitable on its own</span></td><td "
                  "class=\"num\">-</td><td class=\"num\">-</td><td></td></tr>"));
  // Pilots: slot values, colonies inside and outside the plan.
  EXPECT_TRUE(has(page, "about <b class=\"good\">3.00M</b> a day."));
  EXPECT_TRUE(has(page, "<b>Alpha &lt;&amp;&gt; I</b> (L4, 12 pins), Lava (L2, 5 pins)"));
  EXPECT_TRUE(has(page,
                  "<td class=\"num\">0 / 1</td><td><span class=\"muted\">none</span></td><td "
                  "class=\"num\"><span class=\"muted\">train Command Center Upgrades</span></td>"));
  // One system: the type alone in the last table.
  EXPECT_TRUE(has(page, "<tr><td>barren</td><td><img src=\"" + core::endpoint("images").base() +
                            "/types/3689/icon?size=32\" width=\"20\" height=\"20\" alt=\"\" loading=\"lazy\"> "
                            "Mechanical Parts</td>"));
  EXPECT_TRUE(has(page, "data-pi=\"plan-and-results\""));
}

TEST_F(PiPanels, SuggestionsHomesAndEmptyPlans) {
  auto r = fixed_result();
  // With no chains on its planets the plan has no move or guide to show, though the finder still
  // has its rows.
  r.planet_chains.clear();
  r.suggested = true;
  r.home_system = "Dodixie";
  for (auto& f : r.finder) f.mine = false;
  PiSettings s;
  // Zero jumps means no limit, not the home system alone; 12 further down gives the limit its own
  // wording.
  s.max_jumps = 0;
  const auto page = render_pi_chain(r, s);
  EXPECT_TRUE(has(page,
                  "<p>Suggested: Alpha &lt;&amp;&gt; is the best system for your pilots near Dodixie. Plan here "
                  "(System finder below) to keep it, or pick another. No profitable self-contained P2+ chain "
                  "found in Alpha &lt;&amp;&gt;.</p>"));
  EXPECT_TRUE(has(page, "<details data-pi=\"finder\" open>"));
  EXPECT_TRUE(has(page, "any distance from Dodixie</span>"));
  EXPECT_FALSE(has(page, "planet-guide"));
  EXPECT_FALSE(has(page, ">your plan<"));
  EXPECT_FALSE(has(page, "planned</span>"));  // a suggestion is no plan of the user's
  EXPECT_TRUE(has(page, "<td class=\"num\">-</td><td><form"));
  EXPECT_TRUE(has(page, "</td><td class=\"num\">0</td></tr>"));  // Ann's slot value without a profitable planet

  s.max_jumps = 12;
  EXPECT_TRUE(has(render_pi_chain(r, s), "within 12 jumps of Dodixie (your industry home)"));
}

TEST_F(PiPanels, TwoSystemsAndHighSecTerms) {
  auto r = fixed_result();
  r.plan_name = "Alpha <&> + Beta";
  r.plan_systems = {{"Alpha <&>", -0.45}, {"Beta", 0.45}};
  auto beta = r.plan_terms[0];
  beta.name = "Beta";
  // Displayed as 0.5, 0.45 counts as high-sec, so NPC tax applies: 10% less one point for each of
  // Ann's three Customs Code Expertise levels is 7%, and with the owner's 5% that makes 12.0%.
  beta.security = 0.45;
  beta.tax_is_users = true;
  beta.extra_jumps = 0;
  r.plan_terms.push_back(beta);
  r.pilots[0].cce_level = 3;
  // The number in the key is the system's place in plan_systems, so 1 is Beta. With two systems
  // planned, the rows by type carry the system's name in front, where a single system shows the
  // type alone.
  r.chains_by_type[{1, "gas"}] = {chain("Oxides", 200'000)};
  const auto page = render_pi_chain(r, PiSettings{});
  EXPECT_TRUE(has(page, "Beta 0.5 · 2 planets"));
  EXPECT_TRUE(has(page,
                  "Beta: 500 raw units per head an hour (estimate for its security; set your survey in "
                  "Settings), export tax 12.0% (owner 5.0%, your figure + high-sec NPC 10% less Customs Code "
                  "Expertise 3), courier 4 high-sec jumps to Jita."));
  EXPECT_TRUE(has(page, "<tr><td>Alpha &lt;&amp;&gt; barren</td>"));
  EXPECT_TRUE(has(page, "<tr><td>Beta gas</td>"));
  EXPECT_TRUE(has(page, "<h3>Beta gas: Oxides"));
}

TEST(PiDisplayedSecurity, RoundsAsTheGameShows) {
  // Above zero but under 0.05 goes up to 0.1; the same size below zero goes to zero.
  // EXPECT_DOUBLE_EQ treats -0.0 and 0.0 as equal, so the sign of that last zero isn't checked.
  for (auto [sec, shown] : {std::pair{0.04, 0.1}, {-0.45, -0.5}, {0.45, 0.5}, {0.0, 0.0}, {0.94, 0.9}, {-0.04, -0.0}})
    EXPECT_DOUBLE_EQ(displayed_security(sec), shown) << sec;
}

}  // namespace
}  // namespace kestrin::app
