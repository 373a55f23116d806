// The JSON reader's tree budget: what the count says a tree takes against what the allocator
// gave it (glibc's, in this program), per byte of text, for real answers and for answers packed
// with values; how much of ESI's budget the largest real answers use; and what counting costs
// the parse of a big page.
#include <benchmark/benchmark.h>
#include <malloc.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "bench_kit.hpp"
#include "core/answer_json.hpp"
#include "core/answer_trees.hpp"
#include "core/esi/esi.hpp"
#include "core/paged_reads.hpp"
#include "domain/json_read.hpp"
#include "support/answer_bombs.hpp"
#include "support/esi_pages.hpp"

namespace {

using kestrin::domain::JsonTreeBudget;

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
      {"orders_page_1000", kestrin::test::orders_page(1000), true},
      {"region_orders_page_2mb", kestrin::test::orders_page(8000), true},
      {"journal_page_2500", kestrin::test::journal_page(2500), true},
      {"assets_page_1000", kestrin::test::assets_page(1000), true},
      {"empty_objects_8mib", kestrin::test::empty_objects(8 << 20), false},
      {"zeros_8mib", zeros(8 << 20), false},
      {"members_8mib", members(8 << 20), false},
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
      // What its read sets aside of the process's budget before it parses (and holds after).
      const std::size_t aside = std::min(esi_budget, kestrin::domain::json_tree_bytes_at_most(shape.text.size()));
      std::printf("figure json_budget_%s_set_aside_share_of_process_budget %.1f %%\n", shape.name.c_str(),
                  100.0 * static_cast<double>(aside) / static_cast<double>(kestrin::core::ANSWER_TREES_MAX_BYTES));
      std::printf("figure json_budget_%s_held_share_of_process_budget %.1f %%\n", shape.name.c_str(),
                  100.0 * static_cast<double>(open.spent()) /
                      static_cast<double>(kestrin::core::ANSWER_TREES_MAX_BYTES));
    }
  }

  // The largest real reads of many pages against their bounds: the parsed cost of their pages
  // together (what their joined list draws from the process's budget) and their elements.
  const auto cost_of = [](const std::string& text) {
    JsonTreeBudget open(SIZE_MAX);
    (void)kestrin::domain::parse_json_value(text, open);
    return open.spent();
  };
  struct Set {
    std::string name;
    std::string path;
    std::string page;
    std::size_t per_page;
    std::size_t pages;
  };
  const Set sets[] = {
      {"assets_150x1000", "/characters/1/assets", kestrin::test::assets_page(1000), 1000, 150},
      {"journal_10x2500", "/characters/1/wallet/journal", kestrin::test::journal_page(2500), 2500, 10},
  };
  const double trees_bound = static_cast<double>(kestrin::core::ANSWER_TREES_MAX_BYTES);
  for (const auto& set : sets) {
    const auto& read = kestrin::core::esi_paged_read(set.path);
    const double cost = static_cast<double>(cost_of(set.page)) * static_cast<double>(set.pages);
    const std::size_t items = set.per_page * set.pages;
    std::printf("figure json_budget_%s_counted %.1f MiB\n", set.name.c_str(), cost / (1 << 20));
    std::printf("figure json_budget_%s_share_of_process_budget %.1f %%\n", set.name.c_str(),
                100.0 * cost / trees_bound);
    std::printf("figure json_budget_%s_share_of_page_set_bound %.1f %%\n", set.name.c_str(),
                100.0 * static_cast<double>(items) / static_cast<double>(read.max_items));
  }
  // A whole-region order page read as text: what its parse draws against the process's budget.
  const std::size_t region_page = shapes()[1].text.size();
  std::printf("figure json_budget_region_orders_page_2mb_simdjson_share_of_process_budget %.1f %%\n",
              100.0 * static_cast<double>(kestrin::core::simdjson_parse_bytes(region_page)) / trees_bound);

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
