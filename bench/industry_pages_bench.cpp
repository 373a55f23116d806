// The industry page's What to make tab and Build list over a scan result of 1,000 build
// options (8 materials each, two builders, a third with owned blueprints, a tenth buildable
// from own ore alone, four categories), built the way the page builds them, under no lock.
//
// Figures: the median time (ms) and the size (KiB) of What to make at the default 25 rows and
// at 250 rows, and of the Build list (its 250 rows, the own-ore rows after them and one detail
// panel per row).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "app/industry/industry_build_list.hpp"
#include "app/industry/industry_make_tab.hpp"
#include "app/readmodel/prefs.hpp"
#include "bench_kit.hpp"
#include "support/test_env.hpp"

namespace {

using namespace kestrin;
using bench::Spread;
using bench::time_us;

constexpr int ROWS = 1000;

// Filled once by main before the benchmarks run; after that they only read it, so each build sees
// the same rows.
app::IndustryScan scan;
// Each benchmark adds to its own spread and byte count, and main prints them once all have run.
Spread make_ms, make_full_ms, build_ms;
std::size_t make_bytes = 0, make_full_bytes = 0, build_bytes = 0;

// Every value follows from the row number, with no random source, so two runs of the bench build
// the same pages.
void fill_scan() {
  static const char* categories[] = {"Ship", "Module", "Charge", "Drone"};
  static const char* pilots[] = {"Ann Vex", "Borin Talo", "Cyra Oss"};
  for (int m = 0; m < 40; ++m) scan.names[34 + m] = fmt::format("Material {}", m);
  scan.names[60003760] = "Jita IV - Moon 4 - Caldari Navy Assembly Plant";
  scan.names[60011866] = "Dodixie IX - Moon 20 - Federation Navy Assembly Plant";
  scan.buy_hub = 60003760;
  scan.home_station = 60011866;
  scan.trader = "Ann Vex";
  scan.notes = {"No cost index for the home system: the job fee counts 0."};
  // Every third material is in stock at home, 14 of the 40, so the rows differ in how much must be
  // bought.
  for (int m = 0; m < 40; m += 3) scan.home_assets[34 + m] = 100000;
  for (int i = 0; i < ROWS; ++i) {
    app::BuildOption r;
    r.product_id = 100000 + i;
    r.name = fmt::format("Product {} II", i);
    r.category = categories[i % 4];
    // The rows i = 1, 9, 17 and so on share one group; i % 8 == 1 implies i % 4 == 1, so all of
    // them are in the category "Module".
    r.group = i % 8 == 1 ? "Rig Armor" : fmt::format("Group {}", i % 17);
    r.units_per_run = 1 + i % 3;
    r.cost.units_per_run = r.units_per_run;
    // Steps of 5 over 40 materials give eight different ones per row: row 0 takes materials 0, 5,
    // 10 up to 35.
    for (int m = 0; m < 8; ++m)
      r.cost.lines.push_back({34 + (i + m * 5) % 40, 10 + (i * 7 + m) % 500, 5.0 + (m * 13 + i) % 900});
    r.cost.materials = 1.0e6 + 1.0e4 * (i % 300);
    r.cost.job_fee = 2.0e4;
    r.cost.haul_in = 1.5e4;
    r.cost.haul_out = 1.0e4;
    r.cost.sale_fees = 5.0e4;
    r.cost.revenue = r.cost.materials * (1.2 + 0.001 * (i % 200));
    // Worked back from the revenue, so that the price times the units of a run gives the revenue
    // again.
    r.sell_price = r.cost.revenue / static_cast<double>(r.units_per_run);
    r.sold_per_day = 20.0 + (i * 37) % 900;
    r.units_per_day = r.sold_per_day * 0.1;
    // Falls with every row: a step takes off 1,000,000 and the second term is never above 600,000.
    // Row 6 has 994.6 million and row 7 has 993.0 million, so the rows already stand from best to
    // worst.
    r.isk_per_day = 1.0e6 * (ROWS - i) + 1.0e5 * (i % 7);
    r.build_secs = 1800.0 + 60.0 * (i % 50);
    r.me = i % 11;
    r.te = 2 * (i % 11);
    // Neighbours in the list of three, so the two builders always differ: row 2 gets Cyra Oss and
    // Ann Vex.
    r.builders = {pilots[i % 3], pilots[(i + 1) % 3]};
    r.skill_names = {{"Industry", 5}, {"Advanced Industry", 3}};
    // A row has either an owned blueprint or a price to buy one. Row 3 has 10 runs of 1 unit, so
    // copy_units is 10; row 0 has runs of -1 and no copy_units, as there is no number of runs to
    // multiply.
    if (i % 3 == 0) {
      r.copies = {{.type_id = 200000 + i, .owner = pilots[i % 3], .runs = i % 2 ? 10 : -1, .me = r.me}};
      r.copy_units = i % 2 ? std::optional<std::int64_t>(10 * r.units_per_run) : std::nullopt;
    } else {
      r.bp_price = 5.0e6 + 1.0e5 * (i % 100);
    }
    r.own_ore_share = (i % 10) / 10.0;
    r.all_own_ore = i % 10 == 9;
    scan.rows.push_back(std::move(r));
  }
}

// Times one build of the page and its size() call. The microseconds are divided by 1,000 before
// they are stored, so the field named us holds milliseconds here, and main prints them without
// converting.
void measure(Spread& spread, std::size_t& bytes, const std::function<std::string()>& render) {
  spread.us.push_back(time_us([&] {
                        auto page = render();
                        bytes = page.size();
                        // Keeps the compiler from dropping a page whose text nobody reads.
                        benchmark::DoNotOptimize(page);
                      }) /
                      1000.0);
}

// Saves an empty filter first, outside the timed loop, so the tab falls back to its default row
// count whatever was saved before.
void BM_make_tab(benchmark::State& state) {
  (void)app::save_pref(app::MAKE_FILTER_KEY, nlohmann::json::object());
  for (auto _ : state) measure(make_ms, make_bytes, [] { return app::render_make_tab(scan); });
}

// The same tab with 250 rows asked for; the filter stays saved, which is why each of the two tab
// benchmarks sets its own.
void BM_make_tab_250(benchmark::State& state) {
  (void)app::save_pref(app::MAKE_FILTER_KEY, nlohmann::json{{"shown", 250}});
  for (auto _ : state) measure(make_full_ms, make_full_bytes, [] { return app::render_make_tab(scan); });
}

// 100500 is the product id of row 500, so the id passed is one that the scan holds.
void BM_build_list(benchmark::State& state) {
  for (auto _ : state) measure(build_ms, build_bytes, [] { return app::render_build_list(scan, 100500); });
}

// A fixed count of 30 keeps the library from choosing one by itself, so the medians rest on a
// known number of builds.
BENCHMARK(BM_make_tab)->Iterations(30)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_make_tab_250)->Iterations(30)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_build_list)->Iterations(30)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  // Declared before the two environment settings, so the folder is removed only after they have
  // been undone.
  test::TempDir home("kestrin-industry-pages-bench-home");
  test::ScopedEnv home_env("VARNHOLT_HOME", home.path().string());
  test::ScopedEnv endpoints_env("VARNHOLT_ENDPOINTS", test::endpoints_text({}));
  fill_scan();

  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();

  std::printf("figure industry_make_tab_1000_rows %.2f ms\n", make_ms.pct(0.5));
  std::printf("figure industry_make_tab_1000_rows_size %.0f KiB\n", static_cast<double>(make_bytes) / 1024.0);
  std::printf("figure industry_make_tab_1000_rows_250_shown %.2f ms\n", make_full_ms.pct(0.5));
  std::printf("figure industry_make_tab_1000_rows_250_shown_size %.0f KiB\n",
              static_cast<double>(make_full_bytes) / 1024.0);
  std::printf("figure industry_build_list_1000_rows %.2f ms\n", build_ms.pct(0.5));
  std::printf("figure industry_build_list_1000_rows_size %.0f KiB\n", static_cast<double>(build_bytes) / 1024.0);
  return 0;
}
