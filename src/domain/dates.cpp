#include "domain/dates.hpp"

#include <cmath>
#include <cstdio>
#include <limits>

namespace kestrin::domain {

CivilDate civil_from_days(std::int64_t z) {
  // Guard the shift against overflow at the ends of the 64-bit range.
  const std::int64_t lim = std::numeric_limits<std::int64_t>::max() / 2;
  if (z > lim) z = lim;
  if (z < -lim) z = -lim;
  z += 719468;
  const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const std::int64_t doe = z - era * 146097;
  const std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const std::int64_t y = yoe + era * 400;
  const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const std::int64_t mp = (5 * doy + 2) / 153;
  const unsigned d = static_cast<unsigned>(doy - (153 * mp + 2) / 5 + 1);
  const unsigned m = static_cast<unsigned>(mp < 10 ? mp + 3 : mp - 9);
  return CivilDate{y + (m <= 2 ? 1 : 0), m, d};
}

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

}  // namespace kestrin::domain
