// The Slots tab over a scan of 600 candidate rows and 10 pilots of 11 slots each (Industry,
// Mass Production and Advanced Mass Production at 5), each row buildable by four of them, a
// third from owned blueprints, with 60 running jobs in the archive. The tab runs while the page
// holds the scan lock, so its time is the lock's hold time.
//
// Figures: the median and 90th percentile time (ms) and the size (KiB) of the tab.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "app/industry/industry_slots_tab.hpp"
#include "bench_kit.hpp"
#include "core/user_db.hpp"
#include "support/test_env.hpp"

namespace {

using namespace kestrin;
using bench::Spread;
using bench::time_us;

constexpr int ROWS = 600;
constexpr int PILOTS = 10;

// Each iteration renders this one scan again, so fill_scan has to finish before the benchmarks
// run.
app::IndustryScan scan;
Spread slots_ms;
std::size_t slots_bytes = 0;

void fill_scan() {
  scan.skill_ids = {
      {"Industry", 3380}, {"Advanced Industry", 3388}, {"Mass Production", 3387}, {"Advanced Mass Production", 24625}};
  std::vector<std::string> names;
  for (int p = 0; p < PILOTS; ++p) {
    domain::IndustryPilot pilot;
    pilot.name = fmt::format("Pilot {}", p);
    pilot.character_id = 90000000 + p;
    // Only skill 3388 varies, from 0 for pilots 0 and 6 up to 5 for pilot 5, so pilots with equal
    // slots still differ.
    pilot.skills = {{3380, 5}, {3388, p % 6}, {3387, 5}, {24625, 5}};
    pilot.manufacturing_jobs = static_cast<std::uint32_t>(p % 7);
    names.push_back(pilot.name);
    scan.pilots.push_back(std::move(pilot));
  }
  for (int i = 0; i < ROWS; ++i) {
    app::BuildOption r;
    r.product_id = 100000 + i;
    r.name = fmt::format("Product {} II", i);
    r.category = i % 2 ? "Module" : "Ship";
    r.group = fmt::format("Group {}", i % 17);
    r.units_per_run = 1 + i % 3;
    r.cost.units_per_run = r.units_per_run;
    r.cost.materials = 1.0e6 + 1.0e4 * (i % 300);
    r.cost.job_fee = 2.0e4;
    r.cost.haul_in = 1.5e4;
    r.cost.haul_out = 1.0e4;
    r.cost.sale_fees = 5.0e4;
    // The factor runs from 1.05 to 1.448, which mixes losses with profits: row 0 earns 1.05M
    // against costs of 1.095M, row 100 earns 2.5M against 2.095M.
    r.cost.revenue = r.cost.materials * (1.05 + 0.002 * (i % 200));
    r.sold_per_day = 20.0 + (i * 37) % 900;
    // Falls from 600M to 1M, so the rows are stored best first without a sort.
    r.isk_per_day = 1.0e6 * (ROWS - i);
    r.base_time = 1800 + 60 * (i % 50);
    r.te = 2 * (i % 11);
    // The steps 0, 3, 6 and 9 stay distinct modulo 10, so a row never names a pilot twice: row 5
    // gets pilots 5, 8, 1 and 4. Another PILOTS value can break this, as 9 would.
    for (int b = 0; b < 4; ++b) r.builders.push_back(names[(i + b * 3) % PILOTS]);
    if (i % 3 == 0) {
      for (int c = 0; c < 3; ++c)
        r.copies.push_back({.type_id = 200000 + i,
                            .owner = r.builders[c],
                            .item_id = 1000000 + i * 10 + c,
                            .runs = i % 2 ? 10 : -1,
                            .me = 10});
      // Three copies of 10 runs make 30 runs. Row 3 has 1 unit per run and so 30 units; even rows,
      // whose copies have runs of -1, carry no total.
      r.copy_units = i % 2 ? std::optional<std::int64_t>(30 * r.units_per_run) : std::nullopt;
    } else {
      r.bp_price = 5.0e6 + 1.0e5 * (i % 100);
    }
    r.own_ore_share = (i % 10) / 10.0;
    r.all_own_ore = i % 10 == 9;
    scan.rows.push_back(std::move(r));
  }
}

void fill_jobs() {
  auto db = core::open_user_db(core::user_db_path());
  if (!db) return;
  // The ids match those of fill_scan, which gives each pilot six jobs. The far end dates keep the
  // jobs running whenever the bench is run.
  for (int j = 0; j < 60; ++j) {
    (void)db->run(
        "INSERT INTO industry_jobs (job_id, character_id, activity, blueprint_type_id, runs, units, start_date, "
        "end_date, status) VALUES (?1, ?2, 1, 688, 1, 1, '2026-01-01T00:00:00Z', ?3, 'active')",
        static_cast<std::int64_t>(j + 1), static_cast<std::int64_t>(90000000 + j % PILOTS),
        fmt::format("2999-01-{:02}T00:00:00Z", 1 + j % 28));
  }
}

void BM_slots_tab(benchmark::State& state) {
  for (auto _ : state) {
    // The samples are divided down to milliseconds, although the field that holds them is called
    // us.
    slots_ms.us.push_back(time_us([&] {
                            auto page = app::render_slots_tab(scan);
                            slots_bytes = page.size();
                            benchmark::DoNotOptimize(page);
                          }) /
                          1000.0);
  }
}

// The fixed count gives the percentiles 30 samples, where the library would otherwise choose the
// number itself.
BENCHMARK(BM_slots_tab)->Iterations(30)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  // The directory and both variables come before fill_jobs, which asks for the database path.
  // Locals are destroyed in reverse, so the directory outlives the settings that point to it.
  test::TempDir home("kestrin-industry-slots-bench-home");
  test::ScopedEnv home_env("VARNHOLT_HOME", home.path().string());
  test::ScopedEnv endpoints_env("VARNHOLT_ENDPOINTS", test::endpoints_text({}));
  fill_scan();
  fill_jobs();

  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();

  std::printf("figure industry_slots_tab_600_rows_10_pilots %.2f ms\n", slots_ms.pct(0.5));
  std::printf("figure industry_slots_tab_600_rows_10_pilots_p90 %.2f ms\n", slots_ms.pct(0.9));
  std::printf("figure industry_slots_tab_600_rows_10_pilots_size %.0f KiB\n",
              static_cast<double>(slots_bytes) / 1024.0);
  return 0;
}
