// The whole industry scan over the synthetic full-size static data of sde_gen, imported into a
// universe.db (in a child process, kept between runs under $TMPDIR/kestrin-industry-scan-bench;
// KESTRIN_BENCH_REIMPORT=1 imports it again) and given the real names the scan keys on: the
// skills it reads by name (category "Skill"), ships (category "Ship", some of them capitals),
// the six ore groups and meta group 1. Three pilots with every required skill at 5, 100 owned
// blueprints and 20,000 assets each; fakes on 127.0.0.1 answer ESI and Fuzzwork for every id.
//
// (a) a first scan, caches cold, the fakes answering at once; (b) a second scan, caches warm;
// (c) a first scan with 50 ms added to every request, against the floor its request counts
// give: Fuzzwork, public reads and pilot reads in sequence, the market histories over six
// workers. Peak memory is the process's resident high-water mark after (a) (the fakes run in
// the same process).
#include <fmt/format.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/industry/industry.hpp"
#include "app/industry/industry_page.hpp"
#include "app/readmodel/readmodel_routes.hpp"
#include "app/readmodel/readmodel_types.hpp"
#include "app/universe/star_map.hpp"
#include "bench_kit.hpp"
#include "core/cache.hpp"
#include "core/clock.hpp"
#include "core/config.hpp"
#include "core/endpoints.hpp"
#include "core/esi/esi.hpp"
#include "core/sde/sde_schema.hpp"
#include "core/sde/sde_sync.hpp"
#include "core/user_db.hpp"
#include "domain/dates.hpp"
#include "fakes/fake_server.hpp"
#include "sde_gen.hpp"
#include "support/pilots.hpp"
#include "support/test_env.hpp"

namespace {

using namespace kestrin;
using Clock = std::chrono::steady_clock;
using test::FakeReply;

constexpr int PILOTS = 3;
constexpr int OWNED = 100;
// A whole multiple of PER_PAGE, since the page count sent to the reader is the integer division
// 20,000 / 1,000 = 20.
constexpr int ASSETS = 20'000;
constexpr int PER_PAGE = 1000;
constexpr std::int64_t HOME_STATION = 60003760;  // the market hub's station
// The floor in main writes this as 0.05 s, so both must change together.
constexpr auto SLOW = std::chrono::milliseconds(50);

// The names the scan reads, given to required skills of the synthetic blueprints, the ships
// and ore among the synthetic types, and meta group 1 to a third of the types with a meta group.
constexpr const char* REAL_NAMES_SQL = R"sql(
UPDATE type_info SET category_name = 'Skill' WHERE id IN (SELECT DISTINCT skill_id FROM bp_skills);
UPDATE type_info SET name = CASE rank
    WHEN 0 THEN 'Industry' WHEN 1 THEN 'Advanced Industry' WHEN 2 THEN 'Mass Production'
    WHEN 3 THEN 'Advanced Mass Production' WHEN 4 THEN 'Reprocessing' WHEN 5 THEN 'Reprocessing Efficiency'
    WHEN 6 THEN 'Simple Ore Processing' WHEN 7 THEN 'Connections' ELSE 'Diplomacy' END
  FROM (SELECT id AS sid, ROW_NUMBER() OVER (ORDER BY id) - 1 AS rank FROM type_info
        WHERE category_name = 'Skill' ORDER BY id LIMIT 9)
  WHERE id = sid;
UPDATE type_info SET category_name = 'Ship', group_name = CASE id % 7
    WHEN 0 THEN 'Frigate' WHEN 1 THEN 'Cruiser' WHEN 2 THEN 'Battleship' WHEN 3 THEN 'Destroyer'
    WHEN 4 THEN 'Industrial' WHEN 5 THEN 'Freighter' ELSE 'Carrier' END
  WHERE id IN (SELECT product_id FROM bp_activity WHERE activity = 'manufacturing') AND id % 10 = 0
    AND category_name <> 'Skill';
UPDATE type_info SET group_name = CASE id % 6
    WHEN 0 THEN 'Veldspar' WHEN 1 THEN 'Scordite' WHEN 2 THEN 'Pyroxeres' WHEN 3 THEN 'Plagioclase'
    WHEN 4 THEN 'Omber' ELSE 'Kernite' END
  WHERE id IN (SELECT type_id FROM reprocess);
UPDATE type_info SET name = group_name || ' ' || id WHERE id IN (SELECT type_id FROM reprocess);
UPDATE type_info SET meta_group = 1 WHERE meta_group IS NOT NULL AND id % 3 = 0;
)sql";

