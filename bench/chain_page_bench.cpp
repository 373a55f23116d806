// The chain page /map?sys= over a universe.db imported from the synthetic full-size static data
// archive (8,500 systems) with 45,000 item types: a 20-system chain (15 wormhole systems, 5
// k-space exits), 1,000,000 rows in jumps (5 pilots; the latest 2,000 through the chain's
// holes), 5 D-scans of 1,000 three-column rows and 20 signatures for the selected system, and
// fakes for ESI, zKillboard and EVE-Scout that answer at once.
//
// Figures: the first render (cold caches: ship types, zKillboard, EVE-Scout) and the median,
// p90 and worst of 30 warm renders (ms).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <random>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "app/chain/chain_page.hpp"
#include "app/chain/dscans.hpp"
#include "app/universe/chain_links.hpp"
#include "app/universe/chain_live.hpp"
#include "app/universe/star_map.hpp"
#include "bench_kit.hpp"
#include "core/cache.hpp"
#include "core/clock.hpp"
#include "core/endpoints.hpp"
#include "core/sde/sde_schema.hpp"
#include "core/user_db.hpp"
#include "domain/chain_model.hpp"
#include "fakes/fake_server.hpp"
#include "platform/env.hpp"
#include "support/pilots.hpp"
#include "support/test_env.hpp"

