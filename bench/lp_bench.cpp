// The LP offer valuation over a large synthetic store set: both valuation passes of a scan
// (rank every offer, sort, value again at capped prices) over 10,000 offers in 50 stores, and
// greedy spend plans of 20 balances over their stores' offers; then the LP page's side: the
// spend plan of 20 balances over the scan result of those offers, and the LP page of that result
// on each of its three tabs. Each figure is the median of its runs.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <mutex>
#include <random>
#include <vector>

#include "app/lp/lp_page.hpp"
#include "app/lp/lp_plan.hpp"
#include "app/lp/lp_scan.hpp"
#include "bench_kit.hpp"
#include "domain/lp.hpp"

namespace {

using namespace kestrin;

// Offers are dealt to the stores in turn, which gives each of the 50 stores 200.
constexpr int OFFERS = 10'000;
constexpr int STORES = 50;
constexpr int BALANCES = 20;
constexpr int TYPES = 3'000;

// build_offers fills the offers and their prices once, before the benchmarks run, and the
// valuation passes read them from here.
std::vector<domain::LpOffer> offers;
domain::LpPrices prices;
domain::PriceMap capped;
domain::LpCorporations corporations;
std::size_t page_rows = 0;
bench::Spread passes_ms, plan_ms, lp_plan_ms, offers_page_ms, buy_page_ms, points_page_ms;

template <class F>
double time_ms(F&& f) {
  // Callers push this value into a Spread whose field is called us, so those samples are in
  // milliseconds.
  return bench::time_us(std::forward<F>(f)) / 1000.0;
}

void build_offers() {
  // The fixed seed repeats the same offers with the same standard library. All values come from
  // one stream, so an added or removed draw changes everything after it.
  std::mt19937_64 rng(11);
  std::uniform_real_distribution<double> price(1e3, 1e8), volume(0.01, 500.0), fraction(0.8, 1.0);
  std::uniform_int_distribution<int> type(1, TYPES), items(0, 3), count(1, 50), lp(100, 100'000);
  for (int t = 1; t <= TYPES; ++t) {
    double p = price(rng);
    prices.list_price[t] = p;
    prices.hand_in_price[t] = p;
    // Every third type has no buy price, so 1,000 of the 3,000 reach the valuation without one.
    // Where there is one it never exceeds the list price: 10M at a fraction of 0.9 gives 9M.
    if (t % 3 != 0) prices.buy_price[t] = p * fraction(rng);
    prices.volume[t] = volume(rng);
    capped[t] = p * fraction(rng);
  }
  prices.sell_fee = 0.05;
  prices.buy_fee = 0.03;
  for (int s = 0; s < STORES; ++s) {
    // Stores 0, 7, 14 and on to 49, eight in all, leave the last field empty, so that case is
    // valued too.
    domain::LpStore store{"Store " + std::to_string(s), 60000000 + s, s % 20,
                          s % 7 == 0 ? std::nullopt : std::optional<std::int64_t>(s % 15)};
    corporations[1000000 + s] = {"Corp " + std::to_string(s), "Faction", store};
  }
  for (int i = 0; i < OFFERS; ++i) {
    domain::LpOffer o;
    o.offer_id = i;
    o.corporation_id = 1000000 + i % STORES;
    o.type_id = type(rng);
    o.quantity = i % 4 == 0 ? count(rng) : 1;
    o.lp_cost = lp(rng);
    o.isk_cost = price(rng) / 10;
    // The number of items, 0 to 3, is drawn once at the start of the loop. Braces evaluate their
    // values from left to right, so the type is drawn before the count with any compiler; function
    // arguments would not promise that.
    for (int k = items(rng); k > 0; --k) o.required_items.push_back({type(rng), count(rng)});
    offers.push_back(std::move(o));
  }
}

// Holds the offer's position in offers and not a copy, so it is valid only while that vector stays
// unchanged.
struct Valued {
  std::size_t offer;
  domain::LpOfferValue value;
};

// The first pass ranks at list prices and skips offers that give no rank; the second values the
// survivors at capped prices and keeps the profitable ones. The result stays in the order of the
// first pass.
std::vector<Valued> both_passes() {
  std::vector<domain::LpRank> ranked;
  ranked.reserve(offers.size());
  for (std::size_t i = 0; i < offers.size(); ++i) {
    auto r =
        domain::lp_offer_isk_per_lp(offers[i], static_cast<std::int64_t>(i), prices, 1e6, 60'000, 1e9, corporations);
    if (r) ranked.push_back(*r);
  }
  // Sorting moves the ranks away from their offers, so each carries its index. A stable sort keeps
  // equal ranks in offer order, which makes the result repeatable.
  std::stable_sort(ranked.begin(), ranked.end(),
                   [](const auto& a, const auto& b) { return a.isk_per_lp > b.isk_per_lp; });
  // Only the list prices are replaced; hand-in prices, buy prices, volumes and fees stay as in the
  // first pass. The copy is part of the measured time.
  auto second = prices;
  second.list_price = capped;
  std::vector<Valued> rows;
  for (const auto& r : ranked) {
    const auto& o = offers[static_cast<std::size_t>(r.index)];
    // Built for each offer because the jumps depend on the corporation. The other three numbers
    // have to match those given to the first pass, or the two would value haulage differently.
    domain::CourierRate rate{1e6, 60'000, 1e9, domain::lp_store_jumps(o.corporation_id, corporations)};
    auto v = domain::value_lp_offer(o, second, rate);
    // One profitable way of selling is enough, so a row can stay with a listing profit of zero or
    // less.
    if (v && (v->listing_profit() > 0 || v->instant_profit() > 0))
      rows.push_back({static_cast<std::size_t>(r.index), *v});
  }
  return rows;
}

void BM_lp_valuation_passes(benchmark::State& state) {
  for (auto _ : state) passes_ms.us.push_back(time_ms([] { benchmark::DoNotOptimize(both_passes()); }));
}

void BM_lp_plan_purchases(benchmark::State& state) {
  // Valued once outside the loop, so the samples cover just the filtering and planning.
  auto rows = both_passes();
  for (auto _ : state) {
    plan_ms.us.push_back(time_ms([&] {
      for (int b = 0; b < BALANCES; ++b) {
        // With fewer balances than stores, each balance belongs to another corporation, 1000000 to
        // 1000019. Each one walks all the rows to find its own, and that walk is timed too.
        std::int64_t corp = 1000000 + b % STORES;
        std::vector<domain::LpSpendOption> options;
        for (const auto& row : rows) {
          const auto& o = offers[row.offer];
          if (o.corporation_id == corp) options.push_back({o.lp_cost, row.value.listing_profit(), 3});
        }
        benchmark::DoNotOptimize(domain::plan_lp_purchases(2'000'000, options));
      }
    }));
  }
}

// The scan result the page reads: the profitable offers with names, buyers and sell speeds.
app::LpScan scan_result() {
  app::LpScan scan;
  scan.corporations = corporations;
  scan.share = 0.1;
  scan.sell_fee = 0.05;
  scan.home_name = "Home";
  scan.trader = "Pilot 0";
  for (int b = 0; b < BALANCES; ++b) {
    // Balances rise from 200,000 to 1,150,000 points. Eight pilots share the twenty, so pilot 0
    // holds numbers 0, 8 and 16.
    scan.balances.push_back({"Pilot " + std::to_string(b % 8), 1000000 + b % STORES, 200'000 + 50'000 * b});
  }
  for (const auto& v : both_passes()) {
    app::LpRow row;
    row.offer = offers[v.offer];
    row.name = "Item " + std::to_string(row.offer.type_id);
    row.category = "Module";
    for (const auto& item : row.offer.required_items) {
      row.hand_in.push_back(
          {"Item " + std::to_string(item.type_id), item.quantity, prices.hand_in_price[item.type_id]});
    }
    for (const auto& b : scan.balances) {
      // Only the first 20 corporations have a balance, so rows of the other 30 stores get no
      // buyers. The division can't meet a zero, since costs are drawn from 100 up: 200,000 points
      // at a cost of 50,000 give 4.
      if (b.corporation_id == row.offer.corporation_id)
        row.buyers.push_back({b.pilot, b.points, b.points / row.offer.lp_cost});
    }
    row.value = v.value;
    // The subscript would add an entry for an unknown type, but offers draw their types from the
    // range that build_offers has priced.
    row.price_used = capped[row.offer.type_id];
    // Runs from 0 to 39, and types such as 40 and 80 get 0, so the data includes items that don't
    // sell.
    row.daily_volume = static_cast<double>(row.offer.type_id % 40);
    row.week_redemptions = domain::floor_redemptions(row.daily_volume, scan.share, 7, row.offer.quantity);
    scan.rows.push_back(std::move(row));
  }
  // The rows arrive ranked by the first pass's prices, while this order uses their values at
  // capped prices, so they have to be sorted again.
  std::stable_sort(scan.rows.begin(), scan.rows.end(), [](const app::LpRow& a, const app::LpRow& b) {
    return a.value.listing_isk_per_lp(a.offer.lp_cost) > b.value.listing_isk_per_lp(b.offer.lp_cost);
  });
  return scan;
}

void BM_lp_build_plan(benchmark::State& state) {
  const auto scan = scan_result();
  for (auto _ : state) lp_plan_ms.us.push_back(time_ms([&] { benchmark::DoNotOptimize(app::build_lp_plan(scan)); }));
}

void BM_lp_render_page(benchmark::State& state) {
  {
    // The inner braces release the lock before the first page is rendered. Held any longer, it
    // would block a render that takes the same mutex.
    std::lock_guard lock(app::LP_SCAN.mutex);
    app::LP_SCAN.result = scan_result();
    page_rows = app::LP_SCAN.result->rows.size();
  }
  // Each iteration renders all three tabs, so the library's own time is their sum, while the three
  // spreads keep them apart.
  for (auto _ : state) {
    offers_page_ms.us.push_back(time_ms([] { benchmark::DoNotOptimize(app::render_lp_page("offers", std::nullopt)); }));
    buy_page_ms.us.push_back(time_ms([] { benchmark::DoNotOptimize(app::render_lp_page("buy", std::nullopt)); }));
    points_page_ms.us.push_back(time_ms([] { benchmark::DoNotOptimize(app::render_lp_page("points", std::nullopt)); }));
  }
}

// Fixed counts settle how many samples each median has: 20 here and 10 for the page.
BENCHMARK(BM_lp_valuation_passes)->Iterations(20)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_lp_plan_purchases)->Iterations(20)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_lp_build_plan)->Iterations(20)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_lp_render_page)->Iterations(10)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  // Has to come first, because the benchmark bodies expect the offers and prices to be there.
  build_offers();
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  std::printf("figure lp_valuation_passes_10k_offers %.2f ms\n", passes_ms.pct(0.5));
  std::printf("figure lp_plan_purchases_20_balances %.2f ms\n", plan_ms.pct(0.5));
  std::printf("figure lp_build_plan_20_balances %.2f ms\n", lp_plan_ms.pct(0.5));
  // Stays 0 when a filter on the command line leaves out the page benchmark, which is what sets
  // it.
  std::printf("figure lp_page_rows %zu rows\n", page_rows);
  std::printf("figure lp_render_page_offers %.2f ms\n", offers_page_ms.pct(0.5));
  std::printf("figure lp_render_page_buy %.2f ms\n", buy_page_ms.pct(0.5));
  std::printf("figure lp_render_page_points %.2f ms\n", points_page_ms.pct(0.5));
  return 0;
}