double seconds_since(Clock::time_point t0) { return std::chrono::duration<double>(Clock::now() - t0).count(); }

// ru_maxrss is in KiB on Linux and never falls during the life of the process, so the moment of
// the call decides what the figure covers.
long peak_rss_kib() {
  rusage u{};
  ::getrusage(RUSAGE_SELF, &u);
  return u.ru_maxrss;
}

// Imports the archive and names the types, in a child process so the import's memory is not
// counted here.
struct Universe {
  // In order of id. The jobs in script_fakes take the first ten and asset_page takes an index
  // modulo the size, so there must be at least ten types.
  std::vector<std::int64_t> types;
  std::vector<std::int64_t> skills;  // every required skill
  // Pilot 1 gets the first hundred, pilot 2 the next; with too few candidates the list is shorter
  // and the last pilots get fewer or none.
  std::vector<std::int64_t> owned;   // blueprints the pilots own, 100 each
  std::vector<std::int64_t> ores;    // types with reprocessing rows
  std::set<std::int64_t> products;
  std::set<std::int64_t> blueprints;
  // Stays 0 when the station or its system is not found.
  std::int64_t home_system = 0;
  std::size_t candidates = 0;
};

// Collects from universe.db what the fakes need to give fitting answers. Returns an empty Universe
// when the database does not open, and a query that fails leaves its list empty.
Universe read_universe() {
  Universe u;
  auto db = core::open_universe_plain();
  if (!db) return u;
  (void)db->each("SELECT id FROM type_info ORDER BY id", [&](const core::Row& r) { u.types.push_back(*r.i64(0)); });
  (void)db->each("SELECT DISTINCT skill_id FROM bp_skills", [&](const core::Row& r) { u.skills.push_back(*r.i64(0)); });
  (void)db->each("SELECT DISTINCT type_id FROM reprocess", [&](const core::Row& r) { u.ores.push_back(*r.i64(0)); });
  (void)db->each("SELECT bp_id, product_id FROM bp_activity WHERE activity = 'manufacturing' AND product_id > 0",
                 [&](const core::Row& r) {
                   // The two sets let the price handler tell blueprints and products from plain
                   // materials.
                   u.blueprints.insert(*r.i64(0));
                   u.products.insert(*r.i64(1));
                 });
  // Blueprints whose product has a market entry and either no meta group or meta group 1. The
  // order by id makes the choice of owned blueprints the same in every run.
  std::vector<std::int64_t> buildable;
  (void)db->each(
      "SELECT a.bp_id FROM bp_activity a JOIN type_info t ON t.id = a.product_id WHERE a.activity = 'manufacturing'"
      " AND t.market <> 0 AND (t.meta_group IS NULL OR t.meta_group = 1) ORDER BY a.bp_id",
      [&](const core::Row& r) { buildable.push_back(*r.i64(0)); });
  u.candidates = buildable.size();
  // Takes every third candidate, so owned blueprints are spread among ones that must be bought.
  // 300 of them need at least 898 candidates, as the last one is at index 897.
  for (std::size_t i = 0; i < buildable.size() && u.owned.size() < PILOTS * OWNED; i += 3)
    u.owned.push_back(buildable[i]);
  // There are two layers to test: whether the query worked, and whether it gave a value. Only when
  // both hold may the value be read with two stars.
  if (auto system = db->query_i64("SELECT system_id FROM npc_stations WHERE id = ?1", HOME_STATION);
      system && *system) {
    u.home_system = **system;
  }
  return u;
}

std::string history_text() {
  const std::string today = core::today_utc();
  std::string out = "[";
  for (int i = 30; i >= 1; --i) {
    if (i != 30) out += ',';
    out += fmt::format(R"({{"date":"{}","average":{},"highest":110.0,"lowest":90.0,"order_count":40,"volume":{}}})",
                       domain::date_minus_days(today, i), 5e6, 50 + i);
  }
  return out + "]";
}

