// The measured extraction yield of the user's running extractors, system by system.
#include "domain/pi_survey.hpp"

#include <cmath>
#include <limits>

#include "domain/pi.hpp"

namespace kestrin::domain {

std::uint64_t program_cycles(double program_secs, double cycle_secs) {
  double n = std::round(program_secs / cycle_secs);
  if (std::isnan(n) || n < 0) return 0;
  if (n >= 18446744073709551616.0) return std::numeric_limits<std::uint64_t>::max();
  return static_cast<std::uint64_t>(n);
}

ExtractorSurvey survey_from_readings(const std::vector<ExtractorReading>& readings) {
  struct Totals {
    double yield = 0;
    std::uint64_t heads = 0;
    std::uint64_t extractors = 0;
    double days = 0;
  };
  std::map<std::int64_t, Totals> totals;
  for (const auto& r : readings) {
    if (!r.install || !r.expiry || !(r.qty_per_cycle > 0) || !(r.cycle_time > 0) || *r.install >= *r.expiry) continue;
    double program = static_cast<double>(*r.expiry - *r.install);
    auto rate = head_rate(r.qty_per_cycle, r.cycle_time, program_cycles(program, r.cycle_time), r.heads);
    if (!rate) continue;
    auto& t = totals[r.system_id];
    t.yield += *rate * static_cast<double>(r.heads);
    t.heads += r.heads;
    t.extractors += 1;
    t.days += program / 86400.0;
  }
  ExtractorSurvey survey;
  for (const auto& [system, t] : totals)
    if (t.heads > 0)
      survey[system] = {t.yield / static_cast<double>(t.heads), t.extractors,
                        t.days / static_cast<double>(t.extractors)};
  return survey;
}

}  // namespace kestrin::domain
