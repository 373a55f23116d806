// The screens that read a player's whole history, served by the dashboard's real router on
// loopback in this process, for a home holding 20 pilots, 500,000 wallet transactions and as
// many journal rows over two years, a net-worth row per pilot and day, a full PI scan result with
// a year of colony readings, and 50,000 (then 200,000) stored ganks of 10 attackers in the
// gank-watch area over its 30-day window.
//
// Per screen (/, /finances, /pi, /gankers, and /static/style.css as the floor): the first answer
// (cold), then p50/p99 of repeated requests on one keep-alive connection and on 16 at once, with
// the requests per second, the peak resident memory while they ran and how far it rose above
// the memory at their start. Then the cost of the next /gankers answer after 1,000 new ganks (the
// median of three such rounds) and after one deleted from the window (which reads every kill
// again) at about 50,000 and at 200,000 stored, and the one and 16-connection loads at 200,000; a burst of 16
// /finances requests right after a finance sync that brought a new journal row, and the
// dashboard's 730-point net-worth chart drawn again and again from the same figures. The load
// average of the machine is printed at the start and the end. Prints `figure NAME VALUE UNIT`
// lines.
#include <httplib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "app/finance/finance.hpp"
#include "app/gankers/gank_alert_panel.hpp"
#include "app/gankers/gank_settings.hpp"
#include "app/pi/pi_scan.hpp"
#include "app/web/chart.hpp"
#include "bench_kit.hpp"
#include "core/cache.hpp"
#include "core/clock.hpp"
#include "core/user_db.hpp"
#include "domain/dates.hpp"
#include "history_kit.hpp"
#include "platform/env.hpp"
#include "support/dashboard.hpp"
#include "support/pilots.hpp"

namespace {

using namespace kestrin;
using Clock = std::chrono::steady_clock;

double rss_mib() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.starts_with("VmRSS:")) return std::stod(line.substr(6)) / 1024.0;
  }
  return 0;
}

// The highest resident memory seen while it lives (sampled every 5 ms).
class PeakMemory {
 public:
  PeakMemory()
      : peak_(rss_mib()), thread_([this] {
          while (!stop_) {
            const double now = rss_mib();
            double seen = peak_.load();
            while (now > seen && !peak_.compare_exchange_weak(seen, now)) {
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
          }
        }) {}
  ~PeakMemory() { stop_ = true; }
  double peak() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    return peak_;
  }

 private:
  std::atomic<double> peak_;
  std::atomic<bool> stop_{false};
  std::jthread thread_;
};

struct Load {
  bench::Spread ms;
  double seconds = 0;
  double start_mib = 0;
  double peak_mib = 0;
  std::size_t failed = 0;
  std::size_t bytes = 0;
};

std::string COOKIE;
int PORT = 0;

// `connections` keep-alive clients asking for `path` until `seconds` have passed (each asks at
// least `at_least` times); requests under way at the end finish.
Load run_load(const std::string& path, int connections, double seconds, int at_least = 1) {
  Load out;
  std::mutex mutex;
  out.start_mib = rss_mib();
  PeakMemory memory;
  const auto start = Clock::now();
  const auto until = start + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
  {
    std::vector<std::jthread> clients;
    for (int c = 0; c < connections; ++c) {
      clients.emplace_back([&] {
        httplib::Client client("127.0.0.1", PORT);
        client.set_keep_alive(true);
        client.set_read_timeout(std::chrono::minutes(10));
        // What a browser sends with every request. A compressed answer is counted as it came:
        // inflating it here would put the client's work into the server's figures.
        const httplib::Headers headers = {{"Cookie", COOKIE}, {"Accept-Encoding", "gzip, deflate, br"}};
        client.set_decompress(false);
        std::vector<double> mine;
        std::size_t failed = 0, bytes = 0;
        for (int n = 0; n < at_least || Clock::now() < until; ++n) {
          // The body is counted, not kept: a browser takes a big page far faster than a string
          // growing to hold it, and the figures are the server's.
          std::size_t got = 0;
          const auto t0 = Clock::now();
          auto res = client.Get(path, headers, [&](const char*, std::size_t length) {
            got += length;
            return true;
          });
          mine.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
          if (!res || res->status != 200) {
            ++failed;
          } else {
            bytes = got;
          }
        }
        std::lock_guard lock(mutex);
        out.ms.us.insert(out.ms.us.end(), mine.begin(), mine.end());
        out.failed += failed;
        out.bytes = std::max(out.bytes, bytes);
      });
    }
  }
  out.seconds = std::chrono::duration<double>(Clock::now() - start).count();
  out.peak_mib = memory.peak();
  return out;
}

double one_request_ms(const std::string& path) { return run_load(path, 1, 0).ms.pct(0.5); }

