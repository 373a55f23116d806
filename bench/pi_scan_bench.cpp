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
#include "support/pilots.hpp"
#include "support/test_env.hpp"

namespace {

using namespace kestrin;
using Clock = std::chrono::steady_clock;
using test::FakeReply;

constexpr auto DELAY = std::chrono::milliseconds(50);
constexpr int PILOTS = 10;
constexpr int COLONIES = 3;
constexpr int SYSTEMS = 30;
constexpr int PLANETS = 6;
constexpr std::int64_t FIRST_PILOT = 90'000'001;

FakeReply delayed(std::string body) {
  FakeReply r = FakeReply::json(std::move(body));
  r.content_type = "application/json; charset=UTF-8";  // left uncompressed by the fake
  r.delay = DELAY;
  return r;
}

void keep_connections(test::FakeServer& server) {
  server.set_keep_alive_secs(5);
  server.set_keep_alive_max_count(1'000'000);
}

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
  sql +=
      "INSERT INTO pi_schematics VALUES (121, 'Water', 1800, 3645, 20), (122, 'Reactive Metals', 1800, 2398, 20),"
      " (71, 'Mechanical Parts', 3600, 3689, 5);"
      "INSERT INTO pi_inputs VALUES (121, 2268, 3000), (122, 2267, 3000), (71, 3645, 40), (71, 2398, 40);"
      "INSERT INTO pi_pins VALUES (121, 1, 'Barren Basic Industry Facility'),"
      " (122, 2, 'Barren Basic Industry Facility'), (71, 3, 'Barren Advanced Industry Facility');"
      "INSERT INTO type_info VALUES (2268, 'Aqueous Liquids', 1, 'g', 42, 'c', NULL, 1, 0.01, 1),"
      " (2267, 'Base Metals', 1, 'g', 42, 'c', NULL, 1, 0.01, 1),"
      " (3645, 'Water', 1, 'g', 43, 'c', NULL, 1, 0.38, 1),"
      " (2398, 'Reactive Metals', 1, 'g', 43, 'c', NULL, 1, 0.38, 1),"
      " (3689, 'Mechanical Parts', 1, 'g', 43, 'c', NULL, 1, 0.75, 1),"
      " (2505, 'Command Center Upgrades', 1, 'g', 16, 'c', NULL, 1, 0.01, 1),"
      " (2495, 'Interplanetary Consolidation', 1, 'g', 16, 'c', NULL, 1, 0.01, 1),"
      " (2403, 'Customs Code Expertise', 1, 'g', 16, 'c', NULL, 1, 0.01, 1),"
      " (2256, 'Barren Launchpad', 1, 'g', 2, 'c', NULL, 1, 0, 0),"
      " (2848, 'Barren Extractor Control Unit', 1, 'g', 2, 'c', NULL, 1, 0, 0),"
      " (2473, 'Barren Basic Industry Facility', 1, 'g', 2, 'c', NULL, 1, 0, 0),"
      " (2474, 'Barren Advanced Industry Facility', 1, 'g', 2, 'c', NULL, 1, 0, 0);";
  return sql;
}

void serve(test::FakeServer& esi, test::FakeServer& fuzz) {
  const std::string skills =
      R"({"skills":[{"skill_id":2505,"trained_skill_level":4},{"skill_id":2495,"trained_skill_level":2}]})";
  for (int p = 0; p < PILOTS; ++p) {
    const std::int64_t id = FIRST_PILOT + p;
    esi.on("GET", fmt::format("/characters/{}/skills", id), delayed(skills));
    std::string colonies = "[";
    for (int c = 0; c < COLONIES; ++c) {
      const int s = (p * COLONIES + c) % SYSTEMS;
      if (c) colonies += ',';
      colonies += fmt::format(
          R"({{"planet_id":{},"solar_system_id":{},"planet_type":"barren","upgrade_level":4,"num_pins":3}})",
          planet_id(s, 0), system_id(s));
      esi.on("GET", fmt::format("/characters/{}/planets/{}", id, planet_id(s, 0)), delayed(R"({"pins":[]})"));
    }
    esi.on("GET", fmt::format("/characters/{}/planets", id), delayed(colonies + "]"));
  }
  esi.handle("GET", "/markets/10000002/history", [](const test::LoggedRequest&) { return delayed("[]"); });
  fuzz.handle("GET", "/aggregates/", [](const test::LoggedRequest&) {
    return delayed(
        R"({"3689":{"sell":{"min":"30000","orderCount":"12"}},"3645":{"sell":{"min":"400","orderCount":"9"}},)"
        R"("2398":{"sell":{"min":"500","orderCount":"9"}}})");
  });
}

double seconds_since(Clock::time_point t0) { return std::chrono::duration<double>(Clock::now() - t0).count(); }

}  // namespace

int main() {
  test::TempDir home("kestrin-pi-scan-bench");
  ::setenv("VARNHOLT_HOME", home.path().c_str(), 1);
  // The colony templates go to the Documents folder of a prefix inside the home.
  const auto templates = home.path() / "pfx/drive_c/users/steamuser/Documents/EVE/PlanetaryInteractionTemplates";
  std::filesystem::create_directories(templates);
  ::setenv("VARNHOLT_WINE_PREFIX", (home.path() / "pfx").c_str(), 1);
  test::FakeServer esi;
  test::FakeServer fuzz;
  keep_connections(esi);
  keep_connections(fuzz);
  ::setenv("VARNHOLT_ENDPOINTS", test::endpoints_text({{"esi", esi.url()}, {"fuzzwork", fuzz.url()}}).c_str(), 1);
  if (auto r = core::load_endpoints(); !r) return 1;
  auto c = core::config();
  core::apply_access_settings(c.client_id, "bench@example.org", c.callback_url);
  test::write_universe_sql(core::universe_db_path(), universe_sql());
  std::vector<core::Character> pilots;
  for (int p = 0; p < PILOTS; ++p) {
    pilots.push_back(test::pilot(FIRST_PILOT + p, fmt::format("Pilot {}", p + 1),
                                 {"esi-skills.read_skills.v1", "esi-planets.manage_planets.v1"}, "a", p == 0));
  }
  test::store_pilots(pilots);
  serve(esi, fuzz);

  const auto t0 = Clock::now();
  auto scan = app::run_pi_scan();
  const double wall = seconds_since(t0);
  if (!scan) {
    std::fprintf(stderr, "the PI scan failed: %s\n", scan.error().c_str());
    return 1;
  }
  const int histories = esi.count("GET", "/markets/10000002/history");
  const int in_turn = esi.total() - histories + fuzz.total();
  const double step = std::chrono::duration<double>(DELAY).count();
  const double floor = in_turn * step + std::ceil(histories / 6.0) * step;
  std::printf("figure pi_scan_50ms %.2f s\n", wall);
  std::printf("figure pi_scan_50ms_floor %.2f s\n", floor);
  std::printf("figure pi_scan_floor_ratio %.3f x\n", wall / floor);
  std::printf("figure pi_scan_requests_in_turn %d requests\n", in_turn);
  std::printf("figure pi_scan_requests_histories %d requests\n", histories);
  std::printf("figure pi_scan_pilots %zu pilots\n", scan->pilots.size());
  return 0;
}
