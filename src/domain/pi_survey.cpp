// The measured extraction yield of the user's running extractors, system by system.
#include "domain/pi_survey.hpp"

#include <cmath>
#include <limits>

#include "domain/dates.hpp"
#include "domain/json_read.hpp"
#include "domain/pi.hpp"

namespace kestrin::domain {

namespace {

// An unset time makes survey_from_readings skip the extractor, so a missing, mistyped or
// unparsable time costs one reading and not the whole survey.
std::optional<std::int64_t> time_of(const nlohmann::json& pin, const char* key) {
  auto it = pin.find(key);
  if (it == pin.end() || !it->is_string()) return std::nullopt;
  auto t = parse_iso_datetime(it->get_ref<const std::string&>());
  if (!t) return std::nullopt;
  return static_cast<std::int64_t>(*t);
}

}  // namespace

ColonyPins colony_pins(const nlohmann::json& details, const std::string& now_iso) {
  ColonyPins out;
  auto pins = details.is_object() ? details.find("pins") : details.end();
  if (pins == details.end() || !pins->is_array()) return out;
  for (const auto& pin : *pins) {
    if (!pin.is_object()) continue;
    // One entry is added per pin, so a schematic run by three factories appears three times.
    if (const auto s = json_i64(pin, "schematic_id"); s > 0) out.schematics.push_back(s);
    auto ex = pin.find("extractor_details");
    if (ex == pin.end()) continue;
    const std::string ends = json_string(pin, "expiry_time");
    const std::int64_t cycle = json_i64(*ex, "cycle_time");
    // Text comparison orders times correctly as long as both use the same ISO layout. The cycle
    // test also keeps the division below from dividing by zero.
    if (!(ends > now_iso) || cycle <= 0) continue;
    // Extractors of the same product add up. 500 units per 1800-second cycle count as 500 * 3600 /
    // 1800 = 1000 an hour.
    out.supply[json_i64(*ex, "product_type_id")] +=
        static_cast<double>(json_i64(*ex, "qty_per_cycle")) * 3600.0 / static_cast<double>(cycle);
  }
  return out;
}

std::optional<ExtractorReading> extractor_reading(const nlohmann::json& pin, std::int64_t system_id) {
  auto ex = pin.is_object() ? pin.find("extractor_details") : pin.end();
  if (ex == pin.end() || !ex->is_object()) return std::nullopt;
  ExtractorReading r;
  r.system_id = system_id;
  r.qty_per_cycle = json_f64(*ex, "qty_per_cycle");
  r.cycle_time = json_f64(*ex, "cycle_time");
  auto heads = ex->find("heads");
  // The head count is the length of the "heads" array; its contents are not read.
  r.heads = heads != ex->end() && heads->is_array() ? heads->size() : 0;
  r.install = time_of(pin, "install_time");
  r.expiry = time_of(pin, "expiry_time");
  return r;
}

std::uint64_t program_cycles(double program_secs, double cycle_secs) {
  double n = std::round(program_secs / cycle_secs);
  // Converting NaN, a negative or a too large double to an unsigned integer is undefined, so these
  // cases are settled before the cast. The bound on the next line is 2^64, the first value that no
  // longer fits.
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
    // The negated comparisons also reject NaN, which a plain "<= 0" would let through.
    if (!r.install || !r.expiry || !(r.qty_per_cycle > 0) || !(r.cycle_time > 0) || *r.install >= *r.expiry) continue;
    double program = static_cast<double>(*r.expiry - *r.install);
    auto rate = head_rate(r.qty_per_cycle, r.cycle_time, program_cycles(program, r.cycle_time), r.heads);
    if (!rate) continue;
    auto& t = totals[r.system_id];
    // Each rate is weighted by its heads: 6 heads at 400 and 2 at 800 give (2400 + 1600) / 8 =
    // 500. The program days are a plain mean over extractors instead.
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
