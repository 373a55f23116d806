// The PI scan's catalogue build and its "Ranking systems…" stage on a synthetic map: 5,000
// k-space systems of 8 planets each (a gate grid, security spread from -1 to 1), the 15 raw
// resources with one P1 each, 30 P2, 10 P3 and 3 P4 recipes on every planet type, 5 pilots at
// command center levels 1 to 5 and 8 yields per head (the three bands and five overrides).
// Prices come from a table, so no web service is asked.
#include <fmt/format.h>
#include <stdlib.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "app/pi/pi_catalogue.hpp"
#include "app/pi/pi_data.hpp"
#include "app/pi/pi_plan.hpp"
#include "app/readmodel/readmodel_routes.hpp"
#include "core/config.hpp"
#include "core/endpoints.hpp"
#include "core/sde/sde_schema.hpp"
#include "support/test_env.hpp"

namespace {

using namespace kestrin;
using Clock = std::chrono::steady_clock;

// Writes a synthetic universe database, loads the recipes back through the app's own readers and
// times two stages on them. The catalogue build comes first, and the result of its last run is
// valued once, outside the timing, and then handed to the ranking. Inputs are computed from loop
// indices, so each run works on the same map, recipes and prices. The ids encode the tier: raw
// from 1000, P1 from 1100, P2 from 1200, P3 from 1300 and P4 from 1400, and both volumes and
// prices are chosen by these ranges.
constexpr int SYSTEMS = 5000;
constexpr int PLANETS = 8;
constexpr int GRID = 50;
constexpr std::int64_t PLANET_TYPE_IDS[] = {11, 12, 13, 2014, 2015, 2016, 2017, 2063};
constexpr const char* PLANET_WORDS[] = {"Temperate", "Ice", "Gas", "Oceanic", "Lava", "Barren", "Storm", "Plasma"};

template <class F>
double best_secs(int runs, F&& f) {
  double best = 1e9;
  for (int i = 0; i < runs; ++i) {
    auto start = Clock::now();
    f();
    best = std::min(best, std::chrono::duration<double>(Clock::now() - start).count());
  }
  return best;
}

bool write_universe() {
  auto db = core::open_universe_db(core::universe_db_path());
  if (!db) return false;
  std::string sql = "BEGIN;";
  for (int i = 0; i < SYSTEMS; ++i) {
    // 37 shares no factor with 200, so any 200 systems in a row take each of the 200 levels once,
    // from -1 to 1, in scattered order. System 1 gets -1 + 2 * 37 / 199, about -0.63.
    const double sec = -1.0 + 2.0 * static_cast<double>((i * 37) % 200) / 199.0;
    sql += fmt::format("INSERT INTO systems VALUES ({}, 'S{}', 20000001, 10000002, {}, NULL);", 30000001 + i, i, sec);
    // Links to the right-hand neighbour, except at the end of a row of 50: system 49 gets no gate
    // to 50, which starts the next row. Each gate is stored in both directions.
    if ((i + 1) % GRID != 0 && i + 1 < SYSTEMS)
      sql += fmt::format("INSERT INTO gates VALUES ({0}, {1}), ({1}, {0});", 30000001 + i, 30000002 + i);
    // Links to the system one row down, 50 further on; the last row has none. The map is thus 100
    // rows of 50.
    if (i + GRID < SYSTEMS)
      sql += fmt::format("INSERT INTO gates VALUES ({0}, {1}), ({1}, {0});", 30000001 + i, 30000001 + i + GRID);
    // The step of 3 shares no factor with 8, so the eight planets of a system have eight different
    // types. System 0 takes list positions 0, 3, 6, 1, 4, 7, 2 and 5.
    for (int p = 0; p < PLANETS; ++p)
      sql += fmt::format("INSERT INTO planets VALUES ({}, {}, {}, {});", 40000000 + i * PLANETS + p, 30000001 + i,
                         PLANET_TYPE_IDS[(i + p * 3) % 8], p + 1);
  }
  // The 15 raw resources (ids 1000..1014) and a P1 (1100 + r) of each.
  std::vector<std::string> raw = {"Aqueous Liquids",  "Base Metals",       "Carbon Compounds", "Microorganisms",
                                  "Noble Metals",     "Ionic Solutions",   "Noble Gas",        "Reactive Gas",
                                  "Heavy Metals",     "Planktic Colonies", "Felsic Magma",     "Non-CS Crystals",
                                  "Suspended Plasma", "Complex Organisms", "Autotrophs"};
  int schematic = 1;
  // Adds one recipe with its inputs, a facility for each of the eight planet words and the item
  // record of its product. Call it once per product id, as each call inserts that record; the
  // shared schematic number moves on at the end, so the rows of one call belong together.
  auto recipe = [&](std::int64_t out, int qty, int cycle, const std::vector<std::pair<std::int64_t, int>>& inputs) {
    sql += fmt::format("INSERT INTO pi_schematics VALUES ({}, 'R{}', {}, {}, {});", schematic, out, cycle, out, qty);
    for (const auto& [type, q] : inputs)
      sql += fmt::format("INSERT INTO pi_inputs VALUES ({}, {}, {});", schematic, type, q);
    for (int t = 0; t < 8; ++t)
      sql += fmt::format("INSERT INTO pi_pins VALUES ({}, {}, '{} Basic Industry Facility');", schematic, t,
                         PLANET_WORDS[t]);
    sql += fmt::format("INSERT INTO type_info VALUES ({}, 'T{}', 1, 'g', 43, 'c', NULL, 1, {}, 1);", out, out,
                       out < 1200   ? 0.38
                       : out < 1300 ? 1.5
                       : out < 1400 ? 6.0
                                    : 100.0);
    ++schematic;
  };
  for (int r = 0; r < 15; ++r) {
    sql += fmt::format("INSERT INTO type_info VALUES ({}, '{}', 1, 'g', 42, 'c', NULL, 1, 0.01, 1);", 1000 + r, raw[r]);
    recipe(1100 + r, 20, 1800, {{1000 + r, 3000}});
  }
  // The two inputs always differ, since k and 7k + 1 are never equal modulo 15. Recipe 2 takes
  // 1102 and 1100. Recipes k and k + 15 use the same pair.
  for (int k = 0; k < 30; ++k) recipe(1200 + k, 5, 3600, {{1100 + k % 15, 40}, {1100 + (k * 7 + 1) % 15, 40}});
  // Recipe 9 takes 1209 and 1220, so P2 ids above 1220 feed no P3.
  for (int k = 0; k < 10; ++k) recipe(1300 + k, 3, 3600, {{1200 + k, 10}, {1200 + (k + 11) % 30, 10}});
  for (int k = 0; k < 3; ++k) recipe(1400 + k, 1, 3600, {{1300 + k, 6}, {1300 + k + 3, 6}});
  // One transaction around all the inserts spares a commit for each statement. The text runs in a
  // single call, and its failure makes the function return false.
  sql += "COMMIT;";
  return db->exec(sql).has_value();
}

}  // namespace

