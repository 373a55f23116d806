#pragma once
// Calendar arithmetic on Unix time (proleptic Gregorian, UTC).
#include <cstdint>
#include <string>

namespace kestrin::domain {

struct CivilDate {
  std::int64_t year;
  unsigned month;  // 1..12
  unsigned day;    // 1..31
};

// Days since 1970-01-01 to a civil date (eras of 146097 days).
CivilDate civil_from_days(std::int64_t days);
// A civil date to days since 1970-01-01.
std::int64_t days_from_civil(std::int64_t year, unsigned month, unsigned day);

// "YYYY-MM-DD" of the day holding these Unix seconds (floor; NaN gives 1970-01-01).
std::string unix_secs_to_date(double secs);
// "YYYY-MM-DD" of a civil date, the year as at least four digits.
std::string format_civil_date(const CivilDate& d);

}  // namespace kestrin::domain
