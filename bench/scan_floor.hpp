#pragma once
// Shared pieces of the scan benchmarks that run against a distant ESI and Fuzzwork: a home with
// both services faked on 127.0.0.1, answers held back by a delay, and the figures of a scan
// against its floor (the requests it makes one after another at one delay each, plus the
// market histories over the six sell-speed workers).
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "fakes/fake_server.hpp"
#include "support/test_env.hpp"

namespace kestrin::bench {

// How long the fakes hold back every answer.
inline constexpr std::chrono::milliseconds SCAN_DELAY{50};

// A JSON answer as ESI sends it (a content type the fake leaves uncompressed), after `delay`.
test::FakeReply delayed_json(std::string body, std::chrono::milliseconds delay = SCAN_DELAY);

// VARNHOLT_HOME at `home`, every service pointed at a closed port but ESI and Fuzzwork (kept-alive
// connections), and a contact saved. False when the endpoint table is refused.
bool start_distant_home(const test::TempDir& home, test::FakeServer& esi, test::FakeServer& fuzz);

// Stores `count` logged-in pilots "Pilot 1", ... with ids from `first_id` and these scopes, the
// first of them the main pilot.
void store_scan_pilots(int count, std::int64_t first_id, const std::vector<std::string>& scopes);

// Requests a scan sends side by side: chains of one request for each path prefix, one after
// another (for example a corporation and then its store), over `workers` threads.
struct SideBySide {
  std::vector<std::string> path_prefixes;
  std::size_t workers = 1;
};

// Prints `figure {prefix}_50ms`, `_50ms_floor`, `_floor_ratio`, `_requests_in_turn`,
// `_requests_side_by_side` and `_requests_histories` for a scan that took `wall_secs`, the
// histories being the GETs of `history_path` on ESI (over the six sell-speed workers), the
// side-by-side ones those on ESI under `side_by_side`'s prefixes, and every other request counted
// as made in turn.
void print_floor_figures(const std::string& prefix, double wall_secs, const test::FakeServer& esi,
                         const test::FakeServer& fuzz, std::chrono::milliseconds delay, const std::string& history_path,
                         const std::vector<SideBySide>& side_by_side = {});

// Runs `scan` (returning an expected value or an error text) once, prints its figures against the
// floor (with the requests it sends side by side) and then `more(result)`'s; the program's exit
// status.
template <class Scan, class More>
int time_scan_against_floor(const std::string& prefix, const test::FakeServer& esi, const test::FakeServer& fuzz,
                            Scan scan, More more, const std::vector<SideBySide>& side_by_side = {}) {
  const auto t0 = std::chrono::steady_clock::now();
  auto result = scan();
  const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  if (!result) {
    std::fprintf(stderr, "the scan failed: %s\n", result.error().c_str());
    return 1;
  }
  print_floor_figures(prefix, wall, esi, fuzz, SCAN_DELAY, "/markets/10000002/history", side_by_side);
  more(*result);
  return 0;
}

}  // namespace kestrin::bench