// Called by the fake while a scan waits for the answer, so the time to build the text is part of
// the scan's time, unlike the texts script_fakes prepares beforehand.
std::string asset_page(const Universe& u, int pilot, int page) {
  std::string out = "[";
  for (int k = 0; k < PER_PAGE; ++k) {
    // Counts on across the pages, so page 2 starts at n = 1,000 and no item id appears twice for
    // one pilot.
    const std::int64_t n = static_cast<std::int64_t>(page - 1) * PER_PAGE + k;
    const std::int64_t item = 1'000'000'000'000 + pilot * 10'000'000LL + n;
    // One asset in four lies at the home station. The others are spread over 375 ids, because 500
    // is a multiple of 4 and the remainders divisible by 4 never get here; n = 6 gives 60,000,019.
    const std::int64_t location = n % 4 == 0 ? HOME_STATION : 60'000'001 + 3 * (n % 500);
    // One asset in five is a type that can be reprocessed; when there are none, the plain type
    // list is used, which also avoids a remainder by zero.
    const std::int64_t type = n % 5 == 0 && !u.ores.empty() ? u.ores[n % u.ores.size()] : u.types[n % u.types.size()];
    if (k) out += ',';
    out += fmt::format(R"({{"is_singleton":false,"item_id":{},"location_flag":"Hangar","location_id":{},)"
                       R"("location_type":"station","quantity":{},"type_id":{}}})",
                       item, location, 1 + n % 5000, type);
  }
  return out + "]";
}

struct Fakes {
  test::FakeServer esi;
  test::FakeServer fuzz;
  // Atomic because main changes it while the servers' threads read it.
  std::atomic<int> delay_ms{0};

  FakeReply reply(std::string body) const {
    FakeReply r = FakeReply::json(std::move(body));
    r.content_type = "application/json; charset=UTF-8";
    // Read anew for each answer, so the same handlers serve the fast scans and the slow one
    // without being set up again.
    r.delay = std::chrono::milliseconds(delay_ms.load());
    return r;
  }
};

