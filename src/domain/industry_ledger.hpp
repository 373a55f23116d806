#pragma once
// What archived industry jobs consumed and earned: the material quantity of one job, and the
// first-in, first-out matching of finished manufacturing batches against market sales.
#include <cstdint>
#include <map>
#include <optional>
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

// The matching of ledger_rows carried on entry by entry: each product's batches, its cursor
// and its sums so far. Given a product's jobs in date order and then its sales in date order,
// it ends where ledger_rows ends. A sale can be added after the sales of its type, and a job
// after the jobs of its product once sales were matched when takes_job_after says so.
class LedgerBook {
 public:
  explicit LedgerBook(double fee_rate = 0.0) : fee_rate_(fee_rate) {}

  // A job after those of its product: adds its units to `made` and, when it made any, a batch.
  void add_job(const LedgerEntry& job);
  // A sale after the sales of its type, matched from the product's cursor; a type no job made
  // is dropped. Returns whether it was a product's.
  bool add_sale(const LedgerEntry& sale);
  // Whether a job made this type.
  bool has_product(std::int64_t type_id) const { return products_.contains(type_id); }
  // Whether a job of a product already made, ending after the product's other jobs, can still be
  // added after the sales taken so far: no sale on or after its date ran out of batches (any
  // other sale would have stopped before it, at a batch that ended later, or never reached it).
  bool takes_job_after(const LedgerEntry& job) const;
  double fee_rate() const { return fee_rate_; }
  // The rows by type id, each with what is left of its batches as stock at cost.
  std::map<std::int64_t, LedgerRow> rows() const;

 private:
  struct Batch {
    std::string date;
    std::int64_t left = 0;
    double unit_cost = 0.0;
  };
  struct Product {
    LedgerRow row;  // without stock_value, which rows() sums from the batches
    std::vector<Batch> batches;
    std::size_t cursor = 0;
    std::optional<std::string> dry_date;  // of the last sale left with units when the batches ran out
  };
  double fee_rate_;
  std::map<std::int64_t, Product> products_;
};

}  // namespace kestrin::domain
