// The invention scan over the synthetic full-size static data of sde_gen (imported into a
// universe.db in a child process, kept between runs under $TMPDIR/kestrin-invention-bench;
// KESTRIN_BENCH_REIMPORT=1 imports it again), with 10,000 cached market histories of 400 days
// (every invention's product among them), ten pilots with every invention skill at 5 and fakes
// on 127.0.0.1 answering Fuzzwork and ESI at once. The floor is reading and parsing those cached
// histories once, which the scan does as one of its steps.
#include <fmt/format.h>
#include <stdlib.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <mutex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/industry/industry.hpp"
#include "app/industry/industry_inputs.hpp"
#include "app/industry/industry_invention.hpp"
#include "app/readmodel/readmodel_history.hpp"
#include "bench_kit.hpp"
#include "core/cache.hpp"
#include "core/config.hpp"
#include "core/endpoints.hpp"
#include "core/sde/sde_schema.hpp"
#include "fakes/fake_server.hpp"
#include "support/test_env.hpp"

namespace {

using namespace kestrin;
using Clock = std::chrono::steady_clock;
using test::FakeReply;

// A target for the seeding and not a limit on products: if there were more products than this, all
// of them would still get a history.
constexpr int HISTORIES = 10'000;
constexpr int DAYS = 400;
constexpr int PILOTS = 10;
constexpr int RUNS = 5;

// Eight types become the decryptors and a few skills encryption skills, so both code paths run.
constexpr const char* NAMES_SQL = R"sql(
UPDATE type_info SET name = CASE rank
    WHEN 0 THEN 'Accelerant Decryptor' WHEN 1 THEN 'Attainment Decryptor' WHEN 2 THEN 'Augmentation Decryptor'
    WHEN 3 THEN 'Optimized Attainment Decryptor' WHEN 4 THEN 'Optimized Augmentation Decryptor'
    WHEN 5 THEN 'Parity Decryptor' WHEN 6 THEN 'Process Decryptor' ELSE 'Symmetry Decryptor' END
  FROM (SELECT id AS tid, ROW_NUMBER() OVER (ORDER BY id) - 1 AS rank FROM type_info
        WHERE id NOT IN (SELECT product_id FROM bp_activity WHERE product_id IS NOT NULL)
          AND id NOT IN (SELECT skill_id FROM inv_skills) ORDER BY id LIMIT 8)
  WHERE id = tid;
UPDATE type_info SET name = 'Encryption Methods ' || id WHERE id IN (SELECT skill_id FROM inv_skills) AND id % 3 = 0;
)sql";

double seconds_since(Clock::time_point t0) { return std::chrono::duration<double>(Clock::now() - t0).count(); }

// Read once after the import, then used to seed the histories, script the fakes and pick the
// pilots' skills.
struct Universe {
  std::vector<std::int64_t> types;
  // A set, because several inventions can lead to one product and because the seeding and the fake
  // prices look ids up in it.
  std::set<std::int64_t> products;  // what the inventions' blueprints make
  std::vector<std::int64_t> skills;
  std::size_t inventions = 0;
};

// Gives an empty Universe when the database can't be opened. The callbacks dereference their
// column without a test, which is why the product query leaves out NULL. Types come in id order,
// so the same database gives the same filler and prices on each run.
Universe read_universe() {
  Universe u;
  auto db = core::open_universe_plain();
  if (!db) return u;
  (void)db->each("SELECT id FROM type_info ORDER BY id", [&](const core::Row& r) { u.types.push_back(*r.i64(0)); });
  (void)db->each("SELECT count(*) FROM inv_activity", [&](const core::Row& r) { u.inventions = *r.i64(0); });
  (void)db->each(
      "SELECT a.product_id FROM inv_activity i JOIN bp_activity a ON a.bp_id = i.product_bp"
      " AND a.activity = 'manufacturing' WHERE a.product_id IS NOT NULL",
      [&](const core::Row& r) { u.products.insert(*r.i64(0)); });
  (void)db->each("SELECT DISTINCT skill_id FROM inv_skills",
                 [&](const core::Row& r) { u.skills.push_back(*r.i64(0)); });
  return u;
}

