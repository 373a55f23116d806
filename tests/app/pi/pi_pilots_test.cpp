/*
 * Answers the game API with fixed replies and checks what read_pi_pilots and then
 * survey_extractors make of them: who is read, how levels are limited, and what a failed request
 * leaves behind. Both calls write their failures into notes and their progress into
 * PI_SCAN.status, and a failed reply doesn't stop them from returning the rest.
 */
#include "app/pi/pi_pilots.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "../industry/industry_test_kit.hpp"
#include "app/pi/pi_scan.hpp"
#include "support/pilots.hpp"

namespace kestrin::app {
namespace {

using nlohmann::json;
using test::FakeReply;

const std::vector<std::string> PI_SCOPES = {"esi-skills.read_skills.v1", "esi-planets.manage_planets.v1"};
// The order counts: command center level, planet slots, customs expertise.
const PiSkillIds SKILLS{2505, 2495, 2403};

// The number of heads is the length of the array, so it gets one entry a head.
json extractor(std::int64_t qty, int heads, const char* install, const char* expiry, std::int64_t cycle = 1800) {
  return {{"install_time", install},
          {"expiry_time", expiry},
          {"extractor_details",
           {{"qty_per_cycle", qty},
            {"cycle_time", cycle},
            {"heads", json(std::vector<int>(static_cast<std::size_t>(heads), 1))}}}};
}

class PiPilotsTest : public test::IndustryTest {
 protected:
  std::vector<std::string> notes;
  static std::string scan_status() {
    std::lock_guard lock(PI_SCAN.mutex);
    return PI_SCAN.status;
  }
};

TEST_F(PiPilotsTest, PilotsSkillsColoniesAndSurvey) {
  auto ann = test::pilot(7, "Ann", PI_SCOPES, "a", true);
  auto bo = test::pilot(8, "Bo", PI_SCOPES, "b");
  bo.needs_relogin = true;
  auto cy = test::pilot(9, "Cy", {"esi-planets.manage_planets.v1"}, "c");
  // Ann has both scopes, Bo must log in again and is left out, and Cy lacks the skills scope but
  // still counts.
  test::store_pilots({ann, bo, cy});
  // Levels outside 0 to 5 are brought back into that range: 7 gives 5 and -2 gives 0. Level 5 in
  // the second skill gives six slots, one more than the level.
  esi.on("GET", "/characters/7/skills",
         FakeReply::json(json{{"skills",
                               {{{"skill_id", 2505}, {"trained_skill_level", 7}},
                                {{"skill_id", 2495}, {"trained_skill_level", 5}},
                                {{"skill_id", 2403}, {"trained_skill_level", -2}}}}}
                             .dump()));
  // The second colony leaves out its type, level and pins, which read as empty and zero.
  esi.on("GET", "/characters/7/planets",
         FakeReply::json(json::array({{{"planet_id", 40000001},
                                       {"solar_system_id", 30000001},
                                       {"planet_type", "lava"},
                                       {"upgrade_level", 4},
                                       {"num_pins", 12}},
                                      {{"planet_id", 40000002}, {"solar_system_id", 30000001}}})
                             .dump()));
  // The first pin runs for 262,000 s, or 145.6 cycles of 1,800 s, taken as 146. The second ends as
  // it begins and the third is no extractor, so neither enters the survey.
  json pins = json::array({extractor(1000, 10, "2026-01-01T00:00:00Z", "2026-01-04T00:46:40Z"),
                           extractor(1000, 4, "2026-01-01T00:00:00Z", "2026-01-01T00:00:00Z"),
                           {{"type_id", 1}}});
  esi.on("GET", "/characters/7/planets/40000001", FakeReply::json(json{{"pins", pins}}.dump()));
  esi.on("GET", "/characters/7/planets/40000002", FakeReply::json(R"({"error":"boom"})", 500));
  esi.on("GET", "/characters/9/planets", FakeReply::json(R"({"error":"gone"})", 500));

  auto pilots = read_pi_pilots(SKILLS, notes);
  ASSERT_EQ(pilots.size(), 2u);
  EXPECT_EQ(pilots[0].name, "Ann");
  EXPECT_EQ(pilots[0].cc_level, 5u);
  EXPECT_EQ(pilots[0].planet_slots, 6u);
  EXPECT_EQ(pilots[0].cce_level, 0u);
  EXPECT_EQ(pilots[0].colonies, (std::vector<PilotColony>{{"", "lava", 40000001, 4, 12}, {"", "", 40000002, 0, 0}}));
  EXPECT_EQ(pilots[1].name, "Cy");  // no skills scope: untrained, one slot
  EXPECT_EQ(pilots[1].cc_level, 0u);
  EXPECT_EQ(pilots[1].planet_slots, 1u);
  EXPECT_TRUE(pilots[1].colonies.empty());
  ASSERT_EQ(notes.size(), 1u);
  EXPECT_TRUE(notes[0].starts_with("Cy colonies: ")) << notes[0];
  EXPECT_EQ(scan_status(), "Reading Cy…");  // the last pilot read

  // Cleared so that the count of notes after the survey covers the survey alone.
  notes.clear();
  auto survey = survey_extractors(notes);
  EXPECT_EQ(scan_status(), "Reading your extractors…");
  ASSERT_EQ(survey.size(), 1u);
  const auto& m = survey.at(30000001);
  EXPECT_DOUBLE_EQ(m.per_head, *domain::head_rate(1000, 1800, 146, 10));  // 262,000 s at 1,800 s
  EXPECT_EQ(m.extractors, 1u);
  ASSERT_EQ(notes.size(), 1u);
  EXPECT_TRUE(notes[0].starts_with("Ann colony 40000002: ")) << notes[0];
}

}  // namespace
}  // namespace kestrin::app
