// The JSON reader's tree budget: what the count says a tree takes against what the allocator
// gave it (glibc's, in this program), per byte of text, for real answers and for answers packed
// with values; how much of ESI's budget the largest real answers use; and what counting costs
// the parse of a big page.
#include <benchmark/benchmark.h>
#include <malloc.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "bench_kit.hpp"
#include "core/answer_json.hpp"
#include "core/esi/esi.hpp"
#include "domain/json_read.hpp"
#include "support/answer_bombs.hpp"

namespace {

using kestrin::domain::JsonTreeBudget;

// `count` orders as ESI's market pages hold them (about 250 bytes each).
std::string orders(int count) {
  std::string out = "[";
  for (int i = 0; i < count; ++i) {
    if (i) out += ",";
    out +=
        fmt::format(R"({{"duration":90,"is_buy_order":{},"issued":"2026-08-{:02}T10:{:02}:00Z","location_id":60003760,)"
                    R"("min_volume":1,"order_id":{},"price":{}.25,"range":"region","system_id":30000142,"type_id":{},)"
                    R"("volume_remain":{},"volume_total":250000}})",
                    i % 3 == 0 ? "true" : "false", 1 + i % 28, i % 60, 6'500'000'000LL + i, 5 + i % 900, 34 + i % 5000,
                    1000 + i);
  }
  return out + "]";
}

// `count` wallet journal rows (about 330 bytes each).
std::string journal(int count) {
  std::string out = "[";
  for (int i = 0; i < count; ++i) {
    if (i) out += ",";
    out += fmt::format(R"({{"amount":-{}.5,"balance":{}.12,"context_id":60003760,"context_id_type":"station_id",)"
                       R"("date":"2026-08-{:02}T12:{:02}:00Z","description":"Market escrow release for order {}",)"
                       R"("first_party_id":90000001,"id":{},"reason":"","ref_type":"market_escrow",)"
                       R"("second_party_id":1000132,"tax":0.0,"tax_receiver_id":1000132}})",
                       100 + i, 123456789 + i, 1 + i % 28, i % 60, 6'500'000'000LL + i, 21'000'000'000LL + i);
  }
  return out + "]";
}

std::string zeros(std::size_t bytes) {
  std::string out = "[0";
  while (out.size() + 3 <= bytes) out += ",0";
  return out + "]";
}

std::string members(std::size_t bytes) {
  std::string out = "{";
  for (int i = 0; out.size() + 16 <= bytes; ++i) out += fmt::format("{}\"k{}\":{{}}", i ? "," : "", i);
  return out + "}";
}

struct Shape {
  std::string name;
  std::string text;
  bool real;
};

std::vector<Shape>& shapes() {
  static std::vector<Shape> all = {
      {"orders_page_1000", orders(1000), true},   {"region_orders_page_2mb", orders(8000), true},
      {"journal_page_2500", journal(2500), true}, {"empty_objects_8mib", kestrin::test::empty_objects(8 << 20), false},
      {"zeros_8mib", zeros(8 << 20), false},      {"members_8mib", members(8 << 20), false},
  };
  return all;
}

void BM_ParsePlain(benchmark::State& state) {
  const std::string& text = shapes()[1].text;
  for (auto _ : state) benchmark::DoNotOptimize(kestrin::domain::parse_json_value(text));
}
BENCHMARK(BM_ParsePlain)->Unit(benchmark::kMillisecond);

void BM_ParseBudgeted(benchmark::State& state) {
  const std::string& text = shapes()[1].text;
  for (auto _ : state) {
    JsonTreeBudget budget(kestrin::core::answer_tree_budget(kestrin::core::ESI_MAX_BODY_BYTES));
    benchmark::DoNotOptimize(kestrin::domain::parse_json_value(text, budget));
  }
}
BENCHMARK(BM_ParseBudgeted)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  ::benchmark::Initialize(&argc, argv);
  ::benchmark::RunSpecifiedBenchmarks();
  ::benchmark::Shutdown();

  const std::size_t esi_budget = kestrin::core::answer_tree_budget(kestrin::core::ESI_MAX_BODY_BYTES);
  for (const auto& shape : shapes()) {
    JsonTreeBudget open(SIZE_MAX);
    const std::size_t before = mallinfo2().uordblks;
    std::size_t heap = 0;
    {
      auto tree = kestrin::domain::parse_json_value(shape.text, open);
      if (!tree) {
        std::fprintf(stderr, "%s: %s\n", shape.name.c_str(), tree.error().c_str());
        return 1;
      }
      heap = mallinfo2().uordblks - before;
    }
    const double text = static_cast<double>(shape.text.size());
    std::fprintf(stderr, "%s: %zu bytes of text, %zu bytes counted, %zu bytes of heap\n", shape.name.c_str(),
                 shape.text.size(), open.spent(), heap);
    std::printf("figure json_budget_%s_counted_per_text_byte %.2f x\n", shape.name.c_str(),
                static_cast<double>(open.spent()) / text);
    std::printf("figure json_budget_%s_heap_per_text_byte %.2f x\n", shape.name.c_str(),
                static_cast<double>(heap) / text);
    std::printf("figure json_budget_%s_counted_vs_heap %.2f x\n", shape.name.c_str(),
                static_cast<double>(open.spent()) / static_cast<double>(heap));
    if (shape.real) {
      std::printf("figure json_budget_%s_share_of_esi_budget %.1f %%\n", shape.name.c_str(),
                  100.0 * static_cast<double>(open.spent()) / static_cast<double>(esi_budget));
    }
  }

  // The cost of counting: the big page parsed with and without a budget, best of 15 each.
  const std::string& page = shapes()[1].text;
  kestrin::bench::Spread plain, budgeted;
  for (int i = 0; i < 15; ++i) {
    plain.us.push_back(
        kestrin::bench::time_us([&] { benchmark::DoNotOptimize(kestrin::domain::parse_json_value(page)); }));
    budgeted.us.push_back(kestrin::bench::time_us([&] {
      JsonTreeBudget budget(esi_budget);
      benchmark::DoNotOptimize(kestrin::domain::parse_json_value(page, budget));
    }));
  }
  std::printf("figure json_budget_parse_plain_2mb %.2f ms\n", plain.pct(0) / 1000.0);
  std::printf("figure json_budget_parse_budgeted_2mb %.2f ms\n", budgeted.pct(0) / 1000.0);
  std::printf("figure json_budget_parse_overhead %.3f x\n", budgeted.pct(0) / plain.pct(0));
  return 0;
}
