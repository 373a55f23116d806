// The flip scan over a synthetic whole-region book: 300 pages of 1,000 orders (20,000 types,
// pages overlapping by five orders) from a fake ESI on 127.0.0.1, with 30-day histories.
//
// In a child process (so its peak memory is the scan's own): the region book fetched and read
// through the fake, then two whole scans, the second with every history from the static cache,
// and the peak resident memory. Here: parse and dedup of the 300 pages, station_books, the
// candidate filter and the sell-speed step (histories cached) timed apart, and sell_speed_stats
// for 7,000 types. Last, in another child, a whole scan with 50 ms added to every request
// against its floor: the pages in sequence plus the histories over six workers.
#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <stdlib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "app/market/market.hpp"
#include "app/market_data/market_readers.hpp"
#include "core/cache.hpp"
#include "core/clock.hpp"
#include "core/config.hpp"
#include "core/endpoints.hpp"
#include "domain/dates.hpp"
#include "domain/flipper.hpp"
#include "fakes/fake_server.hpp"
#include "support/child_process.hpp"
#include "support/test_env.hpp"

namespace {

using namespace kestrin;
using Clock = std::chrono::steady_clock;
using test::FakeReply;

// Every order, history and price comes from hashing a position or type id, so the child processes,
// the repeated runs and both sides of an overlap see the same data. The fake serves that book to
// whole scans in two child processes, while main builds the same pages in memory and times the
// stages one by one, each taking the previous stage's result: orders, then books, candidates and
// sell speeds. The globals carry these results into the registered benchmarks, so main fills them
// first. The delayed child runs last because it clears the cached histories that the sell-speed
// step reads.
constexpr int PAGES = 300;
constexpr int PER_PAGE = 1000;
// Page p starts at position (p - 1) * 995, so page 1 ends at 999 and page 2 starts at 995. The 299
// seams repeat 1,495 orders, which leaves 298,505 distinct ones of the 300,000 served.
constexpr int OVERLAP = 5;
constexpr int TYPES = 20'000;
constexpr std::int64_t FIRST_TYPE = 10'000;
constexpr std::int64_t REGION = 10000002;
constexpr std::int64_t STATION = 60003760;

// The SplitMix64 step: neighbouring inputs give unrelated outputs and the same input gives the
// same output. The unsigned arithmetic wraps on overflow, as the method needs.
std::uint64_t mix(std::uint64_t x) {
  x += 0x9E3779B97F4A7C15ull;
  x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ull;
  x = (x ^ (x >> 27)) * 0x94D049BB133111EBull;
  return x ^ (x >> 31);
}
// Keeps the top 53 bits, as many as a double holds exactly, and divides by 2^53, so the result is
// at least 0 and below 1.
double unit(std::uint64_t r) { return static_cast<double>(r >> 11) / 9007199254740992.0; }

// Spreads prices evenly on a logarithmic scale, from 150 up to about 474,000 (150 * 10^3.5). It
// depends on t alone, so order_at and history_text agree on the price of a type.
double base_price(int t) { return 150.0 * std::pow(10.0, 3.5 * unit(mix(static_cast<std::uint64_t>(t) * 7919))); }

// The order at one position of the whole book: bids well under the type's base price, asks well
// over it (so most busy types are worth flipping), and now and then a very cheap ask.
std::string order_at(std::int64_t position) {
  // All fields derive from r, and adding 1 to 4 before mixing again gives each one its own draw.
  // Reusing one draw would tie, for example, an order's side to its volume.
  const std::uint64_t r = mix(static_cast<std::uint64_t>(position));
  const int t = static_cast<int>(r % TYPES);
  const bool buy = (mix(r) & 1) != 0;
  const bool here = mix(r + 1) % 10 < 8;
  // Bids fall at 70 to 85 % of the base and asks at 110 to 140 %, so ordinary orders of a type do
  // not cross. With a base of 1,000 the best possible bid is below 850 and the lowest ordinary ask
  // is 1,100.
  double price = base_price(t) * (buy ? 0.70 + 0.15 * unit(mix(r + 2)) : 1.10 + 0.30 * unit(mix(r + 2)));
  // One type in 50 gets about a quarter of its asks at 60 % of the base, below even the lowest bid
  // of 70 %. These crossed books give the instant-deal path something to find.
  if (!buy && t % 50 == 0 && mix(r + 3) % 4 == 0) price = base_price(t) * 0.6;
  return fmt::format(
      R"({{"duration":90,"is_buy_order":{},"issued":"2026-12-01T10:{:02}:00Z","location_id":{},"min_volume":1,)"
      R"("order_id":{},"price":{:.2f},"range":"region","system_id":30000142,"type_id":{},"volume_remain":{},)"
      R"("volume_total":250000}})",
      buy, position % 60, here ? STATION : 60000004, 6'000'000'000 + position, price, FIRST_TYPE + t,
      1 + mix(r + 4) % 5000);
}

std::string page_text(int page) {
  // Pages count from 1, as in the page parameter. The step is shorter than the page, so the last
  // five orders of one page open the next with the same order ids, which is what the dedup step
  // works on.
  const std::int64_t start = static_cast<std::int64_t>(page - 1) * (PER_PAGE - OVERLAP);
  std::string out = "[";
  for (int k = 0; k < PER_PAGE; ++k) {
    if (k) out += ',';
    out += order_at(start + k);
  }
  return out + "]";
}

std::string history_text(std::int64_t type_id) {
  // Undoes the FIRST_TYPE offset of order_at, so the history lies around the price that the type's
  // orders use: daily averages stay within 5 % of it.
  const double base = base_price(static_cast<int>(type_id - FIRST_TYPE));
  const std::string today = core::today_utc();
  std::string out = "[";
  // Runs from 30 days ago to yesterday, oldest first, and leaves today out.
  for (int i = 30; i >= 1; --i) {
    const std::uint64_t r = mix(static_cast<std::uint64_t>(type_id) * 131 + i);
    const double avg = base * (0.95 + 0.1 * unit(r));
    if (i != 30) out += ',';
    out += fmt::format(R"({{"average":{:.2f},"date":"{}","highest":{:.2f},"lowest":{:.2f},"order_count":50,)"
                       R"("volume":{}}})",
                       avg, domain::date_minus_days(today, i), avg * 1.2, avg * 0.8, 100 + mix(r) % 5000);
  }
  return out + "]";
}

// ESI as the scan reads it: the region book by page, histories by type, names by id.
void serve(test::FakeServer& esi, std::chrono::milliseconds delay, std::atomic<int>* histories) {
  // A scan sends hundreds of page requests and then one per history, so the request limit of a
  // connection is set far above that to keep reconnects out of the timings.
  esi.set_keep_alive_secs(5);
  esi.set_keep_alive_max_count(1'000'000);
  auto json_reply = [delay](std::string body) {
    FakeReply r = FakeReply::json(std::move(body));
    r.content_type = "application/json; charset=UTF-8";  // as ESI sends it (the fake leaves it uncompressed)
    r.delay = delay;
    return r;
  };
  esi.handle("GET", "/markets/10000002/orders", [json_reply](const test::LoggedRequest& req) {
    const int page = std::stoi(req.param("page").value_or("1"));
    // The page is built anew for each request, and X-Pages tells the client how many there are. A
    // request without a page parameter gets page 1.
    return json_reply(page_text(page)).header("X-Pages", std::to_string(PAGES));
  });
  esi.handle("GET", "/markets/10000002/history", [json_reply, histories](const test::LoggedRequest& req) {
    // The handler can run on several server threads at once, hence the atomic. The counter must
    // outlive the server, so callers declare it before the server; null means no counting.
    if (histories) ++*histories;
    return json_reply(history_text(std::stoll(req.param("type_id").value_or("0"))));
  });
  esi.handle("POST", "/universe/names", [json_reply](const test::LoggedRequest& req) {
    std::string out = "[";
    for (const auto& id : nlohmann::json::parse(req.body)) {
      if (out.size() > 1) out += ',';
      out += fmt::format(R"({{"id":{},"name":"Type {}","category":"inventory_type"}})", id.get<std::int64_t>(),
                         id.get<std::int64_t>());
    }
    return json_reply(out + "]");
  });
}

double seconds_since(Clock::time_point t0) { return std::chrono::duration<double>(Clock::now() - t0).count(); }

double peak_rss_mb() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    // The kernel gives the high-water mark in kB, as in "VmHWM:  204800 kB", which gives 200. stod
    // skips the leading blanks and stops at the unit. Where the file or the line is absent the
    // result is 0.
    if (line.rfind("VmHWM:", 0) == 0) return std::stod(line.substr(6)) / 1024.0;
  }
  return 0;
}

