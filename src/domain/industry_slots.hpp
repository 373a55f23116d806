#pragma once
// How the manufacturing slots of the user's pilots are filled: which item each open slot builds
// and who runs it, how many runs one job gets, and how many slots are open right now.
#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace kestrin::domain {

// One item that slots may build.
struct SlotJob {
  bool limited = false;        // at most max_jobs slots (built only from the pilots' own copies)
  std::int64_t max_jobs = 0;   // read only when limited
  std::int64_t type_id = 0;    // carried for the caller
  double profit_per_unit = 0;  // ISK
  double daily_cap = 0;        // units a day the market takes from all slots on this job
};

// One filled slot.
struct SlotAssignment {
  std::size_t job = 0;
  std::size_t pilot = 0;
  double units_per_day = 0;
  double isk_per_day = 0;
  bool operator==(const SlotAssignment&) const = default;
};

// (job index, pilot index) -> units a day one slot of that pilot makes of that job.
using SlotRates = std::map<std::pair<std::size_t, std::size_t>, double>;

// Greedy fill, one slot per step: the job worth most in its best open slot, given to the pilot
// with the fewest options among those within 5% of that value. In the order filled.
std::vector<SlotAssignment> best_pilot_for_job(const std::vector<SlotJob>& jobs, const std::vector<std::int64_t>& free,
                                               const SlotRates& rates);

// Runs that keep one slot busy for the away hours (at least 1); a copy's runs left cap it when
// capped is set and they are above 0.
std::int64_t job_runs(double units_per_day, std::int64_t units_per_run, double away_hours, bool capped,
                      std::int64_t runs_left);

struct FreeSlots {
  std::int64_t free = 0;
  std::vector<std::string> ends;  // still ahead, earliest first
  bool operator==(const FreeSlots&) const = default;
};
// The slots no running job holds at `now` (ESI's "YYYY-MM-DDTHH:MM:SSZ" texts on both sides).
FreeSlots free_slots(std::int64_t slots, const std::vector<std::string>& end_dates, const std::string& now);

}  // namespace kestrin::domain