// Sets up the answers of both fakes. The handlers hold f and u by reference, so both must live as
// long as the servers do. Texts that are the same for every request are built once here and copied
// into the handlers; the others are built per request.
void script_fakes(Fakes& f, const Universe& u) {
  for (auto* server : {&f.esi, &f.fuzz}) {
    server->set_keep_alive_secs(5);
    server->set_keep_alive_max_count(1'000'000);
  }
  nlohmann::json skills = nlohmann::json::array();
  for (auto id : u.skills) skills.push_back({{"skill_id", id}, {"trained_skill_level", 5}});
  const std::string skills_text = nlohmann::json{{"skills", skills}}.dump();
  // Indexed by pilot id, so slot 0 stays unused.
  std::vector<std::string> blueprints(PILOTS + 1);
  for (int p = 1; p <= PILOTS; ++p) {
    nlohmann::json list = nlohmann::json::array();
    // Pilot 2 takes the owned blueprints 100 to 199. The second condition ends the list early when
    // fewer were found.
    for (int i = 0; i < OWNED && (p - 1) * OWNED + i < static_cast<int>(u.owned.size()); ++i) {
      // Item ids leave room for 1,000 blueprints per pilot: pilot 2 has 9,002,000 to 9,002,099.
      // Even entries have runs of -1, odd ones have 10.
      list.push_back({{"type_id", u.owned[(p - 1) * OWNED + i]},
                      {"item_id", 9'000'000 + p * 1000 + i},
                      {"runs", i % 2 == 0 ? -1 : 10},
                      {"material_efficiency", 10},
                      {"time_efficiency", 20}});
    }
    blueprints[p] = list.dump();
  }
  const std::string history = history_text();
  // One handler serves all the reads of a pilot and tells them apart by the end of the path. The
  // id is the number before the next slash, and a path that matches no case gets an empty list.
  f.esi.handle("GET", "/characters/*", [&f, &u, skills_text, blueprints](const test::LoggedRequest& r) {
    const auto rest = r.path.substr(std::string("/characters/").size());
    const int id = std::stoi(rest);
    if (rest.ends_with("/skills")) return f.reply(skills_text);
    if (rest.ends_with("/blueprints")) return f.reply(blueprints.at(id));
    if (rest.ends_with("/assets")) {
      const int page = std::stoi(r.param("page").value_or("1"));
      // The X-Pages header tells the reader to ask for 20 pages; without it there would be no sign
      // of more than the first.
      return f.reply(asset_page(u, id, page)).header("X-Pages", std::to_string(ASSETS / PER_PAGE));
    }
    if (rest.ends_with("/industry/jobs")) {
      nlohmann::json jobs = nlohmann::json::array();
      // Even jobs have the home station as their facility. Odd ones have five different structure
      // ids from 1,020,000,000,001 to 1,020,000,000,009, which the structure handler below can
      // name.
      for (int j = 0; j < 10; ++j) {
        jobs.push_back({{"facility_id", j % 2 == 0 ? HOME_STATION : 1'020'000'000'000 + j},
                        {"activity_id", j % 2 == 0 ? 1 : 3},
                        {"status", "active"},
                        {"runs", 5},
                        {"product_type_id", u.types[j]},
                        {"end_date", fmt::format("2026-12-{:02}T00:00:00Z", 1 + j)}});
      }
      return f.reply(jobs.dump());
    }
    if (rest.ends_with("/contracts")) {
      nlohmann::json contracts = nlohmann::json::array();
      // Every pilot gets the same 20 contracts, with the issuer going round the three pilots, so
      // each list also holds contracts issued by the other two.
      for (int c = 0; c < 20; ++c) {
        contracts.push_back({{"type", "courier"},
                             {"issuer_id", 1 + c % PILOTS},
                             {"date_issued", fmt::format("2026-11-{:02}T00:00:00Z", 1 + c)},
                             {"status", "outstanding"},
                             {"start_location_id", 60008494},
                             {"end_location_id", 60'000'001 + 3 * c},
                             {"volume", 1000.0},
                             {"collateral", 1e8},
                             {"reward", 1e6 + c}});
      }
      return f.reply(contracts.dump());
    }
    if (rest.ends_with("/standings")) return f.reply(R"([{"from_id":1000035,"standing":3.0}])");
    return f.reply("[]");
  });
  // One long answer with a row for every type, at prices from 1,000 to 1,976. It is built again
  // for each request.
  f.esi.handle("GET", "/markets/prices", [&f, &u](const test::LoggedRequest&) {
    std::string out = "[";
    for (std::size_t i = 0; i < u.types.size(); ++i) {
      if (i) out += ',';
      out += fmt::format(R"({{"type_id":{},"adjusted_price":{},"average_price":{}}})", u.types[i], 1000 + i % 977,
                         1000 + i % 977);
    }
    return f.reply(out + "]");
  });
  f.esi.handle("GET", "/industry/systems", [&f, &u](const test::LoggedRequest&) {
    return f.reply(
        fmt::format(R"([{{"solar_system_id":{},"cost_indices":[{{"activity":"manufacturing","cost_index":0.0312}}]}}])",
                    u.home_system));
  });
  // Every type has the same history, as the path is not looked at.
  f.esi.handle("GET", "/markets/*", [&f, history](const test::LoggedRequest&) { return f.reply(history); });
  f.esi.handle("GET", "/universe/structures/*", [&f](const test::LoggedRequest& r) {
    // 21 is the length of "/universe/structures/", so what is left is the structure's id, and each
    // structure gets its own name.
    return f.reply(fmt::format(R"({{"name":"Lab {}","solar_system_id":30000142}})", r.path.substr(21)));
  });
  f.esi.handle("POST", "/universe/names", [&f](const test::LoggedRequest& r) {
    nlohmann::json out = nlohmann::json::array();
    // With false as its third argument, parse throws nothing: a body that is not JSON gives a
    // discarded value, which is no array, and the answer is an empty list.
    auto ids = nlohmann::json::parse(r.body, nullptr, false);
    if (ids.is_array()) {
      for (const auto& id : ids) {
        out.push_back({{"id", id}, {"name", fmt::format("Station {}", id.dump())}, {"category", "station"}});
      }
    }
    return f.reply(out.dump());
  });
  f.fuzz.handle("GET", "/aggregates/", [&f, &u](const test::LoggedRequest& r) {
    std::string out = "{";
    // Without a types parameter the stream is empty, the loop never runs and the answer is "{}".
    std::stringstream types(r.param("types").value_or(""));
    bool first = true;
    for (std::string id; std::getline(types, id, ',');) {
      // Throws on text that does not start with a number, so the ids in the request must be
      // numeric.
      const std::int64_t n = std::stoll(id);
      if (!first) out += ',';
      first = false;
      // Products sell well above their materials; blueprints cost a few million.
      const double sell = u.products.contains(n)     ? 5e6 + static_cast<double>(n % 997) * 1e4
                          : u.blueprints.contains(n) ? 2e6 + static_cast<double>(n % 89) * 1e4
                                                     : 10.0 + static_cast<double>(n % 91);
      // The prices go out as JSON strings, with the buy price at 90 % of the sell price. A plain
      // material with id 34 sells at 10 + 34 = 44. An id that is both a product and a blueprint is
      // priced as a product, since that is tested first.
      out += fmt::format(
          R"("{}":{{"buy":{{"max":"{}","orderCount":"5"}},"sell":{{"min":"{}","orderCount":"7","volume":"1000"}}}})",
          id, sell * 0.9, sell);
    }
    return f.reply(out + "}");
  });
}