void set_contact() {
  // Works on a copy of the settings and passes the client id and callback back unchanged, so only
  // the contact differs.
  auto c = core::config();
  core::apply_access_settings(c.client_id, "bench@example.org", c.callback_url);
}

void clear_histories() {
  // Removes only the keys that start with history:, so other cached entries stay. A cache that
  // cannot be opened or a failed delete is passed over, and the scan then goes ahead with what is
  // there.
  if (auto db = core::open_cache_connection(core::config().static_cache_path)) {
    (void)db->exec("DELETE FROM ttl WHERE key LIKE 'history:%'");
  }
}

// The fetch, two whole scans and the peak memory, in a child process.
const test::ChildRoleEntry scan_role{
    "market-scan", [](const nlohmann::json&) {
      test::FakeServer esi;
      serve(esi, std::chrono::milliseconds(0), nullptr);
      test::ScopedEndpoints endpoints({{"esi", esi.url()}});
      set_contact();
      // Makes the first scan request its histories, which sets it apart from the cached scan that
      // follows.
      clear_histories();
      auto client = core::public_esi_client();
      if (!client) return std::string("child failed: ") + client.error().text();
      auto t0 = Clock::now();
      auto orders = app::fetch_region_orders(*client, REGION);
      const double fetch = seconds_since(t0);
      if (!orders) return "child failed: " + orders.error().text();
      const std::size_t count = orders->size();
      // Swapping with an empty temporary releases the book's memory at once, where clear() would
      // keep the capacity. Otherwise this copy would still be held during the scans and raise the
      // peak.
      std::vector<domain::MarketOrder>().swap(*orders);

      t0 = Clock::now();
      auto first = app::run_flip_scan();
      const double first_secs = seconds_since(t0);
      if (!first) return "child failed: " + first.error();
      // Empties the request log so that the history count reported below covers the second scan
      // alone; it shows whether the cache really answered.
      esi.clear_log();
      t0 = Clock::now();
      auto cached = app::run_flip_scan();
      const double cached_secs = seconds_since(t0);
      if (!cached) return "child failed: " + cached.error();
      return fmt::format(
          "figure market_region_book_orders {} orders\nfigure market_fetch_region_book {:.3f} s\n"
          "figure market_flip_scan_first {:.2f} s\nfigure market_flip_scan_cached {:.2f} s\n"
          "figure market_flip_scan_cached_history_requests {} requests\nfigure market_candidates {} types\n"
          "figure market_flips {} flips\nfigure market_deals {} deals\nfigure market_scan_peak_rss {:.0f} MB\n",
          count, fetch, first_secs, cached_secs, esi.count("GET", "/markets/10000002/history"), cached->candidate_count,
          cached->flips.size(), cached->deals.size(), peak_rss_mb());
    }};

