/*
 * Checks how industry jobs are shared among pilots' free slots, how many runs to start, and how
 * many slots are free now. The assignment takes jobs, free slot counts and a rate for each job and
 * pilot pair, and returns one entry per filled slot. Each filled slot uses up part of the job's
 * daily cap, which lowers what the next slot on that job is worth.
 */
#include "domain/industry_slots.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>

namespace kestrin::domain {
namespace {

// The struct is filled by position, with the limit fields before profit and cap, so a reordered
// field would silently change what the tests mean.
SlotJob job(double profit, double cap, bool limited = false, std::int64_t max_jobs = 0) {
  return SlotJob{limited, max_jobs, 0, profit, cap};
}

TEST(BestPilotForJob, NothingToFill) {
  struct Case {
    const char* name;
    std::vector<SlotJob> jobs;
    std::vector<std::int64_t> free;
    SlotRates rates;
  };
  // Rates are keyed by job index, then pilot index. Each row removes one thing an assignment
  // needs, and the result must be empty, including for a pilot index with no free count.
  const Case cases[] = {
      {"all free counts 0", {job(10, 100)}, {0, 0}, {{{0, 0}, 5.0}, {{0, 1}, 5.0}}},
      {"no rates", {job(10, 100)}, {3}, {}},
      {"profit 0", {job(0, 100)}, {3}, {{{0, 0}, 5.0}}},
      {"daily cap 0", {job(10, 0)}, {3}, {{{0, 0}, 5.0}}},
      {"daily cap NaN", {job(10, std::nan(""))}, {3}, {{{0, 0}, 5.0}}},
      {"limited with no blueprint", {job(10, 100, true, 0)}, {3}, {{{0, 0}, 5.0}}},
      {"rate for a pilot outside the list", {job(10, 100)}, {3}, {{{0, 4}, 5.0}}},
      {"no jobs", {}, {3}, {}},
  };
  for (const auto& c : cases) EXPECT_TRUE(best_pilot_for_job(c.jobs, c.free, c.rates).empty()) << c.name;
}

TEST(BestPilotForJob, LimitedJobStopsAtMaxJobs) {
  // The cap and the five free slots would allow more, so only the limit of 2 stops the filling.
  const auto out = best_pilot_for_job({job(10, 1000, true, 2)}, {5}, {{{0, 0}, 5.0}});
  ASSERT_EQ(out.size(), 2u);
}

TEST(BestPilotForJob, SecondSlotGetsWhatTheFirstLeft) {
  // The cap of 10 leaves 2 units after the first slot makes 8, so at a profit of 3 each the slots
  // earn 24 and 6.
  const auto out = best_pilot_for_job({job(3, 10)}, {2}, {{{0, 0}, 8.0}});
  const std::vector<SlotAssignment> expected = {{0, 0, 8.0, 24.0}, {0, 0, 2.0, 6.0}};
  EXPECT_EQ(out, expected);
}

TEST(BestPilotForJob, BetterJobFirstAndEqualValuesKeepListOrder) {
  // Each cap takes one slot: job 1 is worth more and goes first; jobs 0 and 2 tie and keep list order.
  const auto out =
      best_pilot_for_job({job(1, 10), job(2, 10), job(1, 10)}, {3}, {{{0, 0}, 10.0}, {{1, 0}, 10.0}, {{2, 0}, 10.0}});
  ASSERT_EQ(out.size(), 3u);
  EXPECT_EQ(out[0].job, 1u);
  EXPECT_EQ(out[1].job, 0u);
  EXPECT_EQ(out[2].job, 2u);
}

TEST(BestPilotForJob, FewerOptionsWinsWithinFivePercent) {
  // Pilot 0 can take job 0 and six others (7 options); pilot 1 job 0 and two others (3).
  struct Case {
    double second_rate;
    std::size_t expected_pilot;
  };
  // Against 100, a rate of 96 is within five percent, so the pilot with fewer options gets the
  // job; 94 is too far below, and the higher rate wins.
  for (const Case c : {Case{96.0, 1}, Case{94.0, 0}}) {
    std::vector<SlotJob> jobs(7, job(0, 0));  // the other jobs never win
    jobs[0] = job(1, 1e9);
    SlotRates rates;
    for (std::size_t j = 0; j < 7; ++j) rates[{j, 0}] = 1.0;
    for (std::size_t j = 0; j < 3; ++j) rates[{j, 1}] = 1.0;
    // Must follow the loops above, which also write 1.0 for job 0.
    rates[{0, 0}] = 100.0;
    rates[{0, 1}] = c.second_rate;
    const auto out = best_pilot_for_job(jobs, {1, 1}, rates);
    ASSERT_FALSE(out.empty());
    EXPECT_EQ(out[0].pilot, c.expected_pilot) << c.second_rate;
  }
}

TEST(BestPilotForJob, EqualOptionsGoToTheEarlierPilot) {
  const auto out = best_pilot_for_job({job(1, 1e9)}, {1, 1}, {{{0, 0}, 50.0}, {{0, 1}, 50.0}});
  ASSERT_EQ(out.size(), 2u);
  EXPECT_EQ(out[0].pilot, 0u);
  EXPECT_EQ(out[1].pilot, 1u);
}

TEST(JobRuns, Cases) {
  struct Case {
    double per_day;
    std::int64_t per_run;
    double away;
    bool capped;
    std::int64_t left;
    std::int64_t expected;
  };
  // Runs cover the hours away, rounded up and at least 1: 10 a day over 24 hours at 3 per run is
  // 3.33, so 4. A remaining count of -1 sets no limit, 0 per run counts as 1, and a huge result
  // stops at the largest integer.
  const Case cases[] = {
      {0, 1, 24, false, 0, 1},
      {10, 1, 0, false, 0, 1},
      {10, 3, 24, false, 0, 4},
      {10, 3, 24, true, 2, 2},
      {10, 3, 24, true, -1, 4},
      {10, 3, 24, true, 9, 4},
      {10, 0, 24, false, 0, 10},
      {10, 1, -5, false, 0, 1},
      {1e300, 1, 24, false, 0, INT64_MAX},
      {std::nan(""), 1, 24, false, 0, 1},
  };
  for (const auto& c : cases)
    EXPECT_EQ(job_runs(c.per_day, c.per_run, c.away, c.capped, c.left), c.expected) << c.per_day << " " << c.left;
}

TEST(FreeSlots, KeepsOnlyLaterEndsSorted) {
  const std::string now = "2026-05-01T12:00:00Z";
  // A job ending exactly now no longer holds a slot, so two of the five are taken.
  EXPECT_EQ(free_slots(5, {"2026-05-02T00:00:00Z", now, "2026-05-01T13:00:00Z", "2026-04-30T00:00:00Z"}, now),
            (FreeSlots{3, {"2026-05-01T13:00:00Z", "2026-05-02T00:00:00Z"}}));
  // Five running jobs on three slots give 0, not a negative count.
  EXPECT_EQ(free_slots(3, std::vector<std::string>(5, "2027-01-01T00:00:00Z"), now).free, 0);
  EXPECT_EQ(free_slots(2, {}, now), (FreeSlots{2, {}}));
}

}  // namespace
}  // namespace kestrin::domain