void seed_histories(const Universe& u) {
  std::vector<std::int64_t> ids(u.products.begin(), u.products.end());
  // Products go in first, then other types in id order until the target is met or the types run
  // out. With 3,000 products, 7,000 fillers follow. The contains test keeps a product from being
  // added twice.
  for (std::size_t i = 0; ids.size() < HISTORIES && i < u.types.size(); ++i) {
    if (!u.products.contains(u.types[i])) ids.push_back(u.types[i]);
  }
  std::vector<std::pair<std::string, nlohmann::json>> entries;
  entries.reserve(ids.size());
  for (std::size_t t = 0; t < ids.size(); ++t) {
    nlohmann::json days = nlohmann::json::array();
    for (int d = 0; d < DAYS; ++d) {
      // Days stop at 28, so every month accepts them: d = 13 gives 2025-02-14. The average moves
      // between 40M and 44.9M, inside the fixed low and high, and depends on both type and day: t
      // = 10 and d = 45 give 40.5M.
      days.push_back({{"date", fmt::format("2025-{:02}-{:02}", 1 + d % 12, 1 + d % 28)},
                      {"average", 4e7 + static_cast<double>((t + d) % 50) * 1e5},
                      {"highest", 5e7},
                      {"lowest", 3e7},
                      {"order_count", 40},
                      {"volume", 20 + (t * 7 + d) % 300}});
    }
    entries.emplace_back(fmt::format("history:{}", ids[t]), std::move(days));
  }
  const auto cache = core::open_static_cache();
  // The home directory outlives the run, so entries of an earlier one are cleared first. This has
  // to come before the new histories are written, or it would remove them too.
  if (auto db = core::open_cache_connection(core::config().static_cache_path)) (void)db->exec("DELETE FROM ttl");
  core::ttl_put_many(cache, entries, 86400);
}

// How long the fake Fuzzwork holds each answer back (0 but for the run against a distant one).
std::atomic<int> fuzzwork_latency_ms{0};

// The Fuzzwork handler keeps a reference to the Universe, which must therefore outlive the server.
// In main it is declared before both servers and so destroyed after them.
void script_fakes(test::FakeServer& esi, test::FakeServer& fuzz, const Universe& u) {
  for (auto* server : {&esi, &fuzz}) {
    server->set_keep_alive_secs(5);
    // The high limit keeps a connection from being closed for its number of requests in the middle
    // of a timed scan.
    server->set_keep_alive_max_count(1'000'000);
  }
  std::string prices = "[";
  for (std::size_t i = 0; i < u.types.size(); ++i) {
    // The comma goes before each entry but the first, so an empty type list still gives valid
    // JSON, "[]".
    if (i) prices += ',';
    prices += fmt::format(R"({{"type_id":{},"adjusted_price":{}}})", u.types[i], 1000 + i % 977);
  }
  prices += "]";
  esi.on("GET", "/markets/prices", FakeReply::json(prices));
  esi.on(
      "GET", "/industry/systems",
      FakeReply::json(R"([{"solar_system_id":30002187,"cost_indices":[{"activity":"invention","cost_index":0.05}]}])"));
  fuzz.handle("GET", "/aggregates/", [&u](const test::LoggedRequest& r) {
    std::string out = "{";
    // A request without the parameter yields no ids and gets "{}". Ids must be numeric, since
    // stoll throws on anything else.
    std::stringstream types(r.param("types").value_or(""));
    bool first = true;
    for (std::string id; std::getline(types, id, ',');) {
      const std::int64_t n = std::stoll(id);
      // The Amarr station sells only every other input; Jita sells the rest and the products.
      const bool jita = r.param("station") == "60003760";
      if (!jita && n % 2 == 0) continue;
      // Products cost 50M or more and other types 100 to 190, a wide gap between what is made and
      // what goes in. Product 1000 sells at 50.03M, since 1000 % 997 is 3, and its buy price is
      // nine tenths of that.
      const double sell =
          u.products.contains(n) ? 5e7 + static_cast<double>(n % 997) * 1e4 : 100.0 + static_cast<double>(n % 91);
      // The flag, and not the position in the list, decides on the comma, because skipped ids
      // write nothing.
      if (!first) out += ',';
      first = false;
      out += fmt::format(R"("{}":{{"buy":{{"max":"{}","orderCount":"5"}},"sell":{{"min":"{}","orderCount":"7"}}}})", id,
                         sell * 0.9, sell);
    }
    FakeReply reply = FakeReply::json(out + "}");
    // Read for each answer, so main can change the delay between scans without setting up the
    // server again.
    reply.delay = std::chrono::milliseconds(fuzzwork_latency_ms.load());
    return reply;
  });
}

void set_industry_result(const Universe& u) {
  app::IndustryScan scan;
  for (int p = 0; p < PILOTS; ++p) {
    domain::IndustryPilot pilot;
    pilot.name = fmt::format("Pilot {}", p);
    for (std::size_t i = 0; i < u.skills.size(); ++i) {
      // Pilot 0 lacks skills 0, 4, 8 and so on, pilot 1 lacks 3, 7, 11. Each skill is still held
      // by seven or eight of the ten pilots. Up to three skills always find a pilot who has them
      // all, while a set that covers all four remainders finds none.
      if ((i + p) % 4 != 0) pilot.skills[u.skills[i]] = 5;  // no pilot has every skill
    }
    scan.pilots.push_back(std::move(pilot));
  }
  scan.market_hub = domain::TRADE_HUBS[0];
  // The same system as in the fake ESI's cost index answer; the two have to change together.
  scan.home_system = 30002187;
  // The fake gives full answers for station 60003760 alone, so this buy hub gets prices for odd
  // ids only.
  scan.buy_hub = 60008494;
  scan.cost_index = 0.03;
  scan.facility_tax = 0.001;
  scan.sales_fee_rate = 0.05;
  // The scan is built before the lock is taken, so the mutex covers just the replacement of the
  // shared pointer.
  std::lock_guard lock(app::INDUSTRY_SCAN.mutex);
  app::INDUSTRY_SCAN.result = std::make_shared<const app::IndustryScan>(std::move(scan));
}

}  // namespace

