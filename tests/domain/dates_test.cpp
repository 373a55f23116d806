/*
 * Checks the calendar arithmetic between Unix seconds, day numbers, civil dates and date texts.
 * Tables of inputs cover leap days, times before 1970 and values that aren't finite, and a sweep
 * turns day numbers into dates and back. The tests share no state.
 */
#include "domain/dates.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace kestrin::domain {
namespace {

// Seconds round down to the day, also below zero: -86400.0 is still 1969-12-31, and half a second
// less is the day before. NaN counts as 0.
TEST(Dates, UnixSecsToDate) {
  struct Case {
    double secs;
    const char* want;
  } cases[] = {
      {0.0, "1970-01-01"},
      {86399.9, "1970-01-01"},
      {86400.0, "1970-01-02"},
      {-0.5, "1969-12-31"},
      {-86400.0, "1969-12-31"},
      {-86400.5, "1969-12-30"},
      {951782400.0, "2000-02-29"},
      {946684799.999, "1999-12-31"},
      {4102444800.0, "2100-01-01"},
      {-62135596800.0, "0001-01-01"},
      {253402300799.0, "9999-12-31"},
      {253402300800.0, "10000-01-01"},
      {std::nan(""), "1970-01-01"},
  };
  for (const auto& c : cases) EXPECT_EQ(unix_secs_to_date(c.secs), c.want) << c.secs;
  // Saturating at the ends never crashes.
  EXPECT_FALSE(unix_secs_to_date(std::numeric_limits<double>::infinity()).empty());
  EXPECT_FALSE(unix_secs_to_date(-std::numeric_limits<double>::infinity()).empty());
}

TEST(Dates, CivilRoundTrip) {
  // The range spans about 2190 years either side of 1970, so it also reaches years before year 1.
  for (std::int64_t d = -800000; d <= 800000; d += 997) {
    auto c = civil_from_days(d);
    EXPECT_EQ(days_from_civil(c.year, c.month, c.day), d);
  }
}

}  // namespace
}  // namespace kestrin::domain

namespace kestrin::domain {
namespace {

TEST(Dates, ShiftDateAndStamps) {
  struct Case {
    const char* date;
    std::int64_t days;
    const char* want;
  } cases[] = {
      {"2026-03-31", -29, "2026-03-02"}, {"2024-03-01", -1, "2024-02-29"},
      {"2023-12-31", 1, "2024-01-01"},   {"2026-03-31T12:00:00Z", 0, "2026-03-31"},  // only the fixed places are read
      {"2026-3-1", 0, "2025-11-30"},  // not the fixed form: the pieces are wrong, not a crash
  };
  for (const auto& c : cases) EXPECT_EQ(shift_date(c.date, c.days), c.want) << c.date;
  // The fraction is cut off, not rounded: .7 stays in second 06.
  EXPECT_EQ(utc_stamp(1772337906.7), "2026-03-01T04:05:06Z");
  EXPECT_EQ(utc_stamp(-1.0), "1969-12-31T23:59:59Z");
}

}  // namespace
}  // namespace kestrin::domain