namespace {

using namespace kestrin;
using bench::Spread;
using bench::time_us;

// The ids run from 100000 to 144999. The jumps, pilots and D-scans below refer to these rows, so a
// smaller count could leave them without a type.
constexpr int TYPE_ROWS = 45000;
constexpr int JUMP_ROWS = 1'000'000;

// Holds milliseconds although the field is called us, because BM_chain_page divides before
// storing.
Spread warm_ms;
double cold_ms = 0;
// Set by build_world and read by each render, so no render may come before it.
std::int64_t selected = 0;

// Replaces the whole type table inside one transaction and commits only at the end, so an early
// return never reaches the commit.
bool fill_types() {
  auto db = core::open_universe_plain();
  if (!db) return false;
  auto tx = core::Transaction::begin(*db);
  if (!tx) return false;
  if (!db->exec("DELETE FROM type_info")) return false;
  auto st = db->prepare("INSERT INTO type_info VALUES (?1, ?2, 1, ?3, 1, ?4, NULL, 1, 1.0, 1)");
  if (!st) return false;
  for (int i = 0; i < TYPE_ROWS; ++i) {
    // The last digit of i picks the kind: 0 to 3 are ships, 4 and 5 structures, the rest
    // celestials. Ids that are 100000 plus a multiple of 10 are therefore ships, which the pilots'
    // and the jump log's ship ids rely on.
    const int kind = i % 10;
    const std::string group = kind < 4 ? fmt::format("Ship Group {}", i % 40) : kind < 6 ? "Citadel" : "Other";
    const std::string category = kind < 4 ? "Ship" : kind < 6 ? "Structure" : "Celestial";
    if (!core::run_prepared(**st, static_cast<std::int64_t>(100000 + i), fmt::format("Type {}", i), group, category))
      return false;
  }
  return tx->commit().has_value();
}

// Writes the chain, jump log, signatures and scans to the user database, then puts the pilots into
// the live state. Returns false when the map has fewer than 15 wormhole or 5 k-space candidates,
// or when a checked database step fails. The links come first because the recent jumps run along
// them.
bool build_world(const app::StarMap& map, double now) {
  std::vector<std::int64_t> wormholes, kspace;
  for (const auto& [id, s] : map.systems) {
    if (domain::is_wormhole_space(s)) wormholes.push_back(id);
    if (!domain::is_wormhole_space(s) && s.wh_class != 25 && map.neighbours.contains(id)) kspace.push_back(id);
  }
  // Sorting before the seeded shuffle makes the choice independent of the order in which the map
  // yields its systems, so repeated runs measure the same chain.
  std::sort(wormholes.begin(), wormholes.end());
  std::sort(kspace.begin(), kspace.end());
  if (wormholes.size() < 15 || kspace.size() < 5) return false;
  std::mt19937_64 rng(7);
  std::shuffle(wormholes.begin(), wormholes.end(), rng);
  std::shuffle(kspace.begin(), kspace.end(), rng);

  auto db_path = core::user_db_path();
  auto db = core::open_user_db(db_path);
  // The home folder survives between runs, so rows of an earlier run must go or they would add to
  // the new ones.
  if (!db || !db->exec("DELETE FROM wh_links; DELETE FROM jumps; DELETE FROM signatures; DELETE FROM dscans")) {
    return false;
  }
  // A tree of 15 wormhole systems, each hanging off an earlier one, and 5 k-space exits.
  std::vector<domain::WhLink> links;
  // Stores the smaller id as a, whichever way round the ends are given, and varies the details by
  // i. For i = 14 the hole was first seen 5 hours ago, has no code, is labelled AAA-014 and has
  // been at end of life for 10 minutes. For i = 21 it was seen 2 hours ago and has both a code and
  // an end-of-life time.
  auto link = [&](std::int64_t x, std::int64_t y, int i) {
    domain::WhLink l;
    l.a = std::min(x, y);
    l.b = std::max(x, y);
    l.kind = "wormhole";
    l.first_seen = now - 3600.0 * (1 + i % 10);
    l.last_seen = now - 60;
    l.code = i % 3 == 0 ? "B274" : "";
    l.sig_a = fmt::format("AAA-{:03}", i);
    if (i % 7 == 0) l.eol_at = now - 600;
    links.push_back(l);
  };
  // The parent index is below i, so it is already in the tree: the 14 links join all 15 systems
  // without a loop. System 1 can only hang off system 0.
  for (int i = 1; i < 15; ++i) link(wormholes[static_cast<std::size_t>(rng() % i)], wormholes[i], i);
  // Numbering from 20 keeps the exits' signature labels apart from those of links 1 to 14.
  // Together that makes 19 links.
  for (int i = 0; i < 5; ++i) link(wormholes[static_cast<std::size_t>(rng() % 15)], kspace[i], 20 + i);
  for (const auto& l : links) {
    if (!app::save_wh_link(db_path, l)) return false;
  }
  selected = wormholes[14];

  // The jump log: old gate jumps, then the latest 2,000 through the chain's holes.
  {
    // One transaction covers the million inserts; a commit for each row would make the setup very
    // slow.
    auto tx = core::Transaction::begin(*db);
    if (!tx) return false;
    auto st = db->prepare("INSERT INTO jumps VALUES (?1, ?2, ?3, ?4, ?5, ?6)");
    if (!st) return false;
    for (int i = 0; i < JUMP_ROWS; ++i) {
      // The last 2,000 rows take turns over the 19 links, about 105 jumps each, and all fall
      // within a tenth of a second some 28 minutes ago. The older rows are one second apart, from
      // 60 days ago to about 48 days ago, so time rises with i through the whole table.
      const bool recent = i >= JUMP_ROWS - 2000;
      const std::int64_t pilot = 9000001 + i % 5;
      if (recent) {
        const auto& l = links[static_cast<std::size_t>(i) % links.size()];
        if (!core::run_prepared(**st, now - 1800.0 + i * 0.0001, pilot, l.a, l.b, std::string("wormhole"),
                                static_cast<std::int64_t>(100000 + (i % 400) * 10))) {
          return false;
        }
      } else {
        // The destination is just the next id and isn't looked up in the map; these rows are there
        // for bulk.
        const std::int64_t from = kspace[static_cast<std::size_t>(i) % kspace.size()];
        if (!core::run_prepared(**st, now - 86400.0 * 60 + i * 1.0, pilot, from, from + 1, std::string("gate"),
                                static_cast<std::int64_t>(100000 + (i % 400) * 10))) {
          return false;
        }
      }
    }
    if (!tx->commit()) return false;
  }
  for (int i = 0; i < 20; ++i) {
    // ?6 is bound once and fills both first_seen and pasted_at.
    if (!db->run("INSERT INTO signatures (system_id, sig_id, grp, name, signal, code, note, first_seen, pasted_at) "
                 "VALUES (?1, ?2, ?3, ?4, 100, ?5, '', ?6, ?6)",
                 selected, fmt::format("SIG-{:03}", i), i % 2 ? "Wormhole" : "Data Site", "", i % 4 ? "" : "B274",
                 now - 100)) {
      return false;
    }
  }
  for (int scan = 0; scan < 5; ++scan) {
    std::string text;
    for (int r = 0; r < 1000; ++r) {
      // The columns are separated by tabs. The type names are multiples of 10 below 600, which
      // fill_types stored as ships: in scan 0, row 1 gives 37 % 60 * 10, so "Type 370". The scan
      // number shifts the sequence, so the five pastes differ.
      text += fmt::format("Object {}\tType {}\t{} km\n", r, (r * 37 + scan) % 60 * 10, (r * 997) % 5'000'000);
    }
    app::save_dscan(db_path, selected, text, now - 600 + scan);
  }
  // Five tracked pilots, two of them in the chain.
  std::lock_guard lock(app::LIVE_CHAIN.mutex);
  // emplace drops any earlier live state. The lock taken above is held until the function returns,
  // so the pilots appear to other threads all at once.
  auto& state = app::LIVE_CHAIN.state.emplace();
  for (int i = 0; i < 5; ++i) {
    app::TrackedPilot p;
    p.name = fmt::format("Pilot {}", i);
    p.online = true;
    const std::int64_t at = i < 2 ? wormholes[static_cast<std::size_t>(i) * 3] : kspace[static_cast<std::size_t>(i)];
    // Pilot 0 sits in the selected system, pilot 1 in wormholes[3], and pilots 2 to 4 in kspace[2]
    // to kspace[4]. Their ships are types 100000 to 100040.
    p.location = domain::TrackedLocation{now, i == 0 ? selected : at, 100000 + i * 10, false};
    state.pilots[9000001 + i] = p;
  }
  return true;
}

void BM_chain_page(benchmark::State& state) {
  for (auto _ : state) {
    warm_ms.us.push_back(time_us([] { benchmark::DoNotOptimize(app::render_chain_page(selected)); }) / 1000.0);
  }
}
// With a fixed count the library doesn't rerun the function to find one, which would add trial
// renders to warm_ms.
BENCHMARK(BM_chain_page)->Iterations(30)->Unit(benchmark::kMillisecond);

}  // namespace

