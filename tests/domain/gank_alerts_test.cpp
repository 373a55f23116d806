// The live gank alert: counting per system, one count per killmail, ordering, gate camps.
#include <gtest/gtest.h>

#include "domain/gank_alerts.hpp"

namespace kestrin::domain {
namespace {

// Times are ISO text in UTC, and one exactly at the cutoff still counts, as killmail 100 shows.
const std::string CUTOFF = "2026-03-01T10:00:00Z";

TEST(GankAlerts, CountsOncePerKillmailAndOrders) {
  // Maps a system to its jumps from the centre. A system not in the map gets no alert, and an
  // empty map gives no alerts at all.
  const std::map<std::int64_t, std::int32_t> alert = {{1, 0}, {2, 2}, {3, 1}};
  std::vector<Killmail> kills = {
      {100, "2026-03-01T10:00:00Z", 1, 5.0, {{7, 98000001, 0}, {8, 98000001, 0}, {9, 1000125, 0}}},
      {101, "2026-03-01T09:59:59Z", 1, 9.0, {{7, 98000001, 0}}},  // before the cutoff
      {102, "2026-03-01T11:00:00Z", 4, 9.0, {{7, 98000001, 0}}},  // beyond the alert radius
      {103, "2026-03-01T12:00:00Z", 2, 1.0, {{6, 5, 300}}},
  };
  // Killmail 100 also appears among the kills above, so it must not be counted twice. 104 gives
  // system 3 an alert that has no gank in it.
  std::vector<Concorded> concord = {{100, "2026-03-01T10:00:00Z", 1, 7, 98000001, 0},
                                    {104, "2026-03-01T12:00:00Z", 3, 5, 2, 0}};
  // Pilot 11 is listed twice on purpose: a repeated pilot adds one to its group, not two.
  std::vector<Fight> fights = {{105, "2026-03-01T10:30:00Z", 1, {11, 11, 12}}};
  auto alerts = build_gank_alerts(kills, concord, fights, alert, CUTOFF);
  // System 4 is missing from the map, so three remain. Systems 2 and 3 share the latest time of
  // 12:00, and system 1 comes last with 10:30.
  ASSERT_EQ(alerts.size(), 3u);
  // Equal latest: fewer jumps first.
  EXPECT_EQ(alerts[0].system_id, 3);
  EXPECT_EQ(alerts[1].system_id, 2);
  const GankAlert& one = alerts[2];
  EXPECT_EQ(one.ganks, 1u);
  EXPECT_EQ(one.concord_kills, 0u);  // 100 counted as a gank only
  EXPECT_EQ(one.fights, 1u);
  EXPECT_EQ(one.isk_lost, 5.0);
  EXPECT_EQ(one.latest, "2026-03-01T10:30:00Z");
  // Events run newest first across kinds.
  EXPECT_EQ(one.events, (std::vector<AlertEvent>{{"2026-03-01T10:30:00Z", 105, EventKind::FightEvent},
                                                 {"2026-03-01T10:00:00Z", 100, EventKind::GankEvent}}));
  // NPC corp member grouped as its character; equal counts by smaller id.
  EXPECT_EQ(one.groups, (std::vector<AttackerGroup>{{GroupKind::ByCharacter, 9},
                                                    {GroupKind::ByCharacter, 11},
                                                    {GroupKind::ByCharacter, 12},
                                                    {GroupKind::ByCorporation, 98000001}}));
  EXPECT_TRUE(build_gank_alerts(kills, concord, fights, {}, CUTOFF).empty());
}

TEST(GankAlerts, Camps) {
  // Completes a short time into a full timestamp and keeps the fights in one system, so a case
  // varies just ids, times and pilots.
  auto fight = [](std::int64_t id, std::string time, std::vector<std::int64_t> pilots) {
    return Fight{id, "2026-03-01T" + time + "Z", 1, std::move(pilots)};
  };
  struct Case {
    const char* what;
    std::vector<Fight> fights;
    bool camp;
  };
  // A camp needs one pilot in three separate fights within 30 minutes, both ends included:
  // 12:00:00 to 12:30:00 passes, and one second more fails. Input order does not matter, and a
  // fight whose time cannot be read adds nothing.
  const Case cases[] = {
      {"one pilot thrice in 30 min",
       {fight(1, "12:00:00", {5}), fight(2, "12:20:00", {5}), fight(3, "12:30:00", {5})},
       true},
      {"third a second late", {fight(1, "12:00:00", {5}), fight(2, "12:20:00", {5}), fight(3, "12:30:01", {5})}, false},
      {"three pilots", {fight(1, "12:00:00", {5}), fight(2, "12:01:00", {6}), fight(3, "12:02:00", {7})}, false},
      {"twice in one fight",
       {fight(1, "12:00:00", {5, 5}), fight(2, "12:01:00", {5}), fight(3, "12:02:00", {7})},
       false},
      {"unordered input", {fight(3, "12:30:00", {5}), fight(1, "12:00:00", {5}), fight(2, "12:20:00", {5})}, true},
      {"unreadable time", {fight(1, "12:00:00", {5}), fight(2, "12:20:00", {5}), {3, "soon", 1, {5}}}, false},
  };
  for (const auto& c : cases) EXPECT_EQ(detect_camp(c.fights), c.camp) << c.what;

  // Per system: the same pilot in three systems is no camp.
  std::vector<Fight> spread = {
      {1, "2026-03-01T12:00:00Z", 1, {5}}, {2, "2026-03-01T12:01:00Z", 2, {5}}, {3, "2026-03-01T12:02:00Z", 3, {5}}};
  // Pilot 5 has three fights within two minutes, which would be a camp if the systems were pooled.
  for (const auto& a : build_gank_alerts({}, {}, spread, {{1, 0}, {2, 1}, {3, 1}}, CUTOFF)) EXPECT_FALSE(a.camp);
}

}  // namespace
}  // namespace kestrin::domain
