/*
 * Builds the made-up data that the benchmarks serve: a gank-watch choice, a PI scan result held in
 * memory, and database rows that go with it. Apart from the map and the time passed in, everything
 * follows from loop counters and a fixed seed, so runs can be compared. The scan and the stored
 * rows share no constants: pilot ids from 90000000, planet ids from 40000000 and commodity 3689
 * are written out in both places and must be changed together.
 */
#include "history_kit.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <random>

#include "app/universe/star_map.hpp"
#include "bench_kit.hpp"
#include "core/clock.hpp"
#include "core/sde/sde_schema.hpp"
#include "core/user_db.hpp"
#include "domain/dates.hpp"

namespace kestrin::bench {

namespace {

constexpr const char* PLANET_TYPES[] = {"barren", "gas", "lava", "storm"};

// Varies the name, product, tier, output and income with n and keeps the rest fixed: n = 7 gives
// product 3007, tier 3, 127 units and 1,007,000 a day.
app::PiChain pi_chain(int n) {
  app::PiChain c;
  c.name = fmt::format("Product {}", n);
  c.product_id = 3000 + n;
  c.tier = static_cast<std::uint8_t>(2 + n % 3);
  c.extractors = {{2268, 5}, {2267, 4}};
  c.factories = {{121, 2}, {122, 2}, {71, 1}};
  c.rate = 5;
  c.per_head = 400;
  c.units_per_day = 120 + n;
  c.volume_per_unit = 0.75;
  c.sells_for_per_day = 1'000'000 + n * 1000;
  c.export_tax_per_day = 90'000;
  c.haul_per_day = 40'000;
  c.pg_used = 17000;
  c.pg_cap = 19000;
  c.cpu_used = 20000;
  c.cpu_cap = 21000;
  return c;
}

// Adds names, terms, planets and chains together, so that index s means the same system in
// plan_systems and plan_terms, and in the number each planet carries. With s = 1 and p = 4 the
// planet is "S2 5", barren, id 40000104. The factor of 100 keeps the ids of different systems
// apart while each has at most 100 planets.
void add_pi_plan_systems(app::PiScanResult& r) {
  for (int s = 0; s < 3; ++s) {
    r.plan_systems.emplace_back(fmt::format("S{}", s + 1), 0.3 * s);
    domain::CandidateTerms t;
    t.name = r.plan_systems.back().first;
    t.security = 0.3 * s;
    t.owner_tax = 0.05;
    t.per_head = 400;
    t.route_found = true;
    t.hs_jumps = 5;
    r.plan_terms.push_back(t);
    for (int p = 0; p < 10; ++p) {
      const std::int64_t id = 40000000 + s * 100 + p;
      r.planets.push_back({fmt::format("S{} {}", s + 1, p + 1), PLANET_TYPES[p % 4], id, static_cast<std::uint64_t>(s),
                           0.05, p % 3 == 0});
      for (int k = 0; k < 4; ++k) r.planet_chains[id].push_back(pi_chain(p * 4 + k));
    }
    for (int t4 = 0; t4 < 4; ++t4)
      for (int k = 0; k < 5; ++k) r.chains_by_type[{s, PLANET_TYPES[t4]}].push_back(pi_chain(t4 * 5 + k));
  }
}

}  // namespace

std::optional<app::Cfg> busiest_gank_cfg(std::vector<std::string>* centres) {
  const std::vector<std::string> highsec = highsec_centres();
  if (highsec.empty()) return std::nullopt;
  // The fixed seed and the plain remainder give the same picks for the same list of centres,
  // whichever standard library is used. A centre can be picked twice.
  std::mt19937_64 rng(26);
  std::vector<std::string> picked;
  for (int i = 0; i < 200; ++i) picked.push_back(highsec[rng() % highsec.size()]);
  std::optional<app::Cfg> best;
  std::size_t busiest = 0;
  for (int i = 0; i < 20; ++i) {
    app::Cfg cfg;
    cfg.center = picked[static_cast<std::size_t>(i)];
    auto area = app::gank_watch_area(cfg);
    // The strict comparison keeps the first of equally large areas and passes over an empty one,
    // so the result stays empty if no area has a system.
    if (area && area->systems.size() > busiest) {
      busiest = area->systems.size();
      best = cfg;
    }
  }
  if (centres) *centres = std::move(picked);
  return best;
}

app::PiScanResult pi_scan_fixture() {
  app::PiScanResult r;
  r.plan_name = "S1 + S2 + S3";
  r.hub_name = "Jita";
  r.cc_level = 5;
  r.fees = 0.04875;
  r.type_names = {{2268, "Aqueous Liquids"}, {2267, "Base Metals"}};
  r.recipes = {{121, {121, "Water", 1800, 3645, 20, {{2268, 3000}}, {}}},
               {122, {122, "Reactive Metals", 1800, 2398, 20, {{2267, 3000}}, {}}},
               {71, {71, "Mechanical Parts", 3600, 3689, 5, {{3645, 40}, {2398, 40}}, {}}}};
  r.schematic_tiers = {{121, 1}, {122, 1}, {71, 2}};
  add_pi_plan_systems(r);
  for (int i = 0; i < 40; ++i) {
    app::FinderRow f;
    f.name = fmt::format("F{}", i);
    f.security = -1 + i * 0.05;
    f.home_jumps = i;
    f.planet_counts = {{"barren", 3}, {"gas", 2}, {"lava", 1}};
    f.value_per_day = 5'000'000 - i * 10'000;
    f.colonies = 18;
    f.tax_rate = 0.1;
    f.per_head = 400;
    f.hs_jumps = 4;
    f.mine = i == 7;
    r.finder.push_back(f);
  }
  for (int p = 0; p < 5; ++p) {
    app::PiPilot pilot;
    pilot.name = fmt::format("Pilot {}", p);
    pilot.character_id = 90000000 + p;
    pilot.cc_level = 5;
    pilot.planet_slots = 6;
    for (int k = 0; k < 6; ++k) {
      pilot.colonies.push_back({"", "barren", 40000000 + k, 4, 12});
      // The second index runs through 0 to 29 once over the five pilots, matching the 30 planets:
      // p = 2 and k = 3 give 15. The colonies above instead repeat the same six planet ids for
      // each pilot.
      r.assignments.push_back(
          {static_cast<std::uint64_t>(p), static_cast<std::uint64_t>((p * 6 + k) % 30), pi_chain(k)});
    }
    r.pilots.push_back(pilot);
  }
  return r;
}

// Existing type information is kept, while daily rows with the same key are replaced, so it can
// run again on a filled home. The type goes in first and stays there if the user database then
// fails to open.
bool store_pi_fixture_rows(double now) {
  auto u = core::open_universe_db(core::universe_db_path());
  if (!u || !u->exec("INSERT OR IGNORE INTO type_info VALUES (3689, 'Mechanical Parts', 1, 'g', 43, "
                     "'Planetary Commodities', NULL, 1, 0.75, 1)")) {
    return false;
  }
  auto db = core::open_user_db(core::user_db_path());
  if (!db) return false;
  // One transaction covers all 10,950 rows (365 days x 5 pilots x 6 colonies), which spares SQLite
  // a commit for each.
  std::string sql = "BEGIN;";
  for (int d = 0; d < 365; ++d) {
    const std::string date = domain::unix_secs_to_date(now - d * 86400.0);
    for (int p = 0; p < 5; ++p)
      for (int k = 0; k < 6; ++k)
        sql += fmt::format("INSERT OR REPLACE INTO pi_daily VALUES ('{}', {}, {}, 3689, 120, 900000);", date,
                           90000000 + p, 40000000 + k);
  }
  sql += "COMMIT;";
  return db->exec(sql).has_value();
}

}  // namespace kestrin::bench
