#pragma once
// What archived industry jobs consumed and earned: the material quantity of one job, and the
// first-in, first-out matching of finished manufacturing batches against market sales.
#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace kestrin::domain {

// Units of one material a job of `runs` consumes at that material efficiency (clamped to
// 0..10): never fewer than the runs.
std::int64_t job_material_quantity(std::int64_t base_qty, std::int64_t runs, std::int64_t me);

// One job (end date, product, units made, total cost) or one sale (date, type, units, unit price).
struct LedgerEntry {
  std::string date;  // ISO text, compared byte by byte
  std::int64_t type_id = 0;
  std::int64_t quantity = 0;
  double amount = 0.0;
};

// Per product: units made and sold, what the matched sales earned and cost, what is unsold.
struct LedgerRow {
  std::int64_t made = 0;
  std::int64_t sold = 0;
  double revenue = 0.0;
  double fees = 0.0;
  double cost = 0.0;
  double stock_value = 0.0;
  bool operator==(const LedgerRow&) const = default;
};

// Sales matched to the batches of the jobs, oldest first and never to a batch that ended after
// the sale; sales of types no job made are dropped. fee_rate is a fraction of revenue.
std::map<std::int64_t, LedgerRow> ledger_rows(const std::vector<LedgerEntry>& jobs,
                                              const std::vector<LedgerEntry>& sales, double fee_rate);

}  // namespace kestrin::domain
