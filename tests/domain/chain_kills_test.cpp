// Who lives in a system: the groups of its kills, their ranking and the age texts.
#include <gtest/gtest.h>

#include "domain/chain_kills.hpp"
#include "domain/dates.hpp"

namespace kestrin::domain {
namespace {

using nlohmann::json;

json kill(std::string time, json attackers, json victim) {
  return json{{"killmail_time", std::move(time)}, {"attackers", std::move(attackers)}, {"victim", std::move(victim)}};
}

TEST(SystemKills, GroupsAndRanking) {
  const std::string cutoff = "2025-01-01T00:00:00Z";
  const std::vector<json> records = {
      // Nine kills by alliance 7 (three attackers of one alliance count once each time).
      kill("2025-01-05T00:00:00Z", json::array({{{"alliance_id", 7}}, {{"alliance_id", 7}}, {{"alliance_id", 7}}}),
           {{"corporation_id", 1000125}}),
      kill("2025-01-05T00:00:01Z", json::array({{{"alliance_id", 7}}}), json::object()),
      kill("2025-01-05T00:00:02Z", json::array({{{"alliance_id", 7}}}), json::object()),
      kill("2025-01-05T00:00:03Z", json::array({{{"alliance_id", 7}}}), json::object()),
      kill("2025-01-05T00:00:04Z", json::array({{{"alliance_id", 7}}}), json::object()),
      kill("2025-01-05T00:00:05Z", json::array({{{"alliance_id", 7}}}), json::object()),
      kill("2025-01-05T00:00:06Z", json::array({{{"alliance_id", 7}}}), json::object()),
      kill("2025-01-05T00:00:07Z", json::array({{{"alliance_id", 7}}}), json::object()),
      kill("2025-01-05T00:00:08Z", json::array({{{"alliance_id", 7}}}), json::object()),
      // Corporation 55 loses a structure: 10 points, above the nine kills. The kill at the
      // cutoff's midnight counts; NPC corporation 1000125 counts for nobody.
      kill(cutoff, json::array({{{"corporation_id", 1000125}}}), {{"corporation_id", 55}, {"ship_type_id", 35832}}),
      kill("2024-12-31T23:59:59Z", json::array({{{"corporation_id", 66}}}), json::object()),
      // Two groups with one point each: the later last_seen first.
      kill("2025-01-02T00:00:00Z", json::array({{{"corporation_id", 80}, {"alliance_id", "x"}}}), json::object()),
      kill("2025-01-03T00:00:00Z", json::array({{{"corporation_id", 81}}}), json::object()),
      json{{"killmail_time", 5}},
  };
  const auto groups = aggregate_system_kills(records, cutoff, [](std::int64_t t) { return t == 35832; });
  ASSERT_EQ(groups.size(), 4u);
  EXPECT_EQ(groups[0], (GroupActivity{ActivityKind::Corporation, 55, 0, 1, 1, cutoff}));
  EXPECT_EQ(groups[1], (GroupActivity{ActivityKind::Alliance, 7, 9, 0, 0, "2025-01-05T00:00:08Z"}));
  EXPECT_EQ(groups[2].id, 81);
  EXPECT_EQ(groups[3].id, 80);
  EXPECT_EQ(latest_kill_time(records), "2025-01-05T00:00:08Z");
  EXPECT_FALSE(latest_kill_time({json::object()}));
}

TEST(SystemKills, CutoffAndAges) {
  const double now = *parse_iso_datetime("2025-03-02T15:00:00Z");
  EXPECT_EQ(kill_cutoff_text(now), "2025-01-31T00:00:00Z");
  EXPECT_EQ(kill_age_text("2025-02-28T15:00:00Z", now), "2 days ago");
  EXPECT_EQ(kill_age_text("2025-02-28T15:24:00Z", now), "48h ago");  // 47.6 hours
  EXPECT_EQ(kill_age_text("2025-03-03T00:00:00Z", now), "0h ago");
  EXPECT_EQ(kill_age_text("nonsense", now), "");
}

}  // namespace
}  // namespace kestrin::domain
