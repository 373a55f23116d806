#pragma once
// The wall clock and the sleeper, each behind a seam so tests can run waits in no time.
#include <chrono>
#include <functional>
#include <string>

#include "core/seam.hpp"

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

// The clock and sleeper in use: empty means the system's own.
Seam<ClockFn>& clock_seam();
Seam<SleepFn>& sleeper_seam();
// Replaces the clock / sleeper for the whole process until the guard goes away.
using ScopedClock = ScopedSeam<&clock_seam>;
using ScopedSleeper = ScopedSeam<&sleeper_seam>;

}  // namespace kestrin::core
