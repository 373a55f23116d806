// The industry inputs against fakes on 127.0.0.1: the sell-speed check of 600 types with 50 ms
// added to every history request (against its floor of 600 / 6 x 50 ms), the same check again
// while the histories are cached, and the pilot read of 10 pilots with 30,000 assets each
// (30 pages of 1,000, one item in ten inside a container) with the fakes answering at once.
#include <fmt/format.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "app/industry/industry_inputs.hpp"
#include "app/market_data/sell_speeds.hpp"
#include "core/cache.hpp"
#include "core/clock.hpp"
#include "core/config.hpp"
#include "core/endpoints.hpp"
#include "core/esi/esi.hpp"
#include "domain/dates.hpp"
#include "fakes/fake_server.hpp"
#include "support/pilots.hpp"
#include "support/test_env.hpp"

namespace {

using namespace kestrin;
using Clock = std::chrono::steady_clock;
using test::FakeReply;

constexpr int SELL_TYPES = 600;
// The floor in sell_speed_figures writes this delay again as 0.05 s, so the two must change
// together.
constexpr auto DELAY = std::chrono::milliseconds(50);
constexpr int PILOTS = 10;
// Must be a whole multiple of PER_PAGE: the page count is the integer division 30,000 / 1,000 =
// 30, which would drop a last, partly filled page.
constexpr int ASSETS = 30'000;
constexpr int PER_PAGE = 1000;

// A JSON answer as ESI sends it (a content type the fake leaves uncompressed, as a fake that
// answers at once should).
FakeReply esi_reply(std::string body, std::chrono::milliseconds delay = {}) {
  FakeReply r = FakeReply::json(std::move(body));
  r.content_type = "application/json; charset=UTF-8";
  r.delay = delay;
  return r;
}

// Lets one connection wait 5 s for its next request and carry a million of them, so that
// reconnecting adds little to the measured times.
void keep_connections(test::FakeServer& server) {
  server.set_keep_alive_secs(5);
  server.set_keep_alive_max_count(1'000'000);
}

double seconds_since(Clock::time_point t0) { return std::chrono::duration<double>(Clock::now() - t0).count(); }

// Hands the client id and callback URL back as they are in the config, so only the contact address
// changes.
void set_contact() {
  auto c = core::config();
  core::apply_access_settings(c.client_id, "bench@example.org", c.callback_url);
}

// Thirty days, oldest first, ending yesterday: i = 30 gives the date 30 days back with volume 530,
// i = 1 gives yesterday with volume 501. The doubled braces are fmt's escape for a literal brace.
std::string history_text() {
  const std::string today = core::today_utc();
  std::string out = "[";
  for (int i = 30; i >= 1; --i) {
    if (i != 30) out += ',';
    out += fmt::format(R"({{"date":"{}","average":100.0,"highest":110.0,"lowest":90.0,"order_count":40,"volume":{}}})",
                       domain::date_minus_days(today, i), 500 + i);
  }
  return out + "]";
}

std::string sell_speed_figures() {
  test::FakeServer esi;
  const std::string history = history_text();
  keep_connections(esi);
  // One text answers for every type, since the handler looks at nothing in the request; each
  // answer waits DELAY.
  esi.handle("GET", "/markets/10000002/history",
             [history](const test::LoggedRequest&) { return esi_reply(history, DELAY); });
  // Declared after the server, so it is destroyed first and the endpoints do not outlast the
  // server they point to.
  test::ScopedEndpoints endpoints({{"esi", esi.url()}});
  std::vector<std::int64_t> ids;
  // The ids run from 20,000 to 20,599 without repeats, so no type can be served by another's
  // cached history.
  for (int i = 0; i < SELL_TYPES; ++i) ids.push_back(20'000 + i);
  auto t0 = Clock::now();
  const auto first = app::check_sell_speeds(ids, [](const std::string&) {});
  const double wall = seconds_since(t0);
  // The server's count runs on through the second check, so it is noted here and subtracted below
  // to get the requests of the cached check alone.
  const int first_requests = esi.total();
  t0 = Clock::now();
  const auto again = app::check_sell_speeds(ids, [](const std::string&) {});
  const double cached = seconds_since(t0);
  // With six requests in flight at a time, 600 types take 100 rounds of 0.05 s, so 5 s; a ratio of
  // 1.0 would mean no time lost beyond the delay.
  const double floor = SELL_TYPES / 6.0 * 0.05;
  return fmt::format(
      "figure industry_sell_speeds_600 {:.2f} s\nfigure industry_sell_speeds_floor {:.2f} s\n"
      "figure industry_sell_speeds_floor_ratio {:.3f} x\nfigure industry_sell_speeds_requests {} requests\n"
      "figure industry_sell_speeds_measured {} types\nfigure industry_sell_speeds_cached {:.1f} ms\n"
      "figure industry_sell_speeds_cached_requests {} requests\n",
      wall, floor, wall / floor, first_requests, first.size(), cached * 1000.0, esi.total() - first_requests);
}

// One page of a pilot's assets: items in stations, with every tenth item in a container.
std::string asset_page(int pilot, int page) {
  std::string out = "[";
  for (int k = 0; k < PER_PAGE; ++k) {
    // The asset's place across all pages, counted from 0: page 3 with k = 5 gives 2,005.
    const std::int64_t n = static_cast<std::int64_t>(page - 1) * PER_PAGE + k;
    // Each pilot has a range of 10,000,000 item ids, so ids never clash between pilots while
    // ASSETS stays below that: pilot 2 with n = 2,005 gets 1,000,020,002,005.
    const std::int64_t item = 1'000'000'000'000 + pilot * 10'000'000LL + n;
    std::int64_t location = 60'003'760 + (n % 40);
    // For n = 19 this is the item id of n = 10. PER_PAGE is a multiple of ten, so a container and
    // its content land on the same page.
    if (n % 10 == 9) location = item - 9;  // the first item of each ten holds the tenth
    if (k) out += ',';
    out += fmt::format(
        R"({{"is_singleton":false,"item_id":{},"location_flag":"Hangar","location_id":{},"location_type":"station",)"
        R"("quantity":{},"type_id":{}}})",
        item, location, 1 + n % 500, 34 + n % 300);
  }
  return out + "]";
}

std::string pilot_read_figures() {
  // One slot more than there are pilots, so that a pilot's id is its index and slot 0 stays empty.
  // The pages are made before the timing starts, and the handler holds them by reference, so they
  // are declared before the server.
  std::vector<std::vector<std::string>> pages(PILOTS + 1);
  for (int p = 1; p <= PILOTS; ++p) {
    for (int page = 1; page <= ASSETS / PER_PAGE; ++page) pages[p].push_back(asset_page(p, page));
  }
  test::FakeServer esi;
  keep_connections(esi);
  esi.handle("GET", "/characters/*", [&pages](const test::LoggedRequest& r) {
    const auto rest = r.path.substr(std::string("/characters/").size());
    // stoi stops at the first character that is not a digit, so "3/assets" gives 3.
    const int id = std::stoi(rest);
    if (rest.ends_with("/skills")) return esi_reply(R"({"skills":[]})");
    if (rest.ends_with("/assets")) {
      // A request without a page parameter means page 1; pages count from 1, the vector from 0.
      const int page = std::stoi(r.param("page").value_or("1"));
      return esi_reply(pages[id].at(page - 1)).header("X-Pages", std::to_string(ASSETS / PER_PAGE));
    }
    // The other reads of a pilot get an empty list, so the assets make up nearly all the data.
    return esi_reply("[]");
  });
  test::ScopedEndpoints endpoints({{"esi", esi.url()}});
  const std::vector<std::string> scopes = {"esi-skills.read_skills.v1",
                                           "esi-characters.read_standings.v1",
                                           "esi-characters.read_blueprints.v1",
                                           "esi-assets.read_assets.v1",
                                           "esi-industry.read_character_jobs.v1",
                                           "esi-markets.read_character_orders.v1",
                                           "esi-contracts.read_character_contracts.v1"};
  std::vector<core::Character> pilots;
  for (int p = 1; p <= PILOTS; ++p) pilots.push_back(test::pilot(p, fmt::format("Pilot {}", p), scopes, "a", p == 1));
  test::store_pilots(pilots);
  // Larger than any real time, so the first run always replaces it.
  double best = 1e300;
  std::size_t locations = 0;
  for (int run = 0; run < 3; ++run) {
    // Cleared before the clock starts, so each of the three runs asks the fakes again and the
    // clearing is not timed.
    core::clear_esi_response_cache();
    const auto t0 = Clock::now();
    const auto reads = app::read_industry_pilots();
    best = std::min(best, seconds_since(t0));
    // Every run reads the same assets, so the count of the last run stands for all.
    locations = reads.assets.size();
  }
  return fmt::format(
      "figure industry_read_pilots_10x30000 {:.3f} s\nfigure industry_read_pilots_locations {} locations\n", best,
      locations);
}

}  // namespace

int main() {
  test::TempDir home("kestrin-industry-bench");
  ::setenv("VARNHOLT_HOME", home.path().c_str(), 1);
  ::setenv("VARNHOLT_ENDPOINTS", test::endpoints_text({}).c_str(), 1);
  // Without endpoints nothing can be measured, so the program ends with 1 and prints no figures.
  if (auto r = core::load_endpoints(); !r) return 1;
  set_contact();
  // The first set's server and endpoints are gone when this call returns, before the pilot read
  // starts its own.
  std::fputs(sell_speed_figures().c_str(), stdout);
  std::fputs(pilot_read_figures().c_str(), stdout);
  return 0;
}
