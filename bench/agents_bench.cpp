// The Level 4 tab of the mission helper for 10 pilots at a radius of 30 jumps on the synthetic
// full-size star map and its agents, against a fake ESI that answers every request in 100 ms:
// cold (standings and station names fetched: one request after another) and warm (standings
// from the ESI response cache, station names from the static cache).
#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "app/missions/agent_finder.hpp"
#include "app/pilot_data/pilot.hpp"
#include "bench_kit.hpp"
#include "core/clock.hpp"
#include "core/config.hpp"
#include "core/endpoints.hpp"
#include "core/esi/esi.hpp"
#include "fakes/fake_server.hpp"
#include "platform/env.hpp"
#include "sde_gen.hpp"
#include "support/pilots.hpp"
#include "support/test_env.hpp"

namespace {

using namespace kestrin;
using test::FakeReply;

constexpr int PILOTS = 10;

}  // namespace

// The home is set first, because the star map, the pilots and the caches are all looked up through
// it. Endpoints load once with no overrides before the fake exists, and ScopedEndpoints then sends
// "esi" to it ahead of the first render.
int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (!bench::ensure_map_universe("kestrin-agents-bench")) return 1;
  platform::env_set("VARNHOLT_ENDPOINTS", test::endpoints_text({}));
  if (auto r = core::load_endpoints(); !r) return 1;

  test::FakeServer esi;
  std::string standings = "[";
  for (int f = 0; f < 27; ++f) {
    // The comma goes before each entry but the first, so the 27 factions, 500001 to 500027, form a
    // valid JSON array.
    standings +=
        fmt::format("{}{{\"from_id\":{},\"from_type\":\"faction\",\"standing\":9.0}}", f ? "," : "", 500001 + f);
  }
  standings += "]";
  esi.handle("GET", "/characters/*", [&](const test::LoggedRequest&) {
    FakeReply reply = FakeReply::json(standings);
    // An expiry this far ahead keeps the answer fresh for the whole run, so the warm renders
    // needn't wait 100 ms for it again.
    reply.header("Expires", "Thu, 01 Jan 2099 00:00:00 GMT");
    reply.delay = std::chrono::milliseconds(100);
    return reply;
  });
  // Sends back one entry per posted id, so a batch of any size costs a single delay of 100 ms.
  esi.handle("POST", "/universe/names", [](const test::LoggedRequest& r) {
    nlohmann::json out = nlohmann::json::array();
    for (auto id : nlohmann::json::parse(r.body)) {
      out.push_back({{"id", id}, {"name", fmt::format("Station {}", id.get<std::int64_t>())}, {"category", "station"}});
    }
    FakeReply reply = FakeReply::json(out.dump());
    reply.delay = std::chrono::milliseconds(100);
    return reply;
  });
  test::ScopedEndpoints endpoints({{"esi", esi.url()}});

  const bench::SdeGen gen;
  std::vector<core::Character> pilots;
  for (int i = 0; i < PILOTS; ++i) pilots.push_back(test::pilot(1000 + i, fmt::format("Pilot {}", i), {}, "", i == 0));
  test::store_pilots(pilots);
  auto fill_summaries = [&] {
    for (int i = 0; i < PILOTS; ++i) {
      app::PilotSummary s;
      s.name = fmt::format("Pilot {}", i);
      s.online = true;
      // The step of 311 spreads the pilots over the map: pilot 3 takes index 933. The modulo keeps
      // the index below known_systems().
      s.solar_system_id = gen.system_id((i * 311) % gen.known_systems());
      s.fetched_at = core::now_unix_secs();
      app::keep_pilot_summary(1000 + i, std::move(s));
    }
  };
  fill_summaries();
  const app::QueryMap query = {{"jumps", "30"}, {"security", "all"}, {"division", "all"}};

  std::string html;
  // This has to be the first render, since it fills the caches that the warm ones read. time_us
  // gives microseconds, hence the division.
  const double cold_ms = bench::time_us([&] { html = app::render_agent_finder(query); }) / 1000.0;
  // Taken before the warm loop, so that the requests of the warm renders can be reported as the
  // difference.
  const int cold_requests = esi.total();
  std::size_t rows = 0;
  // Counts agents by the "Set destination" text in the page, so a change of that label would turn
  // the row figure into 0.
  for (std::size_t at = html.find("Set destination"); at != std::string::npos;
       at = html.find("Set destination", at + 1)) {
    ++rows;
  }
  bench::Spread warm;
  for (int i = 0; i < 20; ++i) {
    // Renews fetched_at before each render and outside the timer, so every warm render sees
    // summaries of the same age.
    fill_summaries();
    warm.us.push_back(bench::time_us([&] { benchmark::DoNotOptimize(app::render_agent_finder(query)); }) / 1000.0);
  }
  // With 20 samples pct(0.5) reads index 10 of the sorted times and pct(0.95) index 19, which is
  // the slowest render.
  std::printf(
      "figure agents_level4_cold_100ms_esi %.0f ms\nfigure agents_level4_cold_requests %d requests\n"
      "figure agents_level4_rows %zu agents\nfigure agents_level4_warm_median %.2f ms\n"
      "figure agents_level4_warm_p95 %.2f ms\nfigure agents_level4_warm_requests %d requests\n",
      cold_ms, cold_requests, rows, warm.pct(0.5), warm.pct(0.95), esi.total() - cold_requests);
  return 0;
}
