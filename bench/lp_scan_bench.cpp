// The whole LP store scan (run_lp_scan) against fakes on 127.0.0.1 that answer every request
// after 50 ms, as a distant ESI and Fuzzwork do: 10 pilots holding points at 5 of 20
// corporations each, every corporation's store with 60 offers over 400 types (a third with
// hand-in items), a 30-day history for every type.
//
// The floor is what the scan's rate limits allow at 50 ms a request: the requests it makes one
// after another (each pilot's points, the factions, Fuzzwork, the station names) in sequence,
// each corporation and then its store over the scan's corporation workers, and the market
// histories over the six sell-speed workers.
// Figures: the scan with empty caches, the floor, their ratio (goal: at most 1.2) and the
// request counts by kind.
#include <fmt/format.h>
#include <stdlib.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "app/lp/lp_scan.hpp"
#include "core/cache.hpp"
#include "core/clock.hpp"
#include "core/config.hpp"
#include "core/endpoints.hpp"
#include "core/esi/esi.hpp"
#include "core/sde/sde_schema.hpp"
#include "domain/dates.hpp"
#include "fakes/fake_server.hpp"
#include "fixtures/universe_fixture.hpp"
#include "scan_floor.hpp"
#include "support/test_env.hpp"

namespace {

using namespace kestrin;

constexpr int PILOTS = 10;
constexpr int CORPORATIONS = 20;
constexpr int CORPS_PER_PILOT = 5;
constexpr int OFFERS = 60;
constexpr int TYPES = 400;
constexpr std::int64_t FIRST_CORP = 1'000'100;
constexpr std::int64_t FIRST_TYPE = 30'000;
constexpr std::int64_t FIRST_PILOT = 90'000'001;

// The Forge's hub and one high-security station of every corporation near it.
std::string universe_sql() {
  std::string sql =
      "INSERT INTO regions VALUES (10000002, 'The Forge');"
      "INSERT INTO systems VALUES (30000142, 'Jita', 20000020, 10000002, 0.9459, NULL);";
  for (int c = 0; c < CORPORATIONS; ++c) {
    const std::int64_t system = 30'001'000 + c;
    sql += fmt::format("INSERT INTO systems VALUES ({}, 'System {}', 20000020, 10000002, 0.8, NULL);", system, c);
    sql += fmt::format("INSERT INTO gates VALUES (30000142, {}), ({}, 30000142);", system, system);
    sql += fmt::format("INSERT INTO npc_stations VALUES ({}, {}, {}, 'Plant', 0.5, 0.05, 1, 1);", 60'100'000 + c,
                       system, FIRST_CORP + c);
  }
  for (int t = 0; t < TYPES; ++t) {
    sql += fmt::format("INSERT INTO type_info VALUES ({}, 'Item {}', 1, 'Widget', 7, 'Module', NULL, 1, 1.0, 1);",
                       FIRST_TYPE + t, t);
  }
  return sql;
}

std::string offers_json(int corp) {
  std::string out = "[";
  for (int o = 0; o < OFFERS; ++o) {
    const std::int64_t type = FIRST_TYPE + (corp * 37 + o * 7) % TYPES;
    std::string items = "[]";
    if (o % 3 == 0) items = fmt::format(R"([{{"type_id":{},"quantity":5}}])", FIRST_TYPE + (type + 11) % TYPES);
    if (o) out += ',';
    out += fmt::format(R"({{"offer_id":{},"type_id":{},"quantity":1,"lp_cost":{},"isk_cost":{},"required_items":{}}})",
                       corp * 1000 + o, type, 500 + o * 25, 100000 + o * 1000, items);
  }
  return out + "]";
}

std::string history_json() {
  const std::string today = core::today_utc();
  std::string out = "[";
  for (int i = 30; i >= 1; --i) {
    if (i != 30) out += ',';
    out += fmt::format(R"({{"date":"{}","average":2000000.0,"highest":2100000.0,"lowest":1900000.0,)"
                       R"("order_count":40,"volume":{}}})",
                       domain::date_minus_days(today, i), 50 + i);
  }
  return out + "]";
}

std::string aggregates_json() {
  std::string out = "{";
  for (int t = 0; t < TYPES; ++t) {
    if (t) out += ',';
    out += fmt::format(R"("{}":{{"sell":{{"min":"{}","orderCount":"12"}},"buy":{{"max":"{}","orderCount":"8"}}}})",
                       FIRST_TYPE + t, 2'000'000 + t * 1000, 1'800'000 + t * 1000);
  }
  return out + "}";
}

void serve_esi(test::FakeServer& esi) {
  for (int p = 0; p < PILOTS; ++p) {
    std::string points = "[";
    for (int k = 0; k < CORPS_PER_PILOT; ++k) {
      if (k) points += ',';
      points += fmt::format(R"({{"corporation_id":{},"loyalty_points":{}}})", FIRST_CORP + (p * 3 + k) % CORPORATIONS,
                            50'000 + 1000 * k);
    }
    esi.on("GET", fmt::format("/characters/{}/loyalty/points", FIRST_PILOT + p), bench::delayed_json(points + "]"));
  }
  esi.on("GET", "/universe/factions", bench::delayed_json(R"([{"faction_id":500001,"name":"Caldari State"}])"));
  for (int c = 0; c < CORPORATIONS; ++c) {
    esi.on("GET", fmt::format("/corporations/{}", FIRST_CORP + c),
           bench::delayed_json(fmt::format(R"({{"name":"Corporation {}","faction_id":500001}})", c)));
    esi.on("GET", fmt::format("/loyalty/stores/{}/offers", FIRST_CORP + c), bench::delayed_json(offers_json(c)));
  }
  const std::string history = history_json();
  esi.handle("GET", "/markets/10000002/history",
             [history](const test::LoggedRequest&) { return bench::delayed_json(history); });
  esi.handle("POST", "/universe/names", [](const test::LoggedRequest&) { return bench::delayed_json("[]"); });
}

}  // namespace

int main() {
  test::TempDir home("kestrin-lp-scan-bench");
  test::FakeServer esi;
  test::FakeServer fuzz;
  if (!bench::start_distant_home(home, esi, fuzz)) return 1;
  test::write_universe_sql(core::universe_db_path(), universe_sql());
  bench::store_scan_pilots(PILOTS, FIRST_PILOT, {std::string(app::LP_LOYALTY_SCOPE)});
  serve_esi(esi);
  const std::string aggregates = aggregates_json();
  fuzz.handle("GET", "/aggregates/",
              [aggregates](const test::LoggedRequest&) { return bench::delayed_json(aggregates); });

  return bench::time_scan_against_floor("lp_scan", esi, fuzz, app::run_lp_scan,
                                        [](const auto& scan) {
                                          std::printf("figure lp_scan_rows %zu rows\n", scan.rows.size());
                                        },
                                        {{{"/corporations/", "/loyalty/stores/"}, app::LP_CORPORATION_WORKERS}});
}