void print_load(const std::string& name, Load& l) {
  std::printf("figure %s_p50 %.3f ms\n", name.c_str(), l.ms.pct(0.5));
  std::printf("figure %s_p99 %.3f ms\n", name.c_str(), l.ms.pct(0.99));
  std::printf("figure %s_rps %.1f req/s\n", name.c_str(), static_cast<double>(l.ms.us.size()) / l.seconds);
  std::printf("figure %s_peak_rss %.1f MiB\n", name.c_str(), l.peak_mib);
  std::printf("figure %s_rss_added %.1f MiB\n", name.c_str(), l.peak_mib - l.start_mib);
  if (l.failed) std::printf("figure %s_failed %zu requests\n", name.c_str(), l.failed);
}

struct ScreenFigures {
  double cold = 0;
  double warm_p50 = 0;    // one connection
  double warm16_p50 = 0;  // 16 connections
};

// Cold, one connection and 16 connections for one screen.
ScreenFigures screen_figures(const std::string& name, const std::string& path) {
  ScreenFigures out;
  out.cold = one_request_ms(path);
  std::printf("figure %s_cold %.3f ms\n", name.c_str(), out.cold);
  Load one = run_load(path, 1, 3, 20);
  print_load(name + "_warm", one);
  Load many = run_load(path, 16, 4);
  print_load(name + "_warm16", many);
  std::printf("%s: %zu bytes as sent, %zu + %zu requests\n", path.c_str(), many.bytes, one.ms.us.size(),
              many.ms.us.size());
  std::fflush(stdout);
  out.warm_p50 = one.ms.pct(0.5);
  out.warm16_p50 = many.ms.pct(0.5);
  return out;
}

