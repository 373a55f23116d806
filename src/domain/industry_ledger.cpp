#include "domain/industry_ledger.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

namespace kestrin::domain {
namespace {

std::int64_t saturate(double v) {
  if (std::isnan(v)) return 0;
  constexpr double top = 9223372036854775808.0;  // 2^63
  if (v >= top) return std::numeric_limits<std::int64_t>::max();
  if (v < -top) return std::numeric_limits<std::int64_t>::min();
  return static_cast<std::int64_t>(v);
}

struct Batch {
  const std::string* date = nullptr;
  std::int64_t left = 0;
  double unit_cost = 0.0;
};

struct Group {
  std::vector<const LedgerEntry*> jobs;
  std::vector<const LedgerEntry*> sales;
};

void sort_by_date(std::vector<const LedgerEntry*>& entries) {
  std::stable_sort(entries.begin(), entries.end(),
                   [](const LedgerEntry* a, const LedgerEntry* b) { return a->date < b->date; });
}

LedgerRow match_group(Group& group, double fee_rate) {
  sort_by_date(group.jobs);
  sort_by_date(group.sales);
  LedgerRow row;
  std::vector<Batch> batches;
  for (const auto* job : group.jobs) {
    row.made += job->quantity;
    if (job->quantity <= 0) continue;
    batches.push_back({&job->date, job->quantity, job->amount / static_cast<double>(job->quantity)});
  }
  std::size_t cursor = 0;
  for (const auto* sale : group.sales) {
    if (sale->quantity <= 0) continue;
    std::int64_t left = sale->quantity;
    while (cursor < batches.size()) {
      auto& batch = batches[cursor];
      if (*batch.date > sale->date) break;
      const std::int64_t take = std::min(batch.left, left);
      const bool emptied = batch.left <= left;
      batch.left -= take;
      row.sold += take;
      const double earned = sale->amount * static_cast<double>(take);
      row.revenue += earned;
      row.fees += fee_rate * earned;
      row.cost += static_cast<double>(take) * batch.unit_cost;
      if (emptied) ++cursor;
      left -= take;
      if (left == 0) break;
    }
  }
  for (const auto& batch : batches) row.stock_value += static_cast<double>(batch.left) * batch.unit_cost;
  return row;
}

}  // namespace

std::int64_t job_material_quantity(std::int64_t base_qty, std::int64_t runs, std::int64_t me) {
  const double efficiency = static_cast<double>(std::clamp<std::int64_t>(me, 0, 10));
  const double total = static_cast<double>(runs) * static_cast<double>(base_qty);
  const double scaled = std::round((1.0 - efficiency / 100.0) * total * 100.0) / 100.0;
  return std::max(runs, saturate(std::ceil(scaled)));
}

std::map<std::int64_t, LedgerRow> ledger_rows(const std::vector<LedgerEntry>& jobs,
                                              const std::vector<LedgerEntry>& sales, double fee_rate) {
  std::map<std::int64_t, Group> groups;
  for (const auto& job : jobs) groups[job.type_id].jobs.push_back(&job);
  for (const auto& sale : sales) {
    if (auto it = groups.find(sale.type_id); it != groups.end()) it->second.sales.push_back(&sale);
  }
  std::map<std::int64_t, LedgerRow> rows;
  for (auto& [type_id, group] : groups) rows.emplace(type_id, match_group(group, fee_rate));
  return rows;
}

}  // namespace kestrin::domain