struct Run {
  double secs = 0;
  std::size_t rows = 0;
  // Set only when the scan worked; otherwise error holds the reason.
  std::optional<app::IndustryScan> scan;
  std::string error;
  std::map<std::string, int> requests;  // by kind
  int total = 0;
};

// Sorts a request into one of the four kinds the floor is worked out from. Market reads that do
// not end in /history, such as /markets/prices, count as public.
std::string kind_of(const test::LoggedRequest& r, bool fuzzwork) {
  if (fuzzwork) return "fuzzwork";
  if (r.path.starts_with("/characters/")) return "pilot";
  if (r.path.starts_with("/markets/") && r.path.ends_with("/history")) return "history";
  return "public";
}

// Runs one scan and counts the requests it caused. It leaves the caches alone, so whether the scan
// is cold or warm depends on what the caller did before.
Run scan_once(Fakes& f) {
  // Empties both logs, or the requests of the scan before would be counted again.
  f.esi.clear_log();
  f.fuzz.clear_log();
  Run run;
  const auto t0 = Clock::now();
  auto scan = app::run_industry_scan();
  // Taken before the logs are gone through, so the counting is not part of the time.
  run.secs = seconds_since(t0);
  if (scan) {
    // Read before the move below, which may leave the scan's rows empty.
    run.rows = scan->rows.size();
    run.scan = std::move(*scan);
  } else {
    run.error = scan.error();
  }
  for (const auto& r : f.esi.requests()) ++run.requests[kind_of(r, false)];
  for (const auto& r : f.fuzz.requests()) ++run.requests[kind_of(r, true)];
  run.total = f.esi.total() + f.fuzz.total();
  return run;
}

// Empties both the response cache and the two tables of the cache file; with either left full, the
// next scan would send fewer requests than a first one. The tables are left as they are when the
// file does not open.
void cold_caches() {
  core::clear_esi_response_cache();
  if (auto db = core::open_cache_connection(core::config().static_cache_path)) {
    (void)db->exec("DELETE FROM ttl");
    (void)db->exec("DELETE FROM static");
  }
}

// Best of five builds of one industry tab over the scan with its rows repeated up to 1,000.
std::pair<double, std::size_t> page_figures(const app::IndustryScan& scan, const char* tab) {
  // A copy, so the caller's scan keeps its own rows and can be used for the next tab.
  app::IndustryScan big = scan;
  // Goes round the original rows: 400 rows become two full rounds and the first 200 again. A scan
  // of 1,000 rows or more stays as it is, and an empty one stays empty.
  for (std::size_t i = 0; big.rows.size() < 1000 && !scan.rows.empty(); ++i) {
    big.rows.push_back(scan.rows[i % scan.rows.size()]);
  }
  {
    // The lock covers only the swap of the shared result and is released at the end of this block,
    // before the timed builds start.
    std::lock_guard lock(app::INDUSTRY_SCAN.mutex);
    app::INDUSTRY_SCAN.result = std::make_shared<const app::IndustryScan>(std::move(big));
  }
  // Starts above any real time, so the first build sets it.
  double best = 1e300;
  std::size_t size = 0;
  for (int i = 0; i < 5; ++i) {
    const auto t0 = Clock::now();
    size = app::render_industry_page(tab, std::nullopt, "").size();
    best = std::min(best, seconds_since(t0));
  }
  return {best * 1000.0, size};
}

}  // namespace

