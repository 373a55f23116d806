/*
 * Works out how much material a job uses and matches sales against finished batches, oldest first.
 * Each product holds a queue of batches and a cursor that only moves forward, so both jobs and
 * sales must arrive in date order per type. Sales draw units from the batch at the cursor and add
 * to the running sums, and whatever remains in the batches becomes stock value when rows are read.
 * The one-shot function sorts both lists, then feeds all jobs before any sale.
 */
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

// The entries in date order (byte order of the text), equal dates in the order given.
std::vector<const LedgerEntry*> by_date(const std::vector<LedgerEntry>& entries) {
  // The pointers refer to the caller's vector, which must outlive the result and stay unchanged.
  std::vector<const LedgerEntry*> out;
  out.reserve(entries.size());
  for (const auto& e : entries) out.push_back(&e);
  std::stable_sort(out.begin(), out.end(),
                   [](const LedgerEntry* a, const LedgerEntry* b) { return a->date < b->date; });
  return out;
}

}  // namespace

std::int64_t job_material_quantity(std::int64_t base_qty, std::int64_t runs, std::int64_t me) {
  const double efficiency = static_cast<double>(std::clamp<std::int64_t>(me, 0, 10));
  const double total = static_cast<double>(runs) * static_cast<double>(base_qty);
  const double scaled = std::round((1.0 - efficiency / 100.0) * total * 100.0) / 100.0;
  // With 10 runs, base 1 and ME 10 the scaled total is 9, but the floor of one unit per run makes
  // it 10.
  return std::max(runs, saturate(std::ceil(scaled)));
}

void LedgerBook::add_job(const LedgerEntry& job) {
  Product& product = products_[job.type_id];
  product.row.made += job.quantity;
  // A job without units still registers its product, but makes no batch, which also avoids
  // dividing by zero below.
  if (job.quantity <= 0) return;
  product.batches.push_back({job.date, job.quantity, job.amount / static_cast<double>(job.quantity)});
}

bool LedgerBook::add_sale(const LedgerEntry& sale) {
  auto found = products_.find(sale.type_id);
  if (found == products_.end()) return false;
  if (sale.quantity <= 0) return true;
  Product& p = found->second;
  LedgerRow& row = p.row;
  std::int64_t left = sale.quantity;
  while (p.cursor < p.batches.size()) {
    Batch& batch = p.batches[p.cursor];
    // Batches are in date order, so all later ones are too new as well. The cursor stays, and the
    // unmatched units are not counted as sold.
    if (batch.date > sale.date) break;
    const std::int64_t take = std::min(batch.left, left);
    // Compared before either count changes. Batches of 10 and 5 meeting a sale of 12 give 10 and
    // then 2, leaving the cursor on the second with 3 left.
    const bool emptied = batch.left <= left;
    batch.left -= take;
    row.sold += take;
    const double earned = sale.amount * static_cast<double>(take);
    row.revenue += earned;
    row.fees += fee_rate_ * earned;
    row.cost += static_cast<double>(take) * batch.unit_cost;
    if (emptied) ++p.cursor;
    left -= take;
    if (left == 0) break;
  }
  // Records only sales that ran out of batches, not those stopped by a newer batch. A job dated on
  // or before this sale could have supplied it.
  if (left > 0 && p.cursor == p.batches.size()) p.dry_date = sale.date;
  return true;
}

bool LedgerBook::takes_job_after(const LedgerEntry& job) const {
  auto found = products_.find(job.type_id);
  if (found == products_.end()) return false;
  const Product& p = found->second;
  if (!p.batches.empty() && job.date < p.batches.back().date) return false;
  // A job on the same day as the dry sale is refused too, since that sale would have matched it
  // had the job been added first.
  return !p.dry_date || job.date > *p.dry_date;
}

std::map<std::int64_t, LedgerRow> LedgerBook::rows() const {
  std::map<std::int64_t, LedgerRow> out;
  for (const auto& [type_id, product] : products_) {
    // Works on a copy, so repeated calls do not pile up stock value in the stored row.
    LedgerRow row = product.row;
    for (const auto& batch : product.batches) row.stock_value += static_cast<double>(batch.left) * batch.unit_cost;
    out.emplace_hint(out.end(), type_id, row);
  }
  return out;
}

std::map<std::int64_t, LedgerRow> ledger_rows(const std::vector<LedgerEntry>& jobs,
                                              const std::vector<LedgerEntry>& sales, double fee_rate) {
  // One date order over all entries keeps each product's entries in the order ledger matching
  // takes them: its jobs by date, then its sales by date, ties in input order.
  LedgerBook book(fee_rate);
  for (const auto* job : by_date(jobs)) book.add_job(*job);
  for (const auto* sale : by_date(sales)) book.add_sale(*sale);
  return book.rows();
}

}  // namespace kestrin::domain
