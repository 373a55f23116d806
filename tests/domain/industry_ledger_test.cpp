#include "domain/industry_ledger.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <limits>
#include <random>

namespace kestrin::domain {
namespace {

TEST(JobMaterialQuantity, EfficiencyRoundingAndFloor) {
  struct Case {
    std::int64_t base, runs, me, want;
  };
  constexpr auto top = std::numeric_limits<std::int64_t>::max();
  const Case cases[] = {
      {10, 5, 10, 45},  {7, 3, 10, 19},                      // 18.9 rounds up
      {1, 5, 10, 5},                                         // never below the runs
      {3, 1, -2, 3},                                         // a negative efficiency counts as 0
      {10, 1, 12, 9},                                        // above 10 counts as 10
      {100, 1, 0, 100}, {0, 4, 0, 4},   {top, top, 0, top},  // saturates instead of wrapping
  };
  for (const auto& c : cases) {
    EXPECT_EQ(job_material_quantity(c.base, c.runs, c.me), c.want) << c.base << "/" << c.runs << "/" << c.me;
  }
}

LedgerEntry entry(std::string date, std::int64_t quantity, double amount, std::int64_t type_id = 587) {
  return {std::move(date), type_id, quantity, amount};
}

std::string fmt_day(int day) { return "2026-01-" + std::string(day < 9 ? "0" : "") + std::to_string(day + 1); }

TEST(LedgerRows, SalesMatchOldestBatchesFirstAndNeverBatchesOfLater) {
  // Batches of 100 at 10 and 100 at 12 (the second listed first: dates order them).
  const std::vector<LedgerEntry> jobs = {entry("2026-01-02T00:00:00Z", 100, 1200),
                                         entry("2026-01-01T00:00:00Z", 100, 1000)};
  const std::vector<LedgerEntry> sales = {
      entry("2025-12-31T00:00:00Z", 10, 50),   // before the first batch: matches nothing
      entry("2026-01-01T00:00:00Z", 150, 20),  // the first batch's date text: all of it, not yet the second
      entry("2026-01-03T00:00:00Z", 0, 99),    // nothing sold
      entry("2026-01-03T00:00:00Z", 20, 30),  entry("2026-01-04T00:00:00Z", 5, 30, 34),  // a type never made
  };
  const auto rows = ledger_rows(jobs, sales, 0.05);
  ASSERT_EQ(rows.size(), 1u);
  const auto& r = rows.at(587);
  EXPECT_EQ(r.made, 200);
  EXPECT_EQ(r.sold, 120);
  EXPECT_DOUBLE_EQ(r.revenue, 100 * 20.0 + 20 * 30.0);
  EXPECT_DOUBLE_EQ(r.fees, 0.05 * r.revenue);
  EXPECT_DOUBLE_EQ(r.cost, 100 * 10.0 + 20 * 12.0);
  EXPECT_DOUBLE_EQ(r.stock_value, 80 * 12.0);
}

TEST(LedgerRows, OneSaleAcrossTwoBatches) {
  const std::vector<LedgerEntry> jobs = {entry("2026-01-01", 100, 1000), entry("2026-01-01", 100, 1200)};
  const auto r = ledger_rows(jobs, {entry("2026-01-02", 150, 20), entry("2026-01-02", 10, 20)}, 0).at(587);
  EXPECT_EQ(r.sold, 160);
  EXPECT_DOUBLE_EQ(r.cost, 100 * 10.0 + 60 * 12.0);  // the cursor stayed on the second batch
  EXPECT_DOUBLE_EQ(r.stock_value, 40 * 12.0);
}

TEST(LedgerRows, ASaleWaitsOnALaterBatchWithoutSkippingIt) {
  // The first sale takes all of batch one and stops before batch two, which ended later.
  const std::vector<LedgerEntry> jobs = {entry("2026-01-01", 10, 100), entry("2026-01-05", 10, 200)};
  const std::vector<LedgerEntry> sales = {entry("2026-01-02", 15, 50), entry("2026-01-06", 4, 60)};
  const auto r = ledger_rows(jobs, sales, 0).at(587);
  EXPECT_EQ(r.sold, 14);
  EXPECT_DOUBLE_EQ(r.cost, 10 * 10.0 + 4 * 20.0);
  EXPECT_DOUBLE_EQ(r.stock_value, 6 * 20.0);
}

TEST(LedgerRows, JobsOfNoUnitsAndUnsoldProducts) {
  const std::vector<LedgerEntry> jobs = {entry("2026-01-01", 0, 500), entry("2026-01-01", -3, 500),
                                         entry("2026-01-02", 4, 80, 34)};
  const std::vector<LedgerEntry> sales = {entry("2026-01-03", 2, 10)};
  const auto rows = ledger_rows(jobs, sales, 0.1);
  // No batch for 587: made is the plain sum, nothing sells, nothing is in stock.
  EXPECT_EQ(rows.at(587), (LedgerRow{-3, 0, 0, 0, 0, 0}));
  // Built, never sold: all of it is stock at cost.
  EXPECT_EQ(rows.at(34), (LedgerRow{4, 0, 0, 0, 0, 80}));
  EXPECT_TRUE(ledger_rows({}, sales, 0.1).empty());
}

// Carried on entry by entry as they are seen (a sale in date order, a job up to days after it
// ended: added where takes_job_after allows it, else the book is made again from everything so far), the book ends
// where ledger_rows of all the entries ends: over many random runs of jobs and sales of three products.
TEST(LedgerBook, CarriedOnAsTheMatchingOfEverythingGoes) {
  std::mt19937 rng(11);
  int carried_jobs = 0, rebuilt = 0;
  for (int run = 0; run < 300; ++run) {
    std::vector<std::pair<bool, LedgerEntry>> arrivals;  // (is a job, entry), in date order
    for (int day = 0; day < 30; ++day) {
      const std::string date = fmt_day(day);
      // A job is seen up to three days after it ended.
      const std::string ended = fmt_day(std::max(0, day - static_cast<int>(rng() % 4)));
      if (rng() % 3 == 0) {
        arrivals.push_back(
            {true, entry(ended, rng() % 4 == 0 ? 0 : 1 + rng() % 20, 100.0 + rng() % 50, 586 + rng() % 3)});
      }
      if (rng() % 2 == 0) arrivals.push_back({false, entry(date, rng() % 12, 20.0 + rng() % 9, 586 + rng() % 4)});
    }
    std::vector<LedgerEntry> jobs, sales;
    LedgerBook book(0.05);
    for (const auto& [is_job, e] : arrivals) {
      (is_job ? jobs : sales).push_back(e);
      if (!is_job) {
        book.add_sale(e);
      } else if (book.takes_job_after(e)) {
        book.add_job(e);
        ++carried_jobs;
      } else {
        ++rebuilt;
        book = LedgerBook(0.05);
        std::vector<LedgerEntry> by_date = jobs;
        std::stable_sort(by_date.begin(), by_date.end(), [](const auto& a, const auto& b) { return a.date < b.date; });
        for (const auto& j : by_date) book.add_job(j);
        for (const auto& s : sales) book.add_sale(s);
      }
      ASSERT_EQ(book.rows(), ledger_rows(jobs, sales, 0.05)) << "run " << run << " after " << jobs.size() << " jobs";
    }
  }
  EXPECT_GT(carried_jobs, 0);
  EXPECT_GT(rebuilt, 0);
}

}  // namespace
}  // namespace kestrin::domain