int main() {
  // A fixed folder, not one that is removed at the end, so the imported universe.db is still there
  // for the next run.
  const auto home = std::filesystem::temp_directory_path() / "kestrin-industry-scan-bench";
  std::filesystem::create_directories(home);
  ::setenv("VARNHOLT_HOME", home.c_str(), 1);
  ::setenv("VARNHOLT_ENDPOINTS", test::endpoints_text({}).c_str(), 1);
  if (auto r = core::load_endpoints(); !r) return 1;
  // Must come before read_universe, which opens the database this call provides.
  if (!bench::ensure_named_universe(REAL_NAMES_SQL)) {
    std::fprintf(stderr, "could not import the synthetic static data\n");
    return 1;
  }
  // Declared before the fakes, so that it is destroyed after them: their handlers read it for as
  // long as the servers run.
  const Universe u = read_universe();
  Fakes fakes;
  script_fakes(fakes, u);
  test::ScopedEndpoints endpoints({{"esi", fakes.esi.url()}, {"fuzzwork", fakes.fuzz.url()}});
  std::vector<core::Character> pilots;
  const std::vector<std::string> scopes = {"esi-skills.read_skills.v1",
                                           "esi-characters.read_standings.v1",
                                           "esi-characters.read_blueprints.v1",
                                           "esi-assets.read_assets.v1",
                                           "esi-industry.read_character_jobs.v1",
                                           "esi-markets.read_character_orders.v1",
                                           "esi-contracts.read_character_contracts.v1"};
  for (int p = 1; p <= PILOTS; ++p) {
    auto c = test::pilot(p, fmt::format("Pilot {}", p), scopes, "a", p == 1);
    // Only the first pilot has this role; the others keep the one test::pilot gave them.
    if (p == 1) c.role = "trader";
    pilots.push_back(c);
  }
  test::store_pilots(pilots);
  // The folder is kept between runs, so settings saved by an earlier run could change the scan;
  // deleting them gives every run the same start.
  if (auto db = core::open_user_db(core::user_db_path())) (void)db->exec("DELETE FROM settings");

  cold_caches();
  const Run cold = scan_once(fakes);
  // Read before the other scans and the page builds, as the high-water mark would otherwise
  // include them.
  const long peak_kib = peak_rss_kib();
  // No clearing in between, so this scan finds the caches as the first one left them.
  const Run warm = scan_once(fakes);
  // The warm scan left the caches full; without this the slow scan would skip requests and its
  // time could not be set against the floor.
  cold_caches();
  fakes.delay_ms = static_cast<int>(SLOW.count());
  const Run slow = scan_once(fakes);
  fakes.delay_ms = 0;
  // A scan that failed has no result, so the program stops here, before cold.scan is dereferenced
  // below.
  for (const Run* r : {&cold, &warm, &slow}) {
    if (!r->error.empty()) {
      std::fprintf(stderr, "scan failed: %s\n", r->error.c_str());
      return 1;
    }
  }
  const auto make = page_figures(*cold.scan, "make");
  const auto build = page_figures(*cold.scan, "build");
  // Looks the kind up with find, so a kind with no requests counts 0 and the const map is not
  // added to.
  auto count = [](const Run& r, const char* kind) {
    auto it = r.requests.find(kind);
    return it != r.requests.end() ? it->second : 0;
  };
  // Taken from the slow scan itself, so the floor and the measured time belong to the same
  // requests.
  const int sequential = count(slow, "fuzzwork") + count(slow, "pilot") + count(slow, "public");
  const int histories = count(slow, "history");
  // Requests in sequence cost 0.05 s each, histories 0.05 s per round of six. 100 in sequence and
  // 601 histories give 5 + 0.05 x 101 = 10.05 s, the last round being counted in full even with
  // one request in it.
  const double floor = 0.05 * sequential + 0.05 * std::ceil(histories / 6.0);

  std::printf("figure industry_scan_types %zu types\n", u.types.size());
  std::printf("figure industry_scan_candidates %zu blueprints\n", u.candidates);
  std::printf("figure industry_scan_rows %zu rows\n", cold.rows);
  std::printf("figure industry_scan_cold %.3f s\n", cold.secs);
  std::printf("figure industry_scan_peak_rss %.1f MiB\n", static_cast<double>(peak_kib) / 1024.0);
  std::printf("figure industry_scan_warm %.3f s\n", warm.secs);
  std::printf("figure industry_scan_warm_requests %d requests\n", warm.total);
  std::printf("figure industry_scan_slow %.2f s\n", slow.secs);
  std::printf("figure industry_scan_slow_floor %.2f s\n", floor);
  // 1.0 would mean that the scan took no longer than the added delays; what is above it is the
  // scan's own work and that of the fakes.
  std::printf("figure industry_scan_slow_floor_ratio %.3f x\n", slow.secs / floor);
  // These counts are from the slow scan, the same ones the floor is built on.
  for (const char* kind : {"fuzzwork", "pilot", "public", "history"}) {
    std::printf("figure industry_scan_requests_%s %d requests\n", kind, count(slow, kind));
  }
  std::printf("figure industry_page_make_1000 %.2f ms\n", make.first);
  std::printf("figure industry_page_make_1000_size %zu bytes\n", make.second);
  std::printf("figure industry_page_build_1000 %.2f ms\n", build.first);
  std::printf("figure industry_page_build_1000_size %zu bytes\n", build.second);
  return 0;
}