int main() {
  const auto home = std::filesystem::temp_directory_path() / "kestrin-invention-bench";
  std::filesystem::create_directories(home);
  ::setenv("VARNHOLT_HOME", home.c_str(), 1);
  ::setenv("VARNHOLT_ENDPOINTS", test::endpoints_text({}).c_str(), 1);
  // Both variables have to be set before the endpoints are loaded. The fakes' addresses replace
  // two of them further down, once the servers exist.
  if (auto r = core::load_endpoints(); !r) return 1;
  if (!bench::ensure_named_universe(NAMES_SQL)) {
    std::fprintf(stderr, "could not import the synthetic static data\n");
    return 1;
  }
  const Universe u = read_universe();
  seed_histories(u);
  test::FakeServer esi;
  test::FakeServer fuzz;
  script_fakes(esi, fuzz, u);
  // Comes after the scripting, so no request is led to a fake without answers, and is destroyed
  // before the servers it points to.
  test::ScopedEndpoints endpoints({{"esi", esi.url()}, {"fuzzwork", fuzz.url()}});
  set_industry_result(u);

  // Starts above any real time, so the first run replaces it. Floor and scan both keep their
  // fastest run, which makes their ratio compare like with like.
  double floor = 1e300;
  std::size_t histories = 0;
  for (int i = 0; i < RUNS; ++i) {
    const auto t0 = Clock::now();
    histories = app::cached_history_averages(domain::TRADE_HUBS[0]).size();
    floor = std::min(floor, seconds_since(t0));
  }
  double first = 0, best = 1e300;
  std::optional<app::InventionScan> last;
  for (int i = 0; i < RUNS; ++i) {
    // Clearing the log before each scan leaves the requests of the last one alone, so the count
    // below is per scan and not the sum of five.
    fuzz.clear_log();
    const auto t0 = Clock::now();
    auto scan = app::run_invention_scan();
    const double secs = seconds_since(t0);
    if (!scan) {
      std::fprintf(stderr, "scan failed: %s\n", scan.error().c_str());
      return 1;
    }
    // The first scan is kept apart because it can include one-time costs that the fastest run
    // hides.
    if (i == 0) first = secs;
    best = std::min(best, secs);
    last = std::move(*scan);
  }

  // Has to be read before the delayed scan and the single requests, which add to the same log.
  const int scan_requests = fuzz.count("GET", "/aggregates/");
  // Once more against a Fuzzwork 20 ms away, where the requests' overlap shows.
  fuzzwork_latency_ms = 20;
  const auto s0 = Clock::now();
  if (!app::run_invention_scan()) return 1;
  const double distant = seconds_since(s0);
  // Without the reset each request timed below would also include the 20 ms delay.
  fuzzwork_latency_ms = 0;
  // One Fuzzwork request of a full batch against the fake, for the share the requests take.
  std::vector<std::int64_t> batch(u.types.begin(), u.types.begin() + std::min<std::size_t>(200, u.types.size()));
  const auto r0 = Clock::now();
  // This station answers every id, so the replies are as large as the batch allows. The mean is
  // over 20 requests, and a failed one counts with its time.
  for (int i = 0; i < 20; ++i) (void)app::parse_hub_prices(60003760, batch).value_or(app::HubPrices{});
  const double per_request = seconds_since(r0) / 20.0;

  std::printf("figure invention_candidates %zu inventions\n", u.inventions);
  std::printf("figure invention_histories %zu histories\n", histories);
  // These counts come from the last scan without delay. The loop has either filled the optional or
  // left main, so it can be dereferenced here.
  std::printf("figure invention_traded %lld candidates\n", static_cast<long long>(last->traded));
  std::printf("figure invention_rows %zu rows\n", last->rows.size());
  std::printf("figure invention_no_inventor %lld candidates\n", static_cast<long long>(last->no_inventor));
  std::printf("figure invention_fuzzwork_requests %d requests\n", scan_requests);
  std::printf("figure invention_scan_first %.1f ms\n", first * 1000.0);
  std::printf("figure invention_scan %.1f ms\n", best * 1000.0);
  std::printf("figure invention_history_floor %.1f ms\n", floor * 1000.0);
  // A scan of 600 ms over a floor of 400 ms prints 1.500.
  std::printf("figure invention_scan_floor_ratio %.3f x\n", best / floor);
  std::printf("figure invention_fuzzwork_request %.1f ms\n", per_request * 1000.0);
  std::printf("figure invention_scan_fuzzwork_20ms %.1f ms\n", distant * 1000.0);
  return 0;
}