// The fakes must be up before the endpoints are written, since their URLs are known only then, and
// the world must be built before the first render. The cold render comes before the benchmark
// library runs anything.
int main(int argc, char** argv) {
  if (!bench::ensure_map_universe("kestrin-chain-page-bench")) return 1;
  test::FakeServer esi, zkb, scout;
  esi.handle("GET", "/universe/types/*",
             [](const test::LoggedRequest&) { return test::FakeReply::json(R"({"name":"Hull","mass":12000000.0})"); });
  esi.handle("POST", "/universe/names", [](const test::LoggedRequest& req) {
    // Parsing without exceptions turns a malformed body into a value that isn't an array, and the
    // reply is then an empty list.
    auto ids = nlohmann::json::parse(req.body, nullptr, false);
    nlohmann::json out = nlohmann::json::array();
    if (ids.is_array()) {
      for (const auto& id : ids) out.push_back({{"id", id}, {"name", "Group " + id.dump()}, {"category", "alliance"}});
    }
    return test::FakeReply::json(out.dump());
  });
  // Each system gets the same 200 kills, spread over 9 attacking alliances, 13 attacking
  // corporations and 7 victim corporations, with ship types 100000 to 100199.
  zkb.handle("GET", "/api/systemID/*", [](const test::LoggedRequest&) {
    std::string body = "[";
    for (int i = 0; i < 200; ++i) {
      body += fmt::format(R"({}{{"killmail_time":"2099-01-01T00:00:{:02}Z","attackers":[{{"alliance_id":{}}},)"
                          R"({{"corporation_id":{}}}],"victim":{{"corporation_id":{},"ship_type_id":{}}}}})",
                          i ? "," : "", i % 60, 99000000 + i % 9, 98000000 + i % 13, 98000000 + i % 7, 100000 + i);
    }
    return test::FakeReply::json(body + "]");
  });
  // 40 entries in steps of 200 ids, from 30000001 to 30007801, with 0 to 15 hours remaining.
  std::string sigs = "[";
  for (int i = 0; i < 40; ++i) {
    sigs +=
        fmt::format(R"({}{{"signature_type":"wormhole","in_system_id":{},"in_system_class":"hs","in_system_name":"X",)"
                    R"("out_system_name":"Thera","remaining_hours":{}}})",
                    i ? "," : "", 30000001 + i * 200, i % 16);
  }
  scout.on("GET", "/v2/public/signatures", test::FakeReply::json(sigs + "]"));
  // The zKillboard address carries the /api prefix, which matches the path its handler is
  // registered under.
  platform::env_set(
      "VARNHOLT_ENDPOINTS",
      test::endpoints_text({{"esi", esi.url()}, {"zkb_api", zkb.url() + "/api"}, {"evescout", scout.url()}}));
  (void)core::load_endpoints();
  std::vector<core::Character> pilots;
  for (int i = 0; i < 5; ++i) pilots.push_back(test::pilot(9000001 + i, fmt::format("Pilot {}", i)));
  test::store_pilots(pilots);

  // Cold means cold: no feed answers kept from an earlier run.
  if (auto cache = core::open_cache_connection(core::open_static_cache().path)) (void)cache->exec("DELETE FROM ttl");
  app::forget_star_map();
  // The map is loaded here because build_world needs it, so its load time isn't part of the cold
  // figure.
  const auto map = app::star_map();
  if (!map || !fill_types() || !build_world(*map, core::now_unix_secs())) {
    std::fprintf(stderr, "could not set up the chain page world\n");
    return 1;
  }
  cold_ms = time_us([] { benchmark::DoNotOptimize(app::render_chain_page(selected)); }) / 1000.0;
  // An untimed second render supplies the page size, and the timed warm renders start only after
  // it.
  const std::string page = app::render_chain_page(selected);

  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();

  std::printf("page %zu bytes; requests: esi %d, zkillboard %d, eve-scout %d\n", page.size(), esi.total(), zkb.total(),
              scout.total());
  std::map<std::string, int> paths;
  // Cutting the path at 18 characters groups similar requests: /universe/types/100010 counts under
  // "GET /universe/types/10".
  for (const auto& r : esi.requests()) ++paths[r.method + " " + r.path.substr(0, 18)];
  for (const auto& [p, n] : paths) std::printf("  esi %s: %d\n", p.c_str(), n);
  std::printf("figure chain_page_render_cold %.1f ms\n", cold_ms);
  // Of 30 sorted samples these read index 15, index 27 and, with the index capped at the last
  // element, index 29.
  std::printf("figure chain_page_render_warm_median %.1f ms\n", warm_ms.pct(0.5));
  std::printf("figure chain_page_render_warm_p90 %.1f ms\n", warm_ms.pct(0.9));
  std::printf("figure chain_page_render_warm_max %.1f ms\n", warm_ms.pct(1.0));
  return 0;
}
