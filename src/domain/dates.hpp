#pragma once
// Calendar arithmetic on Unix time (proleptic Gregorian, UTC).
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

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
// "YYYY-MM-DDTHH:MM:SSZ" of Unix seconds; the fraction is dropped (not a number gives 1970).
std::string utc_stamp(double secs);
// "HH:MM" of Unix seconds in UTC, as the pages show times of day.
std::string utc_clock(double secs);
// When something was seen, as a page says it beside what was seen: "at 14:20" on the UTC day of
// `now`, "at 2026-12-27 14:20" on another day.
std::string seen_at_words(double seen, double now);
// The gank watch's name for utc_stamp: the time text of every cutoff and state stamp.
inline std::string unix_secs_to_iso(double secs) { return utc_stamp(secs); }
// "YYYY-MM-DD" of a civil date, the year as at least four digits.
std::string format_civil_date(const CivilDate& d);
// "YYYY-MM-DD" of a day count since 1970-01-01 (negative counts allowed).
std::string days_to_date(std::int64_t days);

// "Y-M-D" (signed decimal pieces, no width or range rule: 2024-13-01 is 2025-01-01) to the
// Unix seconds of 00:00 UTC that day; nothing when a piece is not a number.
std::optional<std::int64_t> parse_date(std::string_view text);
// The date n days before (a negative n moves forward); a text that is no date comes back as is.
std::string date_minus_days(std::string_view text, std::int32_t n);
// Year, month and day read from the fixed places of "YYYY-MM-DD" (characters 1-4, 6-7 and 9-10);
// a piece that is no decimal number reads as 0.
CivilDate parse_ymd(std::string_view text);
// The "YYYY-MM-DD" date moved by a signed number of days.
std::string shift_date(std::string_view date, std::int64_t days);
// Days since 1970-01-01 of a "YYYY-MM-DD" date (read by parse_ymd).
std::int64_t ymd_day_number(std::string_view date);

// An ESI time stamp ("2024-01-15T10:30:00Z", a blank in place of "T", optional fraction)
// to Unix seconds. A zone offset is cut off, not applied. Nothing when it can't be read.
std::optional<double> parse_iso_datetime(std::string_view text);

}  // namespace kestrin::domain
