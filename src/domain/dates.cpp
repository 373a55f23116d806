/*
 * Converts between Unix seconds, day counts, civil dates and their text forms. The formatters
 * reduce their input to a day count and pass it through civil_from_days and format_civil_date.
 * There are two readers of dates: parse_ymd takes fixed character places and turns bad pieces into
 * 0, while parse_date splits at the dashes and reports failure, which date_minus_days and
 * parse_iso_datetime build on.
 */
#include "domain/dates.hpp"

#include <cmath>
#include <cstdio>
#include <limits>
#include <vector>

#include "domain/text.hpp"

namespace kestrin::domain {

CivilDate civil_from_days(std::int64_t z) {
  // Guard the shift against overflow at the ends of the 64-bit range.
  const std::int64_t lim = std::numeric_limits<std::int64_t>::max() / 2;
  if (z > lim) z = lim;
  if (z < -lim) z = -lim;
  // Moves day 0 to 0000-03-01. Years that start in March put the leap day last, so month lengths
  // follow one formula.
  z += 719468;
  // Subtracting 146096 first makes the division round down for negative days: -1 falls in era -1,
  // not 0.
  const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const std::int64_t doe = z - era * 146097;
  const std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const std::int64_t y = yoe + era * 400;
  const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  // Months count from March as 0. For 1970-01-01 the shifted day is 719468, giving era 4, year of
  // era 369, day of year 306 and month 10, which becomes January of 1969 + 1.
  const std::int64_t mp = (5 * doy + 2) / 153;
  const unsigned d = static_cast<unsigned>(doy - (153 * mp + 2) / 5 + 1);
  const unsigned m = static_cast<unsigned>(mp < 10 ? mp + 3 : mp - 9);
  return CivilDate{y + (m <= 2 ? 1 : 0), m, d};
}

// Month and day are not range checked; a day outside the month simply counts on, so day 0 of March
// is the last day of February.
std::int64_t days_from_civil(std::int64_t y, unsigned m, unsigned d) {
  y -= m <= 2 ? 1 : 0;
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const std::int64_t yoe = y - era * 400;
  const std::int64_t mp = m > 2 ? m - 3 : m + 9;
  const std::int64_t doy = (153 * mp + 2) / 5 + d - 1;
  const std::int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

std::string format_civil_date(const CivilDate& d) {
  char buf[64];
  // The sign is written apart from the padding, so year -5 becomes "-0005" and keeps four digits.
  if (d.year < 0) {
    std::snprintf(buf, sizeof buf, "-%04lld-%02u-%02u", static_cast<long long>(-d.year), d.month, d.day);
  } else {
    std::snprintf(buf, sizeof buf, "%04lld-%02u-%02u", static_cast<long long>(d.year), d.month, d.day);
  }
  return buf;
}

std::string unix_secs_to_date(double secs) {
  double days = std::floor(secs / 86400.0);
  std::int64_t n;
  // Casting NaN or a double outside the 64-bit range is undefined, so these cases are settled
  // before the cast.
  if (std::isnan(days)) {
    n = 0;
  } else if (days >= 9.2e18) {
    n = std::numeric_limits<std::int64_t>::max();
  } else if (days <= -9.2e18) {
    n = std::numeric_limits<std::int64_t>::min();
  } else {
    n = static_cast<std::int64_t>(days);
  }
  return format_civil_date(civil_from_days(n));
}

std::string days_to_date(std::int64_t days) { return format_civil_date(civil_from_days(days)); }

std::string utc_stamp(double secs) {
  const double whole = std::floor(std::isfinite(secs) ? secs : 0.0);
  const auto s = static_cast<std::int64_t>(whole);
  std::int64_t days = s / 86400;
  std::int64_t rest = s % 86400;
  // Division truncates towards zero, so times before 1970 need a borrowed day: -1 second becomes
  // day -1 and 86399, that is 1969-12-31T23:59:59Z.
  if (rest < 0) {
    rest += 86400;
    --days;
  }
  char time[16];
  std::snprintf(time, sizeof time, "T%02lld:%02lld:%02lldZ", static_cast<long long>(rest / 3600),
                static_cast<long long>(rest / 60 % 60), static_cast<long long>(rest % 60));
  return days_to_date(days) + time;
}

std::string utc_clock(double secs) {
  const std::string stamp = utc_stamp(secs);
  // Searching for the T keeps this right when the year is signed or longer than four digits.
  return stamp.substr(stamp.find('T') + 1, 5);
}

std::string seen_at_words(double seen, double now) {
  const std::string stamp = utc_stamp(seen);
  const std::string day = stamp.substr(0, stamp.find('T'));
  // The calendar day counts, not the time elapsed: 23:59 seen from 00:01 gets the date.
  if (day == unix_secs_to_date(now)) return "at " + utc_clock(seen);
  return "at " + day + " " + utc_clock(seen);
}

namespace {
// The decimal number of text[at, at + len); 0 when that is not all digits (or runs off the end).
std::int64_t fixed_piece(std::string_view text, std::size_t at, std::size_t len) {
  if (text.size() < at + len) return 0;
  std::int64_t v = 0;
  for (std::size_t i = at; i < at + len; ++i) {
    char c = text[i];
    if (c < '0' || c > '9') return 0;
    v = v * 10 + (c - '0');
  }
  return v;
}
}  // namespace

// The separators are not checked and anything after the tenth character is ignored, so a full time
// stamp works as well.
CivilDate parse_ymd(std::string_view text) {
  return CivilDate{fixed_piece(text, 0, 4), static_cast<unsigned>(fixed_piece(text, 5, 2)),
                   static_cast<unsigned>(fixed_piece(text, 8, 2))};
}

std::int64_t ymd_day_number(std::string_view date) {
  CivilDate d = parse_ymd(date);
  return days_from_civil(d.year, d.month, d.day);
}

std::string shift_date(std::string_view date, std::int64_t days) { return days_to_date(ymd_day_number(date) + days); }

namespace {
using i128 = __int128;

i128 floor_div(i128 a, i128 b) {
  i128 q = a / b;
  if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
  return q;
}

bool fits_i64(i128 v) {
  return v >= std::numeric_limits<std::int64_t>::min() && v <= std::numeric_limits<std::int64_t>::max();
}
}  // namespace

std::optional<std::int64_t> parse_date(std::string_view text) {
  auto first = text.find('-');
  if (first == std::string_view::npos) return std::nullopt;
  auto second = text.find('-', first + 1);
  if (second == std::string_view::npos) return std::nullopt;
  auto year = parse_i64_strict(text.substr(0, first));
  auto month = parse_i64_strict(text.substr(first + 1, second - first - 1));
  auto day = parse_i64_strict(text.substr(second + 1));
  if (!year || !month || !day) return std::nullopt;
  // Wide arithmetic: pieces far out of range must give nothing, not overflow.
  i128 m = *month;
  i128 y = m < 3 ? i128(*year) - 1 : i128(*year);
  i128 era = floor_div(y, 400);
  i128 yoe = y - 400 * era;
  // January and February belong to the previous March-based year. Month 13 needs no special case:
  // for 2024-13-01 the second formula gives day 306 after March 2024, which is 2025-01-01.
  i128 doy = (m < 3 ? (153 * m + 1379) / 5 : (153 * m - 457) / 5) + i128(*day) - 1;
  i128 days = 146097 * era + 365 * yoe + yoe / 4 - yoe / 100 + doy - 719468;
  i128 secs = days * 86400;
  if (!fits_i64(secs)) return std::nullopt;
  return static_cast<std::int64_t>(secs);
}

std::string date_minus_days(std::string_view text, std::int32_t n) {
  auto secs = parse_date(text);
  // A readable date comes back normalised even for n = 0: "2024-13-01" turns into "2025-01-01".
  if (!secs) return std::string(text);
  i128 moved = i128(*secs) - i128(n) * 86400;
  i128 days = floor_div(moved, 86400);
  return days_to_date(static_cast<std::int64_t>(days));
}

std::optional<double> parse_iso_datetime(std::string_view text) {
  text = trim_unicode(text);
  auto split = text.find('T');
  if (split == std::string_view::npos) split = text.find(' ');
  if (split == std::string_view::npos) return std::nullopt;
  auto date_secs = parse_date(text.substr(0, split));
  if (!date_secs) return std::nullopt;
  std::string_view time = text.substr(split + 1);
  while (!time.empty() && time.back() == 'Z') time.remove_suffix(1);
  // A plus can only start an offset. A minus counts as one only directly after HH:MM:SS, at index
  // 8.
  if (auto plus = time.find('+'); plus != std::string_view::npos) {
    time = time.substr(0, plus);
  } else if (time.size() >= 9 && time[8] == '-') {
    time = time.substr(0, 8);
  }
  auto c1 = time.find(':');
  if (c1 == std::string_view::npos) return std::nullopt;
  auto hours = parse_i64_strict(time.substr(0, c1));
  std::string_view rest = time.substr(c1 + 1);
  auto c2 = rest.find(':');
  // Without a second colon the whole rest is the minutes and the seconds stay 0, so "10:30" is
  // accepted.
  auto minutes = parse_i64_strict(rest.substr(0, c2));
  double seconds = 0.0;
  if (c2 != std::string_view::npos) {
    std::string_view sec_piece = rest.substr(c2 + 1);
    sec_piece = sec_piece.substr(0, sec_piece.find(':'));
    auto s = parse_f64_decimal(sec_piece);
    if (!s) return std::nullopt;
    seconds = *s;
  }
  if (!hours || !minutes) return std::nullopt;
  return static_cast<double>(*date_secs) + 3600.0 * static_cast<double>(*hours) + 60.0 * static_cast<double>(*minutes) +
         seconds;
}

}  // namespace kestrin::domain
