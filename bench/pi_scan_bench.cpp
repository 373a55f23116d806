// The whole PI scan (run_pi_scan) against fakes on 127.0.0.1 that answer every request after
// 50 ms, as a distant ESI and Fuzzwork do: 10 pilots with the planetary skills, each with three
// colonies, over a map of 30 high-security systems of 6 planets each around the hub, with the
// Barren chain of Mechanical Parts.
//
// The floor is what the scan's rate limits allow at 50 ms a request: the requests it makes one
// after another (each pilot's skills, colonies and colony layouts, Fuzzwork) in sequence, and
// the market histories over the six sell-speed workers. Figures: the scan with empty caches,
// the floor, their ratio (goal: at most 1.2) and the request counts by kind.
#include <fmt/format.h>
#include <stdlib.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "app/pi/pi_scan.hpp"
#include "core/config.hpp"
#include "core/endpoints.hpp"
#include "core/sde/sde_schema.hpp"
#include "fakes/fake_server.hpp"
#include "fixtures/universe_fixture.hpp"
#include "scan_floor.hpp"
#include "support/test_env.hpp"

namespace {

using namespace kestrin;

constexpr int PILOTS = 10;
constexpr int COLONIES = 3;
constexpr int SYSTEMS = 30;
constexpr int PLANETS = 6;
constexpr std::int64_t FIRST_PILOT = 90'000'001;

std::int64_t system_id(int s) { return 30'002'000 + s; }
std::int64_t planet_id(int s, int p) { return 40'100'000 + s * 10 + p; }

// A chain of high-security systems from the hub, each with Barren and Gas planets, the Barren
// chain of Mechanical Parts, the planetary skills and the Barren pin types.
std::string universe_sql() {
  std::string sql = "INSERT INTO systems VALUES (30000142, 'Jita', 20000020, 10000002, 0.95, NULL);";
  for (int s = 0; s < SYSTEMS; ++s) {
    const std::int64_t prev = s == 0 ? 30000142 : system_id(s - 1);
    sql += fmt::format("INSERT INTO systems VALUES ({}, 'System {}', 20000020, 10000002, 0.{}, NULL);", system_id(s), s,
                       5 + s % 5);
    sql += fmt::format("INSERT INTO gates VALUES ({}, {}), ({}, {});", prev, system_id(s), system_id(s), prev);
    for (int p = 0; p < PLANETS; ++p) {
      sql += fmt::format("INSERT INTO planets VALUES ({}, {}, {}, {});", planet_id(s, p), system_id(s),
                         p % 3 == 2 ? 13 : 2016, p + 1);
    }
  }
  return sql + test::fixture_text("universe_barren_chain.sql");
}

void serve(test::FakeServer& esi, test::FakeServer& fuzz) {
  const std::string skills =
      R"({"skills":[{"skill_id":2505,"trained_skill_level":4},{"skill_id":2495,"trained_skill_level":2}]})";
  for (int p = 0; p < PILOTS; ++p) {
    const std::int64_t id = FIRST_PILOT + p;
    esi.on("GET", fmt::format("/characters/{}/skills", id), bench::delayed_json(skills));
    std::string colonies = "[";
    for (int c = 0; c < COLONIES; ++c) {
      const int s = (p * COLONIES + c) % SYSTEMS;
      if (c) colonies += ',';
      colonies += fmt::format(
          R"({{"planet_id":{},"solar_system_id":{},"planet_type":"barren","upgrade_level":4,"num_pins":3}})",
          planet_id(s, 0), system_id(s));
      esi.on("GET", fmt::format("/characters/{}/planets/{}", id, planet_id(s, 0)),
             bench::delayed_json(R"({"pins":[]})"));
    }
    esi.on("GET", fmt::format("/characters/{}/planets", id), bench::delayed_json(colonies + "]"));
  }
  esi.handle("GET", "/markets/10000002/history", [](const test::LoggedRequest&) { return bench::delayed_json("[]"); });
  fuzz.handle("GET", "/aggregates/", [](const test::LoggedRequest&) {
    return bench::delayed_json(
        R"({"3689":{"sell":{"min":"30000","orderCount":"12"}},"3645":{"sell":{"min":"400","orderCount":"9"}},)"
        R"("2398":{"sell":{"min":"500","orderCount":"9"}}})");
  });
}

}  // namespace

int main() {
  test::TempDir home("kestrin-pi-scan-bench");
  // The colony templates go to the Documents folder of a prefix inside the home.
  const auto templates = home.path() / "pfx/drive_c/users/steamuser/Documents/EVE/PlanetaryInteractionTemplates";
  std::filesystem::create_directories(templates);
  ::setenv("VARNHOLT_WINE_PREFIX", (home.path() / "pfx").c_str(), 1);
  test::FakeServer esi;
  test::FakeServer fuzz;
  if (!bench::start_distant_home(home, esi, fuzz)) return 1;
  test::write_universe_sql(core::universe_db_path(), universe_sql());
  bench::store_scan_pilots(PILOTS, FIRST_PILOT, {"esi-skills.read_skills.v1", "esi-planets.manage_planets.v1"});
  serve(esi, fuzz);

  return bench::time_scan_against_floor("pi_scan", esi, fuzz, app::run_pi_scan, [](const auto& scan) {
    std::printf("figure pi_scan_pilots %zu pilots\n", scan.pilots.size());
  });
}