int main() {
  test::TempDir home("kestrin-pi-bench");
  ::setenv("VARNHOLT_HOME", home.path().c_str(), 1);
  ::setenv("VARNHOLT_ENDPOINTS", test::endpoints_text({}).c_str(), 1);
  if (auto r = core::load_endpoints(); !r) return 1;
  if (!write_universe()) {
    std::fputs("could not write universe.db\n", stderr);
    return 1;
  }
  app::forget_gate_graph();
  auto db = app::connect_universe();
  if (!db) return 1;
  auto recipes = app::load_pi_recipes(*db);
  if (!recipes) return 1;
  auto read_ids = app::type_ids_by_name(*db);
  if (!read_ids) return 1;
  // Refers into read_ids, which therefore has to stay alive as long as ids is used.
  const auto& ids = *read_ids;

  app::PiSettings settings;
  settings.per_head = 400;
  settings.per_head_low = 350;
  settings.per_head_null = 300;
  settings.min_sec = -1;
  settings.max_jumps = 0;  // any distance: every system is ranked
  // Gives s0, s17, s34, s51 and s68 the values 450 to 650 in steps of 50. With 400, 350 and 300
  // above, that makes eight different yields for the catalogue to cover.
  for (int k = 0; k < 5; ++k) settings.system_terms[fmt::format("s{}", k * 17)] = {std::nullopt, 450.0 + 50 * k};
  const std::vector<std::uint64_t> levels = {1, 2, 3, 4, 5};

  domain::ChainCatalogueBuild build;
  const double catalogue =
      best_secs(3, [&] { build = domain::build_chain_catalogue(*recipes, ids, settings, levels, {}); });
  std::size_t plans = 0;
  for (const auto& [key, list] : build.catalogue) plans += list.size();

  std::map<std::int64_t, double> prices;
  // P1 and P2 share the lowest price, P3 gets 90,000 and P4 1,500,000, so the branches must stay
  // in ascending order of id.
  for (auto id : build.products) prices[id] = id < 1300 ? 12000.0 : id < 1400 ? 90000.0 : 1500000.0;
  std::map<std::int64_t, std::string> names;
  for (const auto& [name, id] : ids) names[id] = name;
  const auto valued = app::value_plans(build, prices, {}, 0.05, names, [](std::int64_t) { return 1.0; });

  std::vector<app::PiPilot> pilots;
  for (int p = 0; p < 5; ++p) {
    app::PiPilot pilot;
    pilot.name = fmt::format("Pilot {}", p);
    pilot.character_id = 90000000 + p;
    // Levels 1 to 5, the same ones the catalogue was built for. A pilot at another level would
    // have no plans made for it here.
    pilot.cc_level = static_cast<std::uint64_t>(p + 1);
    pilot.planet_slots = 6;
    pilot.cce_level = 4;
    pilots.push_back(pilot);
  }
  std::size_t ranked = 0;
  std::size_t assignments = 0;
  const domain::ExtractorSurvey survey;
  const double ranking = best_secs(3, [&] {
    // Each run starts from a fresh result, so nothing carries over from the run before. Filling it
    // with pilots and recipes is inside the timed part.
    app::PiScanResult result;
    result.pilots = pilots;
    result.cc_level = 5;
    result.schematic_tiers = build.schematic_tiers;
    for (const auto& r : *recipes) result.recipes[r.id] = r;
    // The last value is system 2525, row 50 and column 25 counted from 0, near the middle of the
    // grid, so distances spread out in all directions.
    app::PlanInputs in{settings, survey, valued.valued, ids, {1100000, 18000, 1.5e9, 0, 0}, 30000001 + 2525};
    // A failure is printed and the run goes on, so check stderr before relying on the figures.
    if (auto r = app::rank_and_plan(*db, in, result); !r) std::fprintf(stderr, "%s\n", r.error().c_str());
    ranked = result.finder.size();
    assignments = result.assignments.size();
  });
  std::printf("figure pi_catalogue_build %.1f ms\n", catalogue * 1000.0);
  std::printf("figure pi_catalogue_plans %zu plans\n", plans);
  std::printf("figure pi_ranking_stage_5000x8 %.3f s\n", ranking);
  std::printf("figure pi_ranking_finder_rows %zu rows\n", ranked);
  std::printf("figure pi_ranking_assignments %zu assignments\n", assignments);
  return 0;
}
