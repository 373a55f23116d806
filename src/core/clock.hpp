#pragma once
// The wall clock and the sleeper, each behind a seam so tests can run waits in no time.
#include <chrono>
#include <functional>
#include <string>

namespace kestrin::core {

// The system clock as Unix seconds with fraction; a clock before 1970 gives 0.0.
double now_unix_secs();

// Today's UTC date as "YYYY-MM-DD": from the clock's whole seconds (today_utc) or from
// now_unix_secs with its fraction (today_utc_date); the two agree.
std::string today_utc();
std::string today_utc_date();

// Sleeps the calling thread, through the installed sleeper (the real one by default).
void sleep_for(std::chrono::milliseconds ms);

using ClockFn = std::function<double()>;
using SleepFn = std::function<void(std::chrono::milliseconds)>;

// Replaces the clock / sleeper for the whole process until the guard goes away.
class ScopedClock {
 public:
  explicit ScopedClock(ClockFn fn);
  ~ScopedClock();
  ScopedClock(const ScopedClock&) = delete;
  ScopedClock& operator=(const ScopedClock&) = delete;

 private:
  ClockFn previous_;
};

class ScopedSleeper {
 public:
  explicit ScopedSleeper(SleepFn fn);
  ~ScopedSleeper();
  ScopedSleeper(const ScopedSleeper&) = delete;
  ScopedSleeper& operator=(const ScopedSleeper&) = delete;

 private:
  SleepFn previous_;
};

}  // namespace kestrin::core