std::string scan_in_child() { return test::run_in_child("market-scan"); }

// A whole scan with 50 ms added to every request, against its floor.
const test::ChildRoleEntry delayed_scan_role{
    "market-delayed-scan", [](const nlohmann::json&) {
      constexpr auto DELAY = std::chrono::milliseconds(50);
      std::atomic<int> histories = 0;
      test::FakeServer esi;
      serve(esi, DELAY, &histories);
      test::ScopedEndpoints endpoints({{"esi", esi.url()}});
      set_contact();
      // The earlier child left its histories in the static cache, and with those in place the scan
      // would skip most of the delayed requests.
      clear_histories();
      auto t0 = Clock::now();
      auto scan = app::run_flip_scan();
      const double wall = seconds_since(t0);
      if (!scan) return "child failed: " + scan.error();
      const int pages = esi.count("GET", "/markets/10000002/orders");
      // Takes the counts actually served. With 300 pages and 7,000 histories it is 15 s plus 0.05
      // * 1,167 = 58.35 s, so 73.35 s. The division by 6.0 keeps the fraction for ceil, as a last
      // partly filled round still costs a full delay. Name look-ups are left out of the floor but
      // are in the total request count.
      const double floor = 0.05 * pages + 0.05 * std::ceil(histories.load() / 6.0);
      return fmt::format(
          "figure market_flip_scan_delayed {:.2f} s\nfigure market_flip_scan_delayed_floor {:.2f} s\n"
          "figure market_flip_scan_floor_ratio {:.3f} x\nfigure market_flip_scan_delayed_requests {} requests\n",
          wall, floor, wall / floor, esi.total());
    }};

std::string delayed_scan_in_child() { return test::run_in_child("market-delayed-scan"); }

std::vector<std::string> g_pages;
std::vector<domain::MarketOrder> g_orders;
domain::StationBooks g_books;
std::vector<std::vector<domain::HistoryDay>> g_histories;
std::string g_today;

void BM_parse_dedup(benchmark::State& state) {
  for (auto _ : state) {
    std::vector<domain::MarketOrder> orders;
    // parse_order_page appends to the same vector, so the dedup sees the whole book and finds
    // repeats across page borders.
    for (const auto& p : g_pages) app::parse_order_page(p, orders);
    domain::drop_duplicate_orders(orders);
    benchmark::DoNotOptimize(orders.data());
  }
}
BENCHMARK(BM_parse_dedup)->Iterations(3)->Unit(benchmark::kMillisecond);

void BM_station_books(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(domain::station_books(g_orders, {}, STATION));
}
BENCHMARK(BM_station_books)->Iterations(3)->Unit(benchmark::kMillisecond);

