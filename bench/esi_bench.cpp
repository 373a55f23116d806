// ESI client against a fake ESI on loopback: uncached GETs over one reused connection,
// response-cache hits, and the number of TCP connections 1,000 sequential GETs open.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <chrono>
#include <cstdio>
#include <string>

#include "core/config.hpp"
#include "core/esi/esi.hpp"
#include "fakes/fake_server.hpp"
#include "support/test_env.hpp"

namespace {

using kestrin::core::EsiClient;
using kestrin::test::FakeReply;
using kestrin::test::FakeServer;

// A market-orders-like page of 50 records (~6 KB).
std::string orders_body() {
  // Builds the array by hand with a comma before each record but the first. The order ids start at
  // 6000000000, which doesn't fit in 32 bits, and differ by one.
  std::string out = "[";
  for (int i = 0; i < 50; ++i) {
    if (i) out += ",";
    out += R"({"duration":90,"is_buy_order":false,"issued":"2026-12-01T10:00:00Z","location_id":60003760,)"
           R"("min_volume":1,"order_id":)" +
           std::to_string(6000000000 + i) +
           R"(,"price":5.25,"range":"region","system_id":30000142,"type_id":34,"volume_remain":100000,)"
           R"("volume_total":250000})";
  }
  return out + "]";
}

FakeServer* g_fake = nullptr;
// Points at the client in main without owning it. It must be set before the benchmarks run, as
// they dereference it unchecked.
EsiClient* g_client = nullptr;

// The /uncached answer carries no Expires header, so each pass is meant to make the full trip to
// the fake and back.
void BM_UncachedGet(benchmark::State& state) {
  for (auto _ : state) {
    auto r = kestrin::core::esi_get(*g_client, "/uncached");
    if (!r) state.SkipWithError(r.error().text().c_str());
    benchmark::DoNotOptimize(r);
  }
  state.counters["req_per_s"] =
      benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
// The time goes partly into waiting for the fake's reply, which CPU time would miss, so both the
// timing and the rate use the wall clock.
BENCHMARK(BM_UncachedGet)->UseRealTime();

void BM_CacheHit(benchmark::State& state) {
  for (auto _ : state) {
    // The path and parameters are the same each time, so the passes after the first can share one
    // cached answer.
    auto r = kestrin::core::esi_get(*g_client, "/cached", {{"order_type", "sell"}, {"type_id", "34"}});
    if (!r) state.SkipWithError(r.error().text().c_str());
    benchmark::DoNotOptimize(r);
  }
  state.counters["req_per_s"] =
      benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_CacheHit)->UseRealTime();

// Runs f n times in sequence and divides by the elapsed seconds: 1,000 calls in 0.5 s give 2,000.
// What f returns is ignored.
template <class F>
double per_second(int n, F&& f) {
  auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < n; ++i) f();
  std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
  return n / took.count();
}

}  // namespace

// The temporary home is set before any configuration is read, so the run neither uses nor changes
// the user's own files. The fake and the client are locals of main and outlive the benchmark runs
// that reach them through pointers.
int main(int argc, char** argv) {
  kestrin::test::TempDir home("kestrin-esi-bench");
  ::setenv("VARNHOLT_HOME", home.path().c_str(), 1);

  FakeServer fake;
  // The high request limit stops the fake from closing the connection partway through, which would
  // add reconnects to the timings and to the connection count.
  fake.set_keep_alive_secs(5);
  fake.set_keep_alive_max_count(1'000'000);
  // ESI's own content type; the fake compresses plain "application/json" answers at a cost
  // that would swamp the client's.
  FakeReply page = FakeReply::json(orders_body());
  page.content_type = "application/json; charset=UTF-8";
  fake.on("GET", "/uncached", page);
  // The same page as /uncached but with an expiry one hour after its date, which is what allows it
  // to be cached.
  fake.on("GET", "/cached",
          FakeReply(page)
              .header("Date", "Mon, 21 Dec 2026 07:00:00 GMT")
              .header("Expires", "Mon, 21 Dec 2026 08:00:00 GMT"));
  kestrin::test::ScopedEndpoints endpoints({{"esi", fake.url()}});
  auto cfg = kestrin::core::config();
  kestrin::core::apply_access_settings(cfg.client_id, "bench@example.org", cfg.callback_url);
  auto client = kestrin::core::public_esi_client();
  if (!client) {
    std::fprintf(stderr, "%s\n", client.error().text().c_str());
    return 1;
  }
  g_fake = &fake;
  g_client = &*client;

  ::benchmark::Initialize(&argc, argv);
  ::benchmark::RunSpecifiedBenchmarks();
  ::benchmark::Shutdown();

  // Headline figures, measured on their own.
  fake.clear_log();
  double uncached = per_second(1000, [&] { (void)kestrin::core::esi_get(*g_client, "/uncached"); });
  // Read before the cache-hit loop, so the figure covers the uncached GETs and not the calls that
  // follow.
  int connections = fake.connections();
  // The log was cleared just before the timed GETs, so 1000 here shows that each of them reached
  // the fake and none was answered from the cache.
  int requests = fake.count("GET", "/uncached");
  // If a filter skipped BM_CacheHit, the first call has to fetch the page; one miss among 200,000
  // calls hardly moves the rate.
  double hits = per_second(200'000, [&] {
    (void)kestrin::core::esi_get(*g_client, "/cached", {{"order_type", "sell"}, {"type_id", "34"}});
  });
  std::printf("figure esi_uncached_get_rate %.0f req/s\n", uncached);
  std::printf("figure esi_cache_hit_rate %.0f req/s\n", hits);
  std::printf("figure esi_connections_per_1000_gets %d connections\n", connections);
  std::printf("figure esi_requests_seen %d requests\n", requests);
  return 0;
}
