/*
 * Sets up scans against two fake servers that answer late, and judges the time they took.
 * start_distant_home points the environment and the endpoint table at the fakes, the pilots are
 * stored, and the scan's requests then collect in the fakes' logs. print_floor_figures reads those
 * logs once the scan is over and turns the request counts into the time that the delays alone
 * would cost.
 */
#include "scan_floor.hpp"

#include <stdlib.h>

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "core/config.hpp"
#include "core/endpoints.hpp"
#include "support/pilots.hpp"

namespace kestrin::bench {

test::FakeReply delayed_json(std::string body, std::chrono::milliseconds delay) {
  test::FakeReply r = test::FakeReply::json(std::move(body));
  r.content_type = "application/json; charset=UTF-8";
  r.delay = delay;
  return r;
}

bool start_distant_home(const test::TempDir& home, test::FakeServer& esi, test::FakeServer& fuzz) {
  ::setenv("VARNHOLT_HOME", home.path().c_str(), 1);
  for (auto* server : {&esi, &fuzz}) {
    server->set_keep_alive_secs(5);
    server->set_keep_alive_max_count(1'000'000);
  }
  ::setenv("VARNHOLT_ENDPOINTS", test::endpoints_text({{"esi", esi.url()}, {"fuzzwork", fuzz.url()}}).c_str(), 1);
  // Has to follow the setenv above, so that the table is loaded with the fakes' URLs in place.
  if (auto r = core::load_endpoints(); !r) {
    std::fprintf(stderr, "%s\n", r.error().c_str());
    return false;
  }
  auto c = core::config();
  core::apply_access_settings(c.client_id, "bench@example.org", c.callback_url);
  return true;
}

void store_scan_pilots(int count, std::int64_t first_id, const std::vector<std::string>& scopes) {
  std::vector<core::Character> pilots;
  for (int p = 0; p < count; ++p) {
    pilots.push_back(test::pilot(first_id + p, "Pilot " + std::to_string(p + 1), scopes, "a", p == 0));
  }
  test::store_pilots(pilots);
}

void print_floor_figures(const std::string& prefix, double wall_secs, const test::FakeServer& esi,
                         const test::FakeServer& fuzz, std::chrono::milliseconds delay, const std::string& history_path,
                         const std::vector<SideBySide>& side_by_side) {
  const double step = std::chrono::duration<double>(delay).count();
  const int histories = esi.count("GET", history_path);
  int beside = 0;
  double beside_secs = 0;
  const auto logged = esi.requests();
  for (const auto& group : side_by_side) {
    int requests = 0;
    for (const auto& r : logged) {
      for (const auto& p : group.path_prefixes) {
        if (r.path.starts_with(p)) {
          ++requests;
          // Counts a request once per group even if several prefixes fit. A path fitting two
          // groups would be subtracted twice from in_turn.
          break;
        }
      }
    }
    // With two prefixes, 9 requests and 2 workers: 5 chains, 3 rounds, and at 50 ms 3 * 2 * 0.05 =
    // 0.3 s. The prefix list must not be empty, its size being the divisor.
    const double chains = std::ceil(static_cast<double>(requests) / static_cast<double>(group.path_prefixes.size()));
    const double rounds = std::ceil(chains / static_cast<double>(std::max<std::size_t>(group.workers, 1)));
    beside += requests;
    beside_secs += rounds * static_cast<double>(group.path_prefixes.size()) * step;
  }
  // The remainder, so histories must match no group's prefix.
  const int in_turn = esi.total() - histories - beside + fuzz.total();
  const double floor = in_turn * step + beside_secs + std::ceil(histories / 6.0) * step;
  const char* p = prefix.c_str();
  std::printf("figure %s_50ms %.2f s\n", p, wall_secs);
  std::printf("figure %s_50ms_floor %.2f s\n", p, floor);
  std::printf("figure %s_floor_ratio %.3f x\n", p, wall_secs / floor);
  std::printf("figure %s_requests_in_turn %d requests\n", p, in_turn);
  std::printf("figure %s_requests_side_by_side %d requests\n", p, beside);
  std::printf("figure %s_requests_histories %d requests\n", p, histories);
}

}  // namespace kestrin::bench