bool prepare_home(app::Area& area) {
  if (!bench::ensure_map_universe("kestrin-history-pages-bench")) return false;
  platform::env_set("VARNHOLT_ENDPOINTS", test::endpoints_text({}));
  std::vector<core::Character> pilots;
  for (int p = 0; p < 20; ++p) {
    auto c = test::pilot(90000000 + p, "Pilot " + std::to_string(p));
    c.needs_relogin = true;  // the finance sync asks ESI nothing for them
    pilots.push_back(std::move(c));
  }
  test::store_pilots(pilots);

  bench::WalletShape shape;
  shape.today = core::today_utc_date();
  const auto db_path = core::user_db_path();
  {
    auto db = core::open_user_db(db_path);
    if (!db) return false;
    // An archive of an earlier day is written again, so that its last day is today.
    auto last = db->query_text("SELECT MAX(date) FROM networth");
    if (!last || !*last || **last != shape.today) (void)db->exec("DELETE FROM journal");
  }
  bench::ensure_wallet_archive(db_path, shape);

  auto cfg = bench::busiest_gank_cfg();
  if (!cfg) return false;
  cfg->days = 30;
  if (!app::save_gank_cfg(*cfg)) return false;
  auto watched = app::gank_watch_area(*cfg);
  if (!watched) return false;
  area = *watched;
  if (!core::open_user_db(db_path)->exec("DELETE FROM gank_kills")) return false;
  if (!bench::store_synthetic_ganks(area, 1, 50'000, 30, 104)) return false;
  nlohmann::json kills = nlohmann::json::array();
  for (auto id : area.systems) kills.push_back({{"system_id", id}, {"ship_kills", id % 7}});
  (void)core::ttl_put(core::open_static_cache(), app::SYSTEM_KILLS_CACHE_KEY, kills, 86400);

  if (!bench::store_pi_fixture_rows(core::now_unix_secs())) return false;
  std::lock_guard lock(app::PI_SCAN.mutex);
  app::PI_SCAN.result = bench::pi_scan_fixture();
  return true;
}

// Three times adds `count` ganks from the last hour and times the next /gankers answer: the
// median of the three.
double new_ganks_ms(const app::Area& area, std::int64_t first_id, std::int64_t count) {
  bench::Spread ms;
  for (std::int64_t round = 0; round < 3; ++round) {
    const std::int64_t first = first_id + round * count;
    if (!bench::store_synthetic_ganks(area, first, count, 1.0 / 24, static_cast<std::uint64_t>(first))) {
      throw std::runtime_error("couldn't store the ganks");
    }
    ms.us.push_back(one_request_ms("/gankers"));
  }
  return ms.pct(0.5);
}

// Deletes a gank of the window (by hand: the sweep deletes only older ones), after which the
// kept ganker list reads what changed and the window's ids, and times the next /gankers answer.
double whole_read_ms(std::int64_t killmail_id) {
  auto db = core::open_user_db(core::user_db_path());
  if (!db || !db->run("DELETE FROM gank_kills WHERE killmail_id = ?1", killmail_id)) {
    throw std::runtime_error("couldn't delete the gank");
  }
  return one_request_ms("/gankers");
}

// From 50,000 stored ganks to 200,000: what new ganks, a whole reading and a view cost at each.
void gank_growth_figures(const app::Area& area, double warm_p50_at_50k) {
  auto growth = [](double big, double small) { return small > 0 ? big / small : 0.0; };
  const double new_at_50k = new_ganks_ms(area, 10'000'000, 1'000);
  const double whole_at_50k = whole_read_ms(10'000'000);
  if (!bench::store_synthetic_ganks(area, 50'001, 149'000, 30, 105)) throw std::runtime_error("couldn't store");
  std::printf("figure history_gankers_after_149k_new %.3f ms\n", one_request_ms("/gankers"));
  Load one = run_load("/gankers", 1, 3, 20);
  print_load("history_gankers_200k_warm", one);
  Load many = run_load("/gankers", 16, 4);
  print_load("history_gankers_200k_warm16", many);
  const double new_at_200k = new_ganks_ms(area, 20'000'000, 1'000);
  const double whole_at_200k = whole_read_ms(20'000'000);
  std::printf("figure history_gankers_1000_new_at_50k %.3f ms\n", new_at_50k);
  std::printf("figure history_gankers_1000_new_at_200k %.3f ms\n", new_at_200k);
  std::printf("figure history_gankers_1000_new_growth_200k_per_50k %.2f x\n", growth(new_at_200k, new_at_50k));
  std::printf("figure history_gankers_whole_read_at_50k %.3f ms\n", whole_at_50k);
  std::printf("figure history_gankers_whole_read_at_200k %.3f ms\n", whole_at_200k);
  std::printf("figure history_gankers_whole_read_growth_200k_per_50k %.2f x\n", growth(whole_at_200k, whole_at_50k));
  std::printf("figure history_gankers_warm_growth_200k_per_50k %.2f x\n", growth(one.ms.pct(0.5), warm_p50_at_50k));
}

void print_load_average(const char* when) {
  std::ifstream in("/proc/loadavg");
  double one = 0;
  in >> one;
  std::printf("figure history_load_average_%s %.2f load\n", when, one);
}

// The dashboard's chart of two years of daily net worth, drawn `calls` times from one series.
void chart_figures() {
  std::vector<app::HistoryPoint> points;
  for (int d = 0; d < 730; ++d) {
    const double v = 3.4e10 + 1e8 * d;
    points.push_back({domain::shift_date("2024-04-01", d), v, v, v});
  }
  bench::Spread us;
  std::size_t bytes = 0;
  for (int i = 0; i < 200; ++i)
    us.us.push_back(bench::time_us([&] { bytes = app::render_history_chart("Net worth", points).size(); }));
  std::printf("net-worth chart: %zu bytes\n", bytes);
  std::printf("figure history_networth_chart_730_p50 %.1f us\n", us.pct(0.5));
  std::printf("figure history_networth_chart_730_p99 %.1f us\n", us.pct(0.99));
}

}  // namespace

int main() {
  print_load_average("start");
  app::Area area;
  if (!prepare_home(area)) {
    std::fprintf(stderr, "couldn't prepare the home\n");
    return 1;
  }
  test::TestDashboard dash;
  PORT = dash.port();
  COOKIE = dash.cookie().substr(std::string("Cookie: ").size());

  const double floor = screen_figures("history_static", "/static/style.css").warm16_p50;
  ScreenFigures gankers;
  for (auto [name, path] : std::vector<std::pair<std::string, std::string>>{{"history_dashboard", "/"},
                                                                            {"history_finances", "/finances"},
                                                                            {"history_pi", "/pi"},
                                                                            {"history_gankers_50k", "/gankers"}}) {
    const auto f = screen_figures(name, path);
    if (path == "/gankers") gankers = f;
    std::printf("figure %s_warm16_p50_per_static %.2f x\n", name.c_str(), floor > 0 ? f.warm16_p50 / floor : 0.0);
  }
  gank_growth_figures(area, gankers.warm_p50);

  // A finance sync that brought one new journal row, then everyone opens the finances screen.
  {
    auto db = core::open_user_db(core::user_db_path());
    if (!db || !db->exec("INSERT INTO journal VALUES (99999999, 90000000, '" + core::today_utc_date() +
                         "T12:00:00Z', 'bounty_prizes', 1000000, NULL, NULL, NULL, NULL)")) {
      return 1;
    }
  }
  (void)app::finance_sync();
  Load burst = run_load("/finances", 16, 0);
  print_load("history_finances_burst16_after_sync", burst);
  std::printf("figure history_finances_burst16_after_sync_max %.3f ms\n", burst.ms.pct(1.0));
  {
    auto db = core::open_user_db(core::user_db_path());
    (void)db->exec("DELETE FROM journal WHERE id = 99999999");
  }
  chart_figures();
  print_load_average("end");
  return 0;
}
