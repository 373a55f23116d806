/*
 * Reads the time and sleeps through replaceable functions, falling back to the system's own when
 * none is installed.
 */
#include "core/clock.hpp"

#include <algorithm>
#include <cmath>
#include <thread>

#include "domain/dates.hpp"

namespace kestrin::core {

Seam<ClockFn>& clock_seam() {
  static Seam<ClockFn> seam;
  return seam;
}

Seam<SleepFn>& sleeper_seam() {
  static Seam<SleepFn> seam;
  return seam;
}

namespace {

double system_now() {
  auto since = std::chrono::system_clock::now().time_since_epoch();
  // Whole seconds and the rest are converted apart, since today's nanosecond count is too big for
  // a double to hold exactly.
  auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(since).count();
  if (ns < 0) return 0.0;
  return static_cast<double>(ns / 1'000'000'000) + static_cast<double>(ns % 1'000'000'000) / 1e9;
}
}  // namespace

double now_unix_secs() {
  ClockFn fn = clock_seam().get();
  return fn ? fn() : system_now();
}

std::string today_utc() {
  double secs = std::floor(now_unix_secs());
  // Written as a negation so that NaN also becomes 0.
  if (!(secs > 0.0)) secs = 0.0;
  // The cap keeps the cast within 64 bits; 172800 seconds give day 2.
  return domain::days_to_date(static_cast<std::int64_t>(std::min(std::floor(secs / 86400.0), 1e15)));
}

std::string today_utc_date() { return domain::unix_secs_to_date(now_unix_secs()); }

void sleep_for(std::chrono::milliseconds ms) {
  SleepFn fn = sleeper_seam().get();
  if (fn) {
    fn(ms);
  } else if (ms.count() > 0) {
    std::this_thread::sleep_for(ms);
  }
}

}  // namespace kestrin::core