void BM_sell_speed_stats_7000(benchmark::State& state) {
  for (auto _ : state) {
    for (const auto& h : g_histories) benchmark::DoNotOptimize(domain::sell_speed_stats(h, 30, g_today));
  }
}
BENCHMARK(BM_sell_speed_stats_7000)->Iterations(10)->Unit(benchmark::kMillisecond);

template <class F>
double best_of(int runs, F&& f) {
  // The minimum is the run least disturbed by other work on the machine. The start value is larger
  // than any real time, and f's side effects from the last run remain for the caller.
  double best = 1e300;
  for (int i = 0; i < runs; ++i) {
    auto t0 = Clock::now();
    f();
    best = std::min(best, seconds_since(t0));
  }
  return best;
}

}  // namespace

int main(int argc, char** argv) {
  // Must come first: a process started as a child plays its role and exits here, before it could
  // make a temporary home of its own and lose sight of the cache shared with the parent.
  if (auto code = test::play_child_role()) return *code;
  test::TempDir home("kestrin-market-bench");
  ::setenv("VARNHOLT_HOME", home.path().c_str(), 1);
  ::setenv("VARNHOLT_ENDPOINTS", test::endpoints_text({}).c_str(), 1);
  if (auto r = core::load_endpoints(); !r) return 1;
  set_contact();

  const std::string scan_figures = scan_in_child();  // leaves the histories in the static cache
  std::fputs(scan_figures.c_str(), stderr);

  for (int p = 1; p <= PAGES; ++p) g_pages.push_back(page_text(p));
  std::vector<domain::MarketOrder> parsed;
  const double parse = best_of(3, [&] {
    // Drops the previous run's orders and asks for their storage back, so each run pays for
    // growing the vector as the first one does.
    parsed.clear();
    parsed.shrink_to_fit();
    for (const auto& p : g_pages) app::parse_order_page(p, parsed);
    domain::drop_duplicate_orders(parsed);
  });
  g_orders = parsed;
  const double books = best_of(3, [&] { g_books = domain::station_books(g_orders, {}, STATION); });
  std::vector<domain::StationBook> candidates, instant;
  const domain::TradeFees fees{3.0, 7.5};  // a pilot without trade skills
  const double filter = best_of(3, [&] {
    candidates = domain::select_flip_candidates(domain::flip_candidate_books(
        g_books, fees.broker_pct, fees.sales_tax_pct, domain::FLIP_MIN_MARGIN_PCT, domain::FLIP_MIN_PRICE));
    instant = domain::instant_books(g_books, fees, domain::FLIP_MIN_PRICE);
  });
  // Candidates come first, then instant books. Nothing removes repeats, so a type in both lists
  // counts twice in the reported number of types.
  std::vector<std::int64_t> ids;
  for (const auto& c : candidates) ids.push_back(c.type_id);
  for (const auto& b : instant) ids.push_back(b.type_id);
  app::SellSpeeds speeds;
  const double sell_speed = best_of(3, [&] { speeds = app::flip_sell_speed_workers(ids, REGION); });
  std::size_t measured = 0;
  // An entry without a value is a type whose speed could not be given; only entries with one add
  // 1.
  for (const auto& [id, s] : speeds) measured += s.has_value();

  g_today = core::today_utc();
  // Takes at most the first 7,000 ids and parses them outside the timing, so the figure covers the
  // statistics alone.
  for (std::size_t i = 0; i < 7000 && i < ids.size(); ++i) {
    g_histories.push_back(domain::history_days(nlohmann::json::parse(history_text(ids[i]))));
  }
  const double stats = best_of(10, [&] {
    for (const auto& h : g_histories) benchmark::DoNotOptimize(domain::sell_speed_stats(h, 30, g_today));
  });

  ::benchmark::Initialize(&argc, argv);
  ::benchmark::RunSpecifiedBenchmarks();
  ::benchmark::Shutdown();

  const std::string delayed = delayed_scan_in_child();

  // Printed to stderr earlier as a sign of progress, and here again so that stdout has the figures
  // together after the benchmark library's own table.
  std::fputs(scan_figures.c_str(), stdout);
  std::printf("figure market_parse_dedup %.3f s\n", parse);
  std::printf("figure market_station_books %.3f s\n", books);
  std::printf("figure market_parse_plus_books %.3f s\n", parse + books);
  std::printf("figure market_candidate_filter %.1f ms\n", filter * 1000.0);
  std::printf("figure market_sell_speed_step_cached %.3f s\n", sell_speed);
  std::printf("figure market_sell_speed_types %zu types\n", ids.size());
  std::printf("figure market_sell_speed_measured %zu types\n", measured);
  std::printf("figure market_sell_speed_stats_7000 %.2f ms\n", stats * 1000.0);
  std::fputs(delayed.c_str(), stdout);
  return 0;
}
