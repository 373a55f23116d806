#include "core/clock.hpp"

#include <algorithm>
#include <cmath>
#include <mutex>
#include <thread>

#include "domain/dates.hpp"

namespace kestrin::core {
namespace {
struct Seams {
  std::mutex mutex;
  ClockFn clock;
  SleepFn sleeper;
};
Seams& seams() {
  static Seams s;
  return s;
}

double system_now() {
  auto since = std::chrono::system_clock::now().time_since_epoch();
  auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(since).count();
  if (ns < 0) return 0.0;
  return static_cast<double>(ns / 1'000'000'000) + static_cast<double>(ns % 1'000'000'000) / 1e9;
}
}  // namespace

double now_unix_secs() {
  ClockFn fn;
  {
    std::lock_guard lock(seams().mutex);
    fn = seams().clock;
  }
  return fn ? fn() : system_now();
}

std::string today_utc() {
  double secs = std::floor(now_unix_secs());
  if (!(secs > 0.0)) secs = 0.0;
  return domain::days_to_date(static_cast<std::int64_t>(std::min(std::floor(secs / 86400.0), 1e15)));
}

std::string today_utc_date() { return domain::unix_secs_to_date(now_unix_secs()); }

void sleep_for(std::chrono::milliseconds ms) {
  SleepFn fn;
  {
    std::lock_guard lock(seams().mutex);
    fn = seams().sleeper;
  }
  if (fn) {
    fn(ms);
  } else if (ms.count() > 0) {
    std::this_thread::sleep_for(ms);
  }
}

ScopedClock::ScopedClock(ClockFn fn) {
  std::lock_guard lock(seams().mutex);
  previous_ = std::move(seams().clock);
  seams().clock = std::move(fn);
}
ScopedClock::~ScopedClock() {
  std::lock_guard lock(seams().mutex);
  seams().clock = std::move(previous_);
}

ScopedSleeper::ScopedSleeper(SleepFn fn) {
  std::lock_guard lock(seams().mutex);
  previous_ = std::move(seams().sleeper);
  seams().sleeper = std::move(fn);
}
ScopedSleeper::~ScopedSleeper() {
  std::lock_guard lock(seams().mutex);
  seams().sleeper = std::move(previous_);
}

}  // namespace kestrin::core
