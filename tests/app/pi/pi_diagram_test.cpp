/*
 * Checks the drawing, the build instructions and the cards that are made from a PI scan result and
 * its chains. The tests start from one shared result and one shared chain and alter their copies
 * for the edge cases. Drawing checks compare exact markup, so a changed margin, box size or number
 * format fails here and the expected strings must be worked out again.
 */
#include "app/pi/pi_diagram.hpp"

#include <gtest/gtest.h>

#include "app/pi/pi_steps.hpp"

namespace kestrin::app {
namespace {

bool has(const std::string& text, std::string_view part) { return text.find(part) != std::string::npos; }

// Water and Reactive Metals (P1) feed Mechanical Parts (P2) on a Barren planet.
PiScanResult barren_result() {
  PiScanResult r;
  r.type_names = {{2268, "Aqueous Liquids"}, {2267, "Base Metals"}};
  // Recipes are keyed by schematic id, while inputs and outputs use type ids. Water, for example,
  // is schematic 121 and makes type 3645, which Mechanical Parts takes as an input; the arrows
  // between the boxes follow that link.
  r.recipes = {{121, {121, "Water", 1800, 3645, 20, {{2268, 3000}}, {}}},
               {122, {122, "Reactive Metals", 1800, 2398, 20, {{2267, 3000}}, {}}},
               {71, {71, "Mechanical Parts", 3600, 3689, 5, {{3645, 40}, {2398, 40}}, {}}}};
  r.schematic_tiers = {{121, 1}, {122, 1}, {71, 2}};
  r.cc_level = 4;
  return r;
}

PiChain mechanical_parts() {
  PiChain c;
  c.name = "Mechanical Parts";
  c.tier = 2;
  // Extractors pair a type id with its heads, and factories pair a schematic id with a count.
  c.extractors = {{2268, 3}, {2267, 1}};
  c.factories = {{121, 2}, {122, 2}, {71, 1}};
  c.rate = 5;
  c.per_head = 400;
  c.units_per_day = 120;
  c.volume_per_unit = 0.75;
  c.sells_for_per_day = 1'500'000;
  c.export_tax_per_day = 100'000;
  return c;
}

TEST(PiChainSvg, ColumnsRowsAndRoutes) {
  // Rows are 62 apart, a 44 high box plus a gap of 18. Two basic factories start at 64 and 126,
  // with centres at 86 and 148 level with the extractors; the single advanced one is centred
  // between them at 117. The width grows by 150 per tier, from 340 without factories to 640 here.
  const auto svg = pi_chain_svg(mechanical_parts(), barren_result());
  // Heads sit on a circle of radius 20 around the extractor, evenly spread: the second of three is
  // at 120 degrees, 42 - 10 = 32 and 86 + 17.3 = 103.3. The Water rate is 2 factories times 20
  // units times 2 cycles an hour, or 80.
  for (std::string_view part : {
           "viewBox=\"0 0 640 254\" width=\"640\" height=\"254\"",
           "<circle cx=\"42\" cy=\"86\" r=\"10\" class=\"pi-ecu\"/>",
           "<circle cx=\"42\" cy=\"148\" r=\"10\" class=\"pi-ecu\"/>",
           "<circle cx=\"62.0\" cy=\"148.0\" r=\"3\" class=\"pi-head\"/>",  // the single head
           "<circle cx=\"32.0\" cy=\"103.3\" r=\"3\" class=\"pi-head\"/>",
           "class=\"pi-s\">3 heads · 1,200/h</text>",
           "<rect x=\"170\" y=\"100\" width=\"110\" height=\"44\"",  // S = 122
           "<text x=\"320\" y=\"30\" class=\"pi-h\">Basic (P1)</text>",
           "<rect x=\"320\" y=\"64\" width=\"128\" height=\"44\" rx=\"4\" class=\"pi-fac t1\"/>",
           "<rect x=\"320\" y=\"126\" width=\"128\"",
           "class=\"pi-t\">2 × Water</text><text x=\"328\" y=\"98\" class=\"pi-s\">80.0/h</text>",
           "<text x=\"470\" y=\"30\" class=\"pi-h\">Advanced (P2)</text>",
           "<rect x=\"470\" y=\"95\" width=\"128\" height=\"44\" rx=\"4\" class=\"pi-fac t2\"/>",
           "<path d=\"M160 86 C165 86, 150 122, 168 122\"",
           "<path d=\"M448 86 C466 86, 452 117, 468 117\"",
           "<path d=\"M448 148 C466 148, 452 117, 468 117\"",
           "<path d=\"M598 117 C610 117, 610 228, 568 228 L225 228 L225 146\" class=\"pi-route out\"",
           "Mechanical Parts 5.00/h back to the launchpad",
       })
    EXPECT_TRUE(has(svg, part)) << part << "\n" << svg;
  // SVG paints in document order, so what comes later covers what came earlier.
  EXPECT_LT(svg.find("pi-route"), svg.find("pi-ecu"));  // boxes drawn over the arrows
}

TEST(PiChainSvg, WithoutFactoriesAndWithLongNames) {
  auto result = barren_result();
  PiChain chain;
  chain.name = "A & B";
  // Type 99 has no name in the result, so its id is shown in place of one.
  chain.extractors = {{99, 1}};
  chain.factories = {{555, 3}};  // no recipe: left out
  const auto bare = pi_chain_svg(chain, result);
  EXPECT_TRUE(has(bare, "viewBox=\"0 0 340 192\""));
  EXPECT_FALSE(has(bare, "pi-fac"));
  EXPECT_TRUE(has(bare, "<path d=\"M280 91 C292 91, 292 166, 250 166 L225 166 L225 115\""));
  EXPECT_TRUE(has(bare, ">99</text>"));
  EXPECT_TRUE(has(bare, "A &amp; B 0.00/h"));

  result.recipes.at(121).name = "Précisely thirty characters!!!";
  // The count is part of the shortened label: 25 characters including "1 × " stay before the
  // ellipsis.
  chain.factories = {{121, 1}};
  EXPECT_TRUE(has(pi_chain_svg(chain, result), "1 × Précisely thirty char…</text>"));
}

TEST(PiBuildSteps, TextsAndEdges) {
  auto result = barren_result();
  auto chain = mechanical_parts();
  EXPECT_EQ(pi_layout_summary(chain, result),
            "Extractors: Aqueous Liquids (3 heads), Base Metals (1 head). Factories: 2 × Water, 2 × Reactive Metals, "
            "1 × Mechanical Parts. Plus 1 launchpad.");
  PiSettings settings;
  // A fraction, to show that the text gives whole days.
  settings.visit_days = 3.4;
  const auto steps = pi_build_steps(chain, result, settings);
  EXPECT_TRUE(has(steps, "<ol class=\"pi-steps\"><li>Plant the command center and upgrade it to level 4.</li>"));
  EXPECT_TRUE(has(steps, "Run each program for 3 days"));
  // 120 units of 0.75 m³ make 90 m³ a day, and 10,000 m³ of launchpad space divided by 90 is about
  // 111 days.
  EXPECT_TRUE(has(steps, "about 111 days of Mechanical Parts (90.0 m³ a day)"));

  chain.name = "Nuts & Bolts";
  chain.volume_per_unit = 0;
  chain.extractors = {{2268, 2}, {77, 1}};
  chain.factories = {{555, 1}, {71, 1}};
  // The summary keeps a factory without a recipe, with an empty name, whereas the build steps
  // below leave it out.
  EXPECT_EQ(pi_layout_summary(chain, result),
            "Extractors: Aqueous Liquids (2 heads), 77 (1 head). Factories: 1 × , 1 × Mechanical Parts. Plus 1 "
            "launchpad.");
  const auto edge = pi_build_steps(chain, result, settings);
  EXPECT_TRUE(has(edge, "Scan the planet for Aqueous Liquids and 77 and"));
  EXPECT_TRUE(has(edge, "set their schematics: 1 × Mechanical Parts.</li>"));
  // With no volume the division needs a floor: 10,000 / 0.001 gives the ten million days instead
  // of a division by zero.
  EXPECT_TRUE(has(edge, "about 10000000 days of Nuts &amp; Bolts (0.0 m³ a day)"));
}

TEST(PiLayoutCards, OnePerTypeWithChains) {
  auto result = barren_result();
  result.plan_systems = {{"Alpha", 0.9}};
  // Chains are keyed by the index of the plan system and the planet type. Gas has no chains and so
  // gets no card.
  result.chains_by_type = {{{0, "barren"}, {mechanical_parts()}}, {{0, "gas"}, {}}};
  const PiSettings settings;
  const auto one = pi_layout_cards(result, settings);
  // The daily figure is sales less export tax, 1.5M - 0.1M. With one system its name is left out
  // of the title; the second system added below brings the names in.
  EXPECT_TRUE(has(one,
                  "<div class=\"pi-layout\"><h3>barren: Mechanical Parts <span class=\"muted small\">P2 · "
                  "1.40M a day</span></h3><svg"));
  EXPECT_EQ(one.find("gas"), std::string::npos);
  result.plan_systems.emplace_back("Beta", 0.7);
  result.chains_by_type[{1, "barren"}] = {mechanical_parts()};
  const auto two = pi_layout_cards(result, settings);
  EXPECT_TRUE(has(two, "<h3>Alpha barren: "));
  EXPECT_TRUE(has(two, "<h3>Beta barren: "));
}

}  // namespace
}  // namespace kestrin::app
