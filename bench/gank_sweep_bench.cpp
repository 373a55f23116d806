// The gank sweep's first load of a 30-jump area over the synthetic full-size star map:
// zKillboard lists 2,000 ganks over the area's systems (a few busy systems, a long quiet tail)
// without their killmails, and a fake ESI answers every killmail in 50 ms. Times the backfill
// against the floor of the same reads at the killmail pool's concurrency, measured in the same
// run, then a second backfill of the same area, which the static cache serves without a request.
// zKillboard's pauses between pages are left out (the sleeper does nothing): they pace
// zKillboard, not ESI.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <map>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "app/gankers/gank_settings.hpp"
#include "app/gankers/gank_store.hpp"
#include "app/gankers/gank_sweep.hpp"
#include "app/universe/star_map.hpp"
#include "bench_kit.hpp"
#include "core/cache.hpp"
#include "core/clock.hpp"
#include "core/config.hpp"
#include "core/endpoints.hpp"
#include "core/http.hpp"
#include "core/killmails.hpp"
#include "core/parallel.hpp"
#include "core/user_db.hpp"
#include "domain/dates.hpp"
#include "fakes/fake_server.hpp"
#include "platform/env.hpp"
#include "support/test_env.hpp"

namespace {

using namespace kestrin;

// Besides sizing the kill loop, this is the number of killmail paths BM_floor reads, so the floor
// and the first load are compared over the same set.
constexpr std::size_t LISTED_KILLS = 2000;
// Waited out once per killmail request: 2,000 answers add up to 100 s of waiting, so the floor
// can't fall below 100 s divided by the number of workers.
constexpr auto ESI_ANSWER_TIME = std::chrono::milliseconds(50);

struct World {
  app::Cfg cfg;
  std::size_t systems = 0;
  // zKillboard's pages by path, and ESI's killmails by path.
  std::map<std::string, std::string> pages, killmails;
};
// Filled by main before the fake servers get their handlers and only looked up with find()
// afterwards, so requests answered at the same time need no lock.
World world;
// The benchmarks leave their results here and main prints them after the run. One that is filtered
// out on the command line leaves its zeros.
double first_s = 0, cached_s = 0, floor_s = 0;
std::size_t first_reads = 0, cached_reads = 0, stored = 0;
// Atomic because the fake ESI counts requests that overlap. Each sweep benchmark sets it to zero
// just before its sweep and copies it straight after.
std::atomic<std::size_t> esi_reads{0};

// Forty hex digits, padded with zeros. The multiplier is odd, so different ids never share a hash.
// The listing and the killmail path both take the hash from here and must agree, or the fake ESI
// answers 404.
std::string hash_of(std::int64_t id) { return fmt::format("{:040x}", static_cast<std::uint64_t>(id) * 2654435761u); }

// 2,000 ganks over the area: the weight of the k-th busiest system falls as 1/k.
void make_kills(const app::Area& area) {
  const std::vector<std::int64_t> systems(area.systems.begin(), area.systems.end());
  std::vector<double> weights;
  for (std::size_t k = 0; k < systems.size(); ++k) weights.push_back(1.0 / static_cast<double>(k + 1));
  std::mt19937_64 rng(33);
  // Without the shuffle the weights 1, 1/2, 1/3 and so on would follow the order of the area's
  // systems. The fixed seed repeats the same draws from run to run.
  std::shuffle(weights.begin(), weights.end(), rng);
  std::discrete_distribution<std::size_t> pick(weights.begin(), weights.end());
  std::map<std::int64_t, std::vector<std::int64_t>> by_system;
  const double now = core::now_unix_secs();
  for (std::size_t n = 0; n < LISTED_KILLS; ++n) {
    const std::int64_t id = 130'000'000 + static_cast<std::int64_t>(n);
    const std::int64_t system = systems[pick(rng)];
    by_system[system].push_back(id);
    // Kills lie one minute apart and the latest is an hour old, so all 2,000 fit in about 33
    // hours. Taking n % 300 gives 300 attackers with six or seven kills each, while every victim
    // is different.
    const nlohmann::json killmail = {{"killmail_id", id},
                                     {"killmail_time",
                                      domain::unix_secs_to_iso(now - 3600.0 - static_cast<double>(n) * 60.0)},
                                     {"solar_system_id", system},
                                     {"attackers",
                                      {{{"character_id", 90'000'000 + static_cast<std::int64_t>(n % 300)},
                                        {"corporation_id", 98'000'000 + static_cast<std::int64_t>(n % 40)},
                                        {"security_status", -7.5},
                                        {"damage_done", 4000},
                                        {"final_blow", true},
                                        {"ship_type_id", 24700}}}},
                                     {"victim",
                                      {{"character_id", 95'000'000 + static_cast<std::int64_t>(n)},
                                       {"corporation_id", 1000166},
                                       {"damage_taken", 4000},
                                       {"ship_type_id", 648}}}};
    world.killmails[fmt::format("/killmails/{}/{}/", id, hash_of(id))] = killmail.dump();
  }
  for (auto& [system, ids] : by_system) {
    std::reverse(ids.begin(), ids.end());  // newest first, as zKillboard lists them
    // Pages hold 200 kills and are numbered from 1 in the path: 450 ids give pages of 200, 200 and
    // 50, and exactly 400 give two pages with no empty third.
    for (std::size_t page = 0; page * 200 < ids.size(); ++page) {
      nlohmann::json list = nlohmann::json::array();
      for (std::size_t i = page * 200; i < std::min(ids.size(), (page + 1) * 200); ++i) {
        list.push_back({{"killmail_id", ids[i]},
                        {"zkb",
                         {{"locationID", 50'000'001},
                          {"hash", hash_of(ids[i])},
                          {"fittedValue", 1e7},
                          {"droppedValue", 1e6},
                          {"destroyedValue", 9e7},
                          {"totalValue", 1e8},
                          {"points", 1},
                          {"npc", false},
                          {"solo", false},
                          {"awox", false},
                          {"labels", {"cat:6", "ganked", "loc:highsec", "pvp"}}}}});
      }
      world.pages[fmt::format("/systemID/{}/ganked/page/{}/", system, page + 1)] = list.dump();
    }
  }
}

// A new backfill of the same area: the state forgets the area, the stored ganks go.
void forget_backfill() {
  // Killmails in the static cache are left alone: BM_first_load deletes them itself, and
  // BM_cached_load depends on finding them.
  app::store_gank_state(app::State{});
  if (auto db = core::open_user_db(core::user_db_path())) (void)db->exec("DELETE FROM gank_kills");
}

double sweep_secs() {
  const auto t0 = std::chrono::steady_clock::now();
  app::run_gank_sweep();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

// Clearing up happens inside the benchmark's own timing, so the printed figure comes from first_s,
// which covers the sweep alone.
void BM_first_load(benchmark::State& state) {
  for (auto _ : state) {
    forget_backfill();
    // Killmails cached by an earlier run or iteration would be served without a request and make
    // this load look faster than a first one.
    auto cache = core::open_cache_connection(core::open_static_cache().path);
    if (cache) (void)cache->exec("DELETE FROM static WHERE key LIKE '/killmails/%'");
    esi_reads = 0;
    first_s = sweep_secs();
    first_reads = esi_reads;
    // The count stays 0 if the database can't be opened, and max() keeps a negative value from
    // turning into a huge unsigned one.
    stored = static_cast<std::size_t>(std::max<std::int64_t>(0, [] {
      std::int64_t n = 0;
      if (auto db = core::open_user_db(core::user_db_path())) {
        (void)db->each("SELECT COUNT(*) FROM gank_kills", [&](const core::Row& row) { n = row.i64(0).value_or(0); });
      }
      return n;
    }()));
  }
}
BENCHMARK(BM_first_load)->Iterations(1)->Unit(benchmark::kMillisecond);

// Relies on BM_first_load having filled the static cache. Benchmarks run in the order they are
// registered, so this one has to stay below it.
void BM_cached_load(benchmark::State& state) {
  for (auto _ : state) {
    forget_backfill();
    esi_reads = 0;
    cached_s = sweep_secs();
    cached_reads = esi_reads;
  }
}
BENCHMARK(BM_cached_load)->Iterations(1)->Unit(benchmark::kMillisecond);

// The same reads straight through the HTTP client, as many at once as the killmail pool runs.
void BM_floor(benchmark::State& state, const std::string& esi_url) {
  std::vector<std::string> paths;
  for (const auto& [path, body] : world.killmails) paths.push_back(path);
  for (auto _ : state) {
    const auto t0 = std::chrono::steady_clock::now();
    core::run_side_by_side(paths.size(), core::KILLMAIL_READ_WORKERS, [&](std::size_t i) {
      core::HttpRequest req;
      req.url = esi_url + paths[i];
      benchmark::DoNotOptimize(core::http_send(req));
    });
    floor_s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (!bench::ensure_map_universe("kestrin-gank-sweep-bench")) return 1;
  // The largest 30-jump high-security area of 20 random centres.
  const std::vector<std::string> highsec = bench::highsec_centres();
  if (highsec.empty()) return 1;
  std::mt19937_64 rng(43);
  std::optional<app::Area> area;
  // The seed is fixed, so the same map gives the same centres. Only a strictly larger area
  // replaces the held one, and its settings are kept with it because the sweep must later run on
  // the area the kills were made for.
  for (int i = 0; i < 20; ++i) {
    app::Cfg cfg;
    cfg.enabled = true;
    cfg.center = highsec[rng() % highsec.size()];
    cfg.jumps = 30;
    auto a = app::gank_watch_area(cfg);
    if (a && (!area || a->systems.size() > area->systems.size())) {
      area = *a;
      world.cfg = cfg;
    }
  }
  if (!area) {
    std::fprintf(stderr, "no area\n");
    return 1;
  }
  world.systems = area->systems.size();
  make_kills(*area);

  test::FakeServer zkb, esi;
  // A path with no prepared page gets an empty list, which covers systems without kills and pages
  // past the last one.
  zkb.handle("GET", "/*", [](const test::LoggedRequest& r) {
    auto it = world.pages.find(r.path);
    return test::FakeReply::json(it == world.pages.end() ? "[]" : it->second);
  });
  esi.handle("GET", "/killmails/*", [](const test::LoggedRequest& r) {
    // Counted before the lookup, so a request that ends in a 404 is a read too.
    ++esi_reads;
    std::this_thread::sleep_for(ESI_ANSWER_TIME);
    auto it = world.killmails.find(r.path);
    if (it == world.killmails.end()) return test::FakeReply::json(R"({"error":"Killmail not found"})", 404);
    return test::FakeReply::json(it->second).header("Expires", "Sat, 01 Jan 2039 00:00:00 GMT");
  });
  // The servers must exist by now, since their URLs go into the variable, and it must be set
  // before load_endpoints is called.
  platform::env_set("VARNHOLT_ENDPOINTS", test::endpoints_text({{"zkb_api", zkb.url()}, {"esi", esi.url()}}));
  if (auto r = core::load_endpoints(); !r) {
    std::fprintf(stderr, "%s\n", r.error().c_str());
    return 1;
  }
  const auto c = core::config();
  core::apply_access_settings(c.client_id, "bench@example.invalid", c.callback_url);
  // run_gank_sweep takes no arguments, so the chosen centre and radius reach it through the stored
  // settings.
  if (!app::save_gank_cfg(world.cfg)) {
    std::fprintf(stderr, "couldn't store the settings\n");
    return 1;
  }
  // Must outlive the benchmark run. The fake ESI's 50 ms are unaffected, as its handler sleeps
  // through std::this_thread.
  core::ScopedSleeper no_pauses([](std::chrono::milliseconds) {});

  // Registered here because the fake ESI's URL is known only at run time. That also puts it after
  // the two sweeps, so its requests don't enter their counts.
  benchmark::RegisterBenchmark("BM_floor", BM_floor, esi.url())->Iterations(1)->Unit(benchmark::kMillisecond);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();

  double load[3] = {0, 0, 0};
  // Shows how busy the machine was once the benchmarks ended. Only the first average is printed,
  // as 0.00 if the file is absent or can't be read in full.
  if (std::FILE* f = std::fopen("/proc/loadavg", "r")) {
    if (std::fscanf(f, "%lf %lf %lf", &load[0], &load[1], &load[2]) != 3) load[0] = 0;
    std::fclose(f);
  }
  std::printf("area of %zu systems around %s, %zu listed kills on %zu pages; %zu ganks stored; load %.2f\n",
              world.systems, world.cfg.center.c_str(), LISTED_KILLS, world.pages.size(), stored, load[0]);
  std::printf("figure gank_sweep_first_load_wall %.2f s\n", first_s);
  std::printf("figure gank_sweep_first_load_esi_reads %zu reads\n", first_reads);
  std::printf("figure gank_sweep_floor_wall %.2f s\n", floor_s);
  // At 1.00 the sweep costs no more than its bare reads; 6 s over a floor of 4 s prints 1.50. An
  // unmeasured floor prints 0.00 instead of dividing by zero.
  std::printf("figure gank_sweep_floor_ratio %.2f x\n", floor_s > 0 ? first_s / floor_s : 0.0);
  std::printf("figure gank_sweep_cached_load_wall %.3f s\n", cached_s);
  std::printf("figure gank_sweep_cached_load_esi_reads %zu reads\n", cached_reads);
  return 0;
}
