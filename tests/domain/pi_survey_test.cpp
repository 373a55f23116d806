#include "domain/pi_survey.hpp"

#include <gtest/gtest.h>

#include <limits>

#include "domain/pi.hpp"

namespace kestrin::domain {
namespace {

TEST(PiSurvey, ProgramCycles) {
  EXPECT_EQ(program_cycles(262000, 1800), 146u);
  EXPECT_EQ(program_cycles(2700, 1800), 2u);  // 1.5 rounds away from zero
  EXPECT_EQ(program_cycles(-5000, 1800), 0u);
  EXPECT_EQ(program_cycles(1e30, 1e-9), std::numeric_limits<std::uint64_t>::max());
}

TEST(PiSurvey, WeightsRatesByHeadsAndSkipsUnusableExtractors) {
  // Find per-head rates of one program so the expected weighting can be worked out.
  const std::int64_t t0 = 1'700'000'000;
  auto reading = [&](std::int64_t system, double qty, std::uint64_t heads, std::int64_t secs) {
    return ExtractorReading{system, qty, 1800, heads, t0, t0 + secs};
  };
  auto ra = head_rate(1000, 1800, 146, 10);
  auto rb = head_rate(3000, 1800, 48, 6);
  ASSERT_TRUE(ra && rb);
  std::vector<ExtractorReading> readings{reading(1, 1000, 10, 262000), reading(1, 3000, 6, 86400)};
  readings.push_back(reading(1, 1000, 0, 86400));            // no heads
  readings.push_back(reading(2, 1000, 4, 0));                // install equals expiry
  readings.push_back({3, 1000, 1800, 4, std::nullopt, t0});  // time that didn't parse
  readings.push_back({3, 1000, 1e-9, 4, t0, t0 + 262000});   // absurd cycle time
  readings.push_back({3, 0, 1800, 4, t0, t0 + 262000});      // nothing per cycle
  auto survey = survey_from_readings(readings);
  ASSERT_EQ(survey.size(), 1u);
  const auto& m = survey.at(1);
  EXPECT_DOUBLE_EQ(m.per_head, (10 * *ra + 6 * *rb) / 16);
  EXPECT_EQ(m.extractors, 2u);
  EXPECT_DOUBLE_EQ(m.days, (262000.0 / 86400 + 1) / 2);
}

}  // namespace
}  // namespace kestrin::domain
